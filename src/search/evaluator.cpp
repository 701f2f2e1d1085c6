#include "search/evaluator.hpp"

#include <boost/container/small_vector.hpp>

#include <utility>

#include "utils/panic.hpp"

namespace vd {

Evaluator Evaluator::from_random(std::uint32_t nqubits, ChaCha12Rng& rng) {
    // Orderings of more than 8 qubits do not fit a permutation, so such an
    // evaluator fails on its backtrack state's ordering. It fails here, before
    // its states take memory (two of 2 GiB at 27 qubits); the state sizes that
    // cannot be made at all keep their own failures first.
    state_len_for(nqubits);
    Permut32::identity(nqubits);
    StateVec initial = StateVec::from_random_symmetric(rng, nqubits);
    StateVec backtrack = StateVec::from_random(rng, nqubits);
    backtrack.normalize_arg();
    // Held in its own canonical order, the backtrack state's ordering is the
    // identity, so relabelling it by a candidate is all a candidate changes.
    backtrack.apply_permutation(backtrack.get_permutation().inv());
    return Evaluator(std::move(initial), std::move(backtrack));
}

void Evaluator::backward(const OrderPerms& candidates, std::span<const Instr32> adjoints, StateVec& true_back,
                         PermPairs& pairs) const {
    pairs.clear();
    StateVec backstate(backtrack_state_);
    StateVec canonical(backtrack_state_);
    bool have_best = false;
    for (const Permut32 back_perm : candidates) {
        const Permut32 back_perm_inv = back_perm.inv();
        backstate.assign_permuted(backtrack_state_, back_perm);
        for (auto it = adjoints.rbegin(); it != adjoints.rend(); ++it)
            backstate.apply(*it);
        backstate.normalize_arg();
        const auto [front_perm, front_perm_eq] = backstate.get_orderinfo().as_bits();
        if (front_perm_eq != 0) [[unlikely]]
            panic("Non-deterministic front permutation detected during evaluation");
        // The first candidate's canonical state goes straight to the result.
        if (!have_best) {
            true_back.assign_permuted(backstate, front_perm.inv());
            have_best = true;
        } else {
            canonical.assign_permuted(backstate, front_perm.inv());
            const auto c = canonical <=> true_back;
            if (c > 0)
                continue;
            if (c < 0) {
                true_back = canonical;
                pairs.clear();
            }
        }
        pairs.push_back({front_perm, back_perm_inv});
    }
}

void Evaluator::evaluate_into(std::span<const Instr32> instrs, StateVec& forward, Adjoints& adjoints,
                              StateVec& true_back, PermPairs& pairs) const {
    forward = initial_state_;
    for (const Instr32& instr : instrs)
        forward.apply(instr);
    forward.normalize_arg();
    const OrderPerms candidates = forward.get_orderinfo().as_perms();
    // From the last instruction back, as the backward run meets them, so
    // adjoints missing from the registry get their indices in that order.
    adjoints.resize(instrs.size());
    for (std::size_t i = instrs.size(); i-- > 0;)
        adjoints[i] = instrs[i].adjoint();
    backward(candidates, adjoints, true_back, pairs);
}

EvalMultiple Evaluator::evaluate_multiple(std::span<const Instr32> instrs) const {
    EvalMultiple r{initial_state_, {}, initial_state_};
    Adjoints adjoints;
    evaluate_into(instrs, r.state, adjoints, r.true_back_state, r.pairs);
    return r;
}

EvalOne Evaluator::evaluate(std::span<const Instr32> instrs) const {
    EvalMultiple m = evaluate_multiple(instrs);
    const PermPair first = m.pairs.front();
    return {std::move(m.true_back_state), first.front_perm, first.back_perm_inv, std::move(m.state)};
}

std::uint64_t Evaluator::initial_key() const { return evaluate({}).true_back_state.hash_value(); }

} // namespace vd
