// A {fmt} formatter base for types that have a text form through
// `to_string()`; sequences of them are written with fmt::join.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <concepts>

namespace vd {

namespace detail {
template <class T>
std::string text_of(const T& value) {
    if constexpr (requires {
                      { value.to_string() } -> std::convertible_to<std::string>;
                  })
        return value.to_string();
    else
        return to_string(value); // found by argument-dependent lookup
}
} // namespace detail

// Base for a fmt::formatter of a type with a text form (a `to_string()`
// member or a free `to_string` found by lookup). String format specs (width,
// alignment) apply to the whole text.
template <class T>
struct ToStringFormatter : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const T& value, Ctx& ctx) const {
        std::string text = detail::text_of(value);
        return fmt::formatter<std::string_view>::format(std::string_view(text), ctx);
    }
};

} // namespace vd

// Declares the fmt::formatter of TYPE from its text form. Use at global scope.
#define VD_FORMATTER_FROM_TO_STRING(TYPE) \
    template <>                           \
    struct fmt::formatter<TYPE> : ::vd::ToStringFormatter<TYPE> {}
