#include "utils/siphash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vd {
namespace {

// The message 00, 01, ..., (n-1) of the published vectors.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> msg(n);
    for (std::size_t i = 0; i < n; ++i)
        msg[i] = static_cast<std::uint8_t>(i);
    return msg;
}

// Published SipHash-2-4 vectors: key 00..0f, messages 00..(n-1).
TEST(SipHash, PublishedSipHash24Vectors) {
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    struct Case {
        std::size_t len;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> msg = counting_bytes(c.len);
        SipHasher24 h(k0, k1);
        h.write(msg.data(), msg.size());
        EXPECT_EQ(h.finish(), c.expected) << "len " << c.len;
    }
}

// SipHash-1-3: the published vector for key 00..0f and the empty message,
// and zero-key vectors over messages 00..(n-1) as CPython's siphash13 string
// hash gives them with PYTHONHASHSEED=0 (its key is then zero). The lengths
// cover an empty, a partial, an exact and a spilling last block.
TEST(SipHash, SipHash13Vectors) {
    SipHasher13 keyed(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    EXPECT_EQ(keyed.finish(), 0xabac0158050fc4dcULL); // bytes dc c4 0f 05 58 01 ac ab

    struct Case {
        std::size_t len;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL}, {7, 0x2f098ab0c751325aULL},
        {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL}, {16, 0x8972188433a5c5b7ULL},
        {63, 0x385d3e39e5f37359ULL},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> msg = counting_bytes(c.len);
        StableHasher h;
        h.write(msg.data(), msg.size());
        EXPECT_EQ(h.finish(), c.expected) << "len " << c.len;
    }
}

// Typed writes are little-endian byte streams: a text is its bytes and 0xFF,
// a length 4 bytes (CPython: hash(b"h\xff"), hash(b"\x01\x00\x00\x00")).
TEST(SipHash, TypedWritesAreLittleEndianStreams) {
    StableHasher text;
    text.write_str("h");
    EXPECT_EQ(text.finish(), 0xd612e5d20f7d6bd9ULL);
    StableHasher len;
    len.write_len(1);
    EXPECT_EQ(len.finish(), 0x182e2c74c37b7090ULL);
    StableHasher u32;
    u32.write_u32(1);
    EXPECT_EQ(u32.finish(), 0x182e2c74c37b7090ULL);
    const std::uint8_t stream[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                                   0x0D, 0x0E, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    StableHasher bytes;
    bytes.write(stream, sizeof stream);
    StableHasher mixed;
    mixed.write_u8(0x01);
    mixed.write_u16(0x0302);
    mixed.write_u64(0x0B0A090807060504ULL);
    mixed.write_u32(0x0F0E0D0C);
    mixed.write_i64(-1);
    EXPECT_EQ(mixed.finish(), bytes.finish());
}

// The stable hash of instruction streams, worked out for h(0) and cx(0, 1).
TEST(SipHash, StableHashOfInstructionStreams) {
    const std::uint8_t h0[] = {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF};
    const std::uint8_t cx01[] = {0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    StableHasher a;
    a.write(h0, sizeof h0);
    EXPECT_EQ(a.finish(), 0xA6484327BE104EF3ULL);
    StableHasher b;
    b.write(cx01, sizeof cx01);
    EXPECT_EQ(b.finish(), 14800518640046162940ULL);
}

// Writing in pieces gives the same hash as writing at once.
TEST(SipHash, SplitWritesMatchOneWrite) {
    std::vector<std::uint8_t> msg(37);
    for (std::size_t i = 0; i < msg.size(); ++i)
        msg[i] = static_cast<std::uint8_t>(i * 7 + 3);
    StableHasher whole;
    whole.write(msg.data(), msg.size());
    for (std::size_t cut1 = 0; cut1 <= msg.size(); cut1 += 5)
        for (std::size_t cut2 = cut1; cut2 <= msg.size(); cut2 += 3) {
            StableHasher parts;
            parts.write(msg.data(), cut1);
            parts.write(msg.data() + cut1, cut2 - cut1);
            parts.write(msg.data() + cut2, msg.size() - cut2);
            EXPECT_EQ(parts.finish(), whole.finish());
        }
}

} // namespace
} // namespace vd
