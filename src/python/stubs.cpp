#include "python/stubs.hpp"

namespace vd::py::stubs {

std::vector<const ClassRecord*>& class_records() {
    static std::vector<const ClassRecord*> records;
    return records;
}

std::vector<const MethodsRecord*>& method_records() {
    static std::vector<const MethodsRecord*> records;
    return records;
}

namespace {

using P = Param;
constexpr const char* kPos = "positional_or_keyword";

const ClassRecord argument_class{
    "Argument", "A named register argument (e.g., `q[0]`, `c[2]`) used by high-level instructions.",
    {{"regid", "str", nullptr, true}, {"index", "int", nullptr, true}}, true, false, true, true, false};
const MethodsRecord argument_methods{
    "Argument",
    {{"__new__", "new", {P{"regid", kPos, "str", nullptr}, P{"index", kPos, "int", nullptr}}, "Argument",
      "Creates a register argument, such as `(\"q\", 0)` for `q[0]`."}}};

const ClassRecord instruction_class{
    "Instruction", "A high-level instruction with gate + explicit quantum/classical register arguments.",
    {{"gate", "Gate", nullptr, true},
     {"qargs", "list[Argument]", nullptr, true},
     {"cargs", "list[Argument]", nullptr, true}},
    true, false, true, true, false};
const MethodsRecord instruction_methods{
    "Instruction",
    {{"__new__", "new",
      {P{"gate", kPos, "Gate", nullptr},
       P{"qargs", kPos, "typing.Sequence[Argument | tuple[str, int]]", nullptr},
       P{"cargs", kPos, "typing.Sequence[Argument | tuple[str, int]]", "..."}},
      "Instruction", "Creates a high-level instruction with explicit quantum/classical arguments."}}};

const ClassRecord gate_class{
    "Gate", "Parameterized quantum gate definition used by both search and Python APIs.",
    {{"name", "str", "Gate name.", false},
     {"params", "list[str]", "Symbolic parameter list.", false},
     {"params_f", "list[float]", "Numeric parameters evaluated with support for `pi` expressions.", false},
     {"matrix", "numpy.typing.NDArray[numpy.complex128]", "Dense unitary matrix.", false},
     {"nqargs", "int", "Number of qubit arguments required by this gate.", false}},
    true, false, true, true, false};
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

const ClassRecord instr_class{
    "Instr", "A compact, index-only quantum instruction used internally by the search/prover.",
    {{"gate", "Gate", "Underlying gate.", false},
     {"qargs", "bytes", "Qubit arguments as dense integer indices.", false}},
    false, false, true, true, false};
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

const Register register_argument(argument_class, argument_methods);
const Register register_instruction(instruction_class, instruction_methods);
const Register register_gate(gate_class, gate_methods);
const Register register_instr(instr_class, instr_methods);

} // namespace
} // namespace vd::py::stubs
