#include "utils/formatter.hpp"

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

// A type whose text form is a free function.
struct Free {
    int v;
};
std::string to_string(const Free& f) { return "f" + std::to_string(f.v); }

} // namespace
} // namespace vd

VD_FORMATTER_FROM_TO_STRING(vd::Tagged);
VD_FORMATTER_FROM_TO_STRING(vd::Free);

namespace vd {
namespace {

TEST(Formatter, TextFormWithSpecsAndInJoins) {
    EXPECT_EQ(fmt::format("{}", Tagged{5}), "t5");
    EXPECT_EQ(fmt::format("{}", Free{5}), "f5");
    // String format specs apply to the whole text.
    EXPECT_EQ(fmt::format("[{:>4}]", Tagged{5}), "[  t5]");
    EXPECT_EQ(fmt::format("[{:<4}]", Free{5}), "[f5  ]");
    const std::vector<Tagged> v{{1}, {2}, {3}};
    EXPECT_EQ(fmt::format("{}", fmt::join(v, ", ")), "t1, t2, t3");
    EXPECT_EQ(fmt::format("{}", fmt::join(v | std::views::reverse, " ")), "t3 t2 t1");
    const std::vector<Tagged> none;
    EXPECT_EQ(fmt::format("[{}]", fmt::join(none, ", ")), "[]");
}

} // namespace
} // namespace vd
