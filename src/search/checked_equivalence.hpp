// Checked equivalence: the canonical member of a circuit's class, in the
// circuit's own qubit frame, found while checking that the circuit can be
// rebuilt from a raw class map step by step.
//
// The walk extends a prefix one instruction at a time. Whenever the
// prefix's class is stored, some stored member must match the prefix once
// the instructions the two share at their front and back surfaces are
// cancelled; what remains of the two must have the same canonical member
// again, checked recursively; then the prefix is replaced by the class's
// first member. Any inconsistency is an internal failure with a diagnostic
// message. The map and the evaluator are only read, so several threads may
// check circuits of one map at once.
#pragma once

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "gates/instr.hpp"
#include "groups/permutation.hpp"
#include "search/circuit_keys.hpp"
#include "search/evaluator.hpp"
#include "search/raw_eccs.hpp"

namespace vd {

// Circuits of a search are short: they stay inline.
using CircVec = boost::container::small_vector<Instr32, 16>;

// A circuit: its instructions, then a move of the qubit wires by `perm`.
struct CircPair {
    CircVec instrs;
    Permut32 perm;

    friend bool operator==(const CircPair& a, const CircPair& b) {
        return a.perm == b.perm && std::equal(a.instrs.begin(), a.instrs.end(), b.instrs.begin(), b.instrs.end());
    }
    // The candidate order: the instruction lists element by element (a
    // proper prefix first), then the packed permutation. Unlike the circuit
    // order, the length does not come first.
    friend std::strong_ordering operator<=>(const CircPair& a, const CircPair& b) {
        if (auto c = std::lexicographical_compare_three_way(a.instrs.begin(), a.instrs.end(), b.instrs.begin(),
                                                            b.instrs.end());
            c != 0)
            return c;
        return a.perm.raw <=> b.perm.raw;
    }
};

// (instruction, index) entries in insertion order, the instructions
// distinct: inserting one that is present replaces its index in place.
using SurfaceMap = boost::container::small_vector<std::pair<Instr32, std::uint32_t>, 8>;

// Instruction masks hold one bit per instruction: circuits of at most this
// many instructions. Longer ones are an internal failure.
inline constexpr std::size_t kMaskInstrs = 64;

// The front surface of the instructions of `list` selected by `mask` (bit
// i for instruction i): a selected instruction is on it when none of its
// qubits occurs in an earlier selected instruction. Instructions without
// qubits always are; of two equal ones the later index stays.
SurfaceMap circuit_get_surface_gates_hashmap(std::span<const Instr32> list, std::uint64_t mask);

// Keeps instruction i of the n in `list` when bit i of `mask_f` and bit
// n-1-i of `mask_b` are set; returns how many it removed.
std::size_t retain_by_masks(CircVec& list, std::uint64_t mask_f, std::uint64_t mask_b);

// Cancels, round after round, the instructions that are on both front
// surfaces; returns the masks of what is left of each list.
std::pair<std::uint64_t, std::uint64_t> reduce_equivalence_front(std::span<const Instr32> list1,
                                                                 std::span<const Instr32> list2);

struct Reduction {
    CircPair c1, c2;     // what is left of each, permutations unchanged
    std::size_t removed; // instructions removed from each
};

// Cancels the instructions two circuits share at their fronts, and
// independently at their backs (instructions reversed and relabelled by
// each circuit's permutation). Removing different numbers of instructions
// from the two fails with "mask1f: {}, mask1b: {}, mask2f: {}, mask2b: {}",
// the masks in binary.
Reduction reduce_equivalence(CircPair circ1, CircPair circ2);

// A match of a prefix with a stored member: what is left of the member
// (c1) and of the prefix (c2), and the pair of the prefix's evaluation it
// was seen through.
struct PairMatch {
    CircPair c1, c2;
    PermPair pair;
};

// The first stored member of `ecc` (in its class frame) that equals the
// prefix seen through `p` (relabelled by f^-1, then b * f), giving two
// empty circuits, or shares a cancellable surface instruction with it,
// giving both reduced. Nothing when no member does.
std::optional<PairMatch> find_equivalence(const CircuitECC& ecc, std::span<const Instr32> prefix, const PermPair& p);

// The failure of a prefix that no member of `ecc` matches seen through `p`:
// "No equivalence found during export_equivalence: ...".
[[noreturn]] void no_equivalence(const CircuitECC& ecc, std::span<const Instr32> prefix, const PermPair& p);

// `find_equivalence` through (f, b), failing with `no_equivalence`.
std::pair<CircPair, CircPair> export_equivalence(const CircuitECC& ecc, std::span<const Instr32> prefix, Permut32 f,
                                                 Permut32 b);

// A circuit's key and pairs, and the class under the key in the map its
// walk reads (null when not looked up).
struct KeyedPairs {
    std::uint64_t key;
    PermPairs pairs;
    const CircuitECC* cls = nullptr;
};

// The outcomes of walk steps that passed their checks, for walks that meet
// the same prefix again. Each step's prefix is the first member of the
// class the walk stands at, relabelled, plus one instruction, so the class,
// the relabelling and the instruction name it; a walk step found here
// skips its evaluation and its checks. Circuits of a map share most of
// their prefixes.
//
// One memo serves one map and one evaluator, and any number of threads at
// once: a fixed table that is only ever added to, each slot published by
// its first word once written. When it is full, steps are no longer added.
class WalkMemo {
public:
    // Where a step leads: the prefix's class `cls`, whose first member,
    // relabelled by `g`^-1, is the next prefix; the running permutation is
    // multiplied by `m`.
    struct Step {
        const CircuitECC* cls;
        Permut32 g, m;
    };

