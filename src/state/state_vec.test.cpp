/*
 * Tests pin down how StateVec behaves, mostly by exact bit patterns, so the sign of zero and the
 * order of rounding are part of what they check. They cover construction and size limits, checked
 * access, deep copies, the quantised hash, the random constructors, phase normalisation and its
 * pivot choices, equality and order, the text form, qubit permutations, and matrix and gate
 * application. Expected values are often rebuilt with the same steps, in the same order, as the
 * code under test. Seeded ChaCha12Rng generators make every draw repeatable. Failures are caught
 * as text through panic_text and compared with exact messages.
 */
#include "state/state_vec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "gates/gates.hpp"
#include "groups/permutation.hpp"
#include "utils/siphash.hpp"
#include "utils/panic_testing.hpp"
#include "utils/chacha_testing.hpp"

namespace vd {
namespace {

// An amplitude whose text form prints as 0.7071; the pair C and -C cancels in a sum.
constexpr double C = 0.7071067811865476;

// Failures inside from_parts surface as panics, which the tests catch with panic_text.
StateVec state(std::vector<double> re, std::vector<double> im) { return StateVec::from_parts(re, im); }

// Bit-for-bit equality of every part (so -0.0 differs from +0.0, NaN equals NaN).
void expect_bits(const StateVec& s, const std::vector<double>& re, const std::vector<double>& im) {
    // ASSERT leaves the helper on a length mismatch, so the loop never reads past either part.
    ASSERT_EQ(s.len(), re.size());
    for (std::size_t k = 0; k < re.size(); ++k) {
        // The message prints both values so a failing index can be found.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(s.re()[k]), std::bit_cast<std::uint64_t>(re[k]))
            << "re[" << k << "] = " << s.re()[k] << ", want " << re[k];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(s.im()[k]), std::bit_cast<std::uint64_t>(im[k]))
            << "im[" << k << "] = " << s.im()[k] << ", want " << im[k];
    }
}

// Copies b's parts into vectors so that b's exact bits serve as the expected value for a.
void expect_same_bits(const StateVec& a, const StateVec& b) {
    expect_bits(a, std::vector<double>(b.re().begin(), b.re().end()),
                std::vector<double>(b.im().begin(), b.im().end()));
}

// A state of n qubits holds 2^n amplitudes, and each size limit fails with its own message.
TEST(StateVec, ConstructionAndSizeFailures) {
    // With zero qubits the length is 1 << 0 = 1, not 0.
    EXPECT_EQ(StateVec::zeros(0).len(), 1u);
    EXPECT_EQ(StateVec::zeros(3).nqubits(), 3u);
    // zeros gives all-zero amplitudes, not the |0> basis state.
    expect_bits(StateVec::zeros(1), {0.0, 0.0}, {0.0, 0.0});
    const std::string too_large = "Number of qubits too large, resulting in overflow for state vector size.";
    // 32 qubits and more fail the size computation, and the message is compared in full.
    EXPECT_EQ(panic_text([] { StateVec::zeros(32); }), too_large);
    EXPECT_EQ(panic_text([] { StateVec::zeros(1000); }), too_large);
    // 28 qubits pass the size computation yet still fail, with a different message, so the two
    // limits are distinct.
    EXPECT_EQ(panic_text([] { StateVec::zeros(28); }), "capacity overflow");
    ChaCha12Rng rng = seeded(1);
    // The random constructor applies the same size limit as zeros.
    EXPECT_EQ(panic_text([&] { StateVec::from_random(rng, 32); }), too_large);
    // 31 qubits are below the size limit but still fail in the symmetric constructor with the
    // other message.
    EXPECT_EQ(panic_text([&] { StateVec::from_random_symmetric(rng, 31); }), "capacity overflow");

    // from_parts takes the qubit count from the length: 2 amplitudes give 1 qubit.
    StateVec s = state({1.0, 0.0}, {0.0, 0.0});
    EXPECT_EQ(s.nqubits(), 1u);
    EXPECT_EQ(s.len(), 2u);
    EXPECT_TRUE(s.check());
    // A single amplitude means zero qubits.
    EXPECT_EQ(state({1.0}, {0.0}).nqubits(), 0u);
    // An empty vector is rejected like length 3, both failing the power-of-two rule.
    EXPECT_EQ(panic_text([] { state({}, {}); }), "Length must be a power of 2");
    EXPECT_EQ(panic_text([] { state({1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}); }), "Length must be a power of 2");
    // For unequal lengths the message reports the real length as left and the imaginary length as
    // right.
    const std::string unequal = panic_text([] { state({1.0, 0.0}, {0.0}); });
    EXPECT_NE(unequal.find("Real and imaginary parts must have the same length"), std::string::npos);
    EXPECT_NE(unequal.find("left: 2"), std::string::npos);
    EXPECT_NE(unequal.find("right: 1"), std::string::npos);
}

// at and set check the index against len, and a failed set leaves the state as it was.
TEST(StateVec, AmplitudeAccessIsChecked) {
    StateVec s = state({1.0, 0.5}, {0.0, -0.5});
    EXPECT_EQ(s.at(1).re.v, 0.5);
    EXPECT_EQ(s.at(1).im.v, -0.5);
    s.set(0, Complex{0.25, 0.75});
    expect_bits(s, {0.25, 0.5}, {0.75, -0.5});
    // Index 2 is one past the end of a two-amplitude state.
    EXPECT_NE(panic_text([&] { s.at(2); }).find("index out of bounds"), std::string::npos);
    EXPECT_NE(panic_text([&] { s.set(2, Complex{1.0, 1.0}); }).find("index out of bounds"), std::string::npos);
    expect_bits(s, {0.25, 0.5}, {0.75, -0.5});
}

// The sizes 2 and 9 give 4 and 512 amplitudes, so both kinds of storage named in the test are
// exercised.
TEST(StateVec, CopiesAreDeepForInlineAndHeapStates) {
    for (std::size_t n : {2u, 9u}) {
        ChaCha12Rng rng = seeded(2);
        StateVec a = StateVec::from_random(rng, n);
        // clone must give separate storage: writing b must not show up in a.
        StateVec b = a.clone();
        expect_same_bits(a, b);
        b.set(0, Complex{5.0, 5.0});
        EXPECT_NE(a.at(0).re.v, 5.0);
        // The moved-to state keeps the amplitude written before the move.
        StateVec moved = std::move(b);
        EXPECT_EQ(moved.at(0).re.v, 5.0);
        StateVec assigned = StateVec::zeros(1);
        // Copy assignment replaces a smaller state with a's bits.
        assigned = a;
        expect_same_bits(assigned, a);
        // Move assignment of a one-amplitude state shrinks the target back to length 1.
        assigned = StateVec::zeros(0);
        EXPECT_EQ(assigned.len(), 1u);
    }
}

// The stable hash follows the published byte stream: 4-byte lengths and the
// quantised parts as 8-byte little-endian integers.
TEST(StateVec, HashValues) {
    // A raw byte stream whose hash must equal that of the one-amplitude state (1, 0) below.
    const std::uint8_t stream[] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    StableHasher h;
    h.write(stream, sizeof stream);
    EXPECT_EQ(h.finish(), 9978886259863672841ULL);
    // Hashing the state gives the same value as feeding the stream by hand.
    EXPECT_EQ(state({1.0}, {0.0}).hash_value(), 9978886259863672841ULL);
    // A two-amplitude state writes a longer stream and gets a different value.
    EXPECT_EQ(state({1.0, 0.0}, {0.0, 0.0}).hash_value(), 11337166782287627440ULL);

    // -0.0 and +0.0, and values within one grid step, hash alike.
    EXPECT_EQ(state({0.5, -0.0}, {-0.0, 0.25}).hash_value(), state({0.5, 0.0}, {0.0, 0.25}).hash_value());
    // An offset of 2^-27 stays inside one quantisation step, while 2^-23 on the next line leaves
    // it.
    EXPECT_EQ(state({0.5 + std::ldexp(1.0, -27), 0.0}, {0.0, 0.25}).hash_value(),
              state({0.5, 0.0}, {0.0, 0.25}).hash_value());
    EXPECT_NE(state({0.5 + std::ldexp(1.0, -23), 0.0}, {0.0, 0.25}).hash_value(),
              state({0.5, 0.0}, {0.0, 0.25}).hash_value());

    // A heap-held state hashes by the same stream, written value by value.
    ChaCha12Rng rng = seeded(3);
    StateVec big = StateVec::from_random(rng, 9);
    StableHasher ref;
    // The reference writes the length before each part, all real parts first and then all
    // imaginary parts, each one quantised.
    ref.write_len(big.len());
    for (double x : big.re())
        ref.write_i64(Qreal(x).percision_repr());
    ref.write_len(big.len());
    for (double x : big.im())
        ref.write_i64(Qreal(x).percision_repr());
    EXPECT_EQ(big.hash_value(), ref.finish());
}

// The random constructors, recomputed from the same draws with the
// normalisation written out step by step.
TEST(StateVec, RandomStatesMatchTheirRecipe) {
    // 0, 1 and 3 qubits give lengths 1, 2 and 8.
    for (std::size_t n : {0u, 1u, 3u}) {
        // Same seed twice: rng feeds the constructor, and draws replays the same numbers for the
        // expected values.
        ChaCha12Rng rng = seeded(4), draws = seeded(4);
        StateVec s = StateVec::from_random(rng, n);
        const std::size_t len = std::size_t(1) << n;
        std::vector<double> re(len), im(len);
        for (double& x : re)
            x = static_cast<double>(draws.next_u64() >> 11) * std::ldexp(1.0, -53);
        for (double& x : im)
            x = static_cast<double>(draws.next_u64() >> 11) * std::ldexp(1.0, -53);
        double sum = 0.0;
        for (std::size_t k = 0; k < len; ++k)
            sum = sum + (im[k] * im[k] + re[k] * re[k]);
        // Dividing each part by the norm d, rather than multiplying by 1/d, matches the
        // constructor's rounding.
        const double d = std::sqrt(sum);
        for (std::size_t k = 0; k < len; ++k) {
            re[k] = re[k] / d;
            im[k] = im[k] / d;
        }
        // c is |amplitude 0|^2, and f + i*e equals conj(a + ib)/|a + ib|, the phase that turns
        // amplitude 0 onto the positive real axis.
        const double a = re[0], b = im[0], c = a * a + b * b;
        const double f = (a / c) * std::sqrt(c), e = (-b / c) * std::sqrt(c);
        for (std::size_t k = 0; k < len; ++k) {
            const double x = re[k], y = im[k];
            // Each amplitude is multiplied by f + i*e as a complex product.
            re[k] = f * x - e * y;
            im[k] = f * y + e * x;
        }
        // The remaining rounding residue in amplitude 0's imaginary part is replaced by exactly
        // +0.0.
        im[0] = 0.0;
        expect_bits(s, re, im);
        EXPECT_TRUE(s.check());
        // After the phase fix, amplitude 0 is real and strictly positive.
        EXPECT_GT(s.re()[0], 0.0);
    }
    ChaCha12Rng rng = seeded(5);
    // With zero qubits the single amplitude comes out as about 1, with an exactly +0.0 imaginary
    // part.
    StateVec one = StateVec::from_random(rng, 0);
    EXPECT_NEAR(one.re()[0], 1.0, 1e-15);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.im()[0]), 0u);
}

