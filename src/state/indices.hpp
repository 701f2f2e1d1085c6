// Amplitude index helpers: where the amplitudes acted on by a gate lie.
// Bit q of an amplitude index is the value of qubit q.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vd {

// The bits of `input` at `at` and above move up by one and `value` (0 or 1)
// takes position `at`. Callers keep `at` below the word width.
constexpr std::size_t insert_bit(std::size_t input, unsigned at, std::size_t value) {
    const std::size_t low = (std::size_t(1) << at) - 1;
    return (input & low) | ((input & ~low) << 1) | (value << at);
}

// The blocks of amplitude indices on which a gate on K distinct qubits acts,
// for a state of `nqubits` qubits. Block i (0 <= i < 2^(nqubits-K)) has the
// base b(i): i with a 0 inserted at each listed qubit, in ascending order of
// the qubit numbers; its entry r is b(i) with bit (K-1-j) of r placed at bit
// qubits[j], so qubits[0] is the most significant bit of the matrix index.
// The caller has checked that the qubits are distinct and below nqubits.
template <std::size_t K>
class QubitMatrixIndices {
public:
    static constexpr std::size_t N = std::size_t(1) << K;
    using Block = std::array<std::size_t, N>;

    QubitMatrixIndices(unsigned nqubits, std::span<const std::uint8_t, K> qubits)
        : nblocks_(std::size_t(1) << (nqubits - K)) {
        for (std::size_t j = 0; j < K; ++j)
            sorted_[j] = qubits[j];
        for (std::size_t a = 1; a < K; ++a) // insertion sort of at most 3
            for (std::size_t b = a; b > 0 && sorted_[b - 1] > sorted_[b]; --b) {
                unsigned t = sorted_[b - 1];
                sorted_[b - 1] = sorted_[b];
                sorted_[b] = t;
            }
        for (std::size_t r = 0; r < N; ++r) {
            std::size_t off = 0;
            for (std::size_t j = 0; j < K; ++j)
                off |= ((r >> (K - 1 - j)) & 1) << qubits[j];
            offsets_[r] = off;
        }
    }

    std::size_t count() const { return nblocks_; }

    std::size_t base(std::size_t i) const {
        for (std::size_t j = 0; j < K; ++j)
            i = insert_bit(i, sorted_[j], 0);
        return i;
    }

    Block block(std::size_t i) const {
        const std::size_t b = base(i);
        Block out;
        for (std::size_t r = 0; r < N; ++r)
            out[r] = b | offsets_[r];
        return out;
    }

    // Entry r relative to the block base.
    std::size_t offset(std::size_t r) const { return offsets_[r]; }

private:
    std::size_t nblocks_;
    std::array<unsigned, K> sorted_{};
    Block offsets_{};
};

} // namespace vd