    // Room for about `steps` steps.
    explicit WalkMemo(std::size_t steps);

    // Where a step is looked for: worked out once, for the prefetch and the
    // lookup. `from` is null for the empty prefix (then `g` is ignored).
    struct Probe {
        std::uint64_t first, second; // the key
        std::size_t home;            // its first slot
    };
    Probe probe(const CircuitECC* from, Permut32 g, Instr32 x) const;
    // Asks the memory for the slot a lookup starts at.
    void prefetch(const Probe& p) const { __builtin_prefetch(&slots_[p.home]); }
    std::optional<Step> find(const Probe& p) const;
    void insert(const Probe& p, const Step& step);

private:
    static constexpr std::uint64_t kEmpty = 0, kWriting = 1, kNoClass = 2;
    static constexpr std::size_t kProbes = 32;

    struct alignas(32) Slot {
        std::atomic<std::uint64_t> first{kEmpty}; // the key's class, once the slot is written
        std::uint64_t second = 0;                 // the key's relabelling and instruction
        Step step{};
    };

    struct FreeSlots {
        std::size_t count;
        void operator()(Slot* slots) const;
    };
    std::unique_ptr<Slot[], FreeSlots> slots_;
    std::size_t mask_;
};

// The smallest member of the class of (instrs, perm) in the candidate
// order, over every pair of the evaluation and every stored member,
// expressed in the circuit's frame; first met wins ties. The walk's checks
// come first. The circuit's key missing from the map fails with "no entry
// found for key"; a rebuild that comes back to a circuit on its own path
// (the circuit itself or one whose rebuild it is part of) fails with
// "Cyclic equivalence detected during checked equivalence: {} {}", that
// circuit's instructions and permutation.
CircPair checked_equivalent(const RawECCs& map, std::span<const Instr32> instrs, Permut32 perm,
                            const Evaluator& evaluator);

// `checked_equivalent` step by step, through this thread's evaluations: a
// caller may run several walks in turns, fetching each one's next memo
// slot ahead, so their memory waits overlap. The circuit's key and pairs
// (and its class in the map, if looked up) are passed when the caller has
// them (else null), and the memo of the walk steps of this map and
// evaluator (or null). `instrs`, the map and the key and pairs must outlive
// the walk.
class Walk {
public:
    Walk(const RawECCs& map, std::span<const Instr32> instrs, Permut32 perm, CircuitKeys& keys,
         const KeyedPairs* evaluated, WalkMemo* memo);

    bool done() const { return i_ == instrs_.size(); }
    // Asks the memory for the memo slot of the next step.
    void prefetch();
    // The next step of the walk, with its checks. The rebuilds it needs run
    // to completion inside it, on a stack of frames of its own.
    void step();
    // Once done: the smallest member, as `checked_equivalent` returns it.
    CircPair result();
    // Once done: `result` for a caller that discards the member. Only its
    // checks run, with the same failures.
    void finish();

private:
    const RawECCs& map_;
    std::span<const Instr32> instrs_;
    Permut32 perm_;
    CircuitKeys& keys_;
    const KeyedPairs* evaluated_;
    WalkMemo* memo_;

    std::size_t i_ = 0;                    // instructions walked
    std::optional<WalkMemo::Probe> probe_; // of the next step, once worked out
    Permut32 permut_;                      // the running permutation
    Instr32 next_{};                       // instruction i_ relabelled by permut_^-1
    // The prefix is the first member of class `at_` relabelled by `at_g_`^-1
    // (empty before the first class), or, once a prefix's class is missing,
    // a list of its own (`loose_`), which the memo does not name. It is
    // listed out only when it is evaluated.
    const CircuitECC* at_ = nullptr;
    Permut32 at_g_;
    bool loose_ = false, listed_ = true;
    CircVec prefix_;

    // A step waiting for the rebuilds of what is left of a match, and a
    // nested rebuild: defined where they are used.
    struct Pending;
    struct Frame;
    // Takes the next step up to its rebuilds: when the match leaves
    // something on either side, the step is not over and waits for them.
    std::unique_ptr<Pending> begin_step();
    // Once both remainders are rebuilt: their comparison, then the end of
    // the step.
    void end_rebuilt(const Pending& p, const CircPair& r2);
    // The walk moves on to the class's first member.
    void end_step(const CircuitECC& k, const PermPair& first);
    // Runs the rebuilds that `wait` is waiting for, and theirs in turn.
    void rebuild(Pending& wait);
    // Whether this walk rebuilds `c`.
    bool rebuilds(const CircPair& c) const;

    void relabel_next();
    // The circuit's own key, pairs and class: passed in, else evaluated.
    const KeyedPairs& evaluated();
    std::optional<KeyedPairs> own_;
    // The class of the circuit's key in the map, with the checks that its
    // pairs and members are not empty.
    const CircuitECC& stored_class();
};

} // namespace vd