// In a symmetric state every amplitude depends only on the popcount of its index.
TEST(StateVec, SymmetricStatesDependOnlyOnTheWeight) {
    ChaCha12Rng rng = seeded(6);
    StateVec s = StateVec::from_random_symmetric(rng, 3);
    EXPECT_TRUE(s.check());
    // Amplitude 0 gets the same phase fix as from_random: +0.0 imaginary part and a positive real
    // part.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.im()[0]), 0u);
    EXPECT_GT(s.re()[0], 0.0);
    // Indices 1 and 3 stand for the weight-1 and weight-2 shells of 3 qubits, and every index of
    // equal popcount must match bit for bit.
    for (std::size_t group : {1u, 3u}) {
        for (std::size_t i = 0; i < 8; ++i)
            if (std::popcount(i) == std::popcount(group)) {
                EXPECT_EQ(s.re()[i], s.re()[group]);
                EXPECT_EQ(s.im()[i], s.im()[group]);
            }
    }
    // The generator is consumed by n+1 real and n+1 imaginary draws.
    ChaCha12Rng a = seeded(7), b = seeded(7);
    StateVec::from_random_symmetric(a, 3);
    for (int i = 0; i < 8; ++i)
        b.next_u64();
    EXPECT_EQ(a.next_u64(), b.next_u64());
}

