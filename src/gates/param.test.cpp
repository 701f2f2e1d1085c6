#include "gates/param.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace vd::param {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Values are compared bit for bit, so -0 and +0 differ.
void expect_value(std::string_view text, double expected) {
    const Result r = evaluate_with_pi(text);
    ASSERT_TRUE(r.ok()) << "'" << text << "': " << r.error->text;
    EXPECT_EQ(bits(r.value), bits(expected)) << "'" << text << "' gave " << r.value << ", want " << expected;
}

void expect_error(std::string_view text, ErrorKind kind, std::string_view message) {
    const Result r = evaluate_with_pi(text);
    ASSERT_FALSE(r.ok()) << "'" << text << "' gave " << r.value;
    EXPECT_EQ(r.error->kind, kind) << "'" << text << "'";
    EXPECT_EQ(r.error->text, message) << "'" << text << "'";
}

// The documented examples, with hand-worked results.
TEST(Param, DocumentedValues) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"pi/3", 1.0471975511965976},
        {"-pi/16", -0.19634954084936207},
        {"2*pi", 6.283185307179586},
        {"2pi", 2},  // the rest of the text is ignored
        {"-2^2", 4}, // unary minus binds tighter than ^
        {"2^-1", 0.5},
        {"2^3^2", 64}, // ^ groups from the left
        {"8/2/2", 2},
        {"2-3-4", -5},
        {"2--3", 5},
        {"(1+2)*3", 9},
        {"sin(pi/2)", 1},
        {"sqrt(4)", 2},
        {"5.", 5},
        {"00.5", 0.5},
        {"007", 0}, // "0" alone is a number; "07" is ignored
        {"  1 +\t2", 3},
        {"1 2", 1}, // a blank ends a number
    };
    for (const Case& c : cases)
        expect_value(c.text, c.value);
}

TEST(Param, DocumentedErrors) {
    struct Case {
        const char* text;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"pi2", ErrorKind::UndefinedVariable, "pi2"},
        {"x", ErrorKind::UndefinedVariable, "x"},
        {"sqrt 4", ErrorKind::UndefinedVariable, "sqrt"}, // a function needs "(" next
        {"foo(1)", ErrorKind::UndefinedVariable, "foo"},
        {"1/0", ErrorKind::DivisionByZero, "DivisionByZero"},
        {"1/0.0", ErrorKind::DivisionByZero, "DivisionByZero"},
        {"1/(1-1)", ErrorKind::DivisionByZero, "DivisionByZero"},
    };
    for (const Case& c : cases)
        expect_error(c.text, c.kind, c.message);
    for (const char* text : {".5", "PI", "Sin(1)", "", " ", "   "}) {
        const Result r = evaluate_with_pi(text);
        ASSERT_FALSE(r.ok()) << "'" << text << "'";
        EXPECT_EQ(r.error->kind, ErrorKind::Parse) << "'" << text << "'";
    }
}

// Grammar corners beyond the documented table.
TEST(Param, GrammarCorners) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"sqrt (4)", 2}, // blanks may separate a function from "("
        {"( 1 + 2 ) * 3", 9},
        {"2 ^ 3", 8},
        {"- 2", -2},
        {"--2", 2},
        {"-2^-2", 0.25}, // (-2)^(-2)
        {"2*3^2", 18},
        {"1+2*3", 7},
        {"1e3", 1}, // no exponent form
        {"1.5.5", 1.5},
        {"\n\r\t 1", 1},
        {"1 ", 1},
        {"1+", 1}, // a dangling operator is given back
        {"1 + )", 1},
        {"0.1", 0.1},
        {"1/3", 0.3333333333333333},
        {"123456789012345678901234567890", 1.2345678901234568e+29},
        {"cos(pi)", -1},
        {"tan(pi/4)", 0.9999999999999999},
        {"exp(1)", 2.718281828459045},
        {"ln(10)", 2.302585092994046},
        {"sin (pi)", 1.2246467991473532e-16},
        {"sqrt(2)/2", 0.7071067811865476},
        {"-0", -0.0}, // the sign bit flips, zero included
        {"0*-1", -0.0},
        {"-(1-1)", -0.0},
        {"ln(0)", -std::numeric_limits<double>::infinity()},
        {"0^-1", std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases)
        expect_value(c.text, c.value);

    for (const char* text : {"sqrt(-1)", "ln(-1)", "(-8)^(1/3)", "(0-1)^0.5"}) {
        const Result r = evaluate_with_pi(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_TRUE(std::isnan(r.value)) << text;
    }
}

