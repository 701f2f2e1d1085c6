#include "circuits/circ.hpp"

#include <boost/unordered/unordered_flat_set.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "circuits/canonical.hpp"
#include "circuits/circ_testing.hpp"
#include "circuits/identity_circ.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/panic_testing.hpp"
#include "utils/siphash.hpp"

namespace vd {
namespace {

using namespace vd::testing;

const char* const kMaxQubit = "Permutation length must be greater than the max qubit index.";
const char* const kTooLong = "Permutation length must be less than or equal to 8";

// Records the hash byte stream instead of hashing it.
struct ByteRecorder {
    std::vector<std::uint8_t> bytes;
    void write_u8(std::uint8_t v) { bytes.push_back(v); }
    void write_u16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i)
            write_u8(std::uint8_t(v >> (8 * i)));
    }
    void write_u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            write_u8(std::uint8_t(v >> (8 * i)));
    }
    void write_len(std::size_t n) { write_u32(static_cast<std::uint32_t>(n)); }
};

TEST(Circ, Construction) {
    EXPECT_EQ(panic_text([] { C({h(2)}, id(2)); }), kMaxQubit);
    EXPECT_EQ(panic_text([] { C({cx(0, 2)}, id(2)); }), kMaxQubit);
    const Circ c = C({h(0), cx(1, 0)}, id(2));
    EXPECT_EQ(c.len(), 2u);
    EXPECT_EQ(c.nqubits(), 2);
    EXPECT_FALSE(c.is_empty());
    EXPECT_EQ(c[1], cx(1, 0));
    EXPECT_EQ(panic_text([&] { c[2]; }), "index out of bounds: the len is 2 but the index is 2");
    // Instructions without qubits accept every permutation.
    const Instr32 phase{scalar_gate(), QArgs16()};
    EXPECT_EQ(C({phase}, id(0)).nqubits(), 0);
    EXPECT_EQ(C({phase}, P({1, 0})).perm(), P({1, 0}));

    EXPECT_EQ(Circ::create_no_perm(std::vector{h(7)}).perm(), id(8));
    EXPECT_EQ(Circ::create_no_perm(std::vector{cx(2, 0)}).perm(), id(3));
    EXPECT_EQ(Circ::create_no_perm(std::vector<Instr32>{}).perm().raw, 0u);
    EXPECT_EQ(Circ::create_no_perm(std::vector{phase}).perm().raw, 0u);
    EXPECT_EQ(panic_text([] { Circ::create_no_perm(std::vector{h(8)}); }), kTooLong);

    // Stored circuits are taken as they are.
    const Circ stored = Circ::from_stored(std::vector{h(9)}, Permut32(0x0F000000));
    EXPECT_EQ(stored[0], h(9));
    EXPECT_EQ(stored.perm().raw, 0x0F000000u);
    EXPECT_TRUE(Circ().is_empty());
    EXPECT_EQ(Circ().perm().raw, 0u);
}

TEST(Circ, OrderAndEquality) {
    // Pairs in ascending circuit order.
    const std::pair<Circ, Circ> ascending[] = {
        {C({}, id(8)), C({h(0)}, id(1))},                     // fewer instructions first
        {C({h(7)}, id(8)), C({h(0), h(0)}, id(1))},           //   whatever they hold
        {C({cx(0, 1)}, id(2)), C({h(0)}, id(2))},             // absent qubit 255 sorts last
        {C({h(0)}, id(2)), C({x(0)}, id(2))},                 // then the gate index
        {C({x(0)}, id(2)), C({h(1)}, id(2))},                 // qubits before the gate
        {C({h(0), cx(0, 1)}, id(2)), C({h(0), h(1)}, id(2))}, // first differing instruction
        {C({h(0)}, P({1, 0})), C({h(0)}, id(2))},             // then the word: 0x02000001
        {C({h(0)}, id(1)), C({h(0)}, id(2))},                 //   0x01000000 < 0x02000008
    };
    for (const auto& [a, b] : ascending) {
        EXPECT_LT(a, b) << a << " vs " << b;
        EXPECT_GT(b, a) << a << " vs " << b;
        EXPECT_NE(a, b) << a << " vs " << b;
    }
    const Circ c = C({h(0), cx(0, 1)}, P({1, 0}));
    const Circ same = C({h(0), cx(0, 1)}, P({1, 0}));
    EXPECT_EQ(c, same);
    EXPECT_EQ(c <=> same, std::strong_ordering::equal);
}

