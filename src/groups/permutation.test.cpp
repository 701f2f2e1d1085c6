/*
 * Tests Permut32, a permutation of at most eight points packed into one 32-bit word. Its results
 * are checked against hand-packed words, composition of plain arrays, std::next_permutation and a
 * recursive Heap's algorithm. The cases cover the packed layout and its ordering, the algebra, the
 * constructors, the sorting networks behind the swap output, and the exact panic text for bad
 * input. Two helpers let expectations be written as image lists: P builds a permutation from a
 * list and images reads it back.
 */
#include "groups/permutation.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/siphash.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

// Goes through the checked constructor, so a repeated or too large image panics here, as Failures
// shows; taking int lets a test pass -1.
Permut32 P(std::initializer_list<int> images) { return Permut32::from_iter(images); }

// Walks only the first len() slots, so junk above the length never shows up in the result.
std::vector<std::uint8_t> images(Permut32 p) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t v : p)
        out.push_back(v);
    return out;
}

// Recursive n!, used for the expected size of each Heap row; 8! = 40320 is far below the 64-bit
// limit.
std::uint64_t factorial(std::size_t n) { return n <= 1 ? 1 : n * factorial(n - 1); }

// The cases fix the layout: image k sits in bits 3k to 3k+2 and the length starts at bit 24. For
// example, identity(3) packs 0 | 1<<3 | 2<<6 = 0x88 under a length of 3, giving 0x03000088.
TEST(Permut32, PackedWords) {
    struct Case {
        Permut32 p;
        std::uint32_t raw;
    };
    const Case cases[] = {
        {Permut32::identity(0), 0},
        {Permut32::identity(3), 0x03000088},
        {Permut32::identity(8), 0x08FAC688},
        {P({1, 0}), 0x02000001},
        {P({3, 5}), 0x0200002B}, // values need not be below the count
        {P({}), 0},
        {Permut32::from_iter_unchecked({}), 0},
        {Permut32::from_iter_unchecked({1, 0}), 0x02000001},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.p.raw, c.raw) << c.p.to_string();

    // identity(8) fills all eight slots, the full 24 bits of images, so products, inverse and text
    // are checked at the largest length.
    Permut32 id8 = Permut32::identity(8);
    id8.set_len(8);
    EXPECT_EQ(id8.len(), 8);
    EXPECT_EQ(id8 * id8, id8);
    EXPECT_EQ(id8.inv(), id8);
    EXPECT_EQ(id8.to_string(), "(0 1 2 3 4 5 6 7)");

    // set clears the slot before writing; set_len leaves the slots alone.
    Permut32 p = P({0, 1, 2});
    // Between these two writes the images read (0 2 2); only the pair of writes restores a
    // permutation.
    p.set(1, 2);
    p.set(2, 1);
    EXPECT_EQ(p, P({0, 2, 1}));
    // (0 2 1) packs 2<<3 | 1<<6 = 0x50. Cutting the length to 2 keeps slot 2's image 1 in the
    // word, so raw is 0x02000050 and not 0x02000010.
    p.set_len(2);
    EXPECT_EQ(p.raw, 0x02000050u);
}

// Text lists the images in slot order inside parentheses, both through to_string and through fmt;
// the empty permutation prints ().
TEST(Permut32, TextAndIteration) {
    EXPECT_EQ(Permut32().to_string(), "()");
    EXPECT_EQ(P({0, 2, 1}).to_string(), "(0 2 1)");
    EXPECT_EQ(fmt::format("{}", P({1, 0})), "(1 0)");
    EXPECT_EQ(images(P({2, 0, 1})), (std::vector<std::uint8_t>{2, 0, 1}));
    EXPECT_TRUE(images(Permut32()).empty());
    // Slots beyond the length are not walked.
    EXPECT_EQ(images(Permut32(0x02000FD1)), (std::vector<std::uint8_t>{1, 2}));
}