// Long digit strings convert correctly rounded; past the double range they
// become +inf or +0 rather than failing.
TEST(Param, NumberRange) {
    const std::string ones = "1" + std::string(400, '0');
    expect_value(ones, std::numeric_limits<double>::infinity());
    expect_value(ones + ".5", std::numeric_limits<double>::infinity());
    expect_value("0." + std::string(400, '0') + "1", 0.0);
    expect_value("0." + std::string(323, '0') + "3", 4.9406564584124654e-324); // smallest subnormal
    // The largest double, written out in full.
    expect_value(
        "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781"
        "7154045895351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586"
        "850845513394230458323690322294816580855933212334827479782620414472316873817718091929988125040402618412485836"
        "8",
        1.7976931348623157e308);
}

TEST(Param, FunctionNamesAndIdentifiers) {
    struct Case {
        const char* text;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"sinh(1)", ErrorKind::UndefinedVariable, "sinh"}, // "sin" then no "("
        {"expx", ErrorKind::UndefinedVariable, "expx"},
        {"sin(1", ErrorKind::UndefinedVariable, "sin"}, // unclosed call falls back to a name
        {"sin(", ErrorKind::UndefinedVariable, "sin"},
        {"ln", ErrorKind::UndefinedVariable, "ln"},
        {"pI", ErrorKind::UndefinedVariable, "pI"}, // names are case-sensitive
        {"a_B9+1", ErrorKind::UndefinedVariable, "a_B9"},
        {"2*pi_", ErrorKind::UndefinedVariable, "pi_"},
    };
    for (const Case& c : cases)
        expect_error(c.text, c.kind, c.message);

    const Variables vars = {{"a_B9", 1.5}, {"theta", -2.0}};
    const Result r = evaluate("a_B9 * theta", vars);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, -3.0);
    EXPECT_EQ(evaluate("pi", {}).error, (NumericError{ErrorKind::UndefinedVariable, "pi"}));
}

// The first error in left-to-right, depth-first order is returned.
TEST(Param, FirstErrorWins) {
    struct Case {
        const char* text;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"x/0", ErrorKind::UndefinedVariable, "x"},
        {"1/0+x", ErrorKind::DivisionByZero, "DivisionByZero"},
        {"1/0/x", ErrorKind::DivisionByZero, "DivisionByZero"},
        {"1/x/0", ErrorKind::UndefinedVariable, "x"},
        {"1/(0*y)", ErrorKind::UndefinedVariable, "y"}, // the divisor is evaluated first
        {"x+y", ErrorKind::UndefinedVariable, "x"},
        {"a^b", ErrorKind::UndefinedVariable, "a"},
        {"2^(1/0)", ErrorKind::DivisionByZero, "DivisionByZero"},
        {"sqrt(1/0)", ErrorKind::DivisionByZero, "DivisionByZero"},
        {"-(1/0)", ErrorKind::DivisionByZero, "DivisionByZero"},
        {"1/-0", ErrorKind::DivisionByZero, "DivisionByZero"}, // either sign of zero
        {"0/0", ErrorKind::DivisionByZero, "DivisionByZero"},
        {"1/(1-1) x", ErrorKind::DivisionByZero, "DivisionByZero"},
    };
    for (const Case& c : cases)
        expect_error(c.text, c.kind, c.message);
    // Division by an infinity or a tiny value is ordinary arithmetic.
    expect_value("1/ln(0)", -0.0);
}