TEST(Circ, HashStream) {
    const Circ c = C({h(0), cx(0, 1)}, P({1, 0}));
    ByteRecorder rec;
    c.hash(rec);
    const std::vector<std::uint8_t> want = {
        0x02, 0x00, 0x00, 0x00,                         // two instructions
        0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF, // h(0): gate 1, length 2, qubits
        0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, // cx(0, 1): gate 9
        0x01, 0x00, 0x00, 0x02,                         // (1 0): 0x02000001
    };
    EXPECT_EQ(rec.bytes, want);
    for (auto [k0, k1] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0x0123456789ABCDEFull, 42}}) {
        SipHasher13 h(k0, k1);
        h.write(want.data(), want.size());
        EXPECT_EQ(c.sip_hash(k0, k1), h.finish());
    }
    EXPECT_EQ(c.sip_hash(0, 0), stable_hash(c));

    // Longer than the inline buffer, and empty.
    RandomCircuits gen(seeded(7));
    for (const Circ& big : {gen.circuit(4, 40), Circ()})
        EXPECT_EQ(big.sip_hash(5, 6), [&] {
            SipHasher13 h(5, 6);
            big.hash(h);
            return h.finish();
        }());
}

TEST(Circ, RandomlyKeyedHashInSets) {
    boost::unordered_flat_set<Circ, RandomlyKeyedHash> set;
    RandomCircuits gen(seeded(8));
    std::vector<Circ> circuits;
    for (int i = 0; i < 200; ++i)
        circuits.push_back(gen.circuit(1 + gen.below(4), gen.below(30)));
    for (const Circ& c : circuits)
        set.insert(c);
    for (const Circ& c : circuits)
        EXPECT_TRUE(set.contains(Circ::from_stored(c.instrs(), c.perm())));
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < circuits.size(); ++i)
        distinct += std::find(circuits.begin(), circuits.begin() + i, circuits[i]) == circuits.begin() + i;
    EXPECT_EQ(set.size(), distinct);
    // The keys are random: not the stable hash.
    const Circ c = C({h(0)}, id(1));
    EXPECT_NE(RandomlyKeyedHash{}(c), c.sip_hash(0, 0));
    EXPECT_EQ(RandomlyKeyedHash{}(c), RandomlyKeyedHash{}(IdentityCirc::create(c)));
}

TEST(Circ, Texts) {
    EXPECT_EQ(Circ().to_string(), "Circuit { () }");
    EXPECT_EQ(Circ().debug_string(), "Circ { instrs: [], perm: () }");
    const Circ c = C({h(0), cx(0, 1)}, P({1, 0}));
    EXPECT_EQ(c.to_string(), "Circuit { h(0) cx(0, 1) (1 0) }");
    EXPECT_EQ(fmt::format("{}", c), "Circuit { h(0) cx(0, 1) (1 0) }");
    EXPECT_EQ(c.debug_string(), "Circ { instrs: [h(0), cx(0, 1)], perm: (1 0) }");
}

// Every transformation keeps the circuit's action on a random state: the
// meaning of a circuit is run() in circ_testing.hpp, independent of the
// transformations.
TEST(Circ, TransformationsKeepTheMeaning) {
    RandomCircuits gen(seeded(1));
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1 + gen.below(4);
        const Circ c = gen.circuit(n, gen.below(12));
        const StateVec s = StateVec::from_random(gen.rng(), n);
        const StateVec out = run(c, s);
        SCOPED_TRACE(c.to_string());

        // Relabelling the wires by p: p applied around the circuit.
        const Permut32 p = gen.perm(n);
        StateVec moved = s;
        moved.apply_permutation(p.inv());
        StateVec want = run(c, moved);
        want.apply_permutation(p);
        EXPECT_TRUE(near(run(c.permut(p), s), want)) << p;

        EXPECT_TRUE(near(run(c.inverse(), out), s));
        EXPECT_TRUE(near(run(c.remove_swaps(), s), out));
        EXPECT_EQ(c.remove_swaps().len(), c.len() - static_cast<std::size_t>(std::count_if(
                                                        c.instrs().begin(), c.instrs().end(),
                                                        [](const Instr32& i) { return i.gate == gates::SWAP(); })));
        const CircInstrs with_swaps = c.instrs_with_swaps();
        EXPECT_TRUE(near(run(Circ::create(with_swaps, id(n)), s), out));

        const Circ d = gen.circuit(n, gen.below(6));
        EXPECT_TRUE(near(run(c + d, s), run(d, out)));

        // Rotations of an identity are identities.
        const Circ ident = c + c.inverse();
        for (std::int32_t k = -static_cast<std::int32_t>(ident.len()); k <= static_cast<std::int32_t>(ident.len());
             ++k)
            EXPECT_TRUE(near(run(ident.rotate(k), s), s)) << k;
    }
}

