/*
 * Checks the mask-based combination rows, wire-neighbour cache, selection tests and cut against
 * direct computations. Reference redoes connectivity, ports, convexity and the cut with flag
 * vectors, a breadth-first queue, a set and rotations of a working circuit. The random test runs
 * every subset of each row through both and compares every result. It also checks that
 * connected_subsets and par_subcircuit_splits return what the reference gives, in row order. The
 * other tests pin small hand-traced cases and the exact text of the out-of-range failure.
 */
#include "circuits/subcircuit.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <vector>

#include "circuits/circ_testing.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace vd::testing;

// Multiplies in one factor at a time. After step i, r is C(n-k+i, i), so each division is exact.
// Example: binomial(4, 2) gives r = 1*3/1 = 3, then 3*4/2 = 6.
std::uint64_t binomial(unsigned n, unsigned k) {
    std::uint64_t r = 1;
    for (unsigned i = 1; i <= k; ++i)
        r = r * (n - k + i) / i;
    return r;
}

// Sets bit p for each listed position, so {0, 3} gives 0b1001 = 9 and {} gives 0, the empty
// selection.
std::uint32_t mask(std::initializer_list<unsigned> positions) {
    std::uint32_t m = 0;
    for (unsigned p : positions)
        m |= 1u << p;
    return m;
}

// Goes through IdentityCirc::unchecked, so the hand-written circuits are taken as given.
IdentityCirc identity(std::initializer_list<Instr32> instrs, Permut32 perm) {
    return IdentityCirc::unchecked(C(instrs, perm));
}

// The selection tests and the cut written out step by step on lists of
// flags, a queue and a set, with a rotated circuit as the working copy: the
// reference the mask-based ones are checked against.
struct Reference {
    // Borrowed, so the circuit must outlive the reference. gates holds one flag per gate position,
    // true when selected.
    const IdentityCirc& circuit;
    std::vector<bool> gates;

    // The flags are sized to the circuit length first, so every position in subset must be below
    // that length.
    Reference(const IdentityCirc& c, std::uint32_t subset) : circuit(c), gates(c.circ().len()) {
        for (std::uint8_t p : subset_positions(subset))
            gates[p] = true;
    }

    // Starts from the lowest selected gate and does a breadth-first walk over both link
    // directions, stepping only onto selected gates. The selection is connected exactly when the
    // walk reaches every selected gate. With no gate selected, j runs off the end and the answer
    // is true.
    bool is_connected() const {
        std::size_t j = 0;
        while (j < gates.size() && !gates[j])
            ++j;
        if (j == gates.size())
            return true;
        std::set<std::size_t> reached{j};
        std::deque<std::size_t> queue{j};
        while (!queue.empty()) {
            const std::size_t f = queue.front();
            queue.pop_front();
            // A link back to the gate itself is harmless: the set insert fails, so nothing is
            // queued twice.
            for (const WireLinks& links : {circuit.qargs_forward(f), circuit.qargs_backward(f)})
                for (std::uint32_t i2 : links)
                    if (gates[i2] && reached.insert(i2).second)
                        queue.push_back(i2);
        }
        // Only selected gates are ever queued, so this fails only when some selected gate was
        // never reached.
        for (std::size_t k = 0; k < gates.size(); ++k)
            if (gates[k] != (reached.count(k) == 1))
                return false;
        return true;
    }

    // For inputs, backward links are used; for outputs, forward links. Argument k of a selected
    // gate is a port when its link is the gate itself or an unselected gate. Example: in cx x(1)
    // cx x(1) with gates 0 and 2 selected, wire 1 of gate 0 comes from gate 3 and of gate 2 from
    // gate 1, giving two ports. Wire 0 joins the two cx, so it gives none.
    std::vector<Port> ports(bool in) const {
        std::vector<Port> out;
        for (std::uint32_t a = 0; a < gates.size(); ++a) {
            if (!gates[a])
                continue;
            const WireLinks l = in ? circuit.qargs_backward(a) : circuit.qargs_forward(a);
            for (std::uint32_t k = 0; k < l.size(); ++k)
                if (l[k] == a || !gates[l[k]])
                    out.push_back(Port{circuit.circ()[a].qargs.q[k], a, k});
        }
        return out;
    }

    // Inputs are tested before outputs. A qubit seen twice in either list means not convex. An
    // empty selection has no ports, so it counts as convex.
    bool is_convex() const {
        for (bool in : {true, false}) {
            std::set<std::uint8_t> seen;
            for (const Port& p : ports(in))
                if (!seen.insert(p.qubit).second)
                    return false;
        }
        return true;
    }

