/*
 * Checks that a single reused CircuitKeys gives, for random circuits on one, two and three qubits,
 * the same key and pairs as the evaluator's own evaluate_multiple.
 */
#include "search/circuit_keys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "search/ecc_testing.hpp"

namespace vd {
namespace {

using namespace ecc_testing;

// The same keys and pairs as the evaluator's own evaluations, one circuit
// after another on the same keys, including a gate whose adjoint the first
// evaluation registers.
TEST(CircuitKeys, AsTheEvaluatorKeysThem) {
    // The matrix has cos 0.7 on its diagonal and i·sin 0.7 off it, which makes it unitary since
    // cos² + sin² = 1.
    Matrix r(2, 2);
    r.at(0, 0) = {std::cos(0.7), 0.0};
    r.at(0, 1) = {0.0, std::sin(0.7)};
    r.at(1, 0) = {0.0, std::sin(0.7)};
    r.at(1, 1) = {std::cos(0.7), 0.0};
    const Gate16 rx = Gate16::create("keys_rx07", {}, std::move(r));
    ChaCha12Rng rng = seeded(91);
    for (const std::uint32_t n : {1u, 2u, 3u}) {
        const Evaluator ev = Evaluator::from_random(n, rng);
        CircuitKeys keys(ev);
        std::vector<Instr32> menu{h(0), t(0), on1(gates::TDG(), 0), x(0), on1(rx, 0)};
        if (n > 1)
            menu.insert(menu.end(), {cx(0, 1), cx(1, 0), h(1), on1(rx, 1)});
        if (n > 2)
            menu.insert(menu.end(), {cx(2, 0), cx(1, 2), t(2)});
        // Lengths run from 0 to 8 (next_u32 % 9), so the empty circuit is included, and all 300
        // circuits share one CircuitKeys, so state left from one circuit must not carry over to
        // the next.
        for (int c = 0; c < 300; ++c) {
            std::vector<Instr32> circ(rng.next_u32() % 9);
            for (Instr32& i : circ)
                i = menu[rng.next_u32() % menu.size()];
            const std::uint64_t key = keys.evaluate(circ);
            const EvalMultiple want = ev.evaluate_multiple(circ);
            ASSERT_EQ(key, want.true_back_state.hash_value()) << fmt::format("{}", fmt::join(circ, " "));
            // pairs() is read right after evaluate, before the next call overwrites it.
            ASSERT_EQ(std::vector<PermPair>(keys.pairs().begin(), keys.pairs().end()),
                      std::vector<PermPair>(want.pairs.begin(), want.pairs.end()));
        }
    }
}

} // namespace
} // namespace vd
