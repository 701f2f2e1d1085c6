// OrderInfo has no Python class; only its type-stub records describe it.
#include "binding/class_builder.hpp"

namespace vd::py {
namespace {

// Type-stub description of OrderInfo: each entry passes nullptr where a callable would go, so only
// names, signatures and docstrings are recorded.
constexpr auto kOrderInfo = stub_class(
    "OrderInfo", "Ordering/equality-class information for qubit symmetry handling.",
    constructor(nullptr, {{"size", "int"}}, "Creates a single-class ordering of `size` qubits."),
    method("n_eqclasses", nullptr, "int", "Number of current equality classes."),
    method("has_eq", nullptr, "bool", "Returns true if any equality class has size > 1."),
    method("first_eqclass", nullptr, "int | None", "Index of first non-trivial equality class."),
    method("first_eqclass_after", nullptr, {{"idx", "int"}}, "int | None",
           "Index of first non-trivial equality class at/after `idx`."),
    method("as_bits", nullptr, "tuple[tuple[int, ...], int]", "Returns canonical permutation and equality bitmask."));

// Namespace-scope object built from the records above; nothing in this file reads it.
const stubs::Register order_info_stubs = stub_records<kOrderInfo>();

} // namespace
} // namespace vd::py
