/*
 * Checks huge blocks for alignment, zeroing and full rounded size around the 2 MiB boundary, then
 * drives a hash table across the allocator's threshold both ways.
 */
#include "utils/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

namespace vd {
namespace {

TEST(HugePages, BlocksAreAlignedZeroedAndWholeForAnySize) {
    // Sizes just below, at and above one and several huge pages.
    for (const std::size_t bytes : {std::size_t(1), kHugePage - 1, kHugePage, kHugePage + 1, 5 * kHugePage + 12345}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(allocate_huge(bytes));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePage, 0u);
        // Every byte up to the whole pages is there, zeroed.
        const std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        // One byte per 4 KiB page: read as zero before it is written.
        for (std::size_t i = 0; i < whole; i += 4096) {
            EXPECT_EQ(p[i], 0);
            p[i] = 1;
        }
        // The last byte of the rounded size must be mapped too.
        EXPECT_EQ(p[whole - 1], 0);
        // Freed with the unrounded count; free_huge rounds it the same way.
        free_huge(p, bytes);
    }
}

TEST(HugePages, TablesGrowAndShrinkAcrossTheThreshold) {
    // From small blocks of the standard allocator to huge ones and back.
    boost::unordered_flat_set<std::uint64_t, boost::hash<std::uint64_t>, std::equal_to<std::uint64_t>,
                              HugePageAllocator<std::uint64_t>>
        set;
    // A million 8-byte values push the table's storage well past 2 MiB.
    constexpr std::uint64_t n = 1 << 20;
    for (std::uint64_t i = 0; i < n; ++i)
        set.insert(i * 7919);
    EXPECT_EQ(set.size(), n);
    for (std::uint64_t i = 0; i < n; i += 997)
        EXPECT_TRUE(set.contains(i * 7919));
    EXPECT_FALSE(set.contains(1));
    set.clear();
    // After clearing, asks the table to shrink, back to a block from the standard allocator.
    set.rehash(0);
    set.insert(3);
    EXPECT_EQ(set.size(), 1u);
    // The copy allocates with a converted allocator, which compares equal to every other.
    auto copy = set;
    EXPECT_TRUE(copy.contains(3));
}

} // namespace
} // namespace vd
