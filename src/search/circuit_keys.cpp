#include "search/circuit_keys.hpp"

namespace vd {

CircuitKeys::CircuitKeys(const Evaluator& evaluator)
    : ev_(evaluator), forward_(evaluator.initial_state()), true_back_(evaluator.initial_state()) {}

std::uint64_t CircuitKeys::evaluate(std::span<const Instr32> instrs) {
    forward_ = ev_.initial_state();
    for (const Instr32& x : instrs)
        forward_.apply(x);
    forward_.normalize_arg();
    const OrderPerms candidates = forward_.get_orderinfo().as_perms();
    // From the last instruction back, as the evaluator asks the registry, so
    // missing adjoints register in the same order.
    adjoints_.resize(instrs.size());
    for (std::size_t i = instrs.size(); i-- > 0;)
        adjoints_[i] = instrs[i].adjoint();
    ev_.backward(candidates, adjoints_, true_back_, pairs_);
    return true_back_.hash_value();
}

} // namespace vd