TEST(StateVec, NormalizeOfZeroStateGivesNaN) {
    StateVec s = StateVec::zeros(1);
    // The norm of an all-zero state is 0, so each division gives 0/0 = NaN.
    s.normalize();
    EXPECT_TRUE(std::isnan(s.re()[0]));
    EXPECT_TRUE(std::isnan(s.re()[1]));
    EXPECT_TRUE(std::isnan(s.im()[1]));
    // im[0] alone comes out as exactly +0.0 instead of NaN.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.im()[0]), 0u);
    // check fails for NaN amplitudes and for a norm of 2, and passes for 0.6^2 + 0.8^2 = 1.
    EXPECT_FALSE(s.check());
    EXPECT_FALSE(state({2.0, 0.0}, {0.0, 0.0}).check());
    EXPECT_TRUE(state({0.6, 0.0}, {0.0, 0.8}).check());
}

TEST(StateVec, PhasePivots) {
    // Amplitude 0 near zero: the last amplitude fixes the phase.
    StateVec last = state({0.0, 0.0}, {0.0, -1.0});
    last.normalize_arg();
    expect_bits(last, {0.0, 1.0}, {0.0, 0.0});

    // Both ends near zero: the normalised sum (0.6, 0.8) is the pivot.
    StateVec sum = state({0.0, 0.6, 0.0, 0.0}, {0.0, 0.0, 0.8, 0.0});
    sum.normalize_arg();
    const double m = std::sqrt(0.8 * 0.8 + 0.6 * 0.6);
    const double a = 0.6 / m, b = 0.8 / m, c = a * a + b * b;
    const double f = (a / c) * std::sqrt(c), e = (-b / c) * std::sqrt(c);
    // The expected values repeat each product term by term, including the zero terms that decide
    // the sign of each zero.
    expect_bits(sum, {f * 0.0 - e * 0.0, f * 0.6 - e * 0.0, f * 0.0 - e * 0.8, f * 0.0 - e * 0.0},
                {0.0, f * 0.0 + e * 0.6, f * 0.8 + e * 0.0, f * 0.0 + e * 0.0});

    // The pivot is made real and positive, and im[0] is exactly +0.0.
    ChaCha12Rng rng = seeded(8);
    // Amplitude 0 is set to -0.3 - 0.4i, far from zero, so it is the pivot, and rotating it gives
    // its modulus 0.5 as a positive real part.
    StateVec r = StateVec::from_random(rng, 2);
    r.set(0, Complex{-0.3, -0.4});
    r.normalize_arg();
    EXPECT_GT(r.re()[0], 0.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.im()[0]), 0u);
}

