/*
 * Checks Qreal's quantisation to the 2^-24 grid and the equality, hashing and unsigned ordering
 * built on it, then near_zero, the 1/256 loose equality, Complex arithmetic and both text
 * formatters. Expected values are worked out by hand, and one sweep compares the inline rounding
 * with std::round.
 */
#include "utils/qreal.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vd {
namespace {

const double kGrid = std::ldexp(1.0, -24);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Qreal, QuantisationRoundsHalfAwayAndSaturates) {
    struct Case {
        double x;
        std::int64_t q;
    };
    // The 2^39 - 1 case quantises to 2^63 - 2^24, which is INT64_MAX - 2^24 + 1. The infinities
    // and -1e300 saturate, and NaN maps to 0.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1.0, 16777216},
        {std::ldexp(1.0, -25), 1}, // half a step rounds away from zero
        {-std::ldexp(1.0, -25), -1},
        {std::ldexp(1.0, -26), 0},
        {kNaN, 0},
        {std::ldexp(1.0, 39), INT64_MAX}, // 2^39 * 2^24 = 2^63
        {std::ldexp(1.0, 39) - 1.0, INT64_MAX - (std::int64_t(1) << 24) + 1},
        {-std::ldexp(1.0, 39), INT64_MIN}, // exactly -2^63 fits
        {-1e300, INT64_MIN},
        {kInf, INT64_MAX},
        {-kInf, INT64_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Qreal(c.x).percision_repr(), c.q) << c.x;
}

// The inline rounding agrees with std::round at every tie and at the edges of
// its exact range, where the fraction is no longer representable.
TEST(Qreal, QuantisationAgreesWithLibraryRound) {
    std::vector<double> xs;
    // k spans small values and both sides of 2^52, where quantise leaves its inline fraction test
    // for std::round. Each offset is an exact tie, one of its neighbouring doubles, or a quarter
    // either side.
    for (double k : {0.0, 1.0, 2.0, 3.0, 1e6, 4503599627370495.0, 4503599627370496.0, 9007199254740991.0})
        for (double half : {0.5, 0.49999999999999994, 0.5000000000000001, 0.25, 0.75})
            for (double sign : {1.0, -1.0})
                xs.push_back(sign * std::ldexp(k + half, -24));
    // Sines up to 1.5, scaled by 2^0 down to 2^-29, spread the inputs over many magnitudes.
    for (int i = 0; i < 100000; ++i)
        xs.push_back(std::ldexp(std::sin(i * 0.7) * 1.5, -(i % 30)));
    for (double x : xs)
        EXPECT_EQ(Qreal::quantise(x), static_cast<std::int64_t>(std::round(x * 16777216.0))) << x;
}

TEST(Qreal, EqualityAndHashOnTheGrid) {
    // Records the bytes that hash writes, least significant byte first.
    struct Recorder {
        std::vector<std::uint8_t> bytes;
        void write_i64(std::int64_t v) {
            for (int i = 0; i < 8; ++i)
                bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        }
    };
    auto bytes_of = [](Qreal q) {
        Recorder r;
        q.hash(r);
        return r.bytes;
    };
    EXPECT_EQ(Qreal(0.0), Qreal(-0.0));
    EXPECT_EQ(stable_hash(Qreal(0.0)), stable_hash(Qreal(-0.0)));
    // 1.0 quantises to 2^24 = 0x01000000, whose fourth little-endian byte is 1; -kGrid quantises
    // to -1, so every byte is 0xFF.
    EXPECT_EQ(bytes_of(Qreal(1.0)), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(bytes_of(Qreal(-kGrid)), std::vector<std::uint8_t>(8, 0xFF));

    // 1 + 2^-26 quantises to 2^24 + 0.25, which rounds back to 2^24; 1 + 2^-23 lands two grid
    // steps higher.
    EXPECT_EQ(Qreal(1.0), Qreal(1.0 + std::ldexp(1.0, -26)));
    EXPECT_FALSE(Qreal(1.0) == Qreal(1.0 + std::ldexp(1.0, -23)));
    EXPECT_LT(Qreal(1.0), Qreal(1.0 + std::ldexp(1.0, -23)));

    // NaN quantises to 0, so it equals zero and orders neither above nor below it. 1e300 and 2e300
    // both saturate to INT64_MAX.
    EXPECT_EQ(Qreal(kNaN), Qreal(0.0));
    EXPECT_FALSE(Qreal(kNaN) < Qreal(0.0));
    EXPECT_FALSE(Qreal(kNaN) > Qreal(0.0));
    EXPECT_EQ(Qreal(1e300), Qreal(2e300));
}

TEST(Qreal, OrderPutsNegativesAfterPositives) {
    // Ascending in the quantised unsigned order.
    const double ascending[] = {0.0, kGrid, 0.5, 1e300, -1e300, -0.5, -0.25, -kGrid};
    // The keys are 0, 1, 2^23 and INT64_MAX, then the negatives read as unsigned, from 2^63 for
    // -1e300 up to 2^64 - 1 for -kGrid.
    const std::size_t n = std::size(ascending);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const Qreal a(ascending[i]), b(ascending[j]);
            EXPECT_EQ(a < b, i < j) << ascending[i] << " " << ascending[j];
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(Qreal::compare(a, b), (i > j) - (i < j));
        }
}

