/*
 * Checks what the evaluator promises: keys that ignore qubit relabelling and cancelled pairs,
 * equal evaluators from equal draws, the order in which missing adjoints enter the registry, and
 * which qubit counts fail and where. Every evaluator is built from a seeded generator, so each run
 * sees the same states. Keys are taken as the hash of the first pair's class state, the same value
 * `initial_key` gives for the empty circuit.
 */
#include "search/evaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gates/gates.hpp"
#include "gates/matrix.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

Instr32 g1(Gate16 g, std::uint8_t q) { return {g, QArgs16(q, QArgs16::kAbsent)}; }
Instr32 g2(Gate16 g, std::uint8_t a, std::uint8_t b) { return {g, QArgs16(a, b)}; }

std::uint64_t key(const Evaluator& ev, const std::vector<Instr32>& c) {
    return ev.evaluate(c).true_back_state.hash_value();
}

TEST(Evaluator, EmptyCircuitTiesEveryOrdering) {
    ChaCha12Rng rng = seeded(1);
    const Evaluator ev = Evaluator::from_random(3, rng);
    EXPECT_EQ(ev.nqubits(), 3u);

    // With no instructions the forward state is the symmetric initial state, so every ordering of
    // 3 qubits is a candidate and all six tie; the test expects them in `Permut32::all` order,
    // each front permutation equal to its candidate.
    const EvalMultiple m = ev.evaluate_multiple({});
    const auto all = Permut32::all(3);
    ASSERT_EQ(all.size(), 6u);
    ASSERT_EQ(m.pairs.size(), 6u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(m.pairs[i].front_perm, all[i]) << i;
        EXPECT_EQ(m.pairs[i].back_perm_inv, all[i].inv()) << i;
    }
    EXPECT_TRUE(m.pairs[0].front_perm.is_identity());
    // The backtrack state is kept in its canonical order, so the empty
    // circuit's class state is the backtrack state itself.
    EXPECT_EQ(m.true_back_state, ev.backtrack_state());

    const EvalOne one = ev.evaluate({});
    EXPECT_EQ(one.front_perm, m.pairs[0].front_perm);
    EXPECT_EQ(one.back_perm_inv, m.pairs[0].back_perm_inv);
    EXPECT_EQ(one.true_back_state, m.true_back_state);
    EXPECT_EQ(one.state, m.state);
    // `initial_key` evaluates the empty circuit afresh on each call; the evaluator is const, so
    // repeated calls agree.
    EXPECT_EQ(ev.initial_key(), m.true_back_state.hash_value());
    EXPECT_EQ(ev.initial_key(), ev.initial_key());
}

TEST(Evaluator, SameDrawsGiveTheSameEvaluator) {
    ChaCha12Rng a = seeded(2), b = seeded(2), c = seeded(3);
    // `from_random` draws the symmetric state and then the backtrack state, so equal seeds give
    // equal evaluators and seed 3 gives another.
    const Evaluator ea = Evaluator::from_random(3, a);
    const Evaluator eb = Evaluator::from_random(3, b);
    const Evaluator ec = Evaluator::from_random(3, c);
    EXPECT_TRUE(ea == eb);
    EXPECT_FALSE(ea == ec);
    EXPECT_EQ(ea.initial_key(), eb.initial_key());
    EXPECT_NE(ea.initial_key(), ec.initial_key());
}

TEST(Evaluator, HOnEitherQubitIsOneClassWithDifferentFrames) {
    ChaCha12Rng rng = seeded(4);
    const Evaluator ev = Evaluator::from_random(2, rng);
    const std::vector<Instr32> c0{g1(gates::H(), 0)}, c1{g1(gates::H(), 1)};
    // H on qubit 0 and H on qubit 1 differ only by a relabelling, so they share a key but meet the
    // canonical frame through different front permutations.
    const EvalMultiple m0 = ev.evaluate_multiple(c0), m1 = ev.evaluate_multiple(c1);
    EXPECT_EQ(m0.true_back_state.hash_value(), m1.true_back_state.hash_value());
    EXPECT_NE(m0.pairs[0].front_perm, m1.pairs[0].front_perm);
    EXPECT_NE(m0.true_back_state.hash_value(), ev.initial_key());
}

// A circuit with its qubits relabelled, and a circuit cancelled by its own
// adjoint, land where the class definition says.
TEST(Evaluator, KeysIgnoreRelabellingAndCancelledPairs) {
    ChaCha12Rng rng = seeded(5);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const std::vector<Instr32> circuit{g1(gates::H(), 0),     g2(gates::CX(), 0, 1), g1(gates::T(), 1),
                                       g2(gates::CX(), 2, 0), g1(gates::S(), 2),     g1(gates::H(), 1)};
    const std::uint64_t k = key(ev, circuit);
    EXPECT_NE(k, ev.initial_key());
    // Each of the six relabellings of the circuit is checked against the unmoved key.
    for (const Permut32 pi : Permut32::all(3)) {
        std::vector<Instr32> moved;
        for (const Instr32& x : circuit)
            moved.push_back(x.apply_permutation(pi));
        EXPECT_EQ(key(ev, moved), k) << pi.to_string();
    }

    const std::vector<Instr32> singles{g1(gates::T(), 1),     g1(gates::S(), 0),       g1(gates::H(), 2),
                                       g2(gates::CX(), 2, 0), g2(gates::SWAP(), 0, 1), g1(gates::TDG(), 2)};
    for (const Instr32& x : singles) {
        // An instruction followed by its adjoint acts as the identity, so its key must be the
        // empty circuit's.
        const std::vector<Instr32> identity{x, x.adjoint()};
        EXPECT_EQ(key(ev, identity), ev.initial_key()) << x.to_string();
        // The instruction alone is a different class, unless it is only a
        // relabelling of the qubits.
        if (x.gate != gates::SWAP()) {
            EXPECT_NE(key(ev, {x}), ev.initial_key()) << x.to_string();
        }
    }
}

