// Circ: the circuit type of the whole system, an ordered list of compact
// instructions followed by a trailing qubit permutation. Its meaning: apply
// the instructions in order, then move the qubit wires by the permutation.
//
// Invariant of every circuit built by `create` and the transformations: each
// present qubit is below the permutation's length. Circuits read from files
// or Python dicts (`from_stored`) are taken as they are; every operation that
// relabels, permutes or simulates first checks them (`check_valid`), so a
// malformed one ends in an internal failure, never in an access out of range.
#pragma once

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gates/instr.hpp"
#include "groups/permutation.hpp"
#include <fmt/ranges.h>

#include "utils/formatter.hpp"
#include "utils/panic.hpp"

namespace vd {

class IdentityCirc;

// The prover's identities hold about twenty instructions; up to 24 stay
// inside the circuit without a heap block.
using CircInstrs = boost::container::small_vector<Instr32, 24>;

class Circ {
public:
    // No instructions, the empty permutation.
    Circ() = default;

    // Checked: fails with "Permutation length must be greater than the max
    // qubit index." when a present qubit is not below the permutation's
    // length. Instructions without qubits accept every permutation.
    static Circ create(std::span<const Instr32> instrs, Permut32 perm);
    // The identity permutation of length 1 + the largest present qubit (the
    // empty one without qubits); a qubit above 7 fails with "Permutation
    // length must be less than or equal to 8".
    static Circ create_no_perm(std::span<const Instr32> instrs);
    // Exactly the given values, unchecked: the form of files and of the
    // Python dict form.
    static Circ from_stored(std::span<const Instr32> instrs, Permut32 perm);
    static Circ from_stored(CircInstrs instrs, Permut32 perm) { return Circ(std::move(instrs), perm); }

    std::span<const Instr32> instrs() const { return {instrs_.data(), instrs_.size()}; }
    Permut32 perm() const { return perm_; }
    // The permutation's length.
    std::uint8_t nqubits() const { return perm_.len(); }
    std::size_t len() const { return instrs_.size(); }
    bool is_empty() const { return instrs_.empty(); }
    // Instruction i; an index at or beyond `len` is the index-out-of-range
    // failure.
    const Instr32& operator[](std::size_t i) const {
        check_index(i, instrs_.size());
        return instrs_[i];
    }

    // Internal failure unless the circuit is well formed: a permutation word
    // as the checked constructors build it ("assertion failed: idx < 8" for a
    // length above 8), every present qubit below its length (the
    // index-out-of-range failure) and two distinct qubits in every two-qubit
    // instruction ("Qubit arguments must be unique"). One pass over the
    // instructions.
    void check_valid() const;

    // The same circuit with its wires relabelled by p (shorter permutations
    // fix the remaining positions, longer ones lengthen the circuit's).
    Circ permut(Permut32 p) const;
    // Cyclic shift by n: instructions that cross the end are carried through
    // the trailing permutation, so rotations of an identity are identities.
    // |n| above the length fails with "range start index {} out of range for
    // slice of length {}".
    Circ rotate(std::int32_t n) const;
    // a followed by b.
    friend Circ operator+(const Circ& a, const Circ& b);
    // Reversed, adjoint gates (this may register gates), inverse permutation.
    Circ inverse() const;
    // Folds every SWAP instruction into the trailing permutation.
    Circ remove_swaps() const;
    // The instructions followed by SWAPs that realise the permutation.
    CircInstrs instrs_with_swaps() const;
    // Every present qubit of every instruction, then every position that the
    // permutation moves.
    std::vector<std::uint8_t> affected_qubits() const;
    // Shortens the permutation to 1 + the largest affected qubit.
    Circ compact_qubits() const;
    // One insertion pass moving each instruction left past disjoint, strictly
    // larger neighbours.
    Circ reorder_instrs() const;

    // The canonical forms: the smallest, in the circuit order, of the
    // compacted, reordered relabellings of the circuit (compacted and freed of
    // swaps first). `representative_with_perm` also gives the relabelling,
    // the one with the smallest word among those reaching the smallest
    // circuit (the empty permutation for a circuit without instructions).
    Circ representative() const;
    std::pair<Circ, Permut32> representative_with_perm() const;
    // The canonical form of an identity under relabelling and rotation,
    // checked on a random state. A non-empty circuit without any qubit is the
    // missing-value failure.
    IdentityCirc rotate_representative() const;

    // "Circuit { h(0) cx(0, 1) (0 1) }"
    std::string to_string() const { return braced_text("Circuit"); }
    // The display text under another head: "{head} { h(0) (0) }".
    std::string braced_text(std::string_view head) const;
    // "Circ { instrs: [h(0), cx(0, 1)], perm: (0 1) }"
    std::string debug_string() const;

    // The stable hash stream: the count as 4 bytes, each instruction's
    // stream, the permutation word as 4 bytes.
    template <class H>
    void hash(H& h) const {
        h.write_len(instrs_.size());
        for (const Instr32& i : instrs_)
            i.hash(h);
        perm_.hash(h);
    }
    // SipHash-1-3 under the given keys over the stable hash stream, written
    // in one piece.
    std::uint64_t sip_hash(std::uint64_t k0, std::uint64_t k1) const;

    friend bool operator==(const Circ& a, const Circ& b) {
        return a.perm_ == b.perm_ && a.instrs_.size() == b.instrs_.size() &&
               std::equal(a.instrs_.begin(), a.instrs_.end(), b.instrs_.begin());
    }
    // The circuit order: fewer instructions first, then the first differing
    // instruction, then the permutation word.
    friend std::strong_ordering operator<=>(const Circ& a, const Circ& b);

private:
    Circ(CircInstrs instrs, Permut32 perm) : instrs_(std::move(instrs)), perm_(perm) {}
    // `create` for a list built here.
    static Circ checked(CircInstrs instrs, Permut32 perm);

    CircInstrs instrs_;
    Permut32 perm_{};
};

// The keys of `RandomlyKeyedHash`: drawn once per process from the operating
// system's entropy.
struct HashKeys {
    std::uint64_t k0, k1;
};
const HashKeys& process_hash_keys();

// Hash functor for hash maps and sets of circuits and identity circuits:
// their stable hash stream through SipHash-1-3 under per-process random keys,
// so equal values hash alike and crafted inputs cannot aim at collisions.
// A value with its hash already worked out looks up by that hash (in a
// container whose equality is transparent too, such as std::equal_to<>).
template <class T>
struct Prehashed {
    const T* value;
    std::size_t hash;
    friend bool operator==(const Prehashed& a, const T& b) { return *a.value == b; }
};

struct RandomlyKeyedHash {
    using is_avalanching = void;
    using is_transparent = void;
    template <class T>
    std::size_t operator()(const T& value) const {
        const HashKeys& k = process_hash_keys();
        return static_cast<std::size_t>(value.sip_hash(k.k0, k.k1));
    }
    template <class T>
    std::size_t operator()(const Prehashed<T>& p) const {
        return p.hash;
    }
    // The value with its hash.
    template <class T>
    Prehashed<T> with_hash(const T& value) const {
        return {&value, (*this)(value)};
    }
};

} // namespace vd

VD_FORMATTER_FROM_TO_STRING(vd::Circ);
