#include "gates/param.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

namespace vd::param {
namespace {

// The grammar's rules, in the order parse reports list them. (The silent
// whitespace rule never appears in a report and has no entry.)
enum class Rule : std::uint8_t { real, id, nninteger, exp, term, factor, plus, mul, power, unary_op };

constexpr std::array<std::string_view, 10> kRuleNames = {"real",   "id",   "nninteger", "exp",   "term",
                                                         "factor", "plus", "mul",       "power", "unary_op"};

// Function names in the order they are tried; an earlier name that is a
// prefix of the text wins.
enum class Func : std::uint8_t { sin, cos, tan, exp, ln, sqrt };

constexpr std::array<std::string_view, 6> kFuncNames = {"sin", "cos", "tan", "exp", "ln", "sqrt"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_id_char(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

Result value(double x) { return Result{x, std::nullopt}; }
Result failure(ErrorKind kind, std::string text) { return Result{0.0, NumericError{kind, std::move(text)}}; }

// Correctly rounded, as for any decimal text. The grammar allows no exponent,
// so a text out of range either has a non-zero integer part (overflow: +inf)
// or is below the smallest subnormal (+0).
double decimal_value(std::string_view digits) {
    double x = 0.0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), x).ec == std::errc::result_out_of_range) {
        const std::string_view whole = digits.substr(0, digits.find('.'));
        const bool big = whole.find_first_not_of('0') != std::string_view::npos;
        return big ? HUGE_VAL : 0.0;
    }
    return x;
}

// The first error in evaluation order (left operand first) wins.
Result binary(char op, Result lhs, Result rhs) {
    if (!lhs.ok())
        return lhs;
    if (!rhs.ok())
        return rhs;
    const double a = lhs.value, b = rhs.value;
    switch (op) {
    case '+':
        return value(a + b);
    case '-':
        return value(a - b);
    case '*':
        return value(a * b);
    case '/':
        // Either sign of zero; every other IEEE oddity (inf, NaN) is a value.
        if (b == 0.0)
            return failure(ErrorKind::DivisionByZero, "DivisionByZero");
        return value(a / b);
    default:
        return value(std::pow(a, b)); // '^'
    }
}

Result apply(Func f, Result arg) {
    if (!arg.ok())
        return arg;
    const double a = arg.value;
    switch (f) {
    case Func::sin:
        return value(std::sin(a));
    case Func::cos:
        return value(std::cos(a));
    case Func::tan:
        return value(std::tan(a));
    case Func::exp:
        return value(std::exp(a));
    case Func::ln:
        return value(std::log(a));
    case Func::sqrt:
        return value(std::sqrt(a));
    }
    return arg;
}

Result negate(Result arg) {
    if (arg.ok())
        arg.value = -arg.value; // flips the sign bit: -0 for 0
    return arg;
}

// Thrown through the parser when the nesting limit is passed; caught in
// `evaluate`, which turns it into a parse error.
struct TooDeep {
    std::size_t pos;
};

// Recursive descent over the grammar, evaluating as it goes. Evaluation has
// no side effects, so the values of alternatives that fail and are given back
// are simply dropped, and an error value only travels with the value it
// replaces: the result is that of evaluating the final parse tree.
//
// Failed rule attempts are tracked as the report needs them: only attempts
// at the furthest position reached are kept, and a rule whose failure comes
// from several failed sub-rules at its own position replaces them with its
// own name, while a single failed sub-rule stands for it.
class Parser {
public:
    Parser(std::string_view text, const Variables& vars) : text_(text), vars_(vars) {}

    // exp = WHITESPACE* term (plus term)*
    std::optional<Result> exp() {
        return rule(Rule::exp, [&] {
            skip();
            return chain([&] { return term(); }, [&] { return plus(); });
        });
    }

    std::size_t failure_pos() const { return attempt_pos_; }

    std::vector<Rule> expected() const {
        std::vector<Rule> rules = attempts_;
        std::sort(rules.begin(), rules.end());
        rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
        return rules;
    }

private:
    std::string_view text_;
    const Variables& vars_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t attempt_pos_ = 0;
    std::vector<Rule> attempts_; // failed rules starting at attempt_pos_

    class Nest {
    public:
        // `opener` is where the nesting construct starts, for the report.
        Nest(Parser& p, std::size_t opener) : p_(p) {
            if (++p_.depth_ > kMaxNesting)
                throw TooDeep{opener};
        }
        ~Nest() { --p_.depth_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Parser& p_;
    };

