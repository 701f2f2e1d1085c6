#include "search/ecc.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/ecc_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace ecc_testing;

Instr32 swap(std::uint8_t a, std::uint8_t b) { return on2(gates::SWAP(), a, b); }

TEST(Ecc, OrderIsLexicographicOverPairs) {
    const Permut32 id2 = Permut32::identity(2);
    // Each class is below the next one.
    const std::vector<ECC> ascending{
        ECC{},
        ecc({{{}, perm({1, 0})}}),       // equal lists: the packed permutation, 0x02000001
        ecc({{{}, id2}}),                // before 0x02000008
        ecc({{{}, id2}, {{h(0)}, id2}}), // a proper prefix of a class comes first
        ecc({{{cx(0, 1)}, id2}}),        // qubit bytes before the gate: [0, 1] < [0, 255]
        ecc({{{h(0)}, id2}}),
        ecc({{{x(0)}, id2}}),       // equal qubits: the gate index, h (1) < x (2)
        ecc({{{x(0), h(0)}, id2}}), // a longer list after its prefix, whatever follows
        ecc({{{h(1)}, id2}}),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
    // Equality is member-wise and ordered; ECCs also compare nqubits.
    const ECC a = ecc({{{}, id2}, {{h(0)}, id2}}), b = ecc({{{h(0)}, id2}, {{}, id2}});
    EXPECT_NE(a, b);
    EXPECT_EQ((ECCs{{a}, 2}), (ECCs{{a}, 2}));
    EXPECT_NE((ECCs{{a}, 2}), (ECCs{{a}, 3}));
    EXPECT_NE((ECCs{{a, b}, 2}), (ECCs{{b, a}, 2}));
}

TEST(Ecc, CircuitsMaterialiseRelativePermutations) {
    const Permut32 id3 = Permut32::identity(3);
    // Relative to the identity: (1 0) is one swap; (2 0 1) fires the
    // comparators (0, 2) then (0, 1) of the 3-position network.
    EXPECT_EQ(ecc({{{}, Permut32::identity(2)}, {{h(1)}, perm({1, 0})}}).circuits(),
              (std::vector<std::vector<Instr32>>{{}, {h(1), swap(0, 1)}}));
    EXPECT_EQ(ecc({{{h(0)}, id3}, {{t(2)}, perm({2, 0, 1})}, {{}, id3}}).circuits(),
              (std::vector<std::vector<Instr32>>{{h(0)}, {t(2), swap(0, 2), swap(0, 1)}, {}}));
    // Relative to p0 = (1 0 2): p0^-1 * (2 0 1) = (2 1 0), one swap (0, 2);
    // a pair carrying p0 itself gets none.
    EXPECT_EQ(ecc({{{}, perm({1, 0, 2})}, {{}, perm({2, 0, 1})}, {{x(1)}, perm({1, 0, 2})}}).circuits(),
              (std::vector<std::vector<Instr32>>{{}, {swap(0, 2)}, {x(1)}}));
}

TEST(Ecc, SimplifyPermuteRebasesOnTheFirst) {
    ECC e = ecc({{{h(0)}, perm({1, 2, 0})}, {{}, perm({2, 0, 1})}, {{x(2)}, perm({0, 2, 1})}});
    e.simplify_permute();
    // p0^-1 = (2 0 1): (2 0 1) * (1 2 0) = id, (2 0 1) * (2 0 1) = (1 2 0), (2 0 1) * (0 2 1) = (2 1 0).
    EXPECT_EQ(e, ecc({{{h(0)}, Permut32::identity(3)}, {{}, perm({1, 2, 0})}, {{x(2)}, perm({2, 1, 0})}}));
    ECC same = e;
    same.simplify_permute();
    EXPECT_EQ(same, e);
}

TEST(Ecc, Texts) {
    const Permut32 id1 = Permut32::identity(1);
    const ECC hh = ecc({{{h(0), h(0)}, id1}, {{}, id1}});
    EXPECT_EQ(hh.to_string(), "ECC {\n\th(0) h(0),\n\t,\n}");
    const ECC swapped = ecc({{{cx(0, 1)}, Permut32::identity(2)}, {{}, perm({1, 0})}});
    EXPECT_EQ(swapped.to_string(), "ECC {\n\tcx(0, 1),\n\tswap(0, 1),\n}");
    const ECC single = ecc({{{x(0)}, id1}});
    EXPECT_EQ(single.to_string(), "ECC {\n\tx(0),\n}");
    // Classes with fewer than two pairs are skipped, even empty ones.
    EXPECT_EQ((ECCs{{single, hh, ECC{}, swapped}, 2}).to_string(), hh.to_string() + " & " + swapped.to_string());
    EXPECT_EQ((ECCs{{single, ECC{}}, 1}).to_string(), "");
    EXPECT_EQ(ECCs{}.to_string(), "");
}

TEST(Ecc, FilterSingleKeepsClassesOfTwoOrMore) {
    const Permut32 id1 = Permut32::identity(1);
    const ECC two = ecc({{{h(0), h(0)}, id1}, {{}, id1}});
    const ECCs all{{ecc({{{x(0)}, id1}}), two, ECC{}, two}, 4};
    EXPECT_EQ(all.filter_single(), (ECCs{{two, two}, 4}));
    EXPECT_EQ(ECCs{}.filter_single(), ECCs{});
}

// Classes whose members are equal (up to global phase) or not, by their
// unitaries: the check must keep exactly the unequal ones.
TEST(Ecc, CheckFindsClassesWhoseCircuitsDiffer) {
    const Permut32 id2 = Permut32::identity(2);
    const ECC hh = ecc({{{h(0), h(0)}, id2}, {{}, id2}});
    const ECC zxzx = ecc({{{z(1), x(1), z(1), x(1)}, id2}, {{}, id2}});                    // -I: a global phase
    const ECC three_cx = ecc({{{}, perm({1, 0})}, {{cx(0, 1), cx(1, 0), cx(0, 1)}, id2}}); // a swap
    const ECC h_vs_x = ecc({{{h(0)}, id2}, {{x(0)}, id2}});
    const ECC wrong_perm = ecc({{{cx(0, 1)}, id2}, {{cx(0, 1)}, perm({1, 0})}});
    const ECC late_mismatch = ecc({{{}, id2}, {{h(1), h(1)}, id2}, {{t(0)}, id2}});
    const ECCs eccs{{hh, h_vs_x, zxzx, three_cx, wrong_perm, ecc({{{t(1)}, id2}}), late_mismatch}, 2};
    EXPECT_EQ(eccs.check(), (std::vector<ECC>{h_vs_x, wrong_perm, late_mismatch}));
    EXPECT_TRUE(ECCs{}.check().empty());
}

// Classes read from a file are taken as stored; every operation that
// cannot use them fails cleanly.
TEST(Ecc, MalformedClassesFailWithInternalFailures) {
    EXPECT_EQ(panic_text([] { ECC{}.circuits(); }), "index out of bounds: the len is 0 but the index is 0");
    EXPECT_EQ(panic_text([] { ECC{}.to_string(); }), "index out of bounds: the len is 0 but the index is 0");
    EXPECT_EQ(panic_text([] {
                  ECC e;
                  e.simplify_permute();
              }),
              "index out of bounds: the len is 0 but the index is 0");
    EXPECT_EQ(panic_text([] { (ECCs{{ECC{}}, 2}).check(); }), "index out of bounds: the len is 0 but the index is 0");

    const ECC mixed = ecc({{{}, Permut32::identity(2)}, {{}, Permut32::identity(3)}});
    EXPECT_EQ(panic_text([&] { mixed.circuits(); }), "assertion failed: self.len() == other.len()");
    EXPECT_EQ(panic_text([&] {
                  ECC e = mixed;
                  e.simplify_permute();
              }),
              "assertion failed: self.len() == other.len()");
    // A length field of 15 and qubit bytes beyond the state.
    const ECC bad_word = ecc({{{}, Permut32(0x0F000000)}, {{}, Permut32(0x0F000000)}});
    EXPECT_EQ(panic_text([&] { bad_word.to_string(); }), "assertion failed: idx < 8");
    EXPECT_EQ(panic_text([&] { (ECCs{{bad_word}, 2}).to_string(); }), "assertion failed: idx < 8");
    const ECC far_qubit = ecc({{{h(200)}, Permut32::identity(2)}, {{}, Permut32::identity(2)}});
    EXPECT_EQ(far_qubit.to_string(), "ECC {\n\th(200),\n\t,\n}");
    EXPECT_EQ(panic_text([&] {
                  (ECCs{{far_qubit}, 2}).check();
              }),
              "index out of bounds: the len is 2 but the index is 200");
    const ECC two_qubit_gate_on_one = ecc({{{on2(gates::CX(), 0, 255)}, Permut32::identity(2)}});
    EXPECT_TRUE(fails([&] { (ECCs{{two_qubit_gate_on_one}, 2}).check(); }));
    // Permutations longer than the state: the swaps reach missing qubits.
    const ECC long_perm = ecc({{{}, Permut32::identity(4)}, {{}, perm({3, 2, 1, 0})}});
    EXPECT_TRUE(fails([&] { (ECCs{{long_perm}, 2}).check(); }));
    EXPECT_TRUE(fails([&] { (ECCs{{}, 40}).check(); }));
}

} // namespace
} // namespace vd
