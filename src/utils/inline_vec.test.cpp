/*
 * Checks that the small vector keeps items inline up to N, spills to the heap in order, copies and
 * moves in both states, and panics on a bad index or when the narrow count is full.
 */
#include "utils/inline_vec.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vd {
namespace {

using Small = InlineVec<std::uint32_t, 3, std::uint16_t>;

std::vector<std::uint32_t> items(const Small& v) { return {v.begin(), v.end()}; }

TEST(InlineVec, StaysInlineThenSpillsKeepingOrder) {
    // Three 4-byte items take 12 bytes, more than a pointer, plus two 2-byte counts.
    static_assert(sizeof(Small) == 16);
    Small v;
    for (std::uint32_t x = 1; x <= 3; ++x)
        v.push_back(x);
    EXPECT_FALSE(v.spilled());
    // The capacity doubles from 3: 6, 12, 24, 48, 96, 192.
    for (std::uint32_t x = 4; x <= 100; ++x)
        v.push_back(x);
    EXPECT_TRUE(v.spilled());
    ASSERT_EQ(v.size(), 100u);
    for (std::uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(v[i], i + 1);
    EXPECT_EQ(v.front(), 1u);
    EXPECT_EQ(v.back(), 100u);
}

TEST(InlineVec, CopiesAndMovesInlineAndSpilled) {
    // Two items stay inline; nine spill to a block of capacity 12.
    for (std::uint32_t n : {2u, 9u}) {
        Small a;
        for (std::uint32_t x = 0; x < n; ++x)
            a.push_back(x * 7);
        Small copy = a;
        EXPECT_EQ(copy, a);
        Small moved = std::move(copy);
        EXPECT_EQ(moved, a);
        // A move leaves the source with size 0 and inline capacity, so it can be filled again.
        EXPECT_TRUE(copy.empty()); // NOLINT: a moved-from vector is empty and reusable
        copy.push_back(5);
        EXPECT_EQ(items(copy), std::vector<std::uint32_t>{5});
        Small assigned;
        assigned.push_back(1);
        // Copy assignment clears the target first, so the old item 1 is gone.
        assigned = moved;
        EXPECT_EQ(items(assigned), items(a));
        assigned = std::move(moved);
        EXPECT_EQ(items(assigned), items(a));
    }
}

TEST(InlineVec, IndexAndCapacityFailures) {
    Small v;
    EXPECT_THROW(v[0], Panic);
    v.push_back(1);
    EXPECT_THROW(v[1], Panic);
    // With an 8-bit count the capacity goes 1, 2, 4 up to 128, then is clamped at 255.
    InlineVec<std::uint8_t, 1, std::uint8_t> tiny;
    for (int i = 0; i < 255; ++i)
        tiny.push_back(static_cast<std::uint8_t>(i));
    // At capacity 255 a further grow panics before the count can wrap, and the size stays 255.
    EXPECT_THROW(tiny.push_back(0), Panic); // the count would wrap
    EXPECT_EQ(tiny.size(), 255u);
}

} // namespace
} // namespace vd