TEST(Circ, PermutExamples) {
    EXPECT_EQ(C({cx(0, 1), h(2)}, id(3)).permut(P({1, 2, 0})), C({cx(1, 2), h(0)}, id(3)));
    // A longer permutation lengthens the circuit's: (1 0) becomes (1 0 2),
    // and relabelling wires 1 and 2 makes it (2 1 0).
    EXPECT_EQ(C({h(0)}, P({1, 0})).permut(P({0, 2, 1})), C({h(0)}, P({2, 1, 0})));
    // A shorter one fixes the remaining positions.
    EXPECT_EQ(C({h(2), cx(0, 1)}, id(3)).permut(P({1, 0})), C({h(2), cx(1, 0)}, id(3)));
}

TEST(Circ, RotateEdgeCases) {
    const Circ c = C({h(0), cx(0, 1), x(2)}, P({1, 2, 0})); // perm⁻¹ = (2 0 1)
    EXPECT_EQ(c.rotate(0), c);
    EXPECT_EQ(c.rotate(1), C({cx(0, 1), x(2), h(2)}, P({1, 2, 0})));
    EXPECT_EQ(c.rotate(-1), C({x(0), h(0), cx(0, 1)}, P({1, 2, 0})));
    EXPECT_EQ(c.rotate(3), C({h(2), cx(2, 0), x(1)}, P({1, 2, 0})));  // all relabelled by perm⁻¹
    EXPECT_EQ(c.rotate(-3), C({h(1), cx(1, 2), x(0)}, P({1, 2, 0}))); // all relabelled by perm
    EXPECT_EQ(panic_text([&] { c.rotate(4); }), "range start index 4 out of range for slice of length 3");
    EXPECT_EQ(panic_text([&] { c.rotate(-4); }), "range start index 4294967295 out of range for slice of length 3");
    EXPECT_EQ(panic_text([&] { c.rotate(INT32_MIN); }),
              "range start index 2147483651 out of range for slice of length 3");
    EXPECT_EQ(Circ().rotate(0), Circ());
    EXPECT_EQ(panic_text([] { Circ().rotate(1); }), "range start index 1 out of range for slice of length 0");
}

TEST(Circ, AddAndInverseExamples) {
    // b's instructions pass through a's permutation; the lengths meet at 3.
    const Circ sum = C({h(0), cx(0, 1)}, P({1, 0})) + C({cx(1, 2)}, P({0, 2, 1}));
    EXPECT_EQ(sum, C({h(0), cx(0, 1), cx(0, 2)}, P({2, 0, 1})));
    EXPECT_EQ(sum.nqubits(), 3);
    EXPECT_EQ(Circ() + Circ(), Circ());

    const Gate16 sdg = *Gate16::from_name("sdg");
    EXPECT_EQ(C({s(0), cx(0, 1)}, P({1, 0})).inverse(), C({cx(1, 0), i1(sdg, 1)}, P({1, 0})));
    EXPECT_EQ(C({t(2)}, P({1, 2, 0})).inverse(), C({i1(gates::TDG(), 0)}, P({2, 0, 1})));
}

TEST(Circ, RemoveSwaps) {
    EXPECT_EQ(C({swap(0, 1)}, id(2)).remove_swaps(), C({}, P({1, 0})));
    // An instruction on qubit 0 after the swap moves to qubit 1.
    EXPECT_EQ(C({swap(0, 1), h(0)}, id(2)).remove_swaps(), C({h(1)}, P({1, 0})));
    EXPECT_EQ(C({swap(0, 2), swap(1, 2), cx(0, 1)}, id(3)).remove_swaps(), C({cx(2, 0)}, P({1, 2, 0})));
    // Without a second qubit a SWAP cannot be folded.
    const Instr32 half_swap{gates::SWAP(), QArgs16(0, QArgs16::kAbsent)};
    EXPECT_EQ(panic_text([&] { Circ::from_stored(std::vector{half_swap}, id(2)).remove_swaps(); }),
              "Index out of bounds");
}

