/*
 * Describes each Python-visible class of the module as static data for a stub generator. Each
 * class gets a ClassRecord (name, doc, properties and five flags) and a MethodsRecord (the class
 * name and its methods). A file-scope Register object pushes the addresses of both into two
 * registries during static initialization. The registries are function-local statics, so they
 * exist on first use from any translation unit. The records have static storage, so the stored
 * pointers stay valid for the whole program.
 */
#include "python/stubs.hpp"

namespace vd::py::stubs {

// The vector is built on the first call, so a Register constructor in any translation unit can
// push into it during static initialization, whatever order the files are initialized in.
std::vector<const ClassRecord*>& class_records() {
    static std::vector<const ClassRecord*> records;
    return records;
}

// Register pushes one entry here and one into class_records together. So while entries are added
// only through Register, index i of both vectors describes the same class.
std::vector<const MethodsRecord*>& method_records() {
    static std::vector<const MethodsRecord*> records;
    return records;
}

namespace {

using P = Param;
// The kind string for ordinary parameters is shared so every Param spells it the same way. The
// only other kind used below is "var_positional", for Gate.__call__.
constexpr const char* kPos = "positional_or_keyword";

// The flags after the property list are has_eq, has_ord, has_hash, has_str and subclassable, in
// that order. Argument is equality-comparable, hashable and printable, but not orderable or
// subclassable. Its two properties are settable and carry no doc (nullptr).
const ClassRecord argument_class{
    "Argument", "A named register argument (e.g., `q[0]`, `c[2]`) used by high-level instructions.",
    {{"regid", "str", nullptr, true}, {"index", "int", nullptr, true}}, true, false, true, true, false};
// A method block is linked to its ClassRecord only by this name text and by being registered in
// the same Register call, so the two names must match. Method fields are name, kind, params,
// return hint, doc.
const MethodsRecord argument_methods{
    "Argument",
    {{"__new__", "new", {P{"regid", kPos, "str", nullptr}, P{"index", kPos, "int", nullptr}}, "Argument",
      "Creates a register argument, such as `(\"q\", 0)` for `q[0]`."}}};

// Its properties are settable and undocumented, and it has the same flags as Argument.
const ClassRecord instruction_class{
    "Instruction", "A high-level instruction with gate + explicit quantum/classical register arguments.",
    {{"gate", "Gate", nullptr, true},
     {"qargs", "list[Argument]", nullptr, true},
     {"cargs", "list[Argument]", nullptr, true}},
    true, false, true, true, false};
// cargs has a non-null default_value, so the stub marks it optional and writes "..." as its
// default. Both argument lists accept Argument objects or (str, int) tuples.
const MethodsRecord instruction_methods{
    "Instruction",
    {{"__new__", "new",
      {P{"gate", kPos, "Gate", nullptr},
       P{"qargs", kPos, "typing.Sequence[Argument | tuple[str, int]]", nullptr},
       P{"cargs", kPos, "typing.Sequence[Argument | tuple[str, int]]", "..."}},
      "Instruction", "Creates a high-level instruction with explicit quantum/classical arguments."}}};

// Unlike Argument and Instruction, every Gate property is read-only (settable false) and has its
// own doc text.
const ClassRecord gate_class{
    "Gate", "Parameterized quantum gate definition used by both search and Python APIs.",
    {{"name", "str", "Gate name.", false},
     {"params", "list[str]", "Symbolic parameter list.", false},
     {"params_f", "list[float]", "Numeric parameters evaluated with support for `pi` expressions.", false},
     {"matrix", "numpy.typing.NDArray[numpy.complex128]", "Dense unitary matrix.", false},
     {"nqargs", "int", "Number of qubit arguments required by this gate.", false}},
    true, false, true, true, false};
// __call__ is a slot taking any number of int or Argument values. Its return hint is the union of
// the two instruction types named in its doc.
const MethodsRecord gate_methods{
    "Gate",
    {{"__new__", "new",
      {P{"name", kPos, "str", nullptr}, P{"params", kPos, "typing.Sequence[str]", nullptr},
       P{"matrix", kPos, "numpy.typing.NDArray[numpy.complex128]", nullptr}},
      "Gate", "Registers a gate from its name, parameter texts and matrix."},
     {"from_name", "static", {P{"name", kPos, "str", nullptr}}, "Gate | None",
      "Looks up a built-in gate by display name."},
     {"adjoint", "instance", {}, "Gate", "Returns the adjoint (inverse) gate."},
     {"__call__", "slot", {P{"args", "var_positional", "int | Argument", nullptr}}, "Instr | Instruction",
      "Binds arguments and returns either compact `Instr` (integer qargs)\nor high-level `Instruction` "
      "(register-style args)."}}};

// Instr is hashable and printable but, by these flags, has no equality or ordering. Its qubit
// arguments are typed as bytes.
const ClassRecord instr_class{
    "Instr", "A compact, index-only quantum instruction used internally by the search/prover.",
    {{"gate", "Gate", "Underlying gate.", false},
     {"qargs", "bytes", "Qubit arguments as dense integer indices.", false}},
    false, false, true, true, false};
// The list declares both apply_permutation and permut with the same signature.
const MethodsRecord instr_methods{
    "Instr",
    {{"__new__", "new", {P{"gate", kPos, "Gate", nullptr}, P{"qargs", kPos, "typing.Sequence[int]", nullptr}},
      "Instr", "Creates a compact instruction from a gate and integer qubit arguments."},
     {"apply_permutation", "instance", {P{"perm", kPos, "typing.Sequence[int]", nullptr}}, "Instr",
      "Applies a qubit permutation."},
     {"permut", "instance", {P{"perm", kPos, "typing.Sequence[int]", nullptr}}, "Instr",
      "Alias of `apply_permutation`."},
     {"arg_mask", "instance", {}, "int", "Bitmask of qubits touched by this instruction."},
     {"pass_mask", "instance", {P{"mask", kPos, "int", nullptr}}, "int | None",
      "Updates a frontier mask for left-to-right scheduling checks."},
     {"largest_qubit", "instance", {}, "int", "Largest qubit index touched by this instruction."},
     {"disjoint", "instance", {P{"other", kPos, "Instr", nullptr}}, "bool",
      "Returns `true` when this and `other` touch disjoint qubits."},
     {"adjoint", "instance", {}, "Instr", "Returns the adjoint instruction."},
     {"position_of_qubit", "instance", {P{"qubit", kPos, "int", nullptr}}, "int | None",
      "Returns position of `qubit` in argument list, if present."}}};


// StateVec has no properties. By its flags it has equality and a string form but is not hashable.
const ClassRecord statevec_class{
    "StateVec", "Complex state vector used for randomized circuit evaluation.", {}, true, false, false, true, false};
// __imul__ takes an Instr and returns StateVec, giving the stub an in-place `state *= instr` form.
const MethodsRecord statevec_methods{
    "StateVec",
    {{"__new__", "new", {P{"re", kPos, "typing.Sequence[float]", nullptr}, P{"im", kPos, "typing.Sequence[float]", nullptr}},
      "StateVec", "Creates a state vector from real/imaginary coefficient arrays."},
     {"__getitem__", "slot", {P{"index", kPos, "int", nullptr}}, "complex", "Returns one amplitude as Python `complex`."},
     {"__setitem__", "slot", {P{"index", kPos, "int", nullptr}, P{"value", kPos, "complex", nullptr}}, "None",
      "Sets one amplitude from Python `complex`."},
     {"__imul__", "slot", {P{"other", kPos, "Instr", nullptr}}, "StateVec", "In-place application of one instruction."},
     {"hash_value", "instance", {}, "int", "Hashes the current normalized state."},
     {"random", "static", {P{"num_qubits", kPos, "int", nullptr}}, "StateVec", "Creates a random normalized state."},
     {"random_symmetric", "static", {P{"num_qubits", kPos, "int", nullptr}}, "StateVec",
      "Creates a random state tailored for symmetry-aware evaluator use."},
     {"nqubits", "instance", {}, "int", "Returns qubit count."},
     {"len", "instance", {}, "int", "Returns vector length (`2^nqubits`)."},
     {"normalize", "instance", {}, "None", "Normalizes the state vector in place."},
     {"normalize_arg", "instance", {}, "None", "Canonicalizes global phase for stable equality/hash comparison."},
     {"clone", "instance", {}, "StateVec", "Returns a deep copy."},
     {"check", "instance", {}, "bool", "Checks unit-norm invariant."}}};

// Describes a type the module does not register at run time.
const ClassRecord orderinfo_class{
    "OrderInfo", "Ordering/equality-class information for qubit symmetry handling.", {}, false, false, false, false,
    false};
// The methods block is still pushed by register_orderinfo like every other block, so the generator
// receives it along with this flag-less class record.
const MethodsRecord orderinfo_methods{
    "OrderInfo",
    {{"__new__", "new", {P{"size", kPos, "int", nullptr}}, "OrderInfo",
      "Creates a single-class ordering of `size` qubits."},
     {"n_eqclasses", "instance", {}, "int", "Number of current equality classes."},
     {"has_eq", "instance", {}, "bool", "Returns true if any equality class has size > 1."},
     {"first_eqclass", "instance", {}, "int | None", "Index of first non-trivial equality class."},
     {"first_eqclass_after", "instance", {P{"idx", kPos, "int", nullptr}}, "int | None",
      "Index of first non-trivial equality class at/after `idx`."},
     {"as_bits", "instance", {}, "tuple[tuple[int, ...], int]", "Returns canonical permutation and equality bitmask."}}};

// The doc uses a blank line ("\n\n") to separate its summary line from the longer text, as the
// generate doc below also does.
const ClassRecord raw_eccs_class{
    "RawECCs",
    "Mutable ECC map keyed by evaluator hash.\n\nThis is the direct output of the search algorithm before final "
    "simplification.",
    {}, false, false, false, false, false};
// __new__ has a null doc, which the Method record allows. All four static entry points return a
// RawECCs paired with a list of ints.
const MethodsRecord raw_eccs_methods{
    "RawECCs",
    {{"__new__", "new", {P{"evaluator", kPos, "Evaluator", nullptr}}, "RawECCs", nullptr},
     {"search", "static",
      {P{"evaluator", kPos, "Evaluator", nullptr}, P{"instrs", kPos, "typing.Sequence[Instr]", nullptr},
       P{"max_size", kPos, "int", nullptr}},
      "tuple[RawECCs, list[int]]", "Optimized search using permutation-equivalent placements per circuit."},
     {"search_naive", "static",
      {P{"evaluator", kPos, "Evaluator", nullptr}, P{"instrs", kPos, "typing.Sequence[Instr]", nullptr},
       P{"max_size", kPos, "int", nullptr}},
      "tuple[RawECCs, list[int]]", "Exhaustive baseline search without permutation-based multiplicity reduction."},
     {"generate", "static",
      {P{"evaluator", kPos, "Evaluator", nullptr}, P{"gates", kPos, "typing.Sequence[Gate]", nullptr},
       P{"max_size", kPos, "int", nullptr}},
      "tuple[RawECCs, list[int]]",
      "Generates ECCs from a gate set using the optimized search.\n\nAdjoint gates are added automatically if "
      "missing."},
     {"generate_naive", "static",
      {P{"evaluator", kPos, "Evaluator", nullptr}, P{"gates", kPos, "typing.Sequence[Gate]", nullptr},
       P{"max_size", kPos, "int", nullptr}},
      "tuple[RawECCs, list[int]]", "Generates ECCs from a gate set using the naive search."}}};

// Only has_eq is set for Evaluator: no ordering, hash, string form or subclassing.
const ClassRecord evaluator_class{
    "Evaluator", "Randomized evaluator used to hash circuits and recover permutation metadata.", {}, true, false,
    false, false, false};
// evaluate returns a four-tuple of two StateVecs and two int tuples.
const MethodsRecord evaluator_methods{
    "Evaluator",
    {{"__new__", "new", {P{"nqubits", kPos, "int", nullptr}}, "Evaluator", nullptr},
     {"nqubits", "instance", {}, "int", "Returns evaluator qubit count."},
     {"evaluate", "instance", {P{"instrs", kPos, "typing.Sequence[Instr]", nullptr}},
      "tuple[StateVec, tuple[int, ...], tuple[int, ...], StateVec]", "Python wrapper for circuit evaluation."},
     {"initial_key", "instance", {}, "int", "Hash key for the empty circuit under this evaluator."}}};

// These objects run their constructors in declaration order during this file's dynamic
// initialization. Both registries therefore list Argument, Instruction, Gate, Instr, StateVec,
// OrderInfo, RawECCs and Evaluator in that order. Being in an unnamed namespace, the records are
// reachable from outside only through the registries.
const Register register_argument(argument_class, argument_methods);
const Register register_instruction(instruction_class, instruction_methods);
const Register register_gate(gate_class, gate_methods);
const Register register_instr(instr_class, instr_methods);
const Register register_statevec(statevec_class, statevec_methods);
const Register register_orderinfo(orderinfo_class, orderinfo_methods);
const Register register_raw_eccs(raw_eccs_class, raw_eccs_methods);
const Register register_evaluator(evaluator_class, evaluator_methods);

} // namespace
} // namespace vd::py::stubs
