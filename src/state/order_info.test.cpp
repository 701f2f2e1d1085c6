#include "state/order_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "state/state_vec.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

ChaCha12Rng seeded(std::uint8_t tag) {
    ChaCha12Rng::Seed seed{};
    seed[5] = tag;
    return ChaCha12Rng(seed);
}

TEST(EqmaskToPerms, RowsKeepTheEqualitySets) {
    const std::size_t sizes[16] = {1, 2, 2, 6, 2, 4, 6, 24, 2, 4, 4, 12, 6, 12, 24, 120};
    std::size_t total = 0;
    const auto all5 = Permut32::all(5);
    for (std::size_t m = 0; m < 16; ++m) {
        const auto row = eqmask_to_perms(m);
        EXPECT_EQ(row.size(), sizes[m]) << "row " << m;
        EXPECT_EQ(row[0], Permut32::identity(5));
        total += row.size();
        // In the order of all(5), each keeping every set.
        auto pos = all5.begin();
        for (Permut32 p : row) {
            pos = std::find(pos, all5.end(), p);
            ASSERT_NE(pos, all5.end());
            for (unsigned b = 0; b < 4; ++b) // a position crosses no boundary
                for (unsigned x = 0; x < 5; ++x) {
                    const bool below = x <= b, image_below = p.image(x) <= b;
                    if (!((m >> b) & 1)) {
                        EXPECT_EQ(below, image_below) << "row " << m;
                    }
                }
        }
    }
    EXPECT_EQ(total, 231u);
    EXPECT_TRUE(std::equal(all5.begin(), all5.end(), eqmask_to_perms(15).begin()));
    EXPECT_TRUE(fails([] { eqmask_to_perms(16); }));
}

TEST(OrderInfo, SplittingKeepsClassesAscending) {
    OrderInfo oi(4);
    EXPECT_EQ(bytes(oi.permut()), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(bytes(oi.eq_classes()), (Bytes{4}));
    const int keys[4] = {2, 1, 2, 1}; // b, a, b, a
    oi.sort_eqclass_by_key(0, [&](std::uint8_t q) { return keys[q]; });
    EXPECT_EQ(bytes(oi.permut()), (Bytes{1, 3, 0, 2}));
    EXPECT_EQ(bytes(oi.eq_classes()), (Bytes{2, 4}));
    EXPECT_EQ(oi.get_eqclass_range(1), (std::pair<std::size_t, std::size_t>{2, 4}));
    // Refining the second class only touches its positions.
    const int finer[4] = {7, 0, 0, 0};
    oi.sort_eqclass_by_key(1, [&](std::uint8_t q) { return finer[q]; });
    EXPECT_EQ(bytes(oi.permut()), (Bytes{1, 3, 2, 0}));
    EXPECT_EQ(bytes(oi.eq_classes()), (Bytes{2, 3, 4}));
    EXPECT_TRUE(fails([&] { oi.get_eqclass_range(3); }));
    EXPECT_TRUE(fails([&] { oi.sort_eqclass_by_key(3, [](std::uint8_t) { return 0; }); }));
}

TEST(OrderInfo, PackedBits) {
    EXPECT_EQ(OrderInfo(0).as_bits(), (std::pair<Permut32, std::uint8_t>{Permut32(), 0}));
    EXPECT_EQ(OrderInfo(1).as_bits(), (std::pair<Permut32, std::uint8_t>{Permut32::identity(1), 0}));
    EXPECT_EQ(OrderInfo(3).as_bits().second, 6);
    EXPECT_EQ(OrderInfo(8).as_bits(), (std::pair<Permut32, std::uint8_t>{Permut32::identity(8), 0xFE}));
    OrderInfo distinct(8);
    distinct.sort_eqclass_by_key(0, [](std::uint8_t q) { return 7 - q; });
    EXPECT_EQ(distinct.as_bits(),
              (std::pair<Permut32, std::uint8_t>{Permut32::from_iter({7, 6, 5, 4, 3, 2, 1, 0}), 0}));
    // Orders longer than a Permut32 cannot be packed.
    EXPECT_TRUE(fails([] { OrderInfo(9).as_bits(); }));
    EXPECT_TRUE(fails([] { OrderInfo(33); }));
}

// For up to 5 positions, as_perms yields exactly the orders that differ from
// the canonical one only within classes, each once, the canonical one first:
// checked by brute force over every class structure.
TEST(OrderInfo, AllowedOrdersByBruteForce) {
    ChaCha12Rng rng = seeded(1);
    for (std::size_t len = 0; len <= 5; ++len) {
        for (unsigned classmask = 0; classmask < (len < 2 ? 1u : 1u << (len - 1)); ++classmask) {
            // Keys: class number of each position, placed on random qubits.
            const auto all = Permut32::all(len);
            const Permut32 placement = all[rng.next_u32() % all.size()];
            std::vector<int> key(len);
            int cls = 0;
            for (std::size_t p = 0; p < len; ++p) {
                if (p > 0 && !((classmask >> (p - 1)) & 1))
                    ++cls;
                key[placement.image(static_cast<unsigned>(p))] = cls;
            }
            OrderInfo oi(len);
            oi.sort_eqclass_by_key(0, [&](std::uint8_t q) { return key[q]; });
            const Permut32 q = oi.as_bits().first;
            std::set<std::uint32_t> want;
            for (Permut32 r : all) {
                bool ok = true;
                for (unsigned p = 0; p < len; ++p)
                    ok = ok && key[r.image(p)] == key[q.image(p)];
                if (ok)
                    want.insert(r.raw);
            }
            const OrderPerms perms = oi.as_perms();
            std::vector<std::uint32_t> got;
            for (Permut32 r : perms)
                got.push_back(r.raw);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0], q.raw);
            EXPECT_EQ(got.size(), want.size());
            EXPECT_EQ(std::set<std::uint32_t>(got.begin(), got.end()), want);
            EXPECT_EQ(perms[got.size() - 1].raw, got.back());
        }
    }
}

