// Cutting a group of gates out of an identity circuit. A group is accepted
// when its gates are connected along the qubit wires (taken as a cycle
// through the trailing permutation) and every wire enters and leaves it at
// most once; the cut gives the group on its own (identity permutation) and
// the rest of the circuit. The prover rewrites identities by replacing such
// groups with equivalent circuits.
//
// Selections are bit masks over gate positions (bit i = gate i): the
// identities cut here have fewer than 20 gates, and every test on a
// selection is a few mask operations on wire neighbours found once per
// circuit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "circuits/identity_circ.hpp"
#include "utils/panic.hpp"

namespace vd {

// COMBINATIONS: row n (n = 0 to 19) lists every subset of the positions
// 0..n-1 with at most n/2 + 1 members, by size (the empty subset first),
// subsets of one size in lexicographic order of their ascending position
// lists. Built once on first use; n >= 20 is the index-out-of-range failure.
inline constexpr std::size_t kCombinationRows = 20;
std::span<const std::uint32_t> combinations_row(std::size_t n);
// The failure of combinations_row(n) for a circuit of n gates too long to
// cut, without building any row (a step finds its groups by growing them).
inline void check_cut_length(std::size_t n) { check_index(n, kCombinationRows); }

// The ascending positions of a subset mask.
boost::container::small_vector<std::uint8_t, 20> subset_positions(std::uint32_t subset);

// The wire neighbours of every gate of one identity circuit
// (IdentityCirc::qargs_forward and qargs_backward), found once, with the
// neighbours of each gate as a mask. Circuits of up to 32 gates; a longer
// one is the index-out-of-range failure.
class WireNeighbours {
public:
    static constexpr std::size_t kMaxGates = 32;

    explicit WireNeighbours(const IdentityCirc& circuit);

    std::size_t len() const { return forward_.size(); }
    const WireLinks& forward(std::size_t gate) const { return forward_[gate]; }
    const WireLinks& backward(std::size_t gate) const { return backward_[gate]; }
    // Positions next to `gate` on any of its wires, in either direction.
    std::uint32_t adjacent(std::size_t gate) const { return adjacent_[gate]; }

private:
    boost::container::small_vector<WireLinks, 20> forward_, backward_;
    boost::container::small_vector<std::uint32_t, 20> adjacent_;
};

// A place where a wire crosses the boundary of a selection.
struct Port {
    std::uint8_t qubit;      // the wire
    std::uint32_t instr_id;  // the selected gate
    std::uint32_t qargs_idx; // its argument on that wire (0 or 1)

    friend bool operator==(const Port&, const Port&) = default;
};

using Ports = boost::container::small_vector<Port, 8>;

// A subcircuit and the remainder of the identity it was cut from.
struct SubcircuitSplit {
    Circ subcircuit;
    Circ remainder;
};

// One selection of gates of one identity circuit. Borrows the circuit and
// its neighbours, which must outlive it.
class IdentitySubcircuit {
public:
    IdentitySubcircuit(const IdentityCirc& circuit, const WireNeighbours& wires, std::uint32_t gates)
        : circuit_(circuit), wires_(wires), gates_(gates) {}

    std::uint32_t gates() const { return gates_; }

    // Whether the selected gates form one group along the wires (true for
    // an empty selection).
    bool is_connected() const;
    // The wires entering (leaving) the selection: for each selected gate in
    // position order, each argument whose previous (next) gate on its wire
    // is the gate itself or an unselected one.
    Ports inputs() const;
    Ports outputs() const;
    // Whether no wire enters twice and, then, none leaves twice.
    bool is_convex() const;
    // (the selected gates moved together with the identity permutation of
    // the circuit's qubit count, the rest with the circuit's permutation);
    // absent for an empty selection or when the gates cannot be moved out
    // past their neighbours.
    std::optional<SubcircuitSplit> split() const;

private:
    const IdentityCirc& circuit_;
    const WireNeighbours& wires_;
    std::uint32_t gates_;
};

// The non-empty subsets of the circuit's row with at most `max_members`
// members whose selection is connected, in row order: found by growing
// connected groups along the wires rather than by testing every subset.
std::vector<std::uint32_t> connected_subsets(const WireNeighbours& wires, std::size_t max_members);

// The items of one work item: results never depend on the number of
// workers, since chunks are fixed and joined in order.
inline constexpr std::size_t kSplitChunk = 4;

// Runs `work(subset, split, out)` for each of `subsets` (connected ones, in
// row order) that is convex, passes `keep(subset)` (a cheap filter of the
// caller's) and can be cut, on the worker pool in chunks of kSplitChunk
// subsets; returns the items the calls appended to `out`, in order. A
// failure on a worker is thrown on the calling thread after every worker
// stopped: the first in order, reported once.
template <class T, class Keep, class Work>
std::vector<T> par_map_splits(const IdentityCirc& circuit, const WireNeighbours& wires,
                              std::span<const std::uint32_t> subsets, Keep&& keep, Work&& work);

// Every (subcircuit, remainder) cut of the circuit, in row order. 20 or
// more gates is the index-out-of-range failure, before any work.
std::vector<SubcircuitSplit> par_subcircuit_splits(const IdentityCirc& circuit);

template <class T, class Keep, class Work>
std::vector<T> par_map_splits(const IdentityCirc& circuit, const WireNeighbours& wires,
                              std::span<const std::uint32_t> subsets, Keep&& keep, Work&& work) {
    const std::size_t nchunks = (subsets.size() + kSplitChunk - 1) / kSplitChunk;
    std::vector<std::vector<T>> outs(nchunks);
    struct Ctx {
        const IdentityCirc& circuit;
        const WireNeighbours& wires;
        std::span<const std::uint32_t> subsets;
        Keep& keep;
        Work& work;
        std::vector<std::vector<T>>& outs;
    } ctx{circuit, wires, subsets, keep, work, outs};
    run_chunks(
        nchunks,
        [](void* p, std::size_t c) {
            Ctx& x = *static_cast<Ctx*>(p);
            const std::size_t end = std::min(x.subsets.size(), (c + 1) * kSplitChunk);
            for (std::size_t i = c * kSplitChunk; i < end; ++i) {
                const std::uint32_t subset = x.subsets[i];
                const IdentitySubcircuit sub(x.circuit, x.wires, subset);
                if (!sub.is_convex() || !x.keep(subset))
                    continue;
                if (std::optional<SubcircuitSplit> s = sub.split())
                    x.work(subset, std::move(*s), x.outs[c]);
            }
        },
        &ctx);
    std::size_t total = 0;
    for (const std::vector<T>& o : outs)
        total += o.size();
    std::vector<T> result;
    result.reserve(total);
    for (std::vector<T>& o : outs)
        for (T& item : o)
            result.push_back(std::move(item));
    return result;
}

} // namespace vd