// A fresh gate diag(1, e^{i phi}); its adjoint is not registered yet.
Gate16 fresh_phase(const char* name, double phi) {
    Matrix m(2, 2);
    m.at(0, 0) = {1.0, 0.0};
    m.at(1, 1) = {std::cos(phi), std::sin(phi)};
    // The adjoint, diag(1, e^{-i phi}), differs from the gate for these angles, so asking for it
    // adds a registry entry.
    return Gate16::create(name, {}, std::move(m));
}

bool has_adjoint_link(Gate16 g) { return instruction_set().adjoint_link(g).has_value(); }

// The backward run meets the instructions last first, and so registers
// their missing adjoints in that order.
TEST(Evaluator, MissingAdjointsRegisterFromTheLastInstruction) {
    ChaCha12Rng rng = seeded(9);
    const Evaluator ev = Evaluator::from_random(2, rng);
    const Gate16 a = fresh_phase("eval_order_a", 0.1234567), b = fresh_phase("eval_order_b", 0.7654321);
    ASSERT_FALSE(has_adjoint_link(a));
    ASSERT_FALSE(has_adjoint_link(b));
    const std::size_t before = instruction_set_len();
    // Run last first, the backward pass meets b, then b again (already registered), then a: two
    // new entries, b's adjoint at `before` and a's at `before + 1`.
    const std::vector<Instr32> circuit{g1(a, 0), g1(b, 1), g1(b, 0)};
    ev.evaluate_multiple(circuit);
    ASSERT_EQ(instruction_set_len(), before + 2);
    EXPECT_EQ(b.adjoint().idx, before);
    EXPECT_EQ(a.adjoint().idx, before + 1);
}

TEST(Evaluator, FailuresLeaveTheEvaluatorUnchanged) {
    ChaCha12Rng a = seeded(6), b = seeded(6);
    const Evaluator ev = Evaluator::from_random(3, a);
    const Evaluator twin = Evaluator::from_random(3, b);
    const std::uint64_t k0 = ev.initial_key();

    // Qubits 3, 7 and 200 lie outside a 3-qubit evaluator; each circuit must fail with the length
    // 3 in its message.
    const std::vector<std::vector<Instr32>> bad{
        {g1(gates::H(), 3)},
        {g1(gates::H(), 0), g2(gates::CX(), 1, 7)},
        {g1(gates::T(), 0), g1(gates::T(), 200)},
    };
    for (const auto& c : bad) {
        const std::string msg = panic_text([&] { ev.evaluate_multiple(c); });
        EXPECT_EQ(msg.rfind("index out of bounds: the len is 3 but the index is ", 0), 0u) << msg;
        EXPECT_NE(panic_text([&] { ev.evaluate(c); }), "<no failure>");
        // A failed evaluation must not change the states, checked against a twin drawn from the
        // same seed.
        EXPECT_TRUE(ev == twin);
        EXPECT_TRUE(ev == ev);
        EXPECT_EQ(ev.initial_key(), k0);
    }
}

TEST(Evaluator, SixQubitsCannotEvaluate) {
    ChaCha12Rng rng = seeded(7);
    // Six qubits pass construction (the limit is 8), yet the test expects both evaluation and
    // `initial_key` to fail with an index error.
    const Evaluator ev = Evaluator::from_random(6, rng);
    EXPECT_EQ(ev.nqubits(), 6u);
    for (const std::string& msg :
         {panic_text([&] { ev.evaluate_multiple({}); }), panic_text([&] { ev.initial_key(); })})
        EXPECT_EQ(msg.rfind("index out of bounds", 0), 0u) << msg;
}

// Counts too large fail before the states are made: nothing is drawn from
// the generator (and a 27-qubit evaluator would take two 2 GiB states).
TEST(Evaluator, TooManyQubitsFailBeforeAnyState) {
    // 9 and 27 pass the state size check but fail on the permutation length; 28 and 32 fail on the
    // state size first, matching the order of checks in `from_random`.
    const struct {
        std::uint32_t n;
        const char* message;
    } cases[] = {
        {9, "Permutation length must be less than or equal to 8"},
        {27, "Permutation length must be less than or equal to 8"},
        {28, "capacity overflow"},
        {32, "Number of qubits too large, resulting in overflow for state vector size."},
    };
    for (const auto& c : cases) {
        ChaCha12Rng rng = seeded(9), fresh = seeded(9);
        EXPECT_EQ(panic_text([&] { Evaluator::from_random(c.n, rng); }), c.message) << c.n;
        // The next draw equals that of an unused generator seeded alike, showing the failure came
        // before any state was drawn.
        EXPECT_EQ(rng.next_u64(), fresh.next_u64()) << c.n;
    }
    ChaCha12Rng rng = seeded(9);
    // Eight qubits, the largest permutation length, is accepted.
    EXPECT_EQ(Evaluator::from_random(8, rng).nqubits(), 8u);
}

TEST(Evaluator, ZeroQubits) {
    ChaCha12Rng rng = seeded(8);
    const Evaluator ev = Evaluator::from_random(0, rng);
    EXPECT_EQ(ev.nqubits(), 0u);
    // With no qubits there is one ordering, the empty identity, so one pair, and the state has 2^0
    // = 1 amplitude.
    const EvalMultiple m = ev.evaluate_multiple({});
    ASSERT_EQ(m.pairs.size(), 1u);
    EXPECT_EQ(m.pairs[0].front_perm, Permut32::identity(0));
    EXPECT_EQ(m.true_back_state.len(), 1u);
}

} // namespace
} // namespace vd
