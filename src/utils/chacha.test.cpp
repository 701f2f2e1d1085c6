#include "utils/chacha.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vd {
namespace {

ChaChaBlock words_le(const std::vector<std::uint8_t>& bytes) {
    ChaChaBlock w{};
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
               std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
    return w;
}

const std::array<std::uint32_t, 8> ZERO_KEY{};

// Quarter round of the published example (RFC 8439, 2.1.1).
TEST(ChaCha, QuarterRoundVector) {
    std::uint32_t a = 0x11111111, b = 0x01020304, c = 0x9b8d6f43, d = 0x01234567;
    chacha_detail::quarter_round(a, b, c, d);
    EXPECT_EQ(a, 0xea2a92f4u);
    EXPECT_EQ(b, 0xcb1cf8ceu);
    EXPECT_EQ(c, 0x4581472eu);
    EXPECT_EQ(d, 0x5881c4bbu);
}

// The 20-round block of RFC 8439, 2.3.2: key 00..1f, block count 1, nonce
// 00000009 0000004a 00000000. In the 64-bit counter layout the nonce's first
// word is the counter's high half and the rest is the stream id.
TEST(ChaCha, Rfc8439BlockVector) {
    std::array<std::uint32_t, 8> key;
    for (std::uint32_t i = 0; i < 8; ++i)
        key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
    ChaChaBlock in = chacha_input(key, 1 | (std::uint64_t(0x09000000) << 32), 0x4a000000);
    EXPECT_EQ(in[12], 1u);
    EXPECT_EQ(in[13], 0x09000000u);
    EXPECT_EQ(in[14], 0x4a000000u);
    EXPECT_EQ(in[15], 0u);
    const ChaChaBlock expected{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                               0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                               0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    EXPECT_EQ(chacha_block<20>(in), expected);
}

// Keystreams for the all-zero key and nonce: 20 rounds blocks 0 and 1
// (RFC 8439, A.1 vectors 1 and 2); 8 and 12 rounds block 0 (the published
// reduced-round test vectors for a zero 256-bit key and IV).
TEST(ChaCha, ZeroKeyKeystreams) {
    const std::vector<std::uint8_t> r20b0 = {
        0x76, 0xb8, 0xe0, 0xad, 0xa0, 0xf1, 0x3d, 0x90, 0x40, 0x5d, 0x6a, 0xe5, 0x53, 0x86, 0xbd, 0x28,
        0xbd, 0xd2, 0x19, 0xb8, 0xa0, 0x8d, 0xed, 0x1a, 0xa8, 0x36, 0xef, 0xcc, 0x8b, 0x77, 0x0d, 0xc7,
        0xda, 0x41, 0x59, 0x7c, 0x51, 0x57, 0x48, 0x8d, 0x77, 0x24, 0xe0, 0x3f, 0xb8, 0xd8, 0x4a, 0x37,
        0x6a, 0x43, 0xb8, 0xf4, 0x15, 0x18, 0xa1, 0x1c, 0xc3, 0x87, 0xb6, 0x69, 0xb2, 0xee, 0x65, 0x86};
    const std::vector<std::uint8_t> r20b1 = {
        0x9f, 0x07, 0xe7, 0xbe, 0x55, 0x51, 0x38, 0x7a, 0x98, 0xba, 0x97, 0x7c, 0x73, 0x2d, 0x08, 0x0d,
        0xcb, 0x0f, 0x29, 0xa0, 0x48, 0xe3, 0x65, 0x69, 0x12, 0xc6, 0x53, 0x3e, 0x32, 0xee, 0x7a, 0xed,
        0x29, 0xb7, 0x21, 0x76, 0x9c, 0xe6, 0x4e, 0x43, 0xd5, 0x71, 0x33, 0xb0, 0x74, 0xd8, 0x39, 0xd5,
        0x31, 0xed, 0x1f, 0x28, 0x51, 0x0a, 0xfb, 0x45, 0xac, 0xe1, 0x0a, 0x1f, 0x4b, 0x79, 0x4d, 0x6f};
    const std::vector<std::uint8_t> r12b0 = {
        0x9b, 0xf4, 0x9a, 0x6a, 0x07, 0x55, 0xf9, 0x53, 0x81, 0x1f, 0xce, 0x12, 0x5f, 0x26, 0x83, 0xd5,
        0x04, 0x29, 0xc3, 0xbb, 0x49, 0xe0, 0x74, 0x14, 0x7e, 0x00, 0x89, 0xa5, 0x2e, 0xae, 0x15, 0x5f,
        0x05, 0x64, 0xf8, 0x79, 0xd2, 0x7a, 0xe3, 0xc0, 0x2c, 0xe8, 0x28, 0x34, 0xac, 0xfa, 0x8c, 0x79,
        0x3a, 0x62, 0x9f, 0x2c, 0xa0, 0xde, 0x69, 0x19, 0x61, 0x0b, 0xe8, 0x2f, 0x41, 0x13, 0x26, 0xbe};
    const std::vector<std::uint8_t> r8b0 = {
        0x3e, 0x00, 0xef, 0x2f, 0x89, 0x5f, 0x40, 0xd6, 0x7f, 0x5b, 0xb8, 0xe8, 0x1f, 0x09, 0xa5, 0xa1,
        0x2c, 0x84, 0x0e, 0xc3, 0xce, 0x9a, 0x7f, 0x3b, 0x18, 0x1b, 0xe1, 0x88, 0xef, 0x71, 0x1a, 0x1e,
        0x98, 0x4c, 0xe1, 0x72, 0xb9, 0x21, 0x6f, 0x41, 0x9f, 0x44, 0x53, 0x67, 0x45, 0x6d, 0x56, 0x19,
        0x31, 0x4a, 0x42, 0xa3, 0xda, 0x86, 0xb0, 0x01, 0x38, 0x7b, 0xfd, 0xb8, 0x0e, 0x0c, 0xfe, 0x42};
    EXPECT_EQ(chacha_block<20>(chacha_input(ZERO_KEY, 0, 0)), words_le(r20b0));
    EXPECT_EQ(chacha_block<20>(chacha_input(ZERO_KEY, 1, 0)), words_le(r20b1));
    EXPECT_EQ(chacha_block<12>(chacha_input(ZERO_KEY, 0, 0)), words_le(r12b0));
    EXPECT_EQ(chacha_block<8>(chacha_input(ZERO_KEY, 0, 0)), words_le(r8b0));
}

// The generator's words are blocks 0, 1, 2, ... in order; 64-bit draws take
// two consecutive words low first, straddling the refill of the 4-block
// buffer; doubles take the upper 53 bits.
TEST(ChaCha, GeneratorWordOrder) {
    ChaChaRng<12>::Seed seed{};
    for (int i = 0; i < 32; ++i)
        seed[i] = static_cast<std::uint8_t>(7 * i + 1);
    std::array<std::uint32_t, 8> key;
    for (int i = 0; i < 8; ++i)
        key[i] = std::uint32_t(seed[4 * i]) | std::uint32_t(seed[4 * i + 1]) << 8 |
                 std::uint32_t(seed[4 * i + 2]) << 16 | std::uint32_t(seed[4 * i + 3]) << 24;
    std::vector<std::uint32_t> expected;
    for (std::uint64_t b = 0; b < 9; ++b)
        for (std::uint32_t w : chacha_block<12>(chacha_input(key, b, 0)))
            expected.push_back(w);

    ChaCha12Rng a(seed);
    for (std::size_t i = 0; i < 64 + 16; ++i)
        ASSERT_EQ(a.next_u32(), expected[i]) << "word " << i;

    ChaCha12Rng b(seed);
    for (std::size_t i = 0; i < 63; ++i) // leaves one word of the first buffer
        b.next_u32();
    EXPECT_EQ(b.next_u64(), std::uint64_t(expected[64]) << 32 | expected[63]);
    EXPECT_EQ(b.next_u64(), std::uint64_t(expected[66]) << 32 | expected[65]);

    ChaCha12Rng c(seed);
    std::uint64_t u = std::uint64_t(expected[1]) << 32 | expected[0];
    double d = c.next_f64();
    EXPECT_EQ(d, static_cast<double>(u >> 11) / 9007199254740992.0);
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);

    // The stream id goes into words 14 and 15.
    ChaCha12Rng s(seed, 0x0123456789abcdefULL);
    EXPECT_EQ(s.next_u32(), chacha_block<12>(chacha_input(key, 0, 0x0123456789abcdefULL))[0]);
}

TEST(ChaCha, OsSeededGeneratorsDiffer) {
    ChaCha12Rng a = ChaCha12Rng::from_os_rng();
    ChaCha12Rng b = ChaCha12Rng::from_os_rng();
    std::uint64_t x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = a.next_u64();
        y[i] = b.next_u64();
    }
    EXPECT_NE(std::vector<std::uint64_t>(x, x + 4), std::vector<std::uint64_t>(y, y + 4));
}

} // namespace
} // namespace vd