// A sum that cancels gives no phase: the first amplitude that is not near
// zero becomes the pivot instead of every amplitude turning NaN; an all-zero
// state keeps its amplitudes.
TEST(StateVec, PhaseOfCancellingSumUsesFirstAmplitude) {
    // Amplitudes 0 and 3 are zero and C + (-C) cancels, so amplitude 1 (C, real and positive) is
    // the pivot and nothing moves.
    StateVec s = state({0.0, C, -C, 0.0}, {0.0, 0.0, 0.0, 0.0});
    s.normalize_arg();
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_FALSE(std::isnan(s.re()[k]));
        EXPECT_FALSE(std::isnan(s.im()[k]));
    }
    EXPECT_NEAR(s.re()[1], C, 1e-15);
    EXPECT_NEAR(s.re()[2], -C, 1e-15);

    // The pivot 0.5i at index 1 is turned by -i: amplitude 1 becomes 0.5, and -0.5i at index 2
    // becomes -0.5.
    StateVec i = state({0.0, 0.0, 0.0, 0.0}, {0.0, 0.5, -0.5, 0.0});
    i.normalize_arg();
    EXPECT_NEAR(i.re()[1], 0.5, 1e-15);
    EXPECT_NEAR(i.im()[1], 0.0, 1e-15);
    EXPECT_NEAR(i.re()[2], -0.5, 1e-15);

    // Nothing is rotated here: re keeps its -0.0, and only im[0] changes, from -0.0 to +0.0.
    StateVec z = state({0.0, -0.0}, {-0.0, 0.0});
    z.normalize_arg();
    expect_bits(z, {0.0, -0.0}, {0.0, 0.0});
}

// The pivots of amplitude 0, the last amplitude and a sum not near zero, as
// written: the phase they give is bit for bit the one of this literal model.
TEST(StateVec, FirstLastAndSumPivotsAreAsWritten) {
    // A reference for the pivot choice: amplitude 0 unless tiny, else the last amplitude unless
    // tiny, else the normalised sum.
    const auto model = [](std::vector<double> re, std::vector<double> im) {
        const std::size_t last = re.size() - 1;
        // An amplitude is tiny when both parts are strictly below 2^-24 in magnitude.
        const auto tiny = [](double x, double y) { return std::fabs(x) < 0x1p-24 && std::fabs(y) < 0x1p-24; };
        double a = re[0], b = im[0];
        if (tiny(re[0], im[0]) && !tiny(re[last], im[last])) {
            a = re[last];
            b = im[last];
        } else if (tiny(re[0], im[0])) {
            // Real and imaginary parts are summed separately in index order, and m adds si^2
            // before sr^2, to match the rounding.
            double sr = 0.0, si = 0.0;
            for (double x : re)
                sr = sr + x;
            for (double y : im)
                si = si + y;
            const double m = std::sqrt(si * si + sr * sr);
            a = sr / m;
            b = si / m;
        }
        // The same rotation as in the random constructors, so amplitude 0 ends real and positive.
        const double c = a * a + b * b, f = (a / c) * std::sqrt(c), e = (-b / c) * std::sqrt(c);
        for (std::size_t k = 0; k < re.size(); ++k) {
            const double x = re[k], y = im[k];
            re[k] = f * x - e * y;
            im[k] = f * y + e * x;
        }
        im[0] = 0.0;
        return std::pair{re, im};
    };
    ChaCha12Rng rng = seeded(21);
    // For one qubit, zeroing both ends would leave an all-zero state whose sum is zero, so only
    // two cases run.
    for (std::size_t n = 1; n <= 5; ++n)
        for (int zeroed = 0; zeroed < (n > 1 ? 3 : 2); ++zeroed) { // none; amplitude 0; it and the last
            std::vector<double> re(std::size_t(1) << n), im(re.size());
            for (std::size_t k = 0; k < re.size(); ++k) {
                re[k] = rng.next_f64() - 0.5;
                im[k] = rng.next_f64() - 0.5;
            }
            if (zeroed >= 1)
                re[0] = im[0] = 0.0;
            if (zeroed == 2)
                re.back() = im.back() = 0.0;
            // state copies re and im, so model still receives the unrotated inputs.
            StateVec s = state(re, im);
            s.normalize_arg();
            const auto [want_re, want_im] = model(re, im);
            expect_bits(s, want_re, want_im);
        }
}

