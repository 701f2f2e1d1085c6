#include "state/kernels.hpp"

#include <utility>

#include "state/state_vec.hpp"

namespace vd {

namespace {

void check_arity(std::span<const std::uint8_t> qubits, std::size_t expected) {
    if (qubits.size() != expected) [[unlikely]]
        panic(fmt::format("Gate kernel takes {} qubit(s), got {}", expected, qubits.size()));
}

// Calls f(re0, im0, re1, im1) on the amplitudes b and b | (1 << q) of every
// block, in ascending order of b.
template <class F>
void for_each_pair(StateVec& state, std::span<const std::uint8_t> qubits, F&& f) {
    check_arity(qubits, 1);
    state.check_qubits(qubits);
    const std::size_t bit = std::size_t(1) << qubits[0];
    const std::size_t len = state.len();
    double* re = state.re().data();
    double* im = state.im().data();
    for (std::size_t hi = 0; hi < len; hi += 2 * bit)
        for (std::size_t b = hi; b < hi + bit; ++b)
            f(re[b], im[b], re[b | bit], im[b | bit]);
}

// Calls f(re1, im1) on the amplitude b | (1 << q) of every block.
template <class F>
void for_each_one(StateVec& state, std::span<const std::uint8_t> qubits, F&& f) {
    for_each_pair(state, qubits, [&f](double&, double&, double& re1, double& im1) { f(re1, im1); });
}

// Exchanges rows r and s (matrix-index order, qubits[0] the high bit) of
// every block of a two-qubit gate.
void exchange_rows(StateVec& state, std::span<const std::uint8_t> qubits, unsigned r, unsigned s) {
    check_arity(qubits, 2);
    state.check_qubits(qubits);
    const std::size_t b0 = std::size_t(1) << qubits[0]; // high bit of the row
    const std::size_t b1 = std::size_t(1) << qubits[1];
    const std::size_t off_r = ((r >> 1) & 1 ? b0 : 0) | (r & 1 ? b1 : 0);
    const std::size_t off_s = ((s >> 1) & 1 ? b0 : 0) | (s & 1 ? b1 : 0);
    const std::size_t lo = b0 < b1 ? b0 : b1;
    const std::size_t hi = b0 < b1 ? b1 : b0;
    const std::size_t len = state.len();
    double* re = state.re().data();
    double* im = state.im().data();
    for (std::size_t a = 0; a < len; a += 2 * hi)
        for (std::size_t m = a; m < a + hi; m += 2 * lo)
            for (std::size_t b = m; b < m + lo; ++b) {
                std::swap(re[b | off_r], re[b | off_s]);
                std::swap(im[b | off_r], im[b | off_s]);
            }
}

} // namespace

void perform_h_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
    const double c = kSqrtHalf;
    for_each_pair(state, qubits, [c](double& re0, double& im0, double& re1, double& im1) {
        const double r0 = re0, i0 = im0, r1 = re1, i1 = im1;
        re0 = (r0 + r1) * c;
        im0 = (i0 + i1) * c;
        re1 = (r0 - r1) * c;
        im1 = (i0 - i1) * c;
    });
}

void perform_x_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
    for_each_pair(state, qubits, [](double& re0, double& im0, double& re1, double& im1) {
        std::swap(re0, re1);
        std::swap(im0, im1);
    });
}

void perform_z_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
    for_each_one(state, qubits, [](double& re1, double& im1) {
        re1 = -re1;
        im1 = -im1;
    });
}

// The products with 0.0 and -0.0 only decide signs of zero results and
// spread NaN and infinities; they are computed as written.
void perform_s_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
    for_each_one(state, qubits, [](double& re1, double& im1) {
        const double r = re1, i = im1;
        re1 = r * 0.0 - i;
        im1 = r + i * 0.0;
    });
}

void perform_sdg_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
    for_each_one(state, qubits, [](double& re1, double& im1) {
        const double r = re1, i = im1;
        re1 = i + r * -0.0;
        im1 = i * -0.0 - r;
    });
}

void perform_t_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
    const double c = kSqrtHalf;
    for_each_one(state, qubits, [c](double& re1, double& im1) {
        const double r = re1, i = im1;
        re1 = r * c - i * c;
        im1 = r * c + i * c;
    });
}

void perform_tdg_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
    const double c = kSqrtHalf;
    for_each_one(state, qubits, [c](double& re1, double& im1) {
        const double r = re1, i = im1;
        re1 = r * c + i * c;
        im1 = i * c - r * c;
    });
}

// Control qubits[0], target qubits[1]: rows 2 and 3 exchange.
void perform_cx_gate(StateVec& state, std::span<const std::uint8_t> qubits) { exchange_rows(state, qubits, 2, 3); }

void perform_swap_gate(StateVec& state, std::span<const std::uint8_t> qubits) { exchange_rows(state, qubits, 1, 2); }

} // namespace vd