    std::size_t attempts_at(std::size_t pos) const { return pos == attempt_pos_ ? attempts_.size() : 0; }

    // Runs `body` as the rule `r`: a body returns an empty optional when it
    // does not match, and then the position goes back to the rule's start.
    template <class Body>
    auto rule(Rule r, Body body) -> decltype(body()) {
        const std::size_t start = pos_;
        const std::size_t mark = start == attempt_pos_ ? attempts_.size() : 0;
        const std::size_t before = attempts_at(start);
        auto out = body();
        if (!out) {
            pos_ = start;
            track(r, start, mark, before);
        }
        return out;
    }

    void track(Rule r, std::size_t start, std::size_t mark, std::size_t before) {
        const std::size_t now = attempts_at(start);
        if (now > before && now - before == 1)
            return;
        if (start == attempt_pos_ && mark < attempts_.size())
            attempts_.resize(mark);
        if (start > attempt_pos_) {
            attempts_.clear();
            attempt_pos_ = start;
        }
        if (start == attempt_pos_)
            attempts_.push_back(r);
    }

    void skip() {
        while (pos_ < text_.size() && is_blank(text_[pos_]))
            ++pos_;
    }

    bool literal(std::string_view s) {
        if (!text_.substr(pos_).starts_with(s))
            return false;
        pos_ += s.size();
        return true;
    }

    // operand (op operand)*, folded from the left; blanks may separate all.
    template <class Operand, class Operator>
    std::optional<Result> chain(Operand operand, Operator op) {
        std::optional<Result> acc = operand();
        if (!acc)
            return acc;
        for (;;) {
            const std::size_t save = pos_;
            skip();
            const std::optional<char> o = op();
            if (o) {
                skip();
                if (std::optional<Result> rhs = operand()) {
                    acc = binary(*o, std::move(*acc), std::move(*rhs));
                    continue;
                }
            }
            pos_ = save;
            return acc;
        }
    }

    std::optional<Result> term() {
        return rule(Rule::term, [&] { return chain([&] { return factor(); }, [&] { return mul(); }); });
    }

    std::optional<Result> factor() {
        return rule(Rule::factor, [&] {
            return chain([&] { return power(); },
                         [&] { return literal("^") ? std::optional<char>('^') : std::nullopt; });
        });
    }

    std::optional<char> plus() {
        return rule(Rule::plus, [&]() -> std::optional<char> {
            if (literal("+"))
                return '+';
            if (literal("-"))
                return '-';
            return std::nullopt;
        });
    }

    std::optional<char> mul() {
        return rule(Rule::mul, [&]() -> std::optional<char> {
            if (literal("*"))
                return '*';
            if (literal("/"))
                return '/';
            return std::nullopt;
        });
    }

    std::optional<Func> unary_op() {
        return rule(Rule::unary_op, [&]() -> std::optional<Func> {
            for (std::size_t i = 0; i < kFuncNames.size(); ++i)
                if (literal(kFuncNames[i]))
                    return static_cast<Func>(i);
            return std::nullopt;
        });
    }

    // "(" exp ")", with blanks allowed inside the parentheses.
    std::optional<Result> parenthesised() {
        const std::size_t opener = pos_;
        if (!literal("("))
            return std::nullopt;
        Nest nest(*this, opener);
        skip();
        std::optional<Result> inner = exp();
        if (!inner)
            return std::nullopt;
        skip();
        if (!literal(")"))
            return std::nullopt;
        return inner;
    }

    // power = real | nninteger | "(" exp ")" | unary_op "(" exp ")"
    //       | "-" power | id
    std::optional<Result> power() {
        return rule(Rule::power, [&]() -> std::optional<Result> {
            if (std::optional<Result> v = real())
                return v;
            if (std::optional<Result> v = nninteger())
                return v;
            const std::size_t start = pos_;
            if (std::optional<Result> v = parenthesised())
                return v;
            pos_ = start;
            if (const std::optional<Func> f = unary_op()) {
                skip();
                if (std::optional<Result> v = parenthesised())
                    return apply(*f, std::move(*v));
            }
            pos_ = start;
            if (literal("-")) {
                Nest nest(*this, start);
                skip();
                if (std::optional<Result> v = power())
                    return negate(std::move(*v));
            }
            pos_ = start;
            return id();
        });
    }

    // digits "." digits*, read as a whole; no blank may split it.
    std::optional<Result> real() {
        return rule(Rule::real, [&]() -> std::optional<Result> {
            std::size_t p = pos_;
            while (p < text_.size() && is_digit(text_[p]))
                ++p;
            if (p == pos_ || p == text_.size() || text_[p] != '.')
                return std::nullopt;
            ++p;
            while (p < text_.size() && is_digit(text_[p]))
                ++p;
            return number_to(p);
        });
    }

