#include "utils/siphash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vd {
namespace {

// Published SipHash-2-4 vectors: key 00..0f, messages 00..(n-1).
TEST(SipHash, PublishedSipHash24Vectors) {
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    struct Case { std::size_t len; std::uint64_t expected; };
    const Case cases[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {1, 0x74f839c593dc67fdULL},
        {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> msg(c.len);
        for (std::size_t i = 0; i < c.len; ++i)
            msg[i] = static_cast<std::uint8_t>(i);
        SipHasher24 h(k0, k1);
        h.write(msg.data(), msg.size());
        EXPECT_EQ(h.finish(), c.expected) << "len " << c.len;
    }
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