TEST(Circ, AffectedAndCompactQubits) {
    EXPECT_EQ(C({h(0), cx(0, 1)}, id(4)).compact_qubits(), C({h(0), cx(0, 1)}, id(2)));
    EXPECT_EQ(C({}, id(4)).compact_qubits(), C({}, id(4)));
    EXPECT_EQ(C({}, P({1, 0})).compact_qubits(), C({}, P({1, 0})));

    const Circ moved = C({h(0)}, P({0, 2, 1, 3}));
    EXPECT_EQ(moved.affected_qubits(), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_EQ(moved.compact_qubits(), C({h(0)}, P({0, 2, 1})));
    EXPECT_EQ(C({h(3)}, id(4)).compact_qubits(), C({h(3)}, id(4))); // 1 + 3 is not below 4
    const Instr32 phase{scalar_gate(), QArgs16()};
    EXPECT_TRUE(C({phase}, id(3)).affected_qubits().empty());
    EXPECT_EQ(C({phase}, id(3)).compact_qubits(), C({phase}, id(3)));
    EXPECT_EQ(C({phase}, P({1, 0, 2})).compact_qubits(), C({phase}, P({1, 0})));
}

TEST(Circ, ReorderInstrs) {
    const std::pair<Circ, Circ> cases[] = {
        {C({h(1), h(0)}, id(2)), C({h(0), h(1)}, id(2))},         // disjoint, descending: swapped
        {C({h(1), cx(0, 1)}, id(2)), C({h(1), cx(0, 1)}, id(2))}, // sharing qubit 1: kept
        {C({x(0), h(0)}, id(1)), C({x(0), h(0)}, id(1))},
        {C({x(2), h(1), cx(0, 1)}, id(3)), C({h(1), cx(0, 1), x(2)}, id(3))}, // cx stops at h(1)
        {C({h(2), cx(1, 2), h(0)}, id(3)), C({h(0), h(2), cx(1, 2)}, id(3))},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(in.reorder_instrs(), want) << in;
    // An instruction without qubits (255, 255) is disjoint from every other
    // one and passes only those with a larger gate index.
    const Instr32 phase{scalar_gate(), QArgs16()};
    const Instr32 high{Gate16::create("phase2", {}, Matrix(1, 1)), QArgs16()};
    ASSERT_LT(phase.gate.idx, high.gate.idx);
    EXPECT_EQ(C({high, h(0), phase}, id(1)).reorder_instrs(), C({h(0), phase, high}, id(1)));
}

} // namespace
} // namespace vd

