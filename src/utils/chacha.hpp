// ChaCha stream generator with a compile-time round count. The random
// states of the system come from ChaCha12 seeded from operating-system
// entropy; the output layout follows the usual "wide" ChaCha RNG: a 64-bit
// block counter in words 12-13, a 64-bit stream id in words 14-15, four
// consecutive blocks buffered as 64 words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vd {

namespace chacha_detail {

inline constexpr std::uint32_t rotl32(std::uint32_t x, int b) { return (x << b) | (x >> (32 - b)); }

inline constexpr void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b;
    d ^= a;
    d = rotl32(d, 16);
    c += d;
    b ^= c;
    b = rotl32(b, 12);
    a += b;
    d ^= a;
    d = rotl32(d, 8);
    c += d;
    b ^= c;
    b = rotl32(b, 7);
}

} // namespace chacha_detail

using ChaChaBlock = std::array<std::uint32_t, 16>;

// The ChaCha block function: Rounds rounds (alternating column and diagonal
// rounds) over `input`, then the input added word by word.
template <int Rounds>
ChaChaBlock chacha_block(const ChaChaBlock& input) {
    static_assert(Rounds > 0 && Rounds % 2 == 0, "ChaCha needs an even round count");
    using chacha_detail::quarter_round;
    ChaChaBlock x = input;
    for (int i = 0; i < Rounds; i += 2) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i)
        x[i] += input[i];
    return x;
}

// The input block for a 256-bit key, a 64-bit block counter and a 64-bit
// stream id (both split low word first).
ChaChaBlock chacha_input(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream);

// Fills `buf` from the operating system's entropy source (getrandom, with
// /dev/urandom where the call is unavailable). Failure is an internal failure.
void fill_os_entropy(void* buf, std::size_t len);

template <int Rounds>
class ChaChaRng {
public:
    using Seed = std::array<std::uint8_t, 32>;
    static constexpr std::size_t BUFFER_WORDS = 64; // four blocks

    // The seed is the key, read as eight little-endian words; counter 0.
    explicit ChaChaRng(const Seed& seed, std::uint64_t stream = 0) : stream_(stream) {
        for (int i = 0; i < 8; ++i)
            key_[i] = std::uint32_t(seed[4 * i]) | std::uint32_t(seed[4 * i + 1]) << 8 |
                      std::uint32_t(seed[4 * i + 2]) << 16 | std::uint32_t(seed[4 * i + 3]) << 24;
    }

    static ChaChaRng from_os_rng() {
        Seed seed;
        fill_os_entropy(seed.data(), seed.size());
        return ChaChaRng(seed);
    }

    std::uint32_t next_u32() {
        if (index_ >= BUFFER_WORDS)
            refill();
        return buf_[index_++];
    }

    // Two consecutive words, the first as the low half; a pair may straddle
    // two buffers.
    std::uint64_t next_u64() {
        std::uint64_t lo = next_u32();
        std::uint64_t hi = next_u32();
        return (hi << 32) | lo;
    }

    // Uniform in [0, 1): the upper 53 bits of a 64-bit draw times 2^-53.
    double next_f64() { return static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740992.0); }

private:
    void refill() {
        for (std::size_t b = 0; b < 4; ++b) {
            ChaChaBlock out = chacha_block<Rounds>(chacha_input(key_, counter_ + b, stream_));
            for (std::size_t i = 0; i < 16; ++i)
                buf_[16 * b + i] = out[i];
        }
        counter_ += 4;
        index_ = 0;
    }

    std::array<std::uint32_t, 8> key_{};
    std::uint64_t counter_ = 0;
    std::uint64_t stream_ = 0;
    std::array<std::uint32_t, BUFFER_WORDS> buf_{};
    std::size_t index_ = BUFFER_WORDS;
};

using ChaCha12Rng = ChaChaRng<12>;

} // namespace vd