    // True when every instruction of a is disjoint from every one of b; vacuously true when either
    // is empty.
    static bool disjoint_all(const std::vector<Instr32>& a, const std::deque<Instr32>& b) {
        for (const Instr32& x : a)
            for (const Instr32& y : b)
                if (!x.disjoint(y))
                    return false;
        return true;
    }

    // The literal cut, on a working copy rotated so that the first selected gate leads, with the
    // flags rotated to match. The front phase takes selected gates off the front: it swaps a gate
    // back past a disjoint neighbour, or rotates the gates before it to the back when they are
    // disjoint from what is cut. When neither works, the back phase takes the rest off the end.
    // Each gate taken there is relabelled by the working permutation. The cut fails when trailing
    // gates block. Example: h x h z with {0,3} cuts h, stops at z, then prepends z to give z h,
    // leaving x h.
    std::optional<std::pair<Circ, Circ>> split() const {
        std::size_t j = 0;
        while (j < gates.size() && !gates[j])
            ++j;
        if (j == gates.size())
            return std::nullopt;
        // With gate j rotated to the front, the first selected gate is at position 0, so the first
        // step always cuts it.
        Circ work = circuit.circ().rotate(static_cast<std::int32_t>(j));
        std::vector<bool> flags(gates.begin() + j, gates.end());
        flags.insert(flags.end(), gates.begin(), gates.begin() + j);
        std::deque<Instr32> cut;
        const auto instrs = [&] { return std::vector<Instr32>(work.instrs().begin(), work.instrs().end()); };
        const auto any = [&] { return std::find(flags.begin(), flags.end(), true) != flags.end(); };
        while (any()) {
            // Flag i is the first selected gate still in the working circuit, and the cut grows at
            // its back.
            const std::size_t i = std::find(flags.begin(), flags.end(), true) - flags.begin();
            std::vector<Instr32> v = instrs();
            if (i == 0) {
                cut.push_back(v[0]);
                v.erase(v.begin());
                flags.erase(flags.begin());
                work = Circ::create(v, work.perm());
            } else if (v[i - 1].disjoint(v[i])) {
                std::swap(v[i - 1], v[i]);
                std::vector<bool>::swap(flags[i - 1], flags[i]);
                work = Circ::create(v, work.perm());
            } else if (disjoint_all(std::vector<Instr32>(v.begin(), v.begin() + i), cut)) {
                work = work.rotate(static_cast<std::int32_t>(i));
                std::rotate(flags.begin(), flags.begin() + i, flags.end());
            } else {
                // The remaining selected gates are left to the back phase.
                break;
            }
        }
        while (any()) {
            // Index t is the last selected gate still in the working circuit.
            const std::size_t t = flags.size() - 1 - (std::find(flags.rbegin(), flags.rend(), true) - flags.rbegin());
            std::vector<Instr32> v = instrs();
            const std::size_t len = v.size();
            if (t == len - 1) {
                // Cut gates taken from the end go in front of earlier ones, which is why the
                // back-cut gate comes first in the subcircuit.
                cut.push_front(v.back().permut(work.perm()));
                v.pop_back();
                flags.pop_back();
                work = Circ::create(v, work.perm());
            } else if (v[t].disjoint(v[t + 1])) {
                std::swap(v[t], v[t + 1]);
                std::vector<bool>::swap(flags[t], flags[t + 1]);
                work = Circ::create(v, work.perm());
            } else {
                // The gates after t are compared after relabelling by the permutation, as the cut
                // gates taken from the end were.
                std::vector<Instr32> later;
                for (std::size_t k = t + 1; k < len; ++k)
                    later.push_back(v[k].permut(work.perm()));
                if (!disjoint_all(later, cut))
                    return std::nullopt;
                const std::size_t r = len - 1 - t;
                // A negative rotation brings the last r gates to the front. Rotating the reversed
                // flags by r moves them the same way.
                work = work.rotate(-static_cast<std::int32_t>(r));
                std::rotate(flags.rbegin(), flags.rbegin() + r, flags.rend());
            }
        }
        const std::vector<Instr32> sub(cut.begin(), cut.end());
        // The cut gates get the identity on the circuit's qubit count; what is left, with its
        // permutation, is the remainder.
        return std::pair{Circ::create(sub, Permut32::identity(circuit.nqubits())), work};
    }
};