// Where amplitude 0, the last amplitude and the sum all vanish, relabelling
// the qubits and fixing the phase commute: the pivot is a sum over a shell of
// equal Hamming weight, of the amplitudes or of |a|^2 a, which no relabelling
// changes.
TEST(StateVec, PhaseOfVanishingSumsIgnoresQubitLabels) {
    ChaCha12Rng rng = seeded(22);
    for (std::size_t n = 3; n <= 5; ++n)
        for (const bool orthogonal : {false, true}) {
            const std::size_t len = std::size_t(1) << n;
            std::vector<double> re(len), im(len);
            // Amplitudes 0 and len - 1 stay zero, which makes both end pivots tiny; only the inner
            // indices are drawn.
            for (std::size_t k = 1; k + 1 < len; ++k) {
                re[k] = rng.next_f64();
                im[k] = rng.next_f64();
            }
            if (orthogonal) {
                // Each shell loses its mean: the state is orthogonal to every
                // qubit-symmetric one, and every plain shell sum cancels.
                for (int w = 1; w < int(n); ++w) {
                    double sr = 0.0, si = 0.0, count = 0.0;
                    for (std::size_t k = 0; k < len; ++k)
                        if (std::popcount(k) == w)
                            sr += re[k], si += im[k], count += 1.0;
                    for (std::size_t k = 0; k < len; ++k)
                        if (std::popcount(k) == w)
                            re[k] -= sr / count, im[k] -= si / count;
                }
            } else { // amplitude 1 cancels the total sum
                // Amplitude 1 becomes minus the sum of indices 2 to len-2, so the total sum
                // cancels up to rounding.
                re[1] = im[1] = 0.0;
                for (std::size_t k = 2; k + 1 < len; ++k)
                    re[1] -= re[k], im[1] -= im[k];
            }
            // For every relabelling p, permuting and then fixing the phase must equal fixing the
            // phase and then permuting.
            const StateVec base = state(re, im);
            StateVec fixed = base.clone();
            fixed.normalize_arg();
            for (Permut32 p : Permut32::all(n)) {
                StateVec moved = base.clone();
                moved.apply_permutation(p);
                moved.normalize_arg();
                StateVec want = fixed.clone();
                want.apply_permutation(p);
                // EXPECT_EQ uses StateVec equality, which compares quantised values, not bit
                // patterns.
                EXPECT_EQ(moved, want) << n << " qubits, orthogonal " << orthogonal << ", " << p.to_string();
            }
        }
}

// Equality quantises: zeros of either sign match, an offset of 2^-26 matches, 2^-23 does not, and
// lengths must agree.
TEST(StateVec, EqualityAndOrder) {
    EXPECT_EQ(state({-0.0}, {0.0}), state({0.0}, {-0.0}));
    EXPECT_EQ(state({1.0}, {0.0}), state({1.0 + std::ldexp(1.0, -26)}, {0.0}));
    EXPECT_NE(state({1.0}, {0.0}), state({1.0 + std::ldexp(1.0, -23)}, {0.0}));
    EXPECT_NE(state({1.0}, {0.0}), state({1.0, 0.0}, {0.0, 0.0}));
    // Quantised order read unsigned: 0.0 < 0.5 < -0.5 < -0.25.
    const double ascending[] = {0.0, 0.5, -0.5, -0.25};
    // Each neighbouring pair must be strictly ordered.
    for (std::size_t i = 0; i + 1 < 4; ++i)
        EXPECT_LT(state({ascending[i]}, {0.0}), state({ascending[i + 1]}, {0.0}));
    // Real parts decide before imaginary parts; a proper prefix comes first.
    EXPECT_LT(state({0.5, 0.0}, {0.9, 0.9}), state({0.5, 0.25}, {0.0, 0.0}));
    EXPECT_LT(state({0.5, 0.25}, {0.1, 0.0}), state({0.5, 0.25}, {0.2, 0.0}));
    EXPECT_LT(state({0.5}, {0.9}), state({0.5, 0.0}, {0.0, 0.0}));
    // An offset of 1e-12 and the sign of zero both vanish in quantisation, so <=> reports them as
    // equivalent.
    EXPECT_TRUE((state({0.5}, {0.0}) <=> state({0.5 + 1e-12}, {-0.0})) == 0);
}