    // A digit 1-9 and more digits, or else "0" alone (so "007" reads as 0).
    std::optional<Result> nninteger() {
        return rule(Rule::nninteger, [&]() -> std::optional<Result> {
            std::size_t p = pos_;
            if (p == text_.size() || !is_digit(text_[p]))
                return std::nullopt;
            ++p;
            if (text_[pos_] != '0')
                while (p < text_.size() && is_digit(text_[p]))
                    ++p;
            return number_to(p);
        });
    }

    Result number_to(std::size_t end) {
        const double x = decimal_value(text_.substr(pos_, end - pos_));
        pos_ = end;
        return value(x);
    }

    std::optional<Result> id() {
        return rule(Rule::id, [&]() -> std::optional<Result> {
            std::size_t p = pos_;
            if (p == text_.size() || !is_lower(text_[p]))
                return std::nullopt;
            ++p;
            while (p < text_.size() && is_id_char(text_[p]))
                ++p;
            const std::string_view name = text_.substr(pos_, p - pos_);
            pos_ = p;
            const auto it = vars_.find(name);
            if (it == vars_.end())
                return failure(ErrorKind::UndefinedVariable, std::string(name));
            return value(it->second);
        });
    }
};

std::string enumerate(const std::vector<Rule>& rules) {
    const auto name = [](Rule r) { return kRuleNames[static_cast<std::size_t>(r)]; };
    if (rules.size() == 1)
        return std::string(name(rules[0]));
    if (rules.size() == 2)
        return fmt::format("{} or {}", name(rules[0]), name(rules[1]));
    std::string out;
    for (std::size_t i = 0; i + 1 < rules.size(); ++i)
        fmt::format_to(std::back_inserter(out), "{}, ", name(rules[i]));
    fmt::format_to(std::back_inserter(out), "or {}", name(rules.back()));
    return out;
}

std::string expected_message(const std::vector<Rule>& rules) {
    if (rules.empty())
        return "unknown parsing error";
    return "expected " + enumerate(rules);
}

// The report shows the line holding byte `pos` with a marker under it:
//
//  --> 1:1
//   |
// 1 | .5
//   | ^---
//   |
//   = expected power
//
// Columns count characters, not bytes. "\r\n" is one line break, a lone "\r"
// an ordinary character that is left out of the shown line.
std::string report(std::string_view text, std::size_t pos, std::string_view message) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos; ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < pos && text[i + 1] == '\n') {
            ++line, column = 1, ++i;
        } else if (c == '\n') {
            ++line, column = 1;
        } else if (!is_utf8_continuation(c)) {
            ++column;
        }
    }
    const std::size_t prev_break = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    const std::size_t start = prev_break == std::string_view::npos ? 0 : prev_break + 1;
    const std::size_t next_break = text.find('\n', pos);
    const std::size_t end = next_break == std::string_view::npos ? text.size() : next_break;
    std::string shown;
    for (const char c : text.substr(start, end - start))
        if (c != '\r')
            shown += c;

    std::string marker;
    std::size_t chars = 0;
    for (const char c : shown) {
        if (is_utf8_continuation(c))
            continue;
        if (chars++ == column - 1)
            break;
        marker += c == '\t' ? '\t' : ' ';
    }
    marker += "^---";

    const std::string number = fmt::format("{}", line);
    const std::string pad(number.size(), ' ');
    return fmt::format("{0}--> {1}:{2}\n{0} |\n{1} | {3}\n{0} | {4}\n{0} |\n{0} = {5}", pad, number, column, shown,
                       marker, message);
}

Result parse_error(std::string report_text) { return failure(ErrorKind::Parse, std::move(report_text)); }

} // namespace

Result evaluate(std::string_view expr, const Variables& vars) {
    Parser parser(expr, vars);
    try {
        if (std::optional<Result> v = parser.exp())
            return std::move(*v);
    } catch (const TooDeep& deep) {
        return parse_error(report(expr, deep.pos, fmt::format("nesting deeper than {} levels", kMaxNesting)));
    }
    return parse_error(report(expr, parser.failure_pos(), expected_message(parser.expected())));
}

Result evaluate_with_pi(std::string_view expr) {
    static const Variables pi = {{"pi", 3.141592653589793}};
    return evaluate(expr, pi);
}

} // namespace vd::param
