/*
 * Tests build lists with cons into an arena and check that iteration runs head first and that a
 * new cell's tail is the old list itself, not a copy. Deleting one list's head leaves the other
 * lists through the same cells intact. A long list spanning many chunks stays readable while any
 * shared owner of its arena lives, and the arena is freed with its last owner.
 */
#include "utils/alias_list.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace vd {
namespace {

// A 4-byte payload, like an instruction.
struct Item {
    std::uint32_t v;
    friend bool operator==(Item, Item) = default;
};
using List = AliasList<Item>;

// Copies each item's value, head first.
std::vector<std::uint32_t> values(List l) {
    std::vector<std::uint32_t> out;
    for (const Item& x : l)
        out.push_back(x.v);
    return out;
}

TEST(AliasList, ConsAndIterHeadFirst) {
    // A list is a single pointer, and a cell holding a 4-byte item plus its tail pointer fits in
    // 16 bytes.
    static_assert(sizeof(List) == sizeof(void*));
    static_assert(sizeof(AliasCell<Item>) <= 16);
    AliasArena<Item> arena;
    EXPECT_TRUE(values(List()).empty());
    const List a = List::cons(arena, {1}, List());
    const List ba = List::cons(arena, {2}, a);
    EXPECT_EQ(values(ba), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(ba.head(), Item{2});
    // ba's tail is a's own cell, shared rather than copied.
    EXPECT_EQ(ba.tail().cell(), a.cell());
    EXPECT_EQ(ba.collect(), (std::vector<Item>{{2}, {1}}));
    const auto refs = ba.collect_refs();
    ASSERT_EQ(refs.size(), 2u);
    // refs[1] points into the cell that a also reaches.
    EXPECT_EQ(refs[1], &a.head()); // references into the shared cells
}

TEST(AliasList, SharedTailSurvivesDeletingAHead) {
    AliasArena<Item> arena;
    const List prefix = List::cons(arena, {2}, List::cons(arena, {1}, List()));
    List x = List::cons(arena, {10}, prefix);
    const List y = List::cons(arena, {20}, prefix);
    EXPECT_EQ(x.tail().cell(), y.tail().cell());
    // Two prefix cells plus the two heads make four.
    EXPECT_EQ(arena.size(), 4u); // the prefix was not copied
    // Only x becomes Nil, while y and prefix still walk the shared cells.
    x.delete_head();
    EXPECT_TRUE(x.is_nil());
    EXPECT_EQ(values(y), (std::vector<std::uint32_t>{20, 2, 1}));
    EXPECT_EQ(values(prefix), (std::vector<std::uint32_t>{2, 1}));
}

// Lists stay valid while any owner of their arena lives, across many chunks.
TEST(AliasList, ArenaIsOwnedByItsLastHolder) {
    auto first = std::make_shared<AliasArena<Item>>();
    List l;
    // 300000 cells need many chunks, since chunks start at 64 cells and double up to 65536.
    const std::uint32_t n = 300000;
    for (std::uint32_t i = 0; i < n; ++i)
        l = List::cons(*first, {i}, l);
    std::weak_ptr<AliasArena<Item>> watch = first;
    AliasArenaPtr<Item> second = first; // a second map sharing the cells
    first.reset();
    // The arena outlives first.reset() because second still owns it.
    ASSERT_FALSE(watch.expired());
    const auto got = values(l);
    ASSERT_EQ(got.size(), n);
    for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(got[i], n - 1 - i);
    second.reset();
    // Dropping the last owner frees the arena.
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace vd
