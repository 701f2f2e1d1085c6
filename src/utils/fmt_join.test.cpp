/*
 * Checks the join adapters against expected texts: empty, one and several items, with and without
 * braces, inside surrounding text, on a second write of one adapter, and over views whose items
 * format through the to_string formatter base.
 */
#include "utils/fmt_join.hpp"

#include <ranges>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vd {
namespace {

// A type whose text form comes only from to_string().
struct Tagged {
    int v;
    std::string to_string() const { return "t" + std::to_string(v); }
};

} // namespace
} // namespace vd

// Registers Tagged's formatter at global scope, as the macro requires, so items format as "t" and
// the number.
VD_FORMATTER_FROM_TO_STRING(vd::Tagged);

namespace vd {
namespace {

// Each case pairs a formatted text with its expected one; the empty braced case writes nothing, so
// "h{}" gives "h" and not "h()".
TEST(FmtJoin, WritesItemsSeparatorsAndBraces) {
    const std::vector<int> none, one{7}, two{1, 2}, three{1, 2, 3};
    struct Case { std::string got, want; };
    const Case cases[] = {
        {fmt::format("{}", fjoin(none, ", ")), ""},
        {fmt::format("{}", fjoin(one, ", ")), "7"},
        {fmt::format("{}", fjoin(three, " ")), "1 2 3"},
        {fmt::format("{}", fjoin_opt_braces(none, ", ", "(", ")")), ""},
        {fmt::format("{}", fjoin_opt_braces(one, ", ", "(", ")")), "(7)"},
        {fmt::format("{}", fjoin_opt_braces(two, ", ", "(", ")")), "(1, 2)"},
        {fmt::format("h{}", fjoin_opt_braces(none, ", ", "(", ")")), "h"},
        {fmt::format("[{}]", fjoin(two, ", ")), "[1, 2]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// The first write consumes the adapter's sequence, so the second writes only its empty orelse
// text.
TEST(FmtJoin, SecondWriteOfOneAdapterWritesNothing) {
    const std::vector<int> v{1, 2};
    auto plain = fjoin(v, ", ");
    EXPECT_EQ(fmt::format("{}", plain), "1, 2");
    EXPECT_EQ(fmt::format("{}", plain), "");
    auto braced = fjoin_opt_braces(v, ", ", "(", ")");
    EXPECT_EQ(braced.to_string(), "(1, 2)");
    EXPECT_EQ(braced.to_string(), "");
    // The sequence itself is untouched: a fresh adapter writes it again.
    EXPECT_EQ(fmt::format("{}", fjoin(v, ", ")), "1, 2");
}

TEST(FmtJoin, ItemsUseTheirOwnTextAndViewsWork) {
    const std::vector<Tagged> v{{1}, {2}, {3}};
    EXPECT_EQ(fmt::format("{}", fjoin(v, ", ")), "t1, t2, t3");
    // The reverse view is an rvalue, so it is moved into the adapter.
    EXPECT_EQ(fmt::format("{}", fjoin(v | std::views::reverse, " ")), "t3 t2 t1");
    // The transform view is an lvalue, so the adapter borrows it and it must outlive the format
    // call; each item is a fresh Tagged, for example 3 becomes t6.
    auto doubled = v | std::views::transform([](const Tagged& t) { return Tagged{2 * t.v}; });
    EXPECT_EQ(fmt::format("{}", fjoin(doubled, "+")), "t2+t4+t6");
    // The formatter base keeps string format specs.
    EXPECT_EQ(fmt::format("[{:>4}]", Tagged{5}), "[  t5]");
}

} // namespace
} // namespace vd