// Row n holds subsets of size 0 to min(n, n/2+1). Example: row 19 takes sizes up to 10, and the
// sum of C(19,0..9) is 2^18 = 262144. Adding C(19,10) = 92378 gives 354522, the size checked
// below.
TEST(Combinations, RowsHoldTheSmallSubsetsBySizeThenLexicographically) {
    for (unsigned n = 0; n < kCombinationRows; ++n) {
        std::uint64_t expected = 0;
        for (unsigned k = 0; k <= std::min(n, n / 2 + 1); ++k)
            expected += binomial(n, k);
        const auto row = combinations_row(n);
        ASSERT_EQ(row.size(), expected) << n;
        EXPECT_EQ(row[0], 0u); // the empty subset first
        // The full subset has n members and is in the row only when n <= n/2 + 1, that is n <= 2.
        // For n = 0 it is the empty mask at row[0].
        const bool full = std::find(row.begin(), row.end(), (1u << n) - 1) != row.end();
        EXPECT_EQ(full, n <= 2) << n;
        // Strictly increasing in (size, ascending position list): no
        // repeats, so with the count every small subset is there once.
        for (std::size_t i = 1; i < row.size(); ++i) {
            const auto a = subset_positions(row[i - 1]), b = subset_positions(row[i]);
            ASSERT_TRUE(a.size() < b.size() || (a.size() == b.size() &&
                                                std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())))
                << n << " " << i;
        }
    }
    EXPECT_EQ(combinations_row(19).size(), 354522u);
    const std::vector<std::uint32_t> four = {mask({}),        mask({0}),       mask({1}),      mask({2}),
                                             mask({3}),       mask({0, 1}),    mask({0, 2}),   mask({0, 3}),
                                             mask({1, 2}),    mask({1, 3}),    mask({2, 3}),   mask({0, 1, 2}),
                                             mask({0, 1, 3}), mask({0, 2, 3}), mask({1, 2, 3})};
    const auto row4 = combinations_row(4);
    EXPECT_EQ(std::vector<std::uint32_t>(row4.begin(), row4.end()), four);
    // Row 20 is past the last row, so it is the index-out-of-range failure.
    EXPECT_EQ(panic_text([] { combinations_row(20); }), "index out of bounds: the len is 20 but the index is 20");
}

// The neighbours found once per circuit are the wire walks of the identity
// circuit, failures included (a wire that does not come back).
TEST(WireNeighbours, AreTheWireWalks) {
    RandomCircuits gen(seeded(13));
    std::size_t failures = 0;
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1 + gen.below(4);
        const Circ c = round % 2 ? gen.identity(n, gen.below(7)) : gen.circuit(n, gen.below(10));
        const IdentityCirc id = IdentityCirc::create(c);
        std::string expected_failure;
        std::vector<WireLinks> fwd, bwd;
        // The per-gate walks are collected first; a walk that fails leaves its message as the
        // expected failure.
        try {
            for (std::uint32_t i = 0; i < c.len(); ++i) {
                fwd.push_back(id.qargs_forward(i));
                bwd.push_back(id.qargs_backward(i));
            }
        } catch (const Panic& p) {
            expected_failure = p.message();
        }
        if (!expected_failure.empty()) {
            // A circuit whose walk fails must make the cache fail with the same text.
            EXPECT_EQ(panic_text([&] { WireNeighbours w(id); }), expected_failure) << c.to_string();
            ++failures;
            continue;
        }
        const WireNeighbours w(id);
        ASSERT_EQ(w.len(), c.len());
        for (std::size_t i = 0; i < c.len(); ++i) {
            EXPECT_EQ(w.forward(i), fwd[i]) << c.to_string() << " " << i;
            EXPECT_EQ(w.backward(i), bwd[i]) << c.to_string() << " " << i;
        }
    }
    // Requiring more than 10 failures makes sure the failure branch was exercised.
    EXPECT_GT(failures, 10u);
}

