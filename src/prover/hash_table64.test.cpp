#include "prover/hash_table64.hpp"
#include "utils/panic_testing.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vd {
namespace {

// Only `bucket` enters the hash, so keys with equal buckets and different
// ids are different objects with one stable hash.
struct Key {
    int bucket;
    int id;
    template <class H>
    void hash(H& h) const {
        h.write_u32(static_cast<std::uint32_t>(bucket));
    }
    friend bool operator==(const Key&, const Key&) = default;
};
using Table = HashTable64<Key, std::string>;

TEST(HashTable64, InsertReplacesEqualKeyAndRejectsCollision) {
    Table t;
    const Key a{1, 1};
    EXPECT_EQ(t.insert(a, "first"), std::nullopt);
    EXPECT_EQ(t.insert(a, "second"), std::optional<std::string>("first"));
    EXPECT_EQ(t.size(), 1u);
    const std::uint64_t h = stable_hash(a);
    ASSERT_TRUE(t.address(h));
    EXPECT_EQ(t.address(h)->value, "second");

    EXPECT_EQ(panic_text([&] { t.insert(Key{1, 2}, "other"); }), "Hash collision detected in HashTable64");
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.address(h)->key, a);
    EXPECT_EQ(t.address(h)->value, "second");
}

TEST(HashTable64, LookupsByPrecomputedKey) {
    Table t;
    t.insert(Key{3, 0}, "x");
    const std::uint64_t h = stable_hash(Key{3, 0});
    EXPECT_FALSE(t.address(h + 1));
    EXPECT_FALSE(t.address_mut(h + 1));
    t.address_mut(h)->value += "y";
    EXPECT_EQ(t.address(h)->value, "xy");

    // Present: the stored pair stays, the given one is dropped.
    auto kept = t.address_or(h, Key{9, 9}, "dropped");
    EXPECT_EQ(kept.key, (Key{3, 0}));
    EXPECT_EQ(kept.value, "xy");
    // Absent: stored under the caller's key, unchecked against the object.
    auto made = t.address_or(42, Key{9, 9}, "new");
    made.value += "!";
    EXPECT_EQ(t.address(42)->key, (Key{9, 9}));
    EXPECT_EQ(t.address(42)->value, "new!");
    EXPECT_EQ(t.size(), 2u);
}

} // namespace
} // namespace vd
