// The final form of a search result: classes of equivalent circuits. A
// circuit of a class is a pair (instructions, permutation): apply the
// instructions in order, then move the qubit wires by the permutation. The
// first pair is the class representative.
//
// Classes made by the search have at least one pair and permutations of one
// length, the qubit count; classes read from a file are taken as stored, so
// every operation that relies on that checks it and fails with an internal
// failure instead.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "gates/instr.hpp"
#include "groups/permutation.hpp"
#include "circuits/identity_circ.hpp"

namespace vd {

struct ECCPair {
    std::vector<Instr32> instrs;
    Permut32 perm;

    friend bool operator==(const ECCPair&, const ECCPair&) = default;
    // The class order of pairs: instruction lists element by element (a
    // proper prefix first), then the packed permutation.
    friend std::strong_ordering operator<=>(const ECCPair&, const ECCPair&) = default;
};

struct ECC {
    std::vector<ECCPair> pairs;

    // Each pair's instructions followed by the SWAPs of its permutation
    // relative to the first, p0^-1 * p_i (none where that is the identity).
    // An empty class is the index-out-of-range failure.
    std::vector<std::vector<Instr32>> circuits() const;
    // The same relative to pair `base`, p_base^-1 * p_i, into `out` (its
    // lists overwritten and reused); a `base` beyond the pairs is the
    // index-out-of-range failure.
    void circuits_from(std::size_t base, std::vector<std::vector<Instr32>>& out) const;
    // Replaces every permutation p_i by p0^-1 * p_i, so the first becomes
    // the identity. An empty class is the index-out-of-range failure.
    void simplify_permute();

    // "ECC {\n", then a tab, the circuit's instructions joined by spaces and
    // ",\n" for each circuit of `circuits`, then "}".
    std::string to_string() const;

    friend bool operator==(const ECC&, const ECC&) = default;
    // Lexicographic over the pairs; a proper prefix first.
    friend std::strong_ordering operator<=>(const ECC&, const ECC&) = default;
};

// An identity made from a class: (identity, initial, member), where initial
// is the inverse of the class's first circuit, member a further circuit of
// the class, and identity the canonical form of initial + member.
using IdentityTriple = std::tuple<IdentityCirc, Circ, Circ>;

struct ECCs {
    std::vector<ECC> eccs;
    std::uint32_t nqubits = 0;

    // The classes whose circuits do not all hash alike on one random state
    // (drawn from operating-system entropy, shared by all classes), copied,
    // in order.
    std::vector<ECC> check() const;
    // Copies of the classes with more than one pair, and the same nqubits.
    ECCs filter_single() const;
    // One triple per pair after the first of every class, all classes'
    // triples sorted together (identity, then initial, then member, each in
    // the circuit order). Each identity is checked on a random state. Runs on
    // the worker pool, or class by class where that decides the indices of
    // newly registered adjoint gates; a failure is the one a class-by-class
    // run meets first:
    // an empty class is the index-out-of-range failure, a qubit not below its
    // pair's permutation length fails in Circ::create, a member not
    // equivalent to the first circuit fails the identity check.
    std::vector<IdentityTriple> to_identity_circuits() const;

    // The texts of the classes with at least two pairs, joined by " & ".
    std::string to_string() const;

    friend bool operator==(const ECCs&, const ECCs&) = default;
};

} // namespace vd

VD_FORMATTER_FROM_TO_STRING(vd::ECC);
VD_FORMATTER_FROM_TO_STRING(vd::ECCs);
