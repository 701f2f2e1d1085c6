// Test and benchmark helper: the classes of real searches, for code that
// works with circuits (its own translation unit, since the search's headers
// and the circuit's cannot share one).
#pragma once

#include <cstdint>

#include "search/ecc.hpp"

namespace vd::classes_testing {

// The simplified classes of a search over h, cx or Clifford+T (h, t, x,
// cx; the search adds tdg) with a fixed evaluator, made once per process.
enum class GateSet { HCx, CliffordT };
const ECCs& generated_classes(GateSet gates, std::uint32_t nqubits, std::uint32_t max_size);

} // namespace vd::classes_testing
