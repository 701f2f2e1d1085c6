/*
 * Evaluates circuits through one evaluator into states and pair buffers held on the object, so
 * repeated calls on one thread reuse them.
 */
#include "search/circuit_keys.hpp"

namespace vd {

CircuitKeys::CircuitKeys(const Evaluator& evaluator)
    : ev_(evaluator), forward_(evaluator.initial_state()), true_back_(evaluator.initial_state()) {}

std::uint64_t CircuitKeys::evaluate(std::span<const Instr32> instrs) {
    ev_.evaluate_into(instrs, forward_, adjoints_, true_back_, pairs_);
    return true_back_.hash_value();
}

} // namespace vd
