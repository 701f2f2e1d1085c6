// Python class "IdentityCirc", with the plain-data form of an identity:
//   {"instrs": [(gate text, (q0, q1)), ...], "perm": {"raw": packed word}}
// The form is read as it stands, without checks; the operations that use the
// circuit afterwards check it (Circ::check_valid).
#include "circuits/identity_circ.py.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "gates/instr.py.hpp"
#include "circuits/circ.py.hpp"
#include "binding/class_builder.hpp"

namespace vd::py {

namespace {

// ---- reading the plain-data form ----

// "unexpected type: " and the conversion message for `target`.
[[noreturn]] void raise_unexpected_type(PyObject* o, const char* target) {
    raise(PyExc_TypeError,
          fmt::format("unexpected type: '{}' object cannot be converted to '{}'", type_qualname(o), target));
}

// "missing field `x`" and "duplicate field `x`" are raised as Exception itself.
[[noreturn]] void raise_field(const char* what, const char* field) {
    raise(PyExc_Exception, fmt::format("{} field `{}`", what, field));
}

bool is_instance_of_abc(PyObject* o, const char* name) {
    Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
    Ref cls = Ref::steal(PyObject_GetAttrString(abc.get(), name));
    const int r = PyObject_IsInstance(o, cls.get());
    if (r < 0)
        throw_pending();
    return r == 1;
}

bool is_mapping(PyObject* o) { return PyDict_Check(o) || is_instance_of_abc(o, "Mapping"); }

bool is_sequence(PyObject* o) { return PyList_Check(o) || PyTuple_Check(o) || is_instance_of_abc(o, "Sequence"); }

// The keys of a mapping, in its own order, each checked to be a str. Taken
// as a list first: reading a value may run code that changes the mapping.
Ref mapping_keys(PyObject* o) {
    if (!is_mapping(o))
        raise_unexpected_type(o, "Mapping");
    return Ref::steal(PyMapping_Keys(o));
}

PyObject* checked_key(PyObject* keys, Py_ssize_t i) {
    PyObject* key = PyList_GET_ITEM(keys, i);
    if (!PyUnicode_Check(key))
        raise(PyExc_TypeError, "dict keys must have type str");
    return key;
}

bool key_is(PyObject* key, const char* name) { return PyUnicode_CompareWithASCIIString(key, name) == 0; }

// Fails unless `o` is a sequence of exactly two elements.
void check_pair(PyObject* o) {
    if (!is_sequence(o))
        raise_unexpected_type(o, "Sequence");
    const Py_ssize_t len = PySequence_Size(o);
    if (len < 0)
        throw_pending();
    if (len != 2)
        raise(PyExc_ValueError, fmt::format("expected sequence of length 2, got {}", len));
}

// (gate text, (q0, q1)); the gate is resolved before the qubits are read.
Instr32 read_instr(PyObject* item) {
    check_pair(item);
    Ref text = Ref::steal(PySequence_GetItem(item, 0));
    if (!PyUnicode_Check(text.get()))
        raise_unexpected_type(text.get(), "PyString");
    Py_ssize_t len = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &len);
    if (!data)
        throw_pending();
    const Gate16 gate = Gate16::from_text_or_fail(std::string_view(data, static_cast<std::size_t>(len)));
    Ref qubits = Ref::steal(PySequence_GetItem(item, 1));
    check_pair(qubits.get());
    Ref q0 = Ref::steal(PySequence_GetItem(qubits.get(), 0));
    const std::uint8_t a = to_u8(q0.get());
    Ref q1 = Ref::steal(PySequence_GetItem(qubits.get(), 1));
    const std::uint8_t b = to_u8(q1.get());
    return Instr32{gate, QArgs16(a, b)};
}

// A sequence, or else a set or frozenset, of instruction items, in iteration
// order.
CircInstrs read_instrs(PyObject* o) {
    if (!is_sequence(o) && !PyAnySet_Check(o))
        raise_unexpected_type(o, "Sequence");
    CircInstrs out;
    Ref it = Ref::steal(PyObject_GetIter(o));
    while (PyObject* item = PyIter_Next(it.get())) {
        Ref owned = Ref::steal(item);
        out.push_back(read_instr(item));
    }
    if (PyErr_Occurred())
        throw_pending();
    return out;
}

// {"raw": word}: other keys are passed over.
Permut32 read_perm(PyObject* o) {
    Ref keys = mapping_keys(o);
    std::optional<std::uint32_t> raw;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject* key = checked_key(keys.get(), i);
        if (!key_is(key, "raw"))
            continue;
        if (raw)
            raise_field("duplicate", "raw");
        Ref value = Ref::steal(PyObject_GetItem(o, key));
        raw = to_u32(value.get());
    }
    if (!raw)
        raise_field("missing", "raw");
    return Permut32(*raw);
}

