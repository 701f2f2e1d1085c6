// Python class "Instr".
#include "circ/instr.py.hpp"

#include "circ/gate/gate.py.hpp"
#include "groups/permutation.py.hpp"

namespace vd::py {

namespace {

// As with the Gate helper, this copies the instruction out so the Shared guard ends with the
// statement.
Instr32 self_instr(PyObject* self) { return *Shared<Instr32>(self); }

PyObject* instr_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const Sig sig{"Instr", "__new__", {"gate", "qargs"}, 2};
    Bound b(sig, args, kwargs);
    Gate16 gate = b.get<Gate16>(0);
    // Qubit indices arrive as a byte list, one uint8 per qubit.
    auto qubits = b.get<std::vector<std::uint8_t>>(1);
    return wrap(Instr32::create(gate, qubits));
}

PyObject* instr_get_gate(PyObject* self) { return to_py(self_instr(self).gate); }

PyObject* instr_get_qargs(PyObject* self) {
    // qargs comes back as a bytes object, one byte per entry of the slice, so qubits 0 and 3 read
    // back as b'\x00\x03'.
    auto qubits = self_instr(self).qargs.as_slice();
    return check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(qubits.data()),
                                           static_cast<Py_ssize_t>(qubits.size())));
}

// Name is a template parameter so that apply_permutation and its permut alias share one body while
// each reports its own name in argument errors. A pointer template argument needs static storage,
// hence the namespace-scope arrays below.
template <const char* Name>
PyObject* instr_permut_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const Sig sig{"Instr", Name, {"perm"}, 1};
    Bound b(sig, args, nargs, kw);
    // Unlike self_instr, this keeps the Shared guard held while the permutation is applied, so the
    // instruction is not copied first.
    Shared<Instr32> me(self);
    Permut32 perm = b.get<Permut32>(0);
    return to_py(me->apply_permutation(perm));
}
constexpr char kApplyPermutation[] = "apply_permutation";
constexpr char kPermut[] = "permut";

PyObject* instr_arg_mask(PyObject* self) { return to_py(self_instr(self).arg_mask()); }
PyObject* instr_largest_qubit(PyObject* self) { return to_py(self_instr(self).largest_qubit()); }
PyObject* instr_adjoint(PyObject* self) { return to_py(self_instr(self).adjoint()); }

PyObject* instr_pass_mask(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const Sig sig{"Instr", "pass_mask", {"mask"}, 1};
    Bound b(sig, args, nargs, kw);
    Shared<Instr32> me(self);
    // The mask is converted as a single byte before being handed to pass_mask.
    return to_py(me->pass_mask(b.get<std::uint8_t>(0)));
}

PyObject* instr_disjoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const Sig sig{"Instr", "disjoint", {"other"}, 1};
    Bound b(sig, args, nargs, kw);
    Shared<Instr32> me(self);
    // other is borrowed through its own Shared guard rather than copied, and both guards stay
    // alive while disjoint runs.
    auto other = b.get<Shared<Instr32>>(0);
    return to_py(me->disjoint(*other));
}

PyObject* instr_position_of_qubit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const Sig sig{"Instr", "position_of_qubit", {"qubit"}, 1};
    Bound b(sig, args, nargs, kw);
    Shared<Instr32> me(self);
    return to_py(me->position_of_qubit(b.get<std::uint8_t>(0)));
}

PyObject* instr_str(PyObject* self) { return to_py(self_instr(self).to_string()); }
Py_hash_t instr_hash(PyObject* self) { return py_hash(stable_hash(self_instr(self))); }

// Both attributes are read-only.
PyGetSetDef instr_getset[] = {
    {"gate", getter<instr_get_gate>, nullptr, "Underlying gate.", nullptr},
    {"qargs", getter<instr_get_qargs>, nullptr, "Qubit arguments as dense integer indices.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Flags shared by every Instr method that takes arguments.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef instr_methods[] = {
    {"apply_permutation", VD_METH(fastcall<instr_permut_impl<kApplyPermutation>>), kFast,
     "apply_permutation($self, perm)\n--\n\nApplies a qubit permutation."},
    {"permut", VD_METH(fastcall<instr_permut_impl<kPermut>>), kFast,
     "permut($self, perm)\n--\n\nAlias of `apply_permutation`."},
    {"arg_mask", VD_METH(noargs<instr_arg_mask>), METH_NOARGS,
     "arg_mask($self)\n--\n\nBitmask of qubits touched by this instruction."},
    {"pass_mask", VD_METH(fastcall<instr_pass_mask>), kFast,
     "pass_mask($self, mask)\n--\n\nUpdates a frontier mask for left-to-right scheduling checks."},
    {"largest_qubit", VD_METH(noargs<instr_largest_qubit>), METH_NOARGS,
     "largest_qubit($self)\n--\n\nLargest qubit index touched by this instruction."},
    {"disjoint", VD_METH(fastcall<instr_disjoint>), kFast,
     "disjoint($self, other)\n--\n\nReturns `true` when this and `other` touch disjoint qubits."},
    {"adjoint", VD_METH(noargs<instr_adjoint>), METH_NOARGS,
     "adjoint($self)\n--\n\nReturns the adjoint instruction."},
    {"position_of_qubit", VD_METH(fastcall<instr_position_of_qubit>), kFast,
     "position_of_qubit($self, qubit)\n--\n\nReturns position of `qubit` in argument list, if present."},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

PyTypeObject* PyClass<Instr32>::create() {
    TypeDesc d{"Instr",
               "Instr(gate, qargs)\n--\n\nA compact, index-only quantum instruction used internally by "
               "the search/prover.",
               sizeof(Cell<Instr32>), true, base_slots<Instr32>()};
    // str and repr both use instr_str, so both print to_string().
    d.slots.insert(d.slots.end(), {
        VD_SLOT(Py_tp_new, new_slot<instr_new>),
        VD_SLOT(Py_tp_getset, instr_getset),
        VD_SLOT(Py_tp_methods, instr_methods),
        VD_SLOT(Py_tp_str, unary_slot<instr_str>),
        VD_SLOT(Py_tp_repr, unary_slot<instr_str>),
        VD_SLOT(Py_tp_hash, hash_slot<instr_hash>),
    });
    return build_type(d);
}

PyTypeObject* init_type_instr() { return try_type_of<Instr32>(); }

} // namespace vd::py