// Report layouts worked out by hand: line:column of the furthest failure,
// the line, a marker under the column, and the rules that could match there.
TEST(Param, ParseReports) {
    struct Case {
        std::string text;
        const char* report;
    };
    const Case cases[] = {
        {".5", " --> 1:1\n  |\n1 | .5\n  | ^---\n  |\n  = expected power"},
        {"PI", " --> 1:1\n  |\n1 | PI\n  | ^---\n  |\n  = expected power"},
        {"", " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected power"},
        {"   ", " --> 1:4\n  |\n1 |    \n  |    ^---\n  |\n  = expected power"},
        {"-", " --> 1:2\n  |\n1 | -\n  |  ^---\n  |\n  = expected power"},
        {"(", " --> 1:2\n  |\n1 | (\n  |  ^---\n  |\n  = expected power"},
        {"(2^", " --> 1:4\n  |\n1 | (2^\n  |    ^---\n  |\n  = expected power"},
        // An unclosed parenthesis: only rules are named, never the ")".
        {"(1", " --> 1:3\n  |\n1 | (1\n  |   ^---\n  |\n  = expected plus or mul"},
        {"(sin(1", " --> 1:7\n  |\n1 | (sin(1\n  |       ^---\n  |\n  = expected plus or mul"},
        // A tab in front of the column stays a tab in the marker line.
        {"\t(1 ", " --> 1:5\n  |\n1 | \t(1 \n  | \t   ^---\n  |\n  = expected plus or mul"},
        {"\n\n(1", " --> 3:3\n  |\n3 | (1\n  |   ^---\n  |\n  = expected plus or mul"},
        {std::string(9, '\n') + ".5", "  --> 10:1\n   |\n10 | .5\n   | ^---\n   |\n   = expected power"},
        // "\r\n" breaks a line; a lone "\r" is a column but is not shown.
        {"(\r\n.5\r\n", " --> 2:1\n  |\n2 | .5\n  | ^---\n  |\n  = expected power"},
        {"(\r.5", " --> 1:3\n  |\n1 | (.5\n  |   ^---\n  |\n  = expected power"},
        {"(1\xC3\xA9", " --> 1:3\n  |\n1 | (1\xC3\xA9\n  |   ^---\n  |\n  = expected plus or mul"},
        {"\xC3\xA9", " --> 1:1\n  |\n1 | \xC3\xA9\n  | ^---\n  |\n  = expected power"},
    };
    for (const Case& c : cases)
        expect_error(c.text, ErrorKind::Parse, c.report);
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// Deep nesting is refused with a parse error instead of overflowing the stack;
// a refused call must not fall back to reading the function name as a name.
TEST(Param, NestingLimit) {
    expect_value(repeat("(", kMaxNesting) + "1" + repeat(")", kMaxNesting), 1);
    expect_value(repeat("-", kMaxNesting) + "1", 1);
    expect_value(repeat("sqrt(", kMaxNesting / 2) + repeat("-", kMaxNesting / 2) + "1" + repeat(")", kMaxNesting / 2),
                 1);

    const std::string deep = repeat("(", kMaxNesting + 1) + "1" + repeat(")", kMaxNesting + 1);
    const std::string col = std::to_string(kMaxNesting + 1);
    expect_error(deep, ErrorKind::Parse,
                 " --> 1:" + col + "\n  |\n1 | " + deep + "\n  | " + std::string(kMaxNesting, ' ') +
                     "^---\n  |\n  = nesting deeper than " + std::to_string(kMaxNesting) + " levels");

    for (const std::string& text : {repeat("-", kMaxNesting + 1) + "1", repeat("sin(", kMaxNesting + 1) + "1",
                                    repeat("(", 1'000'000), repeat("-(", 500'000) + "1"}) {
        const Result r = evaluate_with_pi(text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error->kind, ErrorKind::Parse);
        EXPECT_NE(r.error->text.find("nesting deeper than"), std::string::npos);
    }
}

TEST(Param, ErrorFormats) {
    const NumericError e{ErrorKind::DivisionByZero, "DivisionByZero"};
    EXPECT_EQ(fmt::format("[{}]", e), "[DivisionByZero]");
    EXPECT_EQ(e.to_string(), "DivisionByZero");
}

} // namespace
} // namespace vd::param