TEST(StateVec, TextForm) {
    // Amplitudes print with four decimals, and a zero imaginary part is left out.
    EXPECT_EQ(state({1.0, 0.0}, {0.0, 0.0}).to_string(), "[1.0000, 0.0000]");
    // A zero real part is left out and the imaginary part keeps its j suffix.
    EXPECT_EQ(state({0.0, C}, {C, 0.0}).to_string(), "[0.7071j, 0.7071]");
    // When both parts are nonzero, the real part comes first, followed by the signed imaginary
    // part with j.
    EXPECT_EQ(state({0.5, 0.0, 0.5, 0.5}, {0.0, -0.5, -0.5, 0.5}).to_string(),
              "[0.5000, -0.5000j, 0.5000-0.5000j, 0.5000+0.5000j]");
    // A lone -0.0 real part keeps its minus sign.
    EXPECT_EQ(state({-0.0}, {0.0}).to_string(), "[-0.0000]");
    // fmt formatting gives the same text, and an imaginary part of 1e-9 is left out.
    EXPECT_EQ(fmt::format("{}", state({0.25}, {1e-9})), "[0.2500]");
}

TEST(StateVec, LooseEquality) {
    // The tolerance lies between 0.0039 and 0.004, and it applies to each part on its own.
    EXPECT_TRUE(state({0.0039}, {0.0}).loose_eq(state({0.0}, {0.0})));
    EXPECT_FALSE(state({0.004}, {0.0}).loose_eq(state({0.0}, {0.0})));
    EXPECT_FALSE(state({0.0}, {0.004}).loose_eq(state({0.0}, {0.0})));
    // Only the shorter length is compared.
    EXPECT_TRUE(state({0.5}, {0.0}).loose_eq(state({0.5, 0.9}, {0.0, 0.9})));
}

// new[j] = old[i] where j moves bit k of i to bit permut[k]: checked against
// Permut32::permut_bv for every permutation of 1 to 4 qubits.
TEST(StateVec, ApplyPermutationMovesQubits) {
    // Swapping the two qubits exchanges amplitudes 1 and 2 (binary 01 and 10) and leaves 0 and 3.
    StateVec s = state({0.0, 0.1, 0.2, 0.3}, {1.0, 1.1, 1.2, 1.3});
    s.apply_permutation(Permut32::from_iter({1, 0}));
    expect_bits(s, {0.0, 0.2, 0.1, 0.3}, {1.0, 1.2, 1.1, 1.3});

    // The default Permut32 on a zero-qubit state changes nothing.
    StateVec empty = state({0.5}, {0.25});
    empty.apply_permutation(Permut32());
    expect_bits(empty, {0.5}, {0.25});

    for (std::size_t n = 1; n <= 4; ++n) {
        // The seed depends on n, so each size gets a different state.
        ChaCha12Rng rng = seeded(static_cast<std::uint8_t>(10 + n));
        const StateVec orig = StateVec::from_random(rng, n);
        for (Permut32 p : Permut32::all(n)) {
            StateVec t = orig;
            t.apply_permutation(p);
            for (std::size_t i = 0; i < orig.len(); ++i) {
                // permut_bv gives the destination index j of source index i.
                const std::size_t j = p.permut_bv(static_cast<std::uint8_t>(i));
                ASSERT_EQ(t.re()[j], orig.re()[i]);
                ASSERT_EQ(t.im()[j], orig.im()[i]);
            }
            // The inverse restores the exact bits, because a permutation only moves values.
            t.apply_permutation(p.inverse());
            expect_same_bits(t, orig);
        }
    }
}

// A permutation that does not permute exactly the state's qubits fails
// before the state changes.
TEST(StateVec, ApplyPermutationRejectsForeignPermutations) {
    const StateVec orig = state({0.0, 0.1, 0.2, 0.3}, {1.0, 1.1, 1.2, 1.3});
    // The rejected permutations are: too few qubits, too many, indices outside 0..1, a repeated
    // index, and one built from raw bits.
    for (Permut32 p : {Permut32::from_iter({0}), Permut32::from_iter({2, 0, 1}), Permut32::from_iter({3, 5}),
                       Permut32::from_iter_unchecked({1, 1}), Permut32(0x0F000000u | 0x1u)}) {
        StateVec s = orig;
        // Any failure counts, since "<no failure>" is what panic_text gives when nothing fails.
        EXPECT_NE(panic_text([&] { s.apply_permutation(p); }), "<no failure>") << p.to_string();
        expect_same_bits(s, orig);
    }
    StateVec big = StateVec::zeros(9);
    // A 9-qubit state with an 8-qubit identity also fails.
    EXPECT_NE(panic_text([&] { big.apply_permutation(Permut32::identity(8)); }), "<no failure>");
}