// Positions 5 and up, which the table does not cover, are fixed points of
// every candidate; a tie there is the index-out-of-range failure.
TEST(OrderInfo, LongOrdersKeepUncoveredPositionsFixed) {
    OrderInfo six(6);
    const int keys[6] = {4, 0, 0, 1, 2, 3}; // qubits 1 and 2 tie
    six.sort_eqclass_by_key(0, [&](std::uint8_t q) { return keys[q]; });
    const auto [q, mask] = six.as_bits();
    EXPECT_EQ(q, Permut32::from_iter({1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(mask, 2);
    std::vector<Permut32> got;
    for (Permut32 p : six.as_perms())
        got.push_back(p);
    EXPECT_EQ(got, (std::vector<Permut32>{q, Permut32::from_iter({2, 1, 3, 4, 5, 0})}));

    OrderInfo eight(8);
    const int eight_keys[8] = {0, 1, 1, 2, 3, 4, 5, 6};
    eight.sort_eqclass_by_key(0, [&](std::uint8_t k) { return eight_keys[k]; });
    for (Permut32 p : eight.as_perms())
        EXPECT_NO_THROW(Permut32::from_iter(p)) << p.to_string(); // a true permutation

    OrderInfo tied(7);
    const int tied_keys[7] = {0, 1, 2, 3, 4, 5, 5};
    tied.sort_eqclass_by_key(0, [&](std::uint8_t k) { return tied_keys[k]; });
    EXPECT_TRUE(fails([&] { tied.as_perms(); }));
}

StateVec state(std::vector<double> re, std::vector<double> im) { return StateVec::from_parts(re, im); }

TEST(StateOrdering, SmallStates) {
    const StateVec zero = state({1.0}, {0.0});
    EXPECT_EQ(bytes(zero.get_orderinfo().permut()), Bytes{});
    EXPECT_EQ(bytes(zero.get_orderinfo().eq_classes()), Bytes{0});
    EXPECT_EQ(zero.get_permutation(), Permut32());
    const StateVec one = state({0.6, 0.8}, {0.0, 0.0});
    EXPECT_EQ(bytes(one.get_orderinfo().permut()), Bytes{0});
    EXPECT_EQ(bytes(one.get_orderinfo().eq_classes()), Bytes{1});
    EXPECT_EQ(one.get_permutation(), Permut32::identity(1));
}

TEST(StateOrdering, SymmetricStatesHaveOneClass) {
    ChaCha12Rng rng = seeded(2);
    const StateVec s3 = StateVec::from_random_symmetric(rng, 3);
    const OrderInfo oi = s3.get_orderinfo();
    EXPECT_EQ(bytes(oi.permut()), (Bytes{0, 1, 2}));
    EXPECT_EQ(bytes(oi.eq_classes()), Bytes{3});
    EXPECT_EQ(oi.as_bits().second, 6);
    std::vector<Permut32> got;
    for (Permut32 p : oi.as_perms())
        got.push_back(p);
    const auto all3 = Permut32::all(3);
    EXPECT_EQ(got, std::vector<Permut32>(all3.begin(), all3.end()));

    const StateVec s6 = StateVec::from_random_symmetric(rng, 6);
    EXPECT_EQ(s6.get_orderinfo().as_bits().second, 62);
    EXPECT_TRUE(fails([&] { s6.get_orderinfo().as_perms(); }));
}

// Keys: amplitude of |only q set> then of |only q clear>, quantised, read
// unsigned.
TEST(StateOrdering, KeysAndTheirOrder) {
    // 0.5 < -0.5 < -0.25: qubit 1 (0.5), qubit 2 (-0.5), qubit 0 (-0.25).
    StateVec neg = StateVec::zeros(3);
    neg.set(1, Complex{-0.25, 0.0});
    neg.set(2, Complex{0.5, 0.0});
    neg.set(4, Complex{-0.5, 0.0});
    EXPECT_EQ(bytes(neg.get_orderinfo().permut()), (Bytes{1, 2, 0}));
    EXPECT_EQ(bytes(neg.get_orderinfo().eq_classes()), (Bytes{1, 2, 3}));

    // Keys that differ only in the last component (imaginary part of the
    // amplitude where every other qubit is 1) still split.
    StateVec last = StateVec::zeros(3);
    for (std::size_t i : {1u, 2u, 4u})
        last.set(i, Complex{0.1, 0.1});
    last.set(6, Complex{0.2, 0.3});  // qubit 0 clear
    last.set(5, Complex{0.2, 0.35}); // qubit 1 clear
    last.set(3, Complex{0.2, 0.3});  // qubit 2 clear
    EXPECT_EQ(bytes(last.get_orderinfo().permut()), (Bytes{0, 2, 1}));
    EXPECT_EQ(bytes(last.get_orderinfo().eq_classes()), (Bytes{2, 3}));

    // Keys within one grid step tie and keep their order.
    StateVec close = StateVec::zeros(2);
    close.set(1, Complex{0.5 + std::ldexp(1.0, -27), 0.0});
    close.set(2, Complex{0.5, 0.0});
    EXPECT_EQ(bytes(close.get_orderinfo().permut()), (Bytes{0, 1}));
    EXPECT_EQ(bytes(close.get_orderinfo().eq_classes()), Bytes{2});
}

// Moving every qubit to its canonical position gives a state whose
// canonical order is the identity.
TEST(StateOrdering, CanonicalPermutationIsIdempotent) {
    ChaCha12Rng rng = seeded(3);
    for (std::size_t n = 1; n <= 5; ++n) {
        StateVec s = StateVec::from_random(rng, n);
        const Permut32 p = s.get_permutation();
        s.apply_permutation(p.inverse());
        EXPECT_EQ(s.get_permutation(), Permut32::identity(n));
        EXPECT_EQ(s.get_orderinfo().as_bits().second, 0);
    }
}

} // namespace
} // namespace vd