TEST(IdentitySubcircuit, SmallSelections) {
    // h x h z on one qubit, and a two-qubit identity with a lone wire.
    const IdentityCirc hxhz = identity({h(0), x(0), h(0), z(0)}, id(1));
    const WireNeighbours w(hxhz);

    // The empty selection is connected and convex, yet it is never cut.
    const IdentitySubcircuit none(hxhz, w, 0);
    EXPECT_TRUE(none.is_connected());
    EXPECT_TRUE(none.is_convex());
    EXPECT_FALSE(none.split());

    const IdentitySubcircuit one(hxhz, w, mask({1}));
    EXPECT_TRUE(one.is_connected());
    EXPECT_TRUE(one.is_convex());
    // x is gate 1, qubit 0, argument 0: its one wire enters from an unselected h.
    EXPECT_EQ(one.inputs(), (Ports{{0, 1, 0}}));
    const auto s = one.split();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->subcircuit, C({x(0)}, id(1)));
    EXPECT_EQ(s->remainder, C({h(0), z(0), h(0)}, id(1))); // begins just after the cut gate

    // First and last gate on one wire: connected through the wrap-around.
    const IdentitySubcircuit ends(hxhz, w, mask({0, 3}));
    EXPECT_TRUE(ends.is_connected());
    EXPECT_TRUE(ends.is_convex());

    // Every gate of a one- and a two-gate identity.
    const IdentityCirc sw = identity({swap(0, 1)}, P({1, 0, 2}));
    const WireNeighbours wsw(sw);
    const auto one_all = IdentitySubcircuit(sw, wsw, mask({0})).split();
    ASSERT_TRUE(one_all);
    EXPECT_EQ(one_all->subcircuit, C({swap(0, 1)}, id(3)));
    EXPECT_EQ(one_all->remainder, C({}, P({1, 0, 2})));
    const IdentityCirc xx = identity({x(1), x(1)}, id(3));
    const WireNeighbours wxx(xx);
    const auto all = IdentitySubcircuit(xx, wxx, mask({0, 1})).split();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->subcircuit, C({x(1), x(1)}, id(3)));
    EXPECT_EQ(all->remainder, C({}, id(3)));

    // Two gates on different wires with nothing between them selected.
    const IdentityCirc two = identity({x(0), x(1), x(0), x(1)}, id(2));
    const WireNeighbours w2(two);
    // x(0) and x(1) share no wire, and no selected gate links them. Gates 0 and 2 are neighbours
    // on wire 0.
    EXPECT_FALSE(IdentitySubcircuit(two, w2, mask({0, 1})).is_connected());
    EXPECT_TRUE(IdentitySubcircuit(two, w2, mask({0, 2})).is_connected());
}

TEST(IdentitySubcircuit, AWireEnteringTwiceIsNotConvex) {
    // cx x(1) cx x(1): selecting both cx joins them on wire 0, while wire 1
    // enters each of them from an unselected x.
    const IdentityCirc c = identity({cx(0, 1), x(1), cx(0, 1), x(1)}, id(2));
    const WireNeighbours w(c);
    const IdentitySubcircuit sub(c, w, mask({0, 2}));
    EXPECT_TRUE(sub.is_connected());
    EXPECT_EQ(sub.inputs(), (Ports{{1, 0, 1}, {1, 2, 1}}));
    EXPECT_FALSE(sub.is_convex());
    // Being non-convex, the two cx are never offered as a cut.
    for (const SubcircuitSplit& s : par_subcircuit_splits(c))
        EXPECT_NE(s.subcircuit, C({cx(0, 1), cx(0, 1)}, id(2)));
}

TEST(IdentitySubcircuit, CutAcrossTheEnd) {
    // Four x on one wire, gates 0 and 3 selected: gate 0 leaves at the
    // front, the front phase blocks, gate 3 leaves at the back.
    const IdentityCirc c = identity({x(0), x(0), x(0), x(0)}, id(1));
    const WireNeighbours w(c);
    const auto s = IdentitySubcircuit(c, w, mask({0, 3})).split();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->subcircuit, C({x(0), x(0)}, id(1)));
    EXPECT_EQ(s->remainder, C({x(0), x(0)}, id(1)));
    // The same with distinct gates shows the order: the gate cut at the
    // back comes first.
    const IdentityCirc hxhz = identity({h(0), x(0), h(0), z(0)}, id(1));
    const WireNeighbours w2(hxhz);
    const auto s2 = IdentitySubcircuit(hxhz, w2, mask({0, 3})).split();
    ASSERT_TRUE(s2);
    // Trace: h is cut at the front. z is not disjoint from h, and x h are not disjoint from the
    // cut h, so the front phase stops. z is last and is prepended.
    EXPECT_EQ(s2->subcircuit, C({z(0), h(0)}, id(1)));
    EXPECT_EQ(s2->remainder, C({x(0), h(0)}, id(1)));
}

