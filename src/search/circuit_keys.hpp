// Circuit keys for code that evaluates many circuits on one thread.
#pragma once

#include <cstdint>
#include <span>

#include "gates/instr.hpp"
#include "search/evaluator.hpp"
#include "state/state_vec.hpp"

namespace vd {

// The evaluations of one evaluator on one thread, as
// `Evaluator::evaluate_multiple` makes them (the class state's key and the
// pairs), with the states reused.
class CircuitKeys {
public:
    explicit CircuitKeys(const Evaluator& evaluator);

    // The key of `instrs`; `pairs()` holds its pairs until the next call.
    std::uint64_t evaluate(std::span<const Instr32> instrs);
    const PermPairs& pairs() const { return pairs_; }

private:
    const Evaluator& ev_;
    StateVec forward_, true_back_;
    PermPairs pairs_;
    Adjoints adjoints_;
};

} // namespace vd
