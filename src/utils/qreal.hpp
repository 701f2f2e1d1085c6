// Qreal: a double whose equality, ordering and hashing work on the value
// quantised to a grid of 2^-24, so rounding noise below the grid vanishes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "utils/siphash.hpp"

namespace vd {

struct Qreal {
    double v = 0.0;

    constexpr Qreal() = default;
    constexpr Qreal(double x) : v(x) {} // NOLINT: wraps the double unchanged
    constexpr explicit operator double() const { return v; }
    constexpr double value() const { return v; }

    // The value times 2^24, rounded half away from zero, saturated to int64,
    // NaN as 0.
    static std::int64_t quantise(double x, double scale = 16777216.0) {
        const double p = x * scale;
        // Below 2^52 the fraction p - trunc(p) is exact, so rounding needs no
        // library call; this runs for every amplitude the search orders.
        if (std::fabs(p) < 4503599627370496.0) {
            const std::int64_t t = static_cast<std::int64_t>(p);
            const double frac = p - static_cast<double>(t);
            return t + (frac >= 0.5) - (frac <= -0.5);
        }
        return saturate(std::round(p));
    }
    std::int64_t percision_repr() const { return quantise(v); }

    // Ordering key: the quantised value read as unsigned, so zero and the
    // positive values come before the negative ones.
    std::uint64_t order_key() const { return static_cast<std::uint64_t>(percision_repr()); }

    bool near_zero() const { return std::fabs(v) < 5.9604644775390625e-8; }

    // Equality on a grid of 1/256, truncating toward zero.
    static bool loose_eq(Qreal a, Qreal b) { return truncate256(a.v) == truncate256(b.v); }

    Qreal sqrt() const { return Qreal(std::sqrt(v)); }

    friend bool operator==(Qreal a, Qreal b) { return a.percision_repr() == b.percision_repr(); }
    friend bool operator<(Qreal a, Qreal b) { return a.order_key() < b.order_key(); }
    friend bool operator>(Qreal a, Qreal b) { return b < a; }
    friend bool operator<=(Qreal a, Qreal b) { return !(b < a); }
    friend bool operator>=(Qreal a, Qreal b) { return !(a < b); }
    // Three-way comparison on the quantised order: -1, 0 or 1.
    static int compare(Qreal a, Qreal b) {
        std::uint64_t x = a.order_key(), y = b.order_key();
        return (x > y) - (x < y);
    }

    friend Qreal operator+(Qreal a, Qreal b) { return Qreal(a.v + b.v); }
    friend Qreal operator-(Qreal a, Qreal b) { return Qreal(a.v - b.v); }
    friend Qreal operator*(Qreal a, Qreal b) { return Qreal(a.v * b.v); }
    friend Qreal operator/(Qreal a, Qreal b) { return Qreal(a.v / b.v); }
    Qreal operator-() const { return Qreal(-v); }
    Qreal& operator+=(Qreal o) {
        v += o.v;
        return *this;
    }
    Qreal& operator-=(Qreal o) {
        v -= o.v;
        return *this;
    }
    Qreal& operator*=(Qreal o) {
        v *= o.v;
        return *this;
    }
    Qreal& operator/=(Qreal o) {
        v /= o.v;
        return *this;
    }

    template <class H>
    void hash(H& h) const {
        h.write_i64(percision_repr());
    }

private:
    static std::int64_t truncate256(double x) { return saturate(std::trunc(x * 256.0)); }

    // An integral double as int64, saturated, NaN as 0.
    static std::int64_t saturate(double y) {
        if (y != y)
            return 0;
        if (y >= 9223372036854775808.0)
            return INT64_MAX;
        if (y < -9223372036854775808.0)
            return INT64_MIN;
        return static_cast<std::int64_t>(y);
    }
};

// A complex value as a pair of Qreal, real part first.
struct Complex {
    Qreal re, im;

    friend bool operator==(const Complex& a, const Complex& b) { return a.re == b.re && a.im == b.im; }
    // (a, b)(c, d) = (ac - bd, ad + bc), each operation rounded separately.
    friend Complex operator*(const Complex& x, const Complex& y) {
        return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
    }
    friend Complex operator+(const Complex& x, const Complex& y) { return {x.re + y.re, x.im + y.im}; }
    Complex conj() const { return {re, -im}; }

    template <class H>
    void hash(H& h) const {
        re.hash(h);
        im.hash(h);
    }
};

// Text of a double: the shortest round-trip digits in positional notation
// ("1", "0.1", "-0", "NaN", "inf"), or exactly `precision` decimals.
std::string qreal_text(double x);
std::string qreal_text(double x, int precision);

} // namespace vd
