/*
 * Tests the dedicated gate kernels: that dispatch maps exactly the nine kernel gates to their
 * functions and every other gate to nothing, that results match hand-derived amplitudes bit for
 * bit (signed zeros included), and that results agree with the general matrix product within
 * 1e-15. It also checks that permuting gates move amplitudes to the right indices and that every
 * rejected call leaves the state untouched. States come either from explicit real and imaginary
 * parts or from a ChaCha12 generator seeded by a one-byte tag, so each test sees fixed data.
 */
#include "state/kernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "gates/gates.hpp"
#include "state/state_vec.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

// Amplitude factor used in the H, T and TDG expectations; the exact-bit checks compare kernel
// output against this very double.
constexpr double C = 0.7071067811865476;

using Qubits = std::vector<std::uint8_t>;

StateVec state(std::vector<double> re, std::vector<double> im) { return StateVec::from_parts(re, im); }

// Only the first seed byte varies, so each tag gives a distinct but reproducible random state of n
// qubits.
StateVec random_state(std::size_t n, std::uint8_t tag) {
    ChaCha12Rng::Seed seed{};
    seed[0] = tag;
    ChaCha12Rng rng(seed);
    return StateVec::from_random(rng, n);
}

// Comparing bit patterns rather than values makes 0.0 and -0.0 differ, which the signed-zero
// expectations rely on.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

void expect_bits(const StateVec& s, const std::vector<double>& re, const std::vector<double>& im) {
    // ASSERT rather than EXPECT, so a length mismatch stops the check before the loop indexes past
    // the state.
    ASSERT_EQ(s.len(), re.size());
    for (std::size_t k = 0; k < re.size(); ++k) {
        EXPECT_EQ(bits(s.re()[k]), bits(re[k])) << "re[" << k << "] = " << s.re()[k] << ", want " << re[k];
        EXPECT_EQ(bits(s.im()[k]), bits(im[k])) << "im[" << k << "] = " << s.im()[k] << ", want " << im[k];
    }
}

void expect_same_bits(const StateVec& a, const StateVec& b) {
    expect_bits(a, std::vector<double>(b.re().begin(), b.re().end()),
                std::vector<double>(b.im().begin(), b.im().end()));
}

// One row per kernel gate: its registry name, the constant that builds it, the function dispatch
// must return, and its qubit count, which the tests use to choose argument shapes.
struct Named {
    const char* text;
    Gate16 (*constant)();
    GateFunc kernel;
    std::size_t nqubits;
};

const Named NINE[] = {
    {"h", gates::H, perform_h_gate, 1},       {"x", gates::X, perform_x_gate, 1},
    {"z", gates::Z, perform_z_gate, 1},       {"t", gates::T, perform_t_gate, 1},
    {"tdg", gates::TDG, perform_tdg_gate, 1}, {"s", gates::S, perform_s_gate, 1},
    {"sdg", gates::SDG, perform_sdg_gate, 1}, {"swap", gates::SWAP, perform_swap_gate, 2},
    {"cx", gates::CX, perform_cx_gate, 2},
};

TEST(Kernels, DispatchCoversExactlyTheNineGates) {
    for (const Named& g : NINE) {
        EXPECT_EQ(g.constant().to_string(), g.text);
        EXPECT_EQ(gate_func(g.constant()), g.kernel) << g.text;
    }
    // Gates outside the nine, including other one- and two-qubit gates and parametrised ones, must
    // have no kernel.
    for (const char* other : {"i", "y", "cz", "cs", "t1/2", "rz(pi/3)"})
        EXPECT_EQ(gate_func(*Gate16::from_name(other)), nullptr) << other;
}

