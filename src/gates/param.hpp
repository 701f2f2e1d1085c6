// Gate parameter texts ("pi/3", "-pi/16", "sqrt(2)/2") evaluated to doubles.
//
// A small PEG grammar: unsigned decimal numbers, lower-case identifiers
// looked up in a variable map, + - * / ^, unary minus, parentheses and the
// functions sin cos tan exp ln sqrt. The parse only needs to match a prefix
// of the text; whatever follows is ignored (so "2pi" is 2). A text the
// grammar cannot start gives a multi-line parse report naming the rules that
// could have matched at the furthest position reached.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vd::param {

enum class ErrorKind {
    Parse,             // text: the parse report
    DivisionByZero,    // text: "DivisionByZero"
    UndefinedVariable, // text: the identifier
};

// A failed evaluation. `text` is the whole message the caller shows.
struct NumericError {
    ErrorKind kind;
    std::string text;

    const std::string& to_string() const { return text; }
    friend bool operator==(const NumericError&, const NumericError&) = default;
};

// The value of a text, or the first error met evaluating it left to right.
struct Result {
    double value = 0.0; // meaningful only when there is no error
    std::optional<NumericError> error;

    bool ok() const { return !error.has_value(); }
};

using Variables = std::map<std::string, double, std::less<>>;

// Deeper nesting of parentheses, function calls and unary minus is refused
// with a parse error, so a hostile text cannot exhaust the stack.
inline constexpr std::size_t kMaxNesting = 256;

Result evaluate(std::string_view expr, const Variables& vars);

// `evaluate` with the single variable pi = 3.141592653589793.
Result evaluate_with_pi(std::string_view expr);

} // namespace vd::param

template <>
struct fmt::formatter<vd::param::NumericError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const vd::param::NumericError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text, ctx);
    }
};
