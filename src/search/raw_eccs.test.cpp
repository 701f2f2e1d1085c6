#include "search/raw_eccs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "search/raw_eccs_testing.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

TEST(RawECCs, ConstructorHoldsTheEmptyCircuit) {
    ChaCha12Rng rng = seeded(21);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const RawECCs m(ev);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.nqubits(), 3u);
    EXPECT_FALSE(m.made_cells());
    const CircuitECC* root = m.find(ev.initial_key());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->size, 0u);
    EXPECT_EQ(root->front_gates.size(), 0u);
    EXPECT_EQ(root->back_gates.size(), 0u);
    ASSERT_EQ(root->circuits.size(), 1u);
    EXPECT_EQ(root->circuits[0].front_perm, Permut32::identity(3));
    EXPECT_EQ(root->circuits[0].back_perm, Permut32::identity(3));
    EXPECT_TRUE(root->circuits[0].circ.is_nil());
    EXPECT_EQ(m.find(ev.initial_key() ^ 1), nullptr);

    ChaCha12Rng rng6 = seeded(22);
    const Evaluator six = Evaluator::from_random(6, rng6);
    EXPECT_EQ(panic_text([&] { RawECCs m6(six); }).rfind("index out of bounds", 0), 0u);
}

TEST(RawECCs, AddEntryOnTwoQubits) {
    ChaCha12Rng rng = seeded(23);
    const Evaluator ev = Evaluator::from_random(2, rng);
    RawECCs m(ev);

    const std::vector<Instr32> c0{h(0)}, c1{h(1)};
    const EvalMultiple e0 = ev.evaluate_multiple(c0), e1 = ev.evaluate_multiple(c1);
    const std::uint64_t k = e0.true_back_state.hash_value();
    ASSERT_EQ(e1.true_back_state.hash_value(), k);

    const auto opened = m.add_entry(k, e0.pairs[0].front_perm, e0.pairs[0].back_perm_inv, InstrList(), c0);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->head(), h(0));
    EXPECT_TRUE(opened->tail().is_nil());
    EXPECT_EQ(m.size(), 2u);
    const CircuitECC* ecc = m.find(k);
    ASSERT_NE(ecc, nullptr);
    EXPECT_EQ(ecc->size, 1u);
    const Instr32 front0 = h(0).apply_permutation(e0.pairs[0].front_perm.inv());
    EXPECT_EQ(to_vec(ecc->front_gates), std::vector<Instr32>{front0});
    EXPECT_EQ(to_vec(ecc->back_gates), std::vector<Instr32>{h(0).apply_permutation(e0.pairs[0].back_perm_inv)});

    // h(1) is h(0) seen through another frame: its front surface in the
    // class frame is the recorded one, so it is pruned.
    EXPECT_EQ(h(1).apply_permutation(e1.pairs[0].front_perm.inv()), front0);
    EXPECT_FALSE(m.add_entry(k, e1.pairs[0].front_perm, e1.pairs[0].back_perm_inv, InstrList(), c1).has_value());
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.find(k)->circuits.size(), 1u);
    EXPECT_EQ(m.find(k)->front_gates.size(), 1u);

    // Extending the stored list: the new cell's tail is the given list.
    const std::vector<Instr32> c2{h(0), t(1)};
    const Keyed k2 = class_key(ev, c2);
    ASSERT_EQ(m.find(k2.key), nullptr);
    const auto ext = m.add_entry(k2.key, k2.pairs[0].front_perm, k2.pairs[0].back_perm_inv, *opened, c2);
    ASSERT_TRUE(ext.has_value());
    EXPECT_EQ(ext->head(), t(1));
    EXPECT_EQ(ext->tail().cell(), opened->cell());
    EXPECT_EQ(m.find(k2.key)->size, 2u);
    EXPECT_EQ(m.size(), 3u);

    // An empty circuit has no last instruction to store, known key or not.
    const Permut32 id = Permut32::identity(2);
    for (const std::uint64_t key : {k, k ^ 0x5555})
        EXPECT_EQ(panic_text([&] { m.add_entry(key, id, id, InstrList(), {}); }).rfind("missing value", 0), 0u);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.find(k)->circuits.size(), 1u);
}

// Opens a class under keys first_key, first_key + 1, ... for each prefix of
// `c` in turn; the last list returned holds all of `c`.
InstrList open_prefixes(RawECCs& m, std::span<const Instr32> c, std::uint64_t first_key) {
    const Permut32 id = Permut32::identity(m.nqubits());
    InstrList l;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const auto opened = m.add_entry(first_key + i, id, id, l, c.first(i + 1));
        EXPECT_TRUE(opened.has_value());
        l = opened.value_or(InstrList());
    }
    return l;
}