TEST(Permut32, HashAndOrderUseTheWord) {
    // Gathers whatever hash() writes, splitting each u32 low byte first, so the test can see that
    // the hash is fed exactly the raw word.
    struct Recorder {
        std::vector<std::uint8_t> bytes;
        void write_u32(std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    } rec;
    Permut32::identity(3).hash(rec);
    // 0x03000088 written low byte first is 0x88, 0x00, 0x00, 0x03.
    EXPECT_EQ(rec.bytes, (std::vector<std::uint8_t>{0x88, 0x00, 0x00, 0x03}));

    // Equal words hash equally whether they were built from images or from a raw word.
    EXPECT_EQ(stable_hash(P({1, 0})), stable_hash(Permut32(0x02000001)));
    EXPECT_NE(stable_hash(P({1, 0})), stable_hash(P({0, 1})));

    // Unsigned order of the whole word: the length dominates.
    EXPECT_LT(P({1, 0}), P({0, 1, 2}));
    EXPECT_LT(P({1, 0}), P({0, 1})); // 0x02000001 < 0x02000008, not lexicographic
    // A high bit outside any valid length still decides the order, because comparison never
    // decodes the fields.
    EXPECT_LT(Permut32(0x00000001), Permut32(0x80000000));
}

TEST(Permut32, ProductAndInverseExamples) {
    // (p*q)[i] = p[q[i]]. With p = (1 2 0) and q = (1 0 2): i=0 gives p[1]=2, i=1 gives p[0]=1 and
    // i=2 gives p[2]=0, so the product is (2 1 0).
    EXPECT_EQ(P({1, 2, 0}) * P({1, 0, 2}), P({2, 1, 0}));
    // p sends 0 to 1, 1 to 2 and 2 to 0, so the inverse sends 1 to 0, 2 to 1 and 0 to 2, which is
    // (2 0 1); inv and inverse agree.
    EXPECT_EQ(P({1, 2, 0}).inv(), P({2, 0, 1}));
    EXPECT_EQ(P({1, 2, 0}).inverse(), P({2, 0, 1}));
    // Length 0 gives 0 whatever the slots hold.
    EXPECT_EQ((Permut32(0x00000FFF) * Permut32(0x00FFFFFF)).raw, 0u);
    // inv follows the same rule: a zero length gives the zero word.
    EXPECT_EQ(Permut32(0x00ABCDEF).inv().raw, 0u);
}

// The product and inverse against composition of plain arrays, for every
// pair of permutations up to length 4 and every permutation of length 6.
TEST(Permut32, ProductAndInverseMatchArrays) {
    // Lengths 0 to 4 give 1+1+4+36+576 = 618 pairs; ab[i] = a[b[i]] is the composition order the
    // product must follow.
    for (std::size_t n = 0; n <= 4; ++n)
        for (Permut32 p : Permut32::all(n))
            for (Permut32 q : Permut32::all(n)) {
                const auto a = images(p), b = images(q);
                std::vector<std::uint8_t> ab(n);
                for (std::size_t i = 0; i < n; ++i)
                    ab[i] = a[b[i]];
                EXPECT_EQ(images(p * q), ab);
                EXPECT_EQ((p * q).len(), n);
            }
    // The 720 permutations of length 6 check the inverse from both sides and that inverting twice
    // returns the original.
    for (Permut32 p : Permut32::all(6)) {
        EXPECT_EQ(p * p.inv(), Permut32::identity(6));
        EXPECT_EQ(p.inv() * p, Permut32::identity(6));
        EXPECT_EQ(p.inv().inv(), p);
    }
}

// Both results come out at the longer length, with the shorter one extended by fixed points. For
// example, (1 0) beside a length-3 partner becomes (1 0 2), an empty p becomes identity(3), and
// equal lengths pass through unchanged.
TEST(Permut32, CoordinatePermute) {
    struct Case {
        Permut32 p, q, want_p, want_q;
    };
    const Case cases[] = {
        {P({1, 0}), P({0, 2, 1}), P({1, 0, 2}), P({0, 2, 1})},
        {P({0, 2, 1}), P({1, 0}), P({0, 2, 1}), P({1, 0, 2})},
        {P({1, 0}), P({0, 1}), P({1, 0}), P({0, 1})},
        {Permut32(), P({2, 0, 1}), Permut32::identity(3), P({2, 0, 1})},
        {P({0}), P({7, 6, 5, 4, 3, 2, 1, 0}), Permut32::identity(8), P({7, 6, 5, 4, 3, 2, 1, 0})},
    };
    for (const auto& c : cases) {
        auto [a, b] = Permut32::coordinate_permute(c.p, c.q);
        EXPECT_EQ(a, c.want_p) << c.p.to_string() << " " << c.q.to_string();
        EXPECT_EQ(b, c.want_q) << c.p.to_string() << " " << c.q.to_string();
    }
}

TEST(Permut32, Constructors) {
    const std::vector<std::uint8_t> bytes{2, 0, 1};
    // from_iter also accepts a vector of bytes, not only ints.
    EXPECT_EQ(Permut32::from_iter(bytes), P({2, 0, 1}));

    struct Case {
        std::size_t n;
        std::vector<std::uint8_t> set;
        Permut32 want;
    };
    // The cases fit swapping slot i of the identity with the slot holding set[i]. For n = 4 with
    // {1, 3}: 0123 becomes 1023, then 1320, giving (1 3 2 0); an empty set leaves the identity.
    const Case ext[] = {
        {4, {1, 3}, P({1, 3, 2, 0})}, {3, {}, Permut32::identity(3)}, {3, {2}, P({2, 1, 0})},
        {4, {3}, P({3, 1, 2, 0})},    {2, {0, 1, 2}, P({0, 1})}, // members beyond n are ignored
        {0, {5}, Permut32()},
    };
    for (const auto& c : ext)
        EXPECT_EQ(Permut32::from_iter_with_ext(c.n, c.set), c.want) << c.n;

    EXPECT_EQ(Permut32::identity(5).shrink(3), Permut32::identity(3));
    // shrink keeps the first n slots and clears the rest. (2 0 1 3) cut to 2 keeps images 2 and 0
    // (2 | 0<<3 = 2) and gives 0x02000002, even though image 2 is out of range for length 2.
    EXPECT_EQ(P({2, 0, 1, 3}).shrink(2).raw, 0x02000002u);
    // Shrinking to 0 leaves the all-zero word.
    EXPECT_EQ(P({2, 0, 1}).shrink(0).raw, 0u);
}

TEST(Permut32, IsIdentity) {
    // Includes length 0, where the empty permutation counts as an identity.
    for (std::size_t n = 0; n <= 8; ++n)
        EXPECT_TRUE(Permut32::identity(n).is_identity()) << n;
    EXPECT_FALSE(P({1, 0}).is_identity());
    EXPECT_FALSE(P({0, 2, 1}).is_identity());
    EXPECT_TRUE(Permut32(0x02000FC8).is_identity()); // slots beyond n are ignored
}

TEST(Permut32, WellFormedWords) {
    // Every word of every row of the table is well formed.
    for (std::size_t n = 0; n <= 8; ++n)
        for (Permut32 p : Permut32::all(n))
            ASSERT_TRUE(p.is_well_formed()) << p.raw;
    // Words as a file or a Python dict may hold them.
    const std::uint32_t bad[] = {
        0x09000000u,   // length 9
        0x0F000000u,   // length 15
        P({3, 5}).raw, // images beyond the length
        0x02000000u,   // (0 0): an image twice
        0x02000FC8u,   // identity of length 2 with junk in slots 2 and 3
        0x10000000u,   // a bit above the length field
        0x00000001u,   // length 0 with a nonzero slot
    };
    // Each bad word breaks a different rule: length at most 8, images below the length and
    // distinct, unused slots zero, and no bits above the length field.
    for (std::uint32_t w : bad)
        EXPECT_FALSE(Permut32(w).is_well_formed()) << std::hex << w;
}

// permut_bv moves bit k of x to bit p[k] for k below the length: for the swap, 1 becomes 2, 2
// becomes 1 and 3 stays 3.
TEST(Permut32, PermutBv) {
    const Permut32 swap = P({1, 0});
    EXPECT_EQ(swap.permut_bv(1), 2);
    EXPECT_EQ(swap.permut_bv(2), 1);
    EXPECT_EQ(swap.permut_bv(3), 3);
    EXPECT_EQ(swap.permut_bv(4), 0); // bit 2 is beyond the length
    // For (1 2 0), bit 0 goes to bit 1, so 1 becomes 2, and bit 2 goes to bit 0, so 4 becomes 1.
    EXPECT_EQ(P({1, 2, 0}).permut_bv(1), 2);
    EXPECT_EQ(P({1, 2, 0}).permut_bv(4), 1);

    // Bit k goes to bit p[k], so the map is a bijection of the indices that
    // keeps the bit count: every permutation of length 3, a spread of length 8.
    for (std::size_t n : {std::size_t(3), std::size_t(8)})
        for (std::size_t r = 0; r < Permut32::all(n).size(); r += n == 8 ? 37 : 1) {
            // For n = 8 only every 37th of the 40320 rows is tried to keep the run short; n = 3
            // tries all six.
            const Permut32 p = Permut32::all(n)[r];
            // seen covers all 256 byte values. Requiring 2^n distinct outputs shows that no two
            // inputs share an output, so the map is onto the n-bit values.
            std::array<bool, 256> seen{};
            std::size_t distinct = 0;
            for (unsigned x = 0; x < (1u << n); ++x) {
                unsigned want = 0;
                for (unsigned k = 0; k < n; ++k)
                    if (x >> k & 1)
                        want |= 1u << p.at(k);
                const std::uint8_t got = p.permut_bv(static_cast<std::uint8_t>(x));
                if (got != want)
                    FAIL() << p.to_string() << " maps " << x << " to " << +got << ", not " << want;
                distinct += !seen[got];
                seen[got] = true;
            }
            ASSERT_EQ(distinct, std::size_t(1) << n);
        }
}

// In Heap's order each row differs from the previous one by a single exchange, for example 012,
// 102, 201, 021; row 0 holds the one empty permutation.
TEST(Permut32, HeapRows) {
    const std::vector<Permut32> row2{P({0, 1}), P({1, 0})};
    const std::vector<Permut32> row3{P({0, 1, 2}), P({1, 0, 2}), P({2, 0, 1}),
                                     P({0, 2, 1}), P({1, 2, 0}), P({2, 1, 0})};
    const std::vector<Permut32> row4_start{P({0, 1, 2, 3}), P({1, 0, 2, 3}), P({2, 0, 1, 3}), P({0, 2, 1, 3}),
                                           P({1, 2, 0, 3}), P({2, 1, 0, 3}), P({3, 1, 0, 2}), P({1, 3, 0, 2}),
                                           P({0, 3, 1, 2}), P({3, 0, 1, 2}), P({1, 0, 3, 2}), P({0, 1, 3, 2})};
    // Copies the row into a vector so whole rows can be compared with EXPECT_EQ.
    auto row = [](std::size_t n) {
        auto r = Permut32::all(n);
        return std::vector<Permut32>(r.begin(), r.end());
    };
    EXPECT_EQ(row(0), std::vector<Permut32>{Permut32()});
    EXPECT_EQ(row(1), std::vector<Permut32>{Permut32::identity(1)});
    EXPECT_EQ(row(2), row2);
    EXPECT_EQ(row(3), row3);
    auto r4 = row(4);
    ASSERT_EQ(r4.size(), 24u);
    // Only the first half of row 4 is spelled out, in which the last position walks from 3 to 2.
    EXPECT_EQ(std::vector<Permut32>(r4.begin(), r4.begin() + 12), row4_start);
    EXPECT_EQ(Permut32::all(8).size(), 40320u);
}

// Each row holds exactly the n! permutations of length n, identity first,
// compared with the set that std::next_permutation lists.
TEST(Permut32, HeapRowsAreAllPermutations) {
    // Sums 0! through 8!: 1+1+2+6+24+120+720+5040+40320 = 46234.
    std::size_t total = 0;
    for (std::size_t n = 0; n <= 8; ++n) {
        auto row = Permut32::all(n);
        ASSERT_EQ(row.size(), factorial(n)) << n;
        // Each row starts from the identity before any exchange.
        EXPECT_EQ(row.front(), Permut32::identity(n));
        std::set<std::uint32_t> got;
        for (Permut32 p : row)
            got.insert(p.raw);
        std::set<std::uint32_t> want;
        // Starting from the sorted array, next_permutation lists all n! orderings before it
        // returns false.
        std::vector<int> a(n);
        std::iota(a.begin(), a.end(), 0);
        do {
            want.insert(Permut32::from_iter(a).raw);
        } while (std::next_permutation(a.begin(), a.end()));
        EXPECT_EQ(got, want) << n;
        total += row.size();
    }
    EXPECT_EQ(total, 46234u);
}

// Every row against the recursive form of Heap's algorithm, which lists
// the same orderings in the same order as the iterative one.
TEST(Permut32, HeapRowsMatchRecursiveHeap) {
    for (std::size_t n = 0; n <= 8; ++n) {
        std::vector<int> a(n);
        std::iota(a.begin(), a.end(), 0);
        std::vector<Permut32> want;
        // Heap's recursion: for even k it exchanges a[i] with a[k-1], for odd k always a[0] with
        // a[k-1], and it recurses between exchanges; k <= 1 records the current array.
        std::function<void(std::size_t)> generate = [&](std::size_t k) {
            if (k <= 1) {
                want.push_back(Permut32::from_iter(a));
                return;
            }
            generate(k - 1);
            for (std::size_t i = 0; i + 1 < k; ++i) {
                std::swap(a[k % 2 == 0 ? i : 0], a[k - 1]);
                generate(k - 1);
            }
        };
        generate(n);
        const auto row = Permut32::all(n);
        ASSERT_EQ(std::vector<Permut32>(row.begin(), row.end()), want) << n;
    }
}

// The comparator order decides which SWAPs a circuit's permutation becomes,
// so each row is checked pair by pair, not only for sorting.
TEST(Permut32, SwapNetworkRows) {
    // Each "ij" is a comparator on positions i < j, in the order applied; lengths 0 and 1 need
    // none.
    const char* rows[] = {
        "",
        "",
        "01",
        "02 01 12",
        "02 13 01 23 12",
        "03 14 02 13 01 24 12 34 23",
        "05 13 24 12 34 03 25 01 23 45 12 34",
        "06 23 45 02 14 36 01 25 34 12 46 23 45 12 34 56",
        "02 13 46 57 04 15 26 37 01 23 45 67 24 35 14 36 12 34 56",
    };
    for (std::size_t n = 0; n <= 8; ++n) {
        std::string got;
        for (auto [i, j] : Permut32::swap_inputs(n))
            got += fmt::format("{}{}{}", got.empty() ? "" : " ", i, j);
        EXPECT_EQ(got, rows[n]) << n;
    }
}

TEST(Permut32, SwapNetworksSortEveryInput) {
    // Comparators per length, which also equals the number of pairs in each row above.
    const std::size_t counts[] = {0, 0, 1, 3, 5, 9, 12, 16, 19};
    for (std::size_t n = 0; n <= 8; ++n) {
        auto net = Permut32::swap_inputs(n);
        ASSERT_EQ(net.size(), counts[n]) << n;
        for (auto [i, j] : net) {
            EXPECT_LT(i, j);
            EXPECT_LT(j, n);
        }
        // Zero-one principle: a network that sorts every 0/1 input sorts
        // everything.
        for (unsigned bits = 0; bits < (1u << n); ++bits) {
            // Positions from n up stay zero; only the first n are checked for order.
            std::array<int, 8> v{};
            for (std::size_t k = 0; k < n; ++k)
                v[k] = bits >> k & 1;
            // A comparator puts the smaller value at the lower position.
            for (auto [i, j] : net)
                if (v[j] < v[i])
                    std::swap(v[i], v[j]);
            EXPECT_TRUE(std::is_sorted(v.begin(), v.begin() + n)) << n << " " << bits;
        }
    }
}

TEST(Permut32, GenerateSwaps) {
    // generate_swaps runs the swap_inputs(n) network over the images and emits only the
    // comparators that exchange something.
    EXPECT_EQ(P({1, 0}).generate_swaps(), (SwapSeq{{0, 1}}));
    EXPECT_TRUE(P({0, 1, 2}).generate_swaps().empty());
    // Trace on (2 0 1) with "02 01 12": 02 sees 1 < 2 and gives (1 0 2); 01 sees 0 < 1 and gives
    // (0 1 2); 12 is already in order and is skipped.
    EXPECT_EQ(P({2, 0, 1}).generate_swaps(), (SwapSeq{{0, 2}, {0, 1}}));
    EXPECT_TRUE(Permut32().generate_swaps().empty());
    EXPECT_TRUE(Permut32::identity(1).generate_swaps().empty());
    // Row 4 on (3 2 1 0), by hand: every comparator but the last (1, 2) fires.
    EXPECT_EQ(P({3, 2, 1, 0}).generate_swaps(), (SwapSeq{{0, 2}, {1, 3}, {0, 1}, {2, 3}}));

    // Exchanging images at the emitted pairs sorts every permutation, and
    // only comparators that find a disorder fire.
    for (std::size_t n = 0; n <= 8; ++n)
        for (Permut32 p : Permut32::all(n)) {
            // Replays the emitted pairs on a copy; the assertion checks that each pair was out of
            // order before its exchange.
            Permut32 w = p;
            for (auto [i, j] : p.generate_swaps()) {
                ASSERT_LT(w.at(j), w.at(i));
                const std::uint8_t wi = w.at(i);
                w.set(i, w.at(j));
                w.set(j, wi);
            }
            ASSERT_TRUE(w.is_identity()) << p.to_string();
        }
}

TEST(Permut32, Failures) {
    const std::string idx = "assertion failed: idx < 8";
    const std::string bad_len = "Permutation length must be less than or equal to 8";
    const Permut32 long_word(0x09000000); // length field 9, as read from a file
    struct Case {
        std::function<void()> f;
        std::string message;
    };
    // Each case is compared on the exact text panic_text reports. all and swap_inputs have rows 0
    // to 8, so 9 is out of bounds, and a raw length of 15 indexes that same nine-row table.
    const Case cases[] = {
        {[] { (void)Permut32::identity(8).at(8); }, idx},
        {[] {
             Permut32 p;
             p.set(8, 0);
         },
         idx},
        {[] {
             (void)(P({1, 0}) * P({0, 1, 2}));
         },
         "assertion failed: self.len() == other.len()"},
        {[] { (void)P({8}); }, "Permutation values must be less than 8"},
        {[] {
             (void)P({0, -1});
         },
         "Permutation values must be less than 8"},
        {[] {
             (void)P({0, 0});
         },
         "Permutation values must be unique"},
        {[] {
             (void)Permut32::from_iter_with_ext(4, {1, 1});
         },
         "Permutation values must be unique"},
        {[] {
             (void)Permut32::from_iter_with_ext(4, {2, 8});
         },
         "Permutation values must be less than 8"},
        {[] { (void)Permut32::from_iter_with_ext(9, {}); }, bad_len},
        {[] { (void)Permut32::identity(9); }, bad_len},
        {[] { (void)Permut32::identity(8).shrink(9); }, bad_len},
        {[] {
             (void)Permut32::from_iter_unchecked({0, 1, 2, 3, 4, 5, 6, 7, 0});
         },
         bad_len},
        {[] { (void)Permut32::all(9); }, "index out of bounds: the len is 9 but the index is 9"},
        {[] { (void)Permut32::swap_inputs(9); }, "index out of bounds: the len is 9 but the index is 9"},
        // A length field above 8 in a raw word.
        {[&] { (void)long_word.to_string(); }, idx},
        {[&] { (void)long_word.inv(); }, idx},
        {[&] { (void)(long_word * long_word); }, idx},
        {[&] { (void)long_word.is_identity(); }, idx},
        {[&] { (void)long_word.permut_bv(1); }, idx},
        {[&] { (void)Permut32::coordinate_permute(long_word, P({0})); }, idx},
        {[] { (void)Permut32(0x0F000000).generate_swaps(); },
         "index out of bounds: the len is 9 but the index is 15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panic_text(c.f), c.message);
}

} // namespace
} // namespace vd
