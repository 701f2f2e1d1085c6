// Python classes "Argument" and "Instruction".
#include "circ/instruction.hpp"

#include "circ/gate/gate.py.hpp"
#include "circ/instruction.py.hpp"
#include "python/pyclass.hpp"

namespace vd::py {

// Type-hint spelling of the tuple alternative that to_arguments accepts in place of an Argument.
template <>
struct UnionName<std::tuple<std::string, std::uint32_t>> {
    static constexpr const char* value = "tuple[str, int]";
};

namespace {

// ---- Argument ----

PyObject* argument_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const Sig sig{"Argument", "__new__", {"regid", "index"}, 2};
    Bound b(sig, args, kwargs);
    // A braced initializer evaluates left to right, so regid is converted, and can fail, before
    // index.
    return wrap(Argument{b.get<std::string>(0), b.get<std::uint32_t>(1)});
}

// Getters read the field while a Shared guard is held, then convert it to a Python object.
PyObject* argument_get_regid(PyObject* self) { return to_py(Shared<Argument>(self)->regid); }
PyObject* argument_get_index(PyObject* self) { return to_py(Shared<Argument>(self)->index); }

// Converts a setter's value through a one-parameter signature named after the property, so
// conversion errors name that property. The Sig is built on each call because the property name
// varies.
template <class T>
T convert_setter_value(const char* property, PyObject* value) {
    Sig sig{"", "", {property}, 1};
    PyObject* args[1] = {value};
    return Bound(sig, args, 1, nullptr).get<T>(0);
}

void argument_set_regid(PyObject* self, PyObject* value) {
    // Converting before taking the Exclusive guard means a bad value leaves regid unchanged and no
    // exclusive borrow is held while the conversion runs.
    auto v = convert_setter_value<std::string>("regid", value);
    Exclusive<Argument>(self)->regid = std::move(v);
}

void argument_set_index(PyObject* self, PyObject* value) {
    auto v = convert_setter_value<std::uint32_t>("index", value);
    Exclusive<Argument>(self)->index = v;
}

PyObject* argument_str(PyObject* self) { return to_py(Shared<Argument>(self)->to_string()); }
PyObject* argument_repr(PyObject* self) { return to_py(Shared<Argument>(self)->debug_string()); }
Py_hash_t argument_hash(PyObject* self) { return py_hash(stable_hash(*Shared<Argument>(self))); }

template <class T>
PyObject* eq_compare(PyObject* a, PyObject* b, int op) {
    // Shared by Argument and Instruction. Only == and != against the same class are handled;
    // anything else returns NotImplemented.
    if ((op != Py_EQ && op != Py_NE) || !is_instance<T>(b))
        return not_implemented();
    // One Shared guard is taken per operand, even when a and b are the same object.
    Shared<T> x(a);
    Shared<T> y(b);
    return to_py((*x == *y) == (op == Py_EQ));
}

// Both fields are writable; the entries carry no docstring.
PyGetSetDef argument_getset[] = {
    {"regid", getter<argument_get_regid>, setter<argument_set_regid>, nullptr, nullptr},
    {"index", getter<argument_get_index>, setter<argument_set_index>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Instruction ----

// A list item: an "Argument", else a (regid, index) tuple.
std::vector<Argument> to_arguments(const std::vector<Either<Argument, std::tuple<std::string, std::uint32_t>>>& items) {
    std::vector<Argument> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        if (item.first)
            out.push_back(*item.first);
        else
            out.push_back(Argument{std::get<0>(*item.second), std::get<1>(*item.second)});
    }
    return out;
}

using ArgItem = Either<Argument, std::tuple<std::string, std::uint32_t>>;

PyObject* instruction_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    // Two of the three parameters are required; cargs is optional.
    static const Sig sig{"Instruction", "__new__", {"gate", "qargs", "cargs"}, 2};
    Bound b(sig, args, kwargs);
    Gate16 gate = b.get<Gate16>(0);
    auto qargs = to_arguments(b.get<std::vector<ArgItem>>(1));
    std::vector<Argument> cargs;
    // cargs is converted only when raw(2) yields an object; otherwise the instruction gets an
    // empty classical list.
    if (b.raw(2))
        cargs = to_arguments(b.get<std::vector<ArgItem>>(2));
    return wrap(Instruction{gate, std::move(qargs), std::move(cargs)});
}

PyObject* instruction_get_gate(PyObject* self) { return to_py(Shared<Instruction>(self)->gate); }
PyObject* instruction_get_qargs(PyObject* self) { return to_py(Shared<Instruction>(self)->qargs); }
PyObject* instruction_get_cargs(PyObject* self) { return to_py(Shared<Instruction>(self)->cargs); }

void instruction_set_gate(PyObject* self, PyObject* value) {
    auto v = convert_setter_value<Gate16>("gate", value);
    // The gate is converted before the Exclusive guard is taken, as in the Argument setters.
    Exclusive<Instruction>(self)->gate = v;
}
void instruction_set_qargs(PyObject* self, PyObject* value) {
    // Unlike the constructor, the list setters take only Argument objects, not (regid, index)
    // tuples.
    auto v = convert_setter_value<std::vector<Argument>>("qargs", value);
    Exclusive<Instruction>(self)->qargs = std::move(v);
}
void instruction_set_cargs(PyObject* self, PyObject* value) {
    auto v = convert_setter_value<std::vector<Argument>>("cargs", value);
    Exclusive<Instruction>(self)->cargs = std::move(v);
}

PyObject* instruction_str(PyObject* self) { return to_py(Shared<Instruction>(self)->to_string()); }
PyObject* instruction_repr(PyObject* self) { return to_py(Shared<Instruction>(self)->debug_string()); }
Py_hash_t instruction_hash(PyObject* self) { return py_hash(stable_hash(*Shared<Instruction>(self))); }

PyGetSetDef instruction_getset[] = {
    {"gate", getter<instruction_get_gate>, setter<instruction_set_gate>, nullptr, nullptr},
    {"qargs", getter<instruction_get_qargs>, setter<instruction_set_qargs>, nullptr, nullptr},
    {"cargs", getter<instruction_get_cargs>, setter<instruction_set_cargs>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyTypeObject* PyClass<Argument>::create() {
    TypeDesc d{"Argument",
               "Argument(regid, index)\n--\n\nA named register argument (e.g., `q[0]`, `c[2]`) used by "
               "high-level instructions.",
               sizeof(Cell<Argument>), true, base_slots<Argument>()};
    // Argument's str and repr differ: str uses to_string and repr uses debug_string.
    d.slots.insert(d.slots.end(), {
        VD_SLOT(Py_tp_new, new_slot<argument_new>),
        VD_SLOT(Py_tp_getset, argument_getset),
        VD_SLOT(Py_tp_str, unary_slot<argument_str>),
        VD_SLOT(Py_tp_repr, unary_slot<argument_repr>),
        VD_SLOT(Py_tp_hash, hash_slot<argument_hash>),
        VD_SLOT(Py_tp_richcompare, richcompare_slot<eq_compare<Argument>>),
    });
    return build_type(d);
}

PyTypeObject* PyClass<Instruction>::create() {
    TypeDesc d{"Instruction",
               "Instruction(gate, qargs, cargs=...)\n--\n\nA high-level instruction with gate + explicit "
               "quantum/classical register arguments.",
               sizeof(Cell<Instruction>), true, base_slots<Instruction>()};
    // Instruction mirrors the Argument slots and reuses eq_compare for == and !=.
    d.slots.insert(d.slots.end(), {
        VD_SLOT(Py_tp_new, new_slot<instruction_new>),
        VD_SLOT(Py_tp_getset, instruction_getset),
        VD_SLOT(Py_tp_str, unary_slot<instruction_str>),
        VD_SLOT(Py_tp_repr, unary_slot<instruction_repr>),
        VD_SLOT(Py_tp_hash, hash_slot<instruction_hash>),
        VD_SLOT(Py_tp_richcompare, richcompare_slot<eq_compare<Instruction>>),
    });
    return build_type(d);
}

PyTypeObject* init_type_argument() { return try_type_of<Argument>(); }
PyTypeObject* init_type_instruction() { return try_type_of<Instruction>(); }

} // namespace vd::py