// Hand-derived amplitudes, signs of zeros included.
TEST(Kernels, ExactAmplitudes) {
    struct Case {
        const char* gate;
        std::vector<double> re, im, want_re, want_im;
    };
    // Worked row: z on re (0.25, 0.5), im (0, 0) negates the second amplitude, so its real part
    // becomes -0.5 and its zero imaginary part becomes -0.0.
    const Case cases[] = {
        {"h", {1.0, 0.0}, {0.0, 0.0}, {C, C}, {0.0, 0.0}},
        {"h", {0.0, 1.0}, {-0.0, 0.0}, {C, -C}, {0.0, -0.0}},
        {"s", {0.25, 0.5}, {0.0, 0.0}, {0.25, 0.0}, {0.0, 0.5}},
        {"sdg", {0.25, 0.5}, {0.0, 0.0}, {0.25, 0.0}, {0.0, -0.5}},
        {"z", {0.25, 0.5}, {0.0, 0.0}, {0.25, -0.5}, {0.0, -0.0}},
        {"s", {0.0, -0.5}, {0.0, 0.0}, {0.0, -0.0}, {0.0, -0.5}},
        {"sdg", {0.0, -0.5}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.5}},
        {"t", {0.0, 1.0}, {0.0, 0.0}, {0.0, C}, {0.0, C}},
        {"t", {0.0, 0.0}, {0.0, 1.0}, {0.0, -C}, {0.0, C}},
        {"tdg", {0.0, 1.0}, {0.0, 0.0}, {0.0, C}, {0.0, -C}},
        {"tdg", {0.0, 0.0}, {0.0, 1.0}, {0.0, C}, {0.0, C}},
        {"x", {0.25, -0.0}, {0.5, 0.0}, {-0.0, 0.25}, {0.0, 0.5}},
    };
    for (const Case& c : cases) {
        StateVec s = state(c.re, c.im);
        // Qubit 0 of a one-qubit state, so entry 0 is the amplitude with the qubit clear and entry
        // 1 the amplitude with it set.
        s.apply(Qubits{0}, *Gate16::from_name(c.gate));
        SCOPED_TRACE(c.gate);
        expect_bits(s, c.want_re, c.want_im);
    }
    // t and tdg use c for both parts, unlike the registry's t matrix.
    StateVec t = state({0.0, 0.5}, {0.0, 0.25});
    perform_t_gate(t, Qubits{0});
    expect_bits(t, {0.0, 0.5 * C - 0.25 * C}, {0.0, 0.5 * C + 0.25 * C});
    StateVec tdg = state({0.0, 0.5}, {0.0, 0.25});
    perform_tdg_gate(tdg, Qubits{0});
    expect_bits(tdg, {0.0, 0.5 * C + 0.25 * C}, {0.0, 0.25 * C - 0.5 * C});
}

// Each kernel acts like its registry matrix up to rounding, on every qubit
// (or ordered pair) of a 3-qubit state.
TEST(Kernels, AgreeWithRegistryMatrices) {
    // One random state shared by every gate; the kernel copy k and matrix copy m restart from it
    // for each qubit choice.
    const StateVec orig = random_state(3, 1);
    for (const Named& g : NINE) {
        std::vector<Qubits> choices;
        // Every single qubit for one-qubit gates, or every ordered pair of distinct qubits, six
        // pairs, for two-qubit gates.
        for (std::uint8_t a = 0; a < 3; ++a) {
            if (g.nqubits == 1)
                choices.push_back({a});
            else
                for (std::uint8_t b = 0; b < 3; ++b)
                    if (a != b)
                        choices.push_back({a, b});
        }
        for (const Qubits& q : choices) {
            StateVec k = orig, m = orig;
            k.apply(q, g.constant());
            // The matrix is handed to a callback, which applies it with the general product on the
            // same qubits as the kernel path.
            g.constant().matrix([&](const Matrix& mat) { m.multiply(q, mat); });
            for (std::size_t i = 0; i < orig.len(); ++i) {
                // The 1e-15 tolerance absorbs rounding differences between the kernel and the
                // general product.
                EXPECT_NEAR(k.re()[i], m.re()[i], 1e-15) << g.text;
                EXPECT_NEAR(k.im()[i], m.im()[i], 1e-15) << g.text;
            }
        }
    }
}

