// The evaluator keys a circuit by its equivalence class: circuits that act
// alike up to a global phase and a relabelling of the qubits at their input
// and at their output get the same 64-bit key.
//
// The circuit runs forward on a state that every qubit permutation leaves
// unchanged; the qubit order of the result fixes the candidate relabellings
// of the output. For each candidate, a second random state, held in its own
// canonical qubit order, is relabelled and run backward through the circuit;
// the smallest canonical result is the class state and its hash the key.
#pragma once

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <span>

#include "gates/instr.hpp"
#include "groups/permutation.hpp"
#include "state/state_vec.hpp"
#include "utils/chacha.hpp"

namespace vd {

// One way the circuit meets its class's canonical frame: `front_perm` is the
// canonical qubit order of the backward result, `back_perm_inv` the inverse
// of the candidate relabelling of the backtrack state.
struct PermPair {
    Permut32 front_perm;
    Permut32 back_perm_inv;
    friend bool operator==(const PermPair&, const PermPair&) = default;
};

// Most circuits yield exactly one pair.
using PermPairs = boost::container::small_vector<PermPair, 1>;

// The adjoints of a circuit's instructions, one per instruction.
using Adjoints = boost::container::small_vector<Instr32, 16>;

struct EvalMultiple {
    StateVec true_back_state;
    PermPairs pairs; // never empty
    StateVec state;  // the forward state, phase-normalised
};

struct EvalOne {
    StateVec true_back_state;
    Permut32 front_perm;
    Permut32 back_perm_inv;
    StateVec state;
};

class Evaluator {
public:
    // Draws the symmetric state, then the backtrack state, from one
    // generator (the order of the draws fixes both).
    static Evaluator from_random(std::uint32_t nqubits, ChaCha12Rng& rng);

    std::uint32_t nqubits() const { return initial_state_.nqubits(); }
    const StateVec& initial_state() const { return initial_state_; }
    const StateVec& backtrack_state() const { return backtrack_state_; }

    EvalMultiple evaluate_multiple(std::span<const Instr32> instrs) const;
    // `evaluate_multiple` into states and lists the caller keeps, so that
    // many evaluations on one thread allocate nothing: `forward` becomes the
    // phase-normalised forward state, `true_back` and `pairs` the result.
    void evaluate_into(std::span<const Instr32> instrs, StateVec& forward, Adjoints& adjoints, StateVec& true_back,
                       PermPairs& pairs) const;
    // The first pair of `evaluate_multiple`.
    EvalOne evaluate(std::span<const Instr32> instrs) const;
    // The key of the empty circuit.
    std::uint64_t initial_key() const;

    // The backward half of an evaluation: the class state and the pairs of
    // a circuit, given the candidates from its phase-normalised forward state
    // and `adjoints[i]`, the adjoint of its instruction i. The search keeps
    // the forward prefix and the adjoints across calls, so it recomputes
    // neither.
    void backward(const OrderPerms& candidates, std::span<const Instr32> adjoints, StateVec& true_back,
                  PermPairs& pairs) const;

    friend bool operator==(const Evaluator& a, const Evaluator& b) {
        return a.initial_state_ == b.initial_state_ && a.backtrack_state_ == b.backtrack_state_;
    }

private:
    Evaluator(StateVec initial, StateVec backtrack)
        : initial_state_(std::move(initial)), backtrack_state_(std::move(backtrack)) {}

    StateVec initial_state_;
    StateVec backtrack_state_;
};

} // namespace vd
