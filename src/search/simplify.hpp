// From the raw class map of a search to sorted, normalised classes: each
// stored circuit is put into its class's frame, the circuits of a class are
// sorted so the smallest comes first, the class is relabelled so that its
// first circuit uses qubits 0 to k-1, and the classes are sorted.
//
// Also the texts of stored circuits and raw classes, which the messages of
// the cross-checks on raw maps contain.
#pragma once

#include <string>

#include "search/ecc.hpp"
#include "search/raw_eccs.hpp"

namespace vd {

// The circuit in its class frame: the instructions (circuit order)
// relabelled by front_perm^-1, then back_perm * front_perm.
ECCPair simplify(const CircTriple& triple);
// The class's circuits in its frame, sorted in the circuit order (stable),
// relabelled so that the qubits of the first are 0 to k-1 in ascending
// order. An empty class is the index-out-of-range failure; a qubit of 8 or
// more fails with "assertion failed: idx < 8".
ECC simplify(const CircuitECC& ecc);
// Every class simplified, sorted (stable) in the class order. Runs on the
// worker pool; a failure is the one of the first failing class in the map's
// order.
ECCs simplify(const RawECCs& map);

// Display: the simplified instructions joined by spaces, a space, the
// permutation ("h(0) cx(0, 1) (0 1)"; " (0 1)" for the empty circuit).
std::string to_string(const CircTriple& triple);
// Debug: front_perm, the stored instructions in their own labels, back_perm,
// separated by spaces.
std::string debug_string(const CircTriple& triple);
// "CircuitECC {" + the texts of its circuits joined by ", " + "}".
std::string to_string(const CircuitECC& ecc);
// "CircuitECC { size: 1, front_gates: {h(0)}, back_gates: {h(0)},
// circuits: [(0) h(0) (0)] }": the fields in their declared order.
std::string debug_string(const CircuitECC& ecc);

} // namespace vd