TEST(Kernels, PermutingKernelsMoveAmplitudes) {
    const StateVec s = state({0.0, 0.1, 0.2, 0.3}, {1.0, 1.1, 1.2, 1.3});
    struct Case {
        const char* gate;
        Qubits q;
        std::vector<double> want_re, want_im;
    };
    // Index bit k is qubit k. For cx {0, 1}, qubit 0 controls and qubit 1 is flipped, so indices 1
    // and 3 trade amplitudes 0.1 and 0.3; for cx {1, 0}, indices 2 and 3 trade instead.
    const Case cases[] = {
        {"x", {1}, {0.2, 0.3, 0.0, 0.1}, {1.2, 1.3, 1.0, 1.1}},
        {"cx", {0, 1}, {0.0, 0.3, 0.2, 0.1}, {1.0, 1.3, 1.2, 1.1}},
        {"cx", {1, 0}, {0.0, 0.1, 0.3, 0.2}, {1.0, 1.1, 1.3, 1.2}},
        {"swap", {0, 1}, {0.0, 0.2, 0.1, 0.3}, {1.0, 1.2, 1.1, 1.3}},
        {"swap", {1, 0}, {0.0, 0.2, 0.1, 0.3}, {1.0, 1.2, 1.1, 1.3}},
    };
    for (const Case& c : cases) {
        StateVec t = s;
        t.apply(c.q, *Gate16::from_name(c.gate));
        SCOPED_TRACE(c.gate);
        expect_bits(t, c.want_re, c.want_im);
    }
    // On 4 qubits, cx(3, 1) flips qubit 1 wherever qubit 3 is set.
    StateVec r = random_state(4, 2), want = r;
    r.apply(Qubits{3, 1}, gates::CX());
    for (std::size_t i = 0; i < 16; ++i) {
        // Index value 8 is qubit 3 and value 2 is qubit 1: where qubit 3 is set, the result at i
        // came from i with qubit 1 flipped, so i = 9 reads from 11.
        const std::size_t j = (i & 8) ? i ^ 2 : i;
        EXPECT_EQ(r.re()[i], want.re()[j]);
        EXPECT_EQ(r.im()[i], want.im()[j]);
    }
}

TEST(Kernels, HTwiceRestoresTheState) {
    const StateVec orig = random_state(3, 3);
    StateVec s = orig;
    // Two H gates on the same qubit compose to the identity up to rounding.
    s.apply(Qubits{1}, gates::H());
    s.apply(Qubits{1}, gates::H());
    for (std::size_t i = 0; i < s.len(); ++i) {
        EXPECT_NEAR(s.re()[i], orig.re()[i], 1e-15);
        EXPECT_NEAR(s.im()[i], orig.im()[i], 1e-15);
    }
}

// Wrong arity, a qubit out of range, equal qubits and states too small all
// fail before anything is written.
TEST(Kernels, FailuresLeaveTheStateUnchanged) {
    const StateVec two = random_state(2, 4);
    // A zero-qubit state, so no qubit index exists in it.
    const StateVec zero = state({1.0}, {0.0});
    for (const Named& g : NINE) {
        SCOPED_TRACE(g.text);
        StateVec z = zero;
        // Correct arity, but qubit 0 does not exist in a state of no qubits.
        EXPECT_TRUE(fails([&] { z.apply(g.nqubits == 1 ? Qubits{0} : Qubits{0, 1}, g.constant()); }));
        expect_same_bits(z, zero);
        StateVec s = two;
        // Wrong arity on a two-qubit state: two qubits for a one-qubit gate, one for a two-qubit
        // gate.
        EXPECT_TRUE(fails([&] { s.apply(g.nqubits == 1 ? Qubits{0, 1} : Qubits{0}, g.constant()); }));
        // Qubit 3 is out of range for two qubits.
        EXPECT_TRUE(fails([&] { s.apply(g.nqubits == 1 ? Qubits{3} : Qubits{0, 3}, g.constant()); }));
        // Indices far past the range, including the largest uint8 value.
        EXPECT_TRUE(fails([&] { s.apply(g.nqubits == 1 ? Qubits{255} : Qubits{200, 1}, g.constant()); }));
        EXPECT_TRUE(fails([&] { s.apply(Qubits{}, g.constant()); }));
        if (g.nqubits == 2) {
            // A repeated qubit is rejected only for two-qubit gates.
            EXPECT_TRUE(fails([&] { s.apply(Qubits{1, 1}, g.constant()); }));
        }
        // Checked once after all the failing calls, so none of them may have written anything.
        expect_same_bits(s, two);
    }
}

} // namespace
} // namespace vd