// Each thread permutes through its own scratch states.
TEST(StateVec, ScratchStatesArePerThread) {
    ChaCha12Rng rng = seeded(20);
    const StateVec orig = StateVec::from_random(rng, 5);
    const Permut32 p = Permut32::from_iter({4, 2, 0, 1, 3});
    StateVec here = orig;
    here.apply_permutation(p);
    // Each of four copies is permuted in its own thread, forward and back 200 times and then
    // forward once, and must end equal to here.
    std::vector<StateVec> results(4, orig);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, p] {
            for (int i = 0; i < 200; ++i) {
                r.apply_permutation(p);
                r.apply_permutation(p.inverse());
            }
            r.apply_permutation(p);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        expect_same_bits(r, here);
    reserve_state_vec_cache(6); // idempotent growth
    // A smaller request after a larger one is accepted.
    reserve_state_vec_cache(2);
}

// Every entry gets one real and then one imaginary draw, each shifted by -0.5.
Matrix random_matrix(ChaCha12Rng& rng, std::size_t n) {
    Matrix m(n, n);
    for (Complex& e : m.data)
        e = Complex{rng.next_f64() - 0.5, rng.next_f64() - 0.5};
    return m;
}

// The matrix product against a dense matrix-vector product over the whole
// state (the gate embedded by the rule that qubits[0] is the high bit).
TEST(StateVec, MultiplyMatchesDenseProduct) {
    struct Case {
        std::size_t n;
        std::vector<std::uint8_t> qubits;
    };
    // Qubits are listed in ascending, descending and mixed order, so the mapping from list order
    // to matrix row bits is tested.
    const Case cases[] = {{1, {0}},       {3, {2}},       {3, {0, 2}},   {3, {2, 0}},
                          {4, {1, 3, 0}}, {4, {3, 0, 2}}, {3, {1, 2, 0}}};
    ChaCha12Rng rng = seeded(21);
    for (const Case& c : cases) {
        const std::size_t k = c.qubits.size(), dim = std::size_t(1) << k, len = std::size_t(1) << c.n;
        const Matrix m = random_matrix(rng, dim);
        StateVec s = StateVec::from_random(rng, c.n);
        const StateVec orig = s;
        s.multiply(c.qubits, m);
        std::size_t listed = 0;
        // listed is the bitmask of the gate's qubits.
        for (auto q : c.qubits)
            listed |= std::size_t(1) << q;
        // row_of collects x's gate-qubit bits in list order, so qubits[0] becomes the most
        // significant bit of the matrix index.
        auto row_of = [&](std::size_t x) {
            std::size_t r = 0;
            for (std::size_t j = 0; j < k; ++j)
                r = (r << 1) | ((x >> c.qubits[j]) & 1);
            return r;
        };
        for (std::size_t x = 0; x < len; ++x) {
            double wr = 0, wi = 0;
            for (std::size_t y = 0; y < len; ++y) {
                // Only basis states that agree on every unlisted qubit are coupled by the gate.
                if ((x & ~listed) != (y & ~listed))
                    continue;
                const Complex e = m.at(row_of(x), row_of(y));
                wr += e.re.v * orig.re()[y] - e.im.v * orig.im()[y];
                wi += e.re.v * orig.im()[y] + e.im.v * orig.re()[y];
            }
            // A tolerance is used because the dense sum adds terms in another order.
            EXPECT_NEAR(s.re()[x], wr, 1e-14) << "n " << c.n << " x " << x;
            EXPECT_NEAR(s.im()[x], wi, 1e-14) << "n " << c.n << " x " << x;
        }
    }
}

// Bit-exact rows: acc = m0*v0, then acc + m1*v1, each operation rounded;
// the multiplications by one turn a -0.0 result into +0.0.
TEST(StateVec, MultiplyArithmeticIsExact) {
    ChaCha12Rng rng = seeded(22);
    const Matrix m = random_matrix(rng, 2);
    StateVec s = state({0.3, -0.7}, {0.2, 0.1});
    s.multiply(std::vector<std::uint8_t>{0}, m);
    auto row = [&](std::size_t r) {
        const Complex a = m.at(r, 0), b = m.at(r, 1);
        // For each row, the products with amplitude 0 and with amplitude 1 are rounded on their
        // own and then added, in that order.
        const double p0r = a.re.v * 0.3 - a.im.v * 0.2, p0i = a.re.v * 0.2 + a.im.v * 0.3;
        const double p1r = b.re.v * -0.7 - b.im.v * 0.1, p1i = b.re.v * 0.1 + b.im.v * -0.7;
        return std::pair{p0r + p1r, p0i + p1i};
    };
    expect_bits(s, {row(0).first, row(1).first}, {row(0).second, row(1).second});

    const Matrix id =
        Matrix::from_rows({{Complex{1.0, 0.0}, Complex{0.0, 0.0}}, {Complex{0.0, 0.0}, Complex{1.0, 0.0}}});
    StateVec z = state({-0.0, 0.5}, {-0.0, 0.0});
    z.multiply(std::vector<std::uint8_t>{0}, id);
    // Row 0 computes 1*(-0.0) - 0*(-0.0) and adds 0*0.5 terms, so -0.0 comes out as +0.0.
    expect_bits(z, {0.0, 0.5}, {0.0, 0.0});
    StateVec inf = state({0.5, INFINITY}, {0.0, 0.0});
    inf.multiply(std::vector<std::uint8_t>{0}, id);
    // In row 0 the zero entry times INFINITY gives NaN, even though the matrix is the identity.
    EXPECT_TRUE(std::isnan(inf.re()[0]));
}