// Pruning on 3 qubits with hand-picked frames: the front surface is seen
// through the inverse of front_perm, the back surface through back_perm.
TEST(RawECCs, AddEntryPrunesBySurfacesInTheClassFrame) {
    ChaCha12Rng rng = seeded(24);
    const Evaluator ev = Evaluator::from_random(3, rng);
    RawECCs m(ev);
    const Permut32 id = Permut32::identity(3);
    const Permut32 c = Permut32::from_iter({1, 2, 0}); // c^-1 = (2, 0, 1)
    const std::uint64_t k = 0x1234'5678'9abc'def0;

    const std::vector<Instr32> opener{h(0), cx(0, 1), h(2)};
    const InstrList parent = open_prefixes(m, std::span(opener).first(2), 100);
    const auto opened = m.add_entry(k, id, id, parent, opener);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->tail().cell(), parent.cell());
    const CircuitECC& ecc = *m.find(k);
    EXPECT_EQ(ecc.size, 3u);
    EXPECT_EQ(to_vec(ecc.front_gates), (std::vector<Instr32>{h(0), h(2)}));
    EXPECT_EQ(to_vec(ecc.back_gates), (std::vector<Instr32>{h(2), cx(0, 1)}));
    EXPECT_EQ(circuit_order(*opened), opener);

    struct Case {
        const char* what;
        std::vector<Instr32> circ;
        Permut32 front_perm, back_perm;
        bool stored;
        std::vector<Instr32> front_after, back_after;
    };
    const std::vector<Case> cases{
        // cx(1, 2) through c^-1 is cx(0, 1), through c it would be cx(2, 0):
        // a new front gate either way, but only one of them is right.
        {"front frame new", {cx(1, 2)}, c, id, true, {h(0), h(2), cx(0, 1)}, {h(2), cx(0, 1), cx(1, 2)}},
        // h(0) through c^-1 is h(2), a recorded front gate (through c: h(1)).
        {"front redundant", {h(0)}, c, id, false, {}, {}},
        // h(1) through c is h(2), a recorded back gate (through c^-1: h(0));
        // the front surface t(0), h(1) is new.
        {"back redundant", {t(0), h(1)}, id, c, false, {}, {}},
        {"nothing known",
         {t(0), g1(gates::S(), 1)},
         c,
         c,
         true,
         {h(0), h(2), cx(0, 1), t(2), g1(gates::S(), 0)},
         {h(2), cx(0, 1), cx(1, 2), g1(gates::S(), 2), t(1)}},
        // Offered again it is redundant on both sides.
        {"repeat", {t(0), g1(gates::S(), 1)}, c, c, false, {}, {}},
    };
    std::size_t stored = 1;
    std::vector<Instr32> front_now = to_vec(ecc.front_gates), back_now = to_vec(ecc.back_gates);
    std::uint64_t prefix_key = 200;
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        const InstrList circ_parent = open_prefixes(m, std::span(cs.circ).first(cs.circ.size() - 1), prefix_key);
        prefix_key += 10;
        const std::size_t classes = m.size();
        const auto r = m.add_entry(k, cs.front_perm, cs.back_perm, circ_parent, cs.circ);
        EXPECT_FALSE(r.has_value());
        const CircuitECC& e = *m.find(k);
        EXPECT_EQ(m.size(), classes);
        if (cs.stored) {
            ++stored;
            front_now = cs.front_after;
            back_now = cs.back_after;
            ASSERT_EQ(e.circuits.size(), stored);
            const CircTriple& last = e.circuits[stored - 1];
            EXPECT_EQ(last.front_perm, cs.front_perm);
            EXPECT_EQ(last.back_perm, cs.back_perm);
            EXPECT_EQ(circuit_order(last.circ), cs.circ);
            EXPECT_EQ(last.circ.tail().cell(), circ_parent.cell());
        }
        EXPECT_EQ(e.circuits.size(), stored);
        EXPECT_EQ(to_vec(e.front_gates), front_now);
        EXPECT_EQ(to_vec(e.back_gates), back_now);
        EXPECT_EQ(e.size, 3u);
        EXPECT_EQ(circuit_order(e.circuits.front().circ), opener);
    }
}

} // namespace
} // namespace vd