// Keys in the mapping's order; a value is read when its key is visited, so
// the first failure in that order is the one raised. Keys other than the two
// fields are passed over without reading their values.
IdentityCirc identity_from_python(PyObject* obj) {
    Ref keys = mapping_keys(obj);
    std::optional<CircInstrs> instrs;
    std::optional<Permut32> perm;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject* key = checked_key(keys.get(), i);
        if (key_is(key, "instrs")) {
            if (instrs)
                raise_field("duplicate", "instrs");
            Ref value = Ref::steal(PyObject_GetItem(obj, key));
            instrs = read_instrs(value.get());
        } else if (key_is(key, "perm")) {
            if (perm)
                raise_field("duplicate", "perm");
            Ref value = Ref::steal(PyObject_GetItem(obj, key));
            perm = read_perm(value.get());
        }
    }
    if (!instrs)
        raise_field("missing", "instrs");
    if (!perm)
        raise_field("missing", "perm");
    return IdentityCirc::create(Circ::from_stored(std::move(*instrs), *perm));
}

// ---- writing it ----

PyObject* instr_item(const Instr32& i) {
    Ref qubits = Ref::steal(make_tuple({to_py(i.qargs.q[0]), to_py(i.qargs.q[1])}));
    return make_tuple({to_py(i.gate.to_string()), qubits.release()});
}

void set_item(PyObject* dict, const char* key, Ref value) {
    if (PyDict_SetItemString(dict, key, value.get()) < 0)
        throw_pending();
}

PyObject* identity_pythonize(const IdentityCirc& id) {
    const std::span<const Instr32> instrs = id.circ().instrs();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(instrs.size())));
    for (std::size_t i = 0; i < instrs.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), instr_item(instrs[i]));
    Ref perm = Ref::steal(PyDict_New());
    set_item(perm.get(), "raw", Ref::steal(to_py(id.circ().perm().raw)));
    Ref out = Ref::steal(PyDict_New());
    set_item(out.get(), "instrs", std::move(list));
    set_item(out.get(), "perm", std::move(perm));
    return out.release();
}

// ---- the class ----

IdentityCirc identity_new(const Circ& circuit) { return IdentityCirc::unchecked(circuit); }

std::vector<std::uint32_t> as_vector(const WireLinks& links) { return {links.begin(), links.end()}; }

std::vector<std::uint32_t> identity_forward(const IdentityCirc& id, std::uint32_t gate_id) {
    return as_vector(id.qargs_forward(gate_id));
}

std::vector<std::uint32_t> identity_backward(const IdentityCirc& id, std::uint32_t gate_id) {
    return as_vector(id.qargs_backward(gate_id));
}

std::size_t identity_len(const IdentityCirc& id) { return id.circ().len(); }

Instr32 identity_getitem(const IdentityCirc& id, std::int32_t idx) { return wrapped_instr(id.circ(), idx); }

PyObject* identity_sq_item(PyObject* self, Py_ssize_t i) noexcept {
    return guard([&] { return sequence_instr(Shared<IdentityCirc>(self)->circ(), i, PyClass<IdentityCirc>::name); });
}

constexpr Param kGateId{"gate_id", "int"};

constexpr auto kIdentityCirc = py_class<IdentityCirc>(
    "Canonical identity circuit (a circuit proven equivalent to identity).",
    constructor(identity_new, {{"circuit", "Circ"}}, "Wraps a circuit after checking that it acts as the identity."),
    static_method("from_python", identity_from_python, {{"obj", "typing.Any"}}, "IdentityCirc",
                  "Parses a Python-serialized identity object."),
    property("inner", &IdentityCirc::inner, "Circ", "Underlying circuit representation."),
    method("nqubits", &IdentityCirc::nqubits, "int", "Returns number of qubits."),
    method("qargs_forward", identity_forward, {kGateId}, "list[int]",
           "For each argument of gate `gate_id`, returns next gate index using that qubit."),
    method("qargs_backward", identity_backward, {kGateId}, "list[int]",
           "For each argument of gate `gate_id`, returns previous gate index using that qubit."),
    method("check", &IdentityCirc::check, "bool", "Randomized semantic check that this circuit is identity."),
    method("hash_value", &IdentityCirc::hash_value, "int", "Stable hash of the canonical identity representation."),
    method("pythonize", identity_pythonize, "dict[str, typing.Any]",
           "Converts this identity to a Python-serializable form."),
    len_slot(identity_len), getitem(identity_getitem, {"idx", "int"}, "Instr"),
    raw_slot(Py_sq_item, identity_sq_item), str_slot(&IdentityCirc::to_string),
    repr_slot(&IdentityCirc::debug_string), hash_slot(&IdentityCirc::hash_value), compare(Compare::ordering));

const stubs::Register identity_circ_stubs = stub_records<kIdentityCirc>();

} // namespace

PyTypeObject* PyClass<IdentityCirc>::create() { return build_class<kIdentityCirc>(); }

} // namespace vd::py
