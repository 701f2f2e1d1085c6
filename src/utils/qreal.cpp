/*
 * Formats doubles as decimal text. The one-argument form takes fmt's shortest round-trip digits,
 * and when fmt picks exponent form it moves the decimal point by the exponent to give positional
 * digits. The precision form prints a fixed number of decimals. Both forms send NaN and the
 * infinities to special_text.
 */
#include "utils/qreal.hpp"

#include <fmt/format.h>

namespace vd {

namespace {
std::string special_text(double x) {
    // Only NaN compares unequal to itself.
    if (x != x)
        return "NaN";
    return x < 0 ? "-inf" : "inf";
}
} // namespace

std::string qreal_text(double x) {
    if (!std::isfinite(x))
        return special_text(x);
    // fmt gives the shortest round-trip digits but may choose exponent form.
    std::string shortest = fmt::format("{}", x);
    if (shortest.find('e') == std::string::npos)
        return shortest;
    // Rewrite d.ddde±XX positionally.
    std::string sign;
    std::size_t pos = 0;
    if (shortest[0] == '-') {
        sign = "-";
        pos = 1;
    }
    std::size_t epos = shortest.find('e');
    std::string mant = shortest.substr(pos, epos - pos);
    // std::stoi accepts the signed exponent, as in "+21" or "-07".
    int exp = std::stoi(shortest.substr(epos + 1));
    std::string digits;
    int point = 1; // digits before the decimal point in the mantissa
    for (char c : mant)
        if (c != '.')
            digits.push_back(c);
    // Example: 1.5e-07 gives digits "15" and point 1 - 7 = -6, so the first branch writes "0.",
    // six zeros, then "15".
    point += exp;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

std::string qreal_text(double x, int precision) {
    if (!std::isfinite(x))
        return special_text(x);
    return fmt::format("{:.{}f}", x, precision);
}

} // namespace vd
