// Python class "Instr".
#include "gates/instr.py.hpp"

#include "gates/gate.py.hpp"
#include "groups/permutation.py.hpp"
#include "binding/class_builder.hpp"

namespace vd::py {

namespace {

// Goes through Instr32::create, so Python construction gets the same arity and uniqueness panics
// that the tests check.
Instr32 instr_new(Gate16 gate, std::vector<std::uint8_t> qargs) { return Instr32::create(gate, qargs); }

Gate16 instr_gate(const Instr32& i) { return i.gate; }

// Read from the borrowed instance itself: the span points into its qubits.
PyObject* instr_qargs(const Instr32& i) {
    // as_slice holds only the present arguments, so the bytes object has one byte per real qubit
    // and never includes an absent slot.
    auto qubits = i.qargs.as_slice();
    // PyBytes_FromStringAndSize copies the span, so the bytes object stays valid after the
    // instance changes or is freed.
    return check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(qubits.data()),
                                           static_cast<Py_ssize_t>(qubits.size())));
}

// Shared by apply_permutation and its alias permut, so both keep the same parameter in the type
// stubs.
constexpr Param kPerm{"perm", "typing.Sequence[int]"};

// One compile-time description feeds both build_class and stub_records, so the Python type and its
// stubs list the same members. str and repr both give to_string, e.g. "cx(0, 1)", and hash uses
// stable_hash.
constexpr auto kInstr = py_class<Instr32>(
    "A compact, index-only quantum instruction used internally by the search/prover.",
    constructor(instr_new, {{"gate", "Gate"}, {"qargs", "typing.Sequence[int]"}},
                "Creates a compact instruction from a gate and integer qubit arguments."),
    property("gate", instr_gate, "Gate", "Underlying gate."),
    property("qargs", instr_qargs, "bytes", "Qubit arguments as dense integer indices."),
    method("apply_permutation", &Instr32::apply_permutation, {kPerm}, "Instr", "Applies a qubit permutation."),
    method("permut", &Instr32::permut, {kPerm}, "Instr", "Alias of `apply_permutation`."),
    method("arg_mask", &Instr32::arg_mask, "int", "Bitmask of qubits touched by this instruction."),
    method("pass_mask", &Instr32::pass_mask, {{"mask", "int"}}, "int | None",
           "Updates a frontier mask for left-to-right scheduling checks."),
    method("largest_qubit", &Instr32::largest_qubit, "int", "Largest qubit index touched by this instruction."),
    method("disjoint", &Instr32::disjoint, {{"other", "Instr"}}, "bool",
           "Returns `true` when this and `other` touch disjoint qubits."),
    method("adjoint", &Instr32::adjoint, "Instr", "Returns the adjoint instruction."),
    method("position_of_qubit", &Instr32::position_of_qubit, {{"qubit", "int"}}, "int | None",
           "Returns position of `qubit` in argument list, if present."),
    str_slot(&Instr32::to_string), repr_slot(&Instr32::to_string), hash_slot(&stable_hash<Instr32>));

// A namespace-scope object, so the stub records are built when the module loads, whether or not
// create is ever called.
const stubs::Register instr_stubs = stub_records<kInstr>();

} // namespace

// Builds the Python type from the same kInstr description that instr_stubs reads.
PyTypeObject* PyClass<Instr32>::create() { return build_class<kInstr>(); }

} // namespace vd::py
