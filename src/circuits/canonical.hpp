// The search behind the canonical forms of circuits (Circ::representative,
// Circ::representative_with_perm, Circ::rotate_representative). Inputs are
// valid circuits (Circ::check_valid), already compacted and freed of swaps,
// with at least one instruction.
#pragma once

#include <optional>
#include <utility>

#include "circuits/circ.hpp"

namespace vd::canonical {

// The smallest, in the circuit order, of the compacted, reordered
// relabellings of `c` by every permutation of its qubits, with the
// smallest-word permutation that gives it.
std::pair<Circ, Permut32> smallest_relabelling(const Circ& c);

// The smallest of the compacted, reordered rotations of every relabelling of
// `c` that start with an instruction on qubit 0; none when no instruction
// has a qubit.
std::optional<Circ> smallest_rotation(const Circ& c);

} // namespace vd::canonical
