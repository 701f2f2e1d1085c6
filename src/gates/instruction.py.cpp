// Python classes "Argument" and "Instruction".
#include "gates/instruction.hpp"

#include "gates/gate.py.hpp"
#include "gates/instruction.py.hpp"
#include "binding/class_builder.hpp"

namespace vd::py {

// Names the tuple alternative for the stubs, which show "tuple[str, int]".
template <>
struct UnionName<std::tuple<std::string, std::uint32_t>> {
    static constexpr const char* value = "tuple[str, int]";
};

namespace {

// No validation: any register name and index is accepted.
Argument argument_new(std::string regid, std::uint32_t index) { return Argument{std::move(regid), index}; }

// Both properties have setters, so Python code can change the fields. Only equality comparison is
// bound, and hashing uses stable_hash.
constexpr auto kArgument = py_class<Argument>(
    "A named register argument (e.g., `q[0]`, `c[2]`) used by high-level instructions.",
    constructor(argument_new, {{"regid", "str"}, {"index", "int"}},
                "Creates a register argument, such as `(\"q\", 0)` for `q[0]`."),
    property("regid", &Argument::regid, &Argument::regid, "str"),
    property("index", &Argument::index, &Argument::index, "int"), str_slot(&Argument::to_string),
    repr_slot(&Argument::debug_string), hash_slot(&stable_hash<Argument>), compare(Compare::equality));

// A list item: an "Argument", else a (regid, index) tuple.
using ArgItem = Either<Argument, std::tuple<std::string, std::uint32_t>>;

// Keeps the input order and converts each item on its own. An Argument is moved in as is, and a
// tuple such as ("q", 0) becomes q[0].
std::vector<Argument> to_arguments(std::vector<ArgItem> items) {
    std::vector<Argument> out;
    out.reserve(items.size());
    for (auto& item : items) {
        // A set first alternative means the item matched Argument, so the tuple is not read.
        if (item.first)
            out.push_back(std::move(*item.first));
        else
            out.push_back(Argument{std::move(std::get<0>(*item.second)), std::get<1>(*item.second)});
    }
    return out;
}

// Left out, cargs is empty; None is not a list and fails as one.
Instruction instruction_new(Gate16 gate, std::vector<ArgItem> qargs, std::vector<ArgItem> cargs) {
    // Both argument lists are converted the same way, so either may mix Argument objects and
    // tuples.
    return Instruction{gate, to_arguments(std::move(qargs)), to_arguments(std::move(cargs))};
}

constexpr const char* kArgumentsHint = "typing.Sequence[Argument | tuple[str, int]]";

// The "..." default marks cargs as optional in the stubs.
constexpr auto kInstruction = py_class<Instruction>(
    "A high-level instruction with gate + explicit quantum/classical register arguments.",
    constructor(instruction_new, {{"gate", "Gate"}, {"qargs", kArgumentsHint}, {"cargs", kArgumentsHint, "..."}},
                "Creates a high-level instruction with explicit quantum/classical arguments."),
    property("gate", &Instruction::gate, &Instruction::gate, "Gate"),
    property("qargs", &Instruction::qargs, &Instruction::qargs, "list[Argument]"),
    property("cargs", &Instruction::cargs, &Instruction::cargs, "list[Argument]"), str_slot(&Instruction::to_string),
    repr_slot(&Instruction::debug_string), hash_slot(&stable_hash<Instruction>), compare(Compare::equality));

// Built at module load, one register per class, from the same descriptions that build_class uses.
const stubs::Register argument_stubs = stub_records<kArgument>();
const stubs::Register instruction_stubs = stub_records<kInstruction>();

} // namespace

PyTypeObject* PyClass<Argument>::create() { return build_class<kArgument>(); }
PyTypeObject* PyClass<Instruction>::create() { return build_class<kInstruction>(); }

} // namespace vd::py