namespace vd {
namespace {

using namespace vd::testing;

// The canonical forms as their definition builds them: every candidate
// from scratch, kept when smaller.
Circ prepared(const Circ& c) { return c.compact_qubits().remove_swaps(); }

std::pair<Circ, Permut32> reference_with_perm(const Circ& circ) {
    const Circ c = prepared(circ);
    if (c.is_empty())
        return {c, Permut32()};
    std::optional<Circ> best;
    Permut32 best_p;
    for (Permut32 p : Permut32::all(c.nqubits())) {
        const Circ cand = c.permut(p).reorder_instrs().compact_qubits();
        if (!best || cand < *best || (cand == *best && p.raw < best_p.raw)) {
            best = cand;
            best_p = p;
        }
    }
    return {*best, best_p};
}

// The smallest rotation candidate of an already prepared circuit.
std::optional<Circ> reference_rotation(const Circ& c) {
    std::optional<Circ> best;
    for (Permut32 p : Permut32::all(c.nqubits())) {
        const Circ cp = c.permut(p);
        for (std::size_t i = 0; i < cp.len(); ++i)
            if (cp[i].qargs.contains(0)) {
                const Circ cand = cp.rotate(static_cast<std::int32_t>(i)).reorder_instrs().compact_qubits();
                if (!best || cand < *best)
                    best = cand;
            }
    }
    return best;
}

TEST(CircCanonical, WorkedExamples) {
    // cx(1, 0): relabelled by (1 0) it becomes cx(0, 1).
    EXPECT_EQ(C({cx(1, 0)}, id(2)).representative_with_perm(), std::pair(C({cx(0, 1)}, id(2)), P({1, 0})));
    EXPECT_EQ(C({cx(1, 0)}, id(2)).representative(), C({cx(0, 1)}, id(2)));
    // Both relabellings give h(0) h(1); (1 0) has the smaller word.
    EXPECT_EQ(C({h(0), h(1)}, id(2)).representative_with_perm(), std::pair(C({h(0), h(1)}, id(2)), P({1, 0})));

    // Only (1 0) brings an instruction onto qubit 0; then trimmed to (0).
    EXPECT_EQ(C({x(1), x(1)}, id(2)).rotate_representative().to_string(), "Identity { x(0) x(0) (0) }");
    // The two rotations starting with h compare on their second instruction.
    EXPECT_EQ(C({x(0), h(0), z(0), h(0)}, id(1)).rotate_representative().inner(), C({h(0), x(0), h(0), z(0)}, id(1)));
    // The swap folds into the permutation; a circuit left without
    // instructions is not trimmed again.
    EXPECT_EQ(C({swap(0, 1)}, P({1, 0})).rotate_representative().inner(), C({}, id(2)));
    EXPECT_EQ(C({}, id(3)).rotate_representative().inner(), C({}, id(3)));
    // Compaction runs before swap removal, so the two swaps keep three
    // qubits in play and the permutation is one of three; of (0 1 2) and
    // (0 2 1), which both give h(0) (0), the smaller word wins.
    EXPECT_EQ(C({h(0), swap(1, 2), swap(1, 2)}, id(3)).representative_with_perm(),
              std::pair(C({h(0)}, id(1)), P({0, 2, 1})));
}

TEST(CircCanonical, EmptyAndQubitless) {
    // Without instructions: the trimmed, swap-free circuit and the empty
    // permutation.
    EXPECT_EQ(C({}, id(3)).representative_with_perm(), std::pair(C({}, id(3)), Permut32()));
    EXPECT_EQ(C({swap(0, 1)}, id(2)).representative_with_perm(), std::pair(C({}, P({1, 0})), Permut32()));
    EXPECT_EQ(Circ().representative(), Circ());

    const Instr32 phase{scalar_gate(), QArgs16()};
    // Both relabellings leave (1 0); its word is the smaller.
    EXPECT_EQ(C({phase}, P({1, 0})).representative_with_perm(), std::pair(C({phase}, P({1, 0})), P({1, 0})));
    EXPECT_EQ(panic_text([&] { C({phase}, id(0)).rotate_representative(); }),
              "missing value: a value that must be present is absent");
    EXPECT_EQ(panic_text([&] {
                  C({phase, phase}, P({1, 0})).rotate_representative();
              }),
              "missing value: a value that must be present is absent");
}

// The canonical forms agree with the reference on random circuits with
// every gate kind, swaps and gates without qubits.
TEST(CircCanonical, MatchesReference) {
    RandomCircuits gen(seeded(2));
    for (std::size_t n = 1; n <= 5; ++n)
        for (std::size_t len = 0; len < 20; ++len)
            for (int round = 0; round < 12; ++round) {
                const Circ c = gen.circuit(n, len, round % 3 == 0);
                SCOPED_TRACE(c.to_string());
                const auto want = reference_with_perm(c);
                ASSERT_EQ(c.representative_with_perm(), want);
                ASSERT_EQ(c.representative(), want.first);
                const Circ prep = prepared(c);
                if (!prep.is_empty()) {
                    ASSERT_EQ(canonical::smallest_rotation(prep), reference_rotation(prep));
                }
            }
}

// The same on wider circuits, where most relabellings are never built.
TEST(CircCanonical, MatchesReferenceOnWideCircuits) {
    RandomCircuits gen(seeded(4));
    for (std::size_t n = 6; n <= 8; ++n)
        for (std::size_t len : {1, 3, 8, 14})
            for (int round = 0; round < 2; ++round) {
                const Circ c = gen.circuit(n, len, round == 1);
                SCOPED_TRACE(c.to_string());
                ASSERT_EQ(c.representative_with_perm(), reference_with_perm(c));
                const Circ prep = prepared(c);
                if (!prep.is_empty()) {
                    ASSERT_EQ(canonical::smallest_rotation(prep), reference_rotation(prep));
                }
            }
}

// Every relabelling and every rotation of an identity has the same
// canonical form.
TEST(CircCanonical, RotateRepresentativeIsInvariant) {
    RandomCircuits gen(seeded(3));
    for (int round = 0; round < 60; ++round) {
        const Circ ident = gen.identity(1 + gen.below(5), 1 + gen.below(9));
        SCOPED_TRACE(ident.to_string());
        const IdentityCirc want = ident.rotate_representative();
        const auto len = static_cast<std::int32_t>(ident.len());
        for (Permut32 p : Permut32::all(ident.nqubits())) {
            const auto k = static_cast<std::int32_t>(gen.below(2 * ident.len() + 1)) - len;
            ASSERT_EQ(ident.permut(p).rotate(k).rotate_representative(), want) << p << " " << k;
        }
        for (std::int32_t k = -len; k <= len; ++k)
            ASSERT_EQ(ident.rotate(k).rotate_representative(), want) << k;
    }
}

// Circuits from files or Python dicts are taken unchecked; using a
// malformed one is an internal failure, never an access out of range.
TEST(Circ, MalformedStoredCircuitsFail) {
    struct Case {
        const char* what;
        Circ circ;
        const char* message; // nullptr: any internal failure
    };
    const Case cases[] = {
        {"length field 9", Circ::from_stored(std::vector{h(0)}, Permut32(0x09000000)), "assertion failed: idx < 8"},
        {"length field 15", Circ::from_stored(std::vector{h(0)}, Permut32(0x0F000000)), "assertion failed: idx < 8"},
        {"images beyond the length", Circ::from_stored(std::vector{h(0)}, P({3, 5})),
         "Permutation word 0x0200002b is not a permutation of its length"},
        {"an image twice", Circ::from_stored(std::vector{h(0)}, Permut32(0x02000000)),
         "Permutation word 0x02000000 is not a permutation of its length"},
        {"a slot beyond the length", Circ::from_stored(std::vector{h(0)}, Permut32(0x01000008)),
         "Permutation word 0x01000008 is not a permutation of its length"},
        {"qubit at the length", Circ::from_stored(std::vector{h(2)}, id(2)),
         "index out of bounds: the len is 2 but the index is 2"},
        {"qubit 200", Circ::from_stored(std::vector{h(0), h(200)}, id(2)),
         "index out of bounds: the len is 2 but the index is 200"},
        {"second qubit beyond", Circ::from_stored(std::vector{cx(0, 7)}, id(2)),
         "index out of bounds: the len is 2 but the index is 7"},
        {"equal qubits", Circ::from_stored(std::vector{cx(1, 1)}, id(2)), "Qubit arguments must be unique"},
        {"equal swap qubits", Circ::from_stored(std::vector{swap(0, 0)}, id(1)), "Qubit arguments must be unique"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Circ& m = c.circ;
        const std::function<void()> uses[] = {
            [&] { m.check_valid(); },
            [&] { m.permut(id(2)); },
            [&] { m.rotate(0); },
            [&] { m.rotate(1); },
            [&] { m + C({}, id(2)); },
            [&] { C({h(0)}, id(2)) + m; },
            [&] { m.inverse(); },
            [&] { m.remove_swaps(); },
            [&] { m.instrs_with_swaps(); },
            [&] { m.representative(); },
            [&] { m.representative_with_perm(); },
            [&] { m.rotate_representative(); },
            [&] { IdentityCirc::create(m).check(); },
            [&] { IdentityCirc::create(m).qargs_forward(0); },
            [&] { IdentityCirc::create(m).qargs_backward(0); },
        };
        for (std::size_t u = 0; u < std::size(uses); ++u) {
            const std::string text = panic_text(uses[u]);
            if (c.message) {
                EXPECT_EQ(text, c.message) << "use " << u;
            }
        }
        // Comparing and hashing only read the stored values.
        EXPECT_EQ(m, Circ::from_stored(m.instrs(), m.perm()));
        EXPECT_EQ(m.sip_hash(1, 2), Circ::from_stored(m.instrs(), m.perm()).sip_hash(1, 2));
    }
    // A malformed relabelling is refused too.
    EXPECT_EQ(panic_text([] {
                  C({h(0)}, id(2)).permut(P({3, 5}));
              }),
              "Permutation word 0x0200002b is not a permutation of its length");
}

} // namespace
} // namespace vd