TEST(StateVec, MultiplyCxWithReversedQubits) {
    // This matrix exchanges rows 2 and 3, so the high bit of the matrix index, qubits[0], acts as
    // the control.
    const Matrix cx = Matrix::from_rows({{Complex{1.0, 0.0}, Complex{}, Complex{}, Complex{}},
                                         {Complex{}, Complex{1.0, 0.0}, Complex{}, Complex{}},
                                         {Complex{}, Complex{}, Complex{}, Complex{1.0, 0.0}},
                                         {Complex{}, Complex{}, Complex{1.0, 0.0}, Complex{}}});
    StateVec s = state({0.1, 0.2, 0.3, 0.4}, {0.0, 0.0, 0.0, 0.0});
    s.multiply(std::vector<std::uint8_t>{1, 0}, cx); // control qubit 1: amplitudes 2 and 3 exchange
    EXPECT_EQ(s.re()[0], 0.1);
    EXPECT_EQ(s.re()[1], 0.2);
    EXPECT_EQ(s.re()[2], 0.4);
    EXPECT_EQ(s.re()[3], 0.3);
}

// Failures come before any write.
TEST(StateVec, MultiplyAndApplyFailures) {
    ChaCha12Rng rng = seeded(23);
    const StateVec orig = StateVec::from_random(rng, 2);
    const Matrix m2 = random_matrix(rng, 2), m4 = random_matrix(rng, 4);
    struct Case {
        std::vector<std::uint8_t> qubits;
        const Matrix* m;
        std::string message;
    };
    // Counts 0 and 4 are rejected, the matrix size must match the count, each qubit must be below
    // nqubits, and qubits must not repeat.
    const Case cases[] = {
        {{}, &m2, "Unsupported number of qubits: 0"},
        {{0, 1, 2, 3}, &m4, "Unsupported number of qubits: 4"},
        {{0}, &m4, "assertion failed: matrix.nrows() == 2 && matrix.ncols() == 2"},
        {{0, 1}, &m2, "assertion failed: matrix.nrows() == 4 && matrix.ncols() == 4"},
        {{0, 1, 2}, &m2, "assertion failed: matrix.nrows() == 8 && matrix.ncols() == 8"},
        {{2}, &m2, "index out of bounds: the len is 2 but the index is 2"},
        {{0, 7}, &m4, "index out of bounds: the len is 2 but the index is 7"},
        {{1, 1}, &m4, "Gate qubits must be distinct, got qubit 1 twice"},
    };
    for (const Case& c : cases) {
        StateVec s = orig;
        EXPECT_EQ(panic_text([&] { s.multiply(c.qubits, *c.m); }), c.message);
        // Each failure leaves the state bit-identical to orig.
        expect_same_bits(s, orig);
    }
    // A gate without a kernel ("y") through the registry matrix.
    StateVec s = orig;
    const Gate16 y = *Gate16::from_name("y");
    // Qubit 5 is beyond the 2-qubit state, and the failure must come before any write.
    EXPECT_NE(panic_text([&] { s.apply(std::vector<std::uint8_t>{5}, y); }).find("index out of bounds"),
              std::string::npos);
    expect_same_bits(s, orig);
}

// Gates without a kernel use the registry matrix: y|0> = i|1>, cz flips the
// sign of |11>.
TEST(StateVec, ApplyThroughRegistryMatrix) {
    StateVec s = state({1.0, 0.0}, {0.0, 0.0});
    // This path applies an Instr32 built from the gate and its qubits.
    s.apply(Instr32::create(*Gate16::from_name("y"), std::vector<std::uint8_t>{0}));
    EXPECT_EQ(s.re()[1], 0.0);
    // y maps |0> to i|1>, so amplitude 1 becomes 0 + 1i.
    EXPECT_EQ(s.im()[1], 1.0);
    StateVec t = state({0.5, 0.5, 0.5, 0.5}, {0.0, 0.0, 0.0, 0.0});
    // cz on both qubits negates amplitude 3 only.
    t.apply(std::vector<std::uint8_t>{0, 1}, *Gate16::from_name("cz"));
    EXPECT_EQ(t.re()[3], -0.5);
    EXPECT_EQ(t.re()[2], 0.5);
}

} // namespace
} // namespace vd
