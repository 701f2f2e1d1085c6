// IdentityCirc: a circuit that acts as the identity up to global phase. The
// canonical ones (Circ::rotate_representative) are the identities of the ECC
// search and the rules and goals of the prover. Equality, order and the
// stable hash stream are those of the wrapped circuit.
#pragma once

#include <boost/container/static_vector.hpp>

#include <compare>
#include <cstdint>
#include <string>
#include <utility>

#include "circuits/circ.hpp"

namespace vd {

// One instruction position per qubit of an instruction.
using WireLinks = boost::container::static_vector<std::uint32_t, 2>;

class IdentityCirc {
public:
    // The marker of a wire whose neighbour was not found.
    static constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

    // No instructions, the empty permutation.
    IdentityCirc() = default;

    // Wraps without any check.
    static IdentityCirc create(Circ circ) { return IdentityCirc(std::move(circ)); }
    // Wraps after `check` (despite the name, the check runs).
    static IdentityCirc unchecked(Circ circ);

    // Randomized identity test on one random state, drawn from the calling
    // thread's generator (seeded from the operating system): the first half
    // run forward, the second half backward with adjoint gates from the
    // state permuted by the inverse permutation, both phase-normalised and
    // compared on a grid of 1/256. A mismatch fails with
    // "IdentityCirc: circuit is not identity {} {} {}" (both states and this
    // circuit); it never returns false.
    bool check() const;

    // SipHash-1-3 with both keys zero over the stable hash stream: stable
    // across runs and processes.
    std::uint64_t hash_value() const { return circ_.sip_hash(0, 0); }
    std::uint64_t sip_hash(std::uint64_t k0, std::uint64_t k1) const { return circ_.sip_hash(k0, k1); }
    template <class H>
    void hash(H& h) const {
        circ_.hash(h);
    }

    std::uint8_t nqubits() const { return circ_.nqubits(); }
    // The wrapped circuit, borrowed or copied.
    const Circ& circ() const { return circ_; }
    Circ inner() const { return circ_; }

    // For each qubit of instruction `gate_id`, the position of the next
    // instruction on that wire, the circuit taken as a cycle through its
    // permutation. `gate_id` at or beyond the length is the
    // index-out-of-range failure; a wire that never comes back fails with
    // "{} {}" (this circuit, the partial list).
    WireLinks qargs_forward(std::uint32_t gate_id) const;
    // The same for the previous instruction; fails with "a {} {} {}" (this
    // circuit, the rotated circuit's debug text, gate_id).
    WireLinks qargs_backward(std::uint32_t gate_id) const;

    // "Identity { x(0) x(0) (0) }"
    std::string to_string() const;
    // "IdentityCirc(Circ { instrs: [], perm: () })"
    std::string debug_string() const;

    friend bool operator==(const IdentityCirc& a, const IdentityCirc& b) { return a.circ_ == b.circ_; }
    friend std::strong_ordering operator<=>(const IdentityCirc& a, const IdentityCirc& b) {
        return a.circ_ <=> b.circ_;
    }

private:
    explicit IdentityCirc(Circ circ) : circ_(std::move(circ)) {}

    Circ circ_;
};

} // namespace vd

VD_FORMATTER_FROM_TO_STRING(vd::IdentityCirc);