// Every subset of every row against the literal reference, on random
// identities of 0 to 12 gates on 1 to 4 qubits (swaps folded or not,
// rotated and relabelled); the connected groups found by growing them, and
// the parallel splits in row order.
TEST(IdentitySubcircuit, MatchesTheReferenceOnRandomIdentities) {
    RandomCircuits gen(seeded(11));
    std::size_t connected_convex_uncut = 0, cuts = 0;
    for (int round = 0; round < 160; ++round) {
        const IdentityCirc c = IdentityCirc::unchecked(gen.identity(1 + gen.below(4), gen.below(7)));
        const std::size_t len = c.circ().len();
        // Rows stop at 19, so longer identities are skipped.
        if (len >= kCombinationRows)
            continue;
        const WireNeighbours w(c);
        std::vector<std::pair<Circ, Circ>> expected;
        std::vector<std::uint32_t> connected_sets, small_connected_sets;
        for (std::uint32_t subset : combinations_row(len)) {
            const Reference ref(c, subset);
            const IdentitySubcircuit sub(c, w, subset);
            const bool connected = ref.is_connected();
            ASSERT_EQ(sub.is_connected(), connected) << c.to_string() << " " << subset;
            // Non-empty connected subsets in row order are the expected output of
            // connected_subsets. They are collected with no member cap beyond the row's, and
            // separately with at most two members.
            if (connected && subset != 0) {
                connected_sets.push_back(subset);
                if (subset_positions(subset).size() <= 2)
                    small_connected_sets.push_back(subset);
            }
            const std::vector<Port> in = ref.ports(true), out = ref.ports(false);
            const Ports sin = sub.inputs(), sout = sub.outputs();
            ASSERT_EQ(std::vector<Port>(sin.begin(), sin.end()), in) << c.to_string() << " " << subset;
            ASSERT_EQ(std::vector<Port>(sout.begin(), sout.end()), out) << c.to_string() << " " << subset;
            const bool convex = ref.is_convex();
            ASSERT_EQ(sub.is_convex(), convex) << c.to_string() << " " << subset;
            const auto rs = ref.split();
            const auto ss = sub.split();
            ASSERT_EQ(bool(ss), bool(rs)) << c.to_string() << " " << subset;
            if (rs) {
                EXPECT_EQ(ss->subcircuit, rs->first) << c.to_string() << " " << subset;
                EXPECT_EQ(ss->remainder, rs->second) << c.to_string() << " " << subset;
            }
            // Only connected, convex, cuttable subsets are expected from par_subcircuit_splits, in
            // row order. Connected, convex subsets that still cannot be cut are counted
            // separately.
            if (connected && convex) {
                if (rs) {
                    expected.push_back(*rs);
                    ++cuts;
                } else if (subset != 0) {
                    ++connected_convex_uncut;
                }
            }
        }
        EXPECT_EQ(connected_subsets(w, len), connected_sets) << c.to_string();
        EXPECT_EQ(connected_subsets(w, 2), small_connected_sets) << c.to_string();
        const std::vector<SubcircuitSplit> got = par_subcircuit_splits(c);
        ASSERT_EQ(got.size(), expected.size()) << c.to_string();
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].subcircuit, expected[i].first) << c.to_string() << " " << i;
            EXPECT_EQ(got[i].remainder, expected[i].second) << c.to_string() << " " << i;
        }
    }
    // The walk met the cases that matter.
    EXPECT_GT(cuts, 1000u);
    // At least one connected, convex selection failed to cut, so the failing path of split was
    // compared.
    EXPECT_GT(connected_convex_uncut, 0u);
}

TEST(IdentitySubcircuit, CutsOfAnIdentityAreIdentities) {
    // A cut only moves gates past disjoint ones and around the cycle, so
    // the subcircuit followed by the remainder is again an identity.
    RandomCircuits gen(seeded(12));
    for (int round = 0; round < 40; ++round) {
        const IdentityCirc c = IdentityCirc::unchecked(gen.identity(1 + gen.below(3), 1 + gen.below(5)));
        for (const SubcircuitSplit& s : par_subcircuit_splits(c))
            EXPECT_TRUE(IdentityCirc::create(s.subcircuit + s.remainder).check()) << c.to_string();
    }
}

TEST(IdentitySubcircuit, LongIdentitiesHaveNoRow) {
    // Twenty gates needs row 20, so the failure comes before any subset is tried.
    const IdentityCirc c = IdentityCirc::unchecked(Circ::create(std::vector<Instr32>(20, x(0)), id(1)));
    EXPECT_EQ(panic_text([&] { par_subcircuit_splits(c); }),
              "index out of bounds: the len is 20 but the index is 20");
    // An empty circuit uses row 0, which holds only the empty subset, and that subset is never
    // cut.
    EXPECT_TRUE(par_subcircuit_splits(IdentityCirc()).empty());
}

} // namespace
} // namespace vd