TEST(Qreal, NearZeroAndLooseEquality) {
    // The bound is 2^-24 itself and the test is strict, so kGrid is not near zero; NaN fails the
    // comparison.
    EXPECT_TRUE(Qreal(5.96e-8).near_zero());
    EXPECT_TRUE(Qreal(-5.96e-8).near_zero());
    EXPECT_FALSE(Qreal(kGrid).near_zero());
    EXPECT_FALSE(Qreal(kNaN).near_zero());

    // Times 256, 0.5039 truncates to 128 like 0.5 does, and 0.4999 truncates to 127. 0.0039 gives
    // 0.998 and 0.00391 gives 1.001.
    EXPECT_TRUE(Qreal::loose_eq(0.5, 0.5039));
    EXPECT_FALSE(Qreal::loose_eq(0.5, 0.4999));
    EXPECT_FALSE(Qreal::loose_eq(0.00390, 0.00391)); // either side of 1/256
    EXPECT_TRUE(Qreal::loose_eq(-0.001, 0.001));     // both truncate to 0
    EXPECT_TRUE(Qreal::loose_eq(kNaN, 0.0));
    EXPECT_TRUE(Qreal::loose_eq(1e300, kInf));
}

TEST(Qreal, ComplexProductIsWrittenOut) {
    const Complex a{1.5, -2.0}, b{0.25, 3.0};
    const Complex p = a * b;
    EXPECT_EQ(p.re.v, 1.5 * 0.25 - (-2.0) * 3.0);
    EXPECT_EQ(p.im.v, 1.5 * 3.0 + (-2.0) * 0.25);
    EXPECT_EQ(a.conj().im.v, 2.0);
    // Equality compares each quantised part, so a sub-grid offset and -0.0 still compare equal.
    EXPECT_EQ((Complex{1.0, 0.0}), (Complex{1.0 + std::ldexp(1.0, -26), -0.0}));
}

TEST(Qreal, Text) {
    struct Case {
        std::string got, want;
    };
    // Large and tiny magnitudes exercise the positional rewrite; the precision cases print fixed
    // decimals.
    const Case cases[] = {
        {qreal_text(0.1), "0.1"},
        {qreal_text(1.0), "1"},
        {qreal_text(-0.0), "-0"},
        {qreal_text(-2.5), "-2.5"},
        {qreal_text(1e21), "1000000000000000000000"},
        {qreal_text(1e16), "10000000000000000"},
        {qreal_text(1.5e-7), "0.00000015"},
        {qreal_text(-1.25e-5), "-0.0000125"},
        {qreal_text(123456789012.5), "123456789012.5"},
        {qreal_text(kNaN), "NaN"},
        {qreal_text(kInf), "inf"},
        {qreal_text(-kInf), "-inf"},
        {qreal_text(kGrid, 4), "0.0000"},
        {qreal_text(0.5, 2), "0.50"},
        {qreal_text(2.0 / 3.0, 3), "0.667"},
        {qreal_text(kNaN, 4), "NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

} // namespace
} // namespace vd
