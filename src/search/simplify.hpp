// From the raw class map of a search to sorted, normalised classes: each
// stored circuit is put into its class's frame, the circuits of a class are
// sorted so the smallest comes first, the class is relabelled so that its
// first circuit uses qubits 0 to k-1, and the classes are sorted.
//
// Also the texts of stored circuits and raw classes, which the messages of
// the cross-checks on raw maps contain.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "search/ecc.hpp"
#include "search/raw_eccs.hpp"
#include "utils/formatter.hpp"

namespace vd {

// The circuit in its class frame: the instructions (circuit order)
// relabelled by front_perm^-1, then back_perm * front_perm.
ECCPair simplify(const CircTriple& triple);
// The class's circuits in its frame, sorted in the circuit order (stable),
// relabelled so that the qubits of the first are 0 to k-1 in ascending
// order. An empty class is the index-out-of-range failure; a qubit of 8 or
// more fails with "assertion failed: idx < 8".
ECC simplify(const CircuitECC& ecc);

// One simplified pair whose instructions lie in a shared list.
struct FlatPair {
    std::uint32_t begin, len;
    Permut32 perm;
};

// Simplified classes held flat: the instructions of all their pairs in one
// list, the pairs of all classes in another. Simplifying classes one after
// another into such a store allocates nothing per class once its lists have
// grown; `make` gives a class as an `ECC`.
class FlatClasses {
public:
    std::span<const Instr32> instrs(const FlatPair& p) const { return {instrs_.data() + p.begin, p.len}; }
    std::size_t size() const { return class_end_.size(); }
    // The pairs of class c (in the order added), sorted as `simplify` sorts.
    std::span<const FlatPair> pairs(std::size_t c) const {
        const std::uint32_t b = c == 0 ? 0 : class_end_[c - 1];
        return {pairs_.data() + b, class_end_[c] - b};
    }

    // Appends `simplify(ecc)`, with its failures.
    void add(const CircuitECC& ecc);
    // Drops every class; the storage stays for the next ones.
    void clear();
    ECC make(std::size_t c) const;

    // The class order: the pairs lexicographically, each by its
    // instructions (a prefix first), then its permutation.
    static std::strong_ordering compare(const FlatClasses& fa, std::size_t a, const FlatClasses& fb, std::size_t b);

private:
    bool circuit_less(const FlatPair& a, const FlatPair& b) const;
    void add_pair(const CircTriple& t);
    void sort_pairs(std::span<FlatPair> ps) const;
    void relabel(std::span<FlatPair> ps);

    std::vector<Instr32> instrs_;
    std::vector<FlatPair> pairs_;
    std::vector<std::uint32_t> class_end_;
};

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

VD_FORMATTER_FROM_TO_STRING(vd::CircTriple);
