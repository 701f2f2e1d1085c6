/*
 * Tests the simplification of a single stored circuit, of one raw class and of a whole search map,
 * along with the display and debug texts of triples and classes. Each test builds triples in a
 * `TripleStore` and compares them with frames worked out by hand. The failure test checks the
 * panic texts for an empty class, a qubit outside the frame, and permutations of different
 * lengths. The map test checks that the result repeats exactly, is sorted and relabelled, and that
 * each class is consistent.
 */
#include "search/simplify.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/ecc_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace ecc_testing;

const Permut32 kId3 = Permut32::identity(3);

TEST(Simplify, StoredCircuitIntoTheClassFrame) {
    TripleStore s;
    // front^-1 = (2 0 1) relabels the instructions; back * front = (2 1 0).
    const CircTriple c = s.triple(perm({1, 2, 0}), {h(0), cx(0, 1), t(2)}, perm({0, 2, 1}));
    EXPECT_EQ(simplify(c), (ECCPair{{h(2), cx(2, 0), t(1)}, perm({2, 1, 0})}));
    EXPECT_EQ(to_string(c), "h(2) cx(2, 0) t(1) (2 1 0)");
    EXPECT_EQ(debug_string(c), "(1 2 0) h(0) cx(0, 1) t(2) (0 2 1)");

    // With identity permutations the frame changes nothing. Joining no instructions gives empty
    // text, so the display starts with a space and the debug text holds two.
    const CircTriple root = s.triple(kId3, {}, kId3);
    EXPECT_EQ(simplify(root), (ECCPair{{}, kId3}));
    EXPECT_EQ(to_string(root), " (0 1 2)");
    EXPECT_EQ(debug_string(root), "(0 1 2)  (0 1 2)");
}

TEST(Simplify, ClassSortedThenRelabelledOnItsFirstCircuit) {
    TripleStore s;
    CircuitECC c;
    c.size = 2;
    c.front_gates.push_back(h(1));
    c.circuits.push_back(s.triple(kId3, {h(1), h(1)}, kId3));
    c.circuits.push_back(s.triple(kId3, {cx(1, 2)}, perm({1, 0, 2})));
    c.circuits.push_back(s.triple(perm({1, 0, 2}), {x(0)}, perm({1, 0, 2})));
    // Circuit order: cx(1, 2) (qubits [1, 2]) < x(1) ([1, 255]) < h(1) h(1).
    // The first uses qubits 1 and 2, so uniform = (2 0 1) renames 1 -> 0,
    // 2 -> 1, 0 -> 2 and conjugates every permutation: (1 0 2) -> (2 1 0).
    EXPECT_EQ(simplify(c), ecc({{{cx(0, 1)}, perm({2, 1, 0})}, {{x(0)}, kId3}, {{h(0), h(0)}, kId3}}));
    // Each circuit is shown in its class frame but unsorted and without the class relabelling:
    // x(0) under front (1 0 2) prints as x(1) (0 1 2).
    EXPECT_EQ(to_string(c), "CircuitECC {h(1) h(1) (0 1 2), cx(1, 2) (1 0 2), x(1) (0 1 2)}");
    EXPECT_EQ(debug_string(c),
              "CircuitECC { size: 2, front_gates: {h(1)}, back_gates: {}, circuits: [(0 1 2) h(1) h(1) (0 1 2), "
              "(0 1 2) cx(1, 2) (1 0 2), (1 0 2) x(0) (1 0 2)] }");

    CircuitECC one;
    one.circuits.push_back(s.triple(kId3, {t(0)}, kId3));
    one.back_gates.push_back(t(0));
    one.back_gates.push_back(cx(1, 2));
    // t(0) already uses qubit 0 alone, so nothing is renamed; the back gates play no part in
    // simplifying.
    EXPECT_EQ(simplify(one), ecc({{{t(0)}, kId3}}));
    EXPECT_EQ(to_string(one), "CircuitECC {t(0) (0 1 2)}");
    EXPECT_EQ(
        debug_string(one),
        "CircuitECC { size: 0, front_gates: {}, back_gates: {t(0), cx(1, 2)}, circuits: [(0 1 2) t(0) (0 1 2)] }");
    EXPECT_EQ(to_string(CircuitECC{}), "CircuitECC {}");
    EXPECT_EQ(debug_string(CircuitECC{}), "CircuitECC { size: 0, front_gates: {}, back_gates: {}, circuits: [] }");
}

TEST(Simplify, Failures) {
    TripleStore s;
    // A class with no circuits fails the index check on its first pair in `add`.
    EXPECT_EQ(panic_text([] { simplify(CircuitECC{}); }), "index out of bounds: the len is 0 but the index is 0");
    CircuitECC far;
    // Qubit 9 lies beyond the eight qubits a class frame allows.
    far.circuits.push_back(s.triple(kId3, {h(9)}, kId3));
    EXPECT_EQ(panic_text([&] { simplify(far); }), "assertion failed: idx < 8");
    CircuitECC mixed;
    mixed.circuits.push_back(s.triple(kId3, {h(0)}, kId3));
    // h(0) sorts before h(1) and already uses qubit 0, so `relabel` renames nothing and only the
    // length check runs, which fails on 2 against 3.
    mixed.circuits.push_back(s.triple(Permut32::identity(2), {h(1)}, Permut32::identity(2)));
    EXPECT_EQ(panic_text([&] { simplify(mixed); }), "assertion failed: self.len() == other.len()");
}

TEST(Simplify, MapOfASearch) {
    const RawECCs map = clifford_t_map(3, 4);
    const ECCs eccs = simplify(map);
    // Simplifying the map again on the worker pool must give an equal result.
    EXPECT_EQ(eccs, simplify(map));
    EXPECT_EQ(eccs.nqubits, 3u);
    ASSERT_EQ(eccs.eccs.size(), map.size());
    std::size_t triples = 0;
    map.for_each([&](std::uint64_t, const CircuitECC& c) { triples += c.circuits.size(); });
    std::size_t pairs = 0;
    for (const ECC& e : eccs.eccs)
        pairs += e.pairs.size();
    // Each stored triple becomes exactly one pair.
    EXPECT_EQ(pairs, triples);

    EXPECT_TRUE(std::is_sorted(eccs.eccs.begin(), eccs.eccs.end()));
    // In the class order an empty instruction list is a prefix of every other, so it sorts first.
    EXPECT_EQ(eccs.eccs[0].pairs[0], (ECCPair{{}, kId3})); // the empty circuit's class leads
    for (const ECC& e : eccs.eccs) {
        std::set<unsigned> used;
        for (const Instr32& x : e.pairs[0].instrs)
            used.insert(x.qargs.begin(), x.qargs.end());
        EXPECT_TRUE(used.empty() || (*used.begin() == 0 && *used.rbegin() == used.size() - 1)) << e.to_string();
    }
    // Every class is consistent on a random state, SWAPs included.
    EXPECT_TRUE(eccs.check().empty());
}

} // namespace
} // namespace vd
