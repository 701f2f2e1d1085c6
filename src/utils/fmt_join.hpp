// Text helpers: a join adapter for {fmt} and a formatter base for types that
// have a text form through `to_string()`.
#pragma once

#include <fmt/format.h>

#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vd {

// An absent text: writes nothing and takes no space.
struct FmtNone {};

namespace detail {
template <class Out>
Out write_text(Out out, FmtNone) { return out; }
template <class Out>
Out write_text(Out out, std::string_view s) { return std::copy(s.begin(), s.end(), out); }
} // namespace detail

// Writes `start`, the items separated by `sep`, then `end`; or `orelse` alone
// when the sequence is empty. The adapter is one-shot: the first write
// consumes the sequence, so writing the same adapter again sees an empty
// sequence and writes `orelse` only. Build a fresh adapter per text.
//
// A borrowed range (an lvalue) must outlive the adapter; an rvalue range is
// moved into it. The texts are views: pass literals or strings that outlive
// the adapter.
template <std::ranges::input_range V, class Start, class End, class OrElse>
class FmtJoin {
public:
    FmtJoin(V items, std::string_view sep, Start start, End end, OrElse orelse)
        : items_(std::move(items)), sep_(sep), start_(start), end_(end), orelse_(orelse) {}

    template <class Out>
    Out write(Out out) const {
        if (consumed_)
            return detail::write_text(out, orelse_);
        consumed_ = true;
        auto it = std::ranges::begin(items_);
        auto last = std::ranges::end(items_);
        if (it == last)
            return detail::write_text(out, orelse_);
        out = detail::write_text(out, start_);
        out = fmt::format_to(out, "{}", *it);
        for (++it; it != last; ++it) {
            out = detail::write_text(out, sep_);
            out = fmt::format_to(out, "{}", *it);
        }
        return detail::write_text(out, end_);
    }

    std::string to_string() const {
        std::string s;
        write(std::back_inserter(s));
        return s;
    }

private:
    mutable V items_;
    std::string_view sep_;
    [[no_unique_address]] Start start_;
    [[no_unique_address]] End end_;
    [[no_unique_address]] OrElse orelse_;
    mutable bool consumed_ = false;
};

// The items separated by `sep`; nothing for an empty sequence.
template <std::ranges::viewable_range R>
auto fjoin(R&& items, std::string_view sep) {
    using V = std::views::all_t<R>;
    return FmtJoin<V, FmtNone, FmtNone, FmtNone>(std::views::all(std::forward<R>(items)), sep, {}, {},
                                                 {});
}

// The items separated by `sep` between `start` and `end`; nothing at all (no
// braces) for an empty sequence.
template <std::ranges::viewable_range R>
auto fjoin_opt_braces(R&& items, std::string_view sep, std::string_view start, std::string_view end) {
    using V = std::views::all_t<R>;
    return FmtJoin<V, std::string_view, std::string_view, FmtNone>(
        std::views::all(std::forward<R>(items)), sep, start, end, {});
}

namespace detail {
template <class T>
std::string text_of(const T& value) {
    if constexpr (requires { { value.to_string() } -> std::convertible_to<std::string>; })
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

template <class V, class S, class E, class O>
struct fmt::formatter<vd::FmtJoin<V, S, E, O>> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const vd::FmtJoin<V, S, E, O>& join, Ctx& ctx) const {
        return join.write(ctx.out());
    }
};

// Declares the fmt::formatter of TYPE from its text form. Use at global scope.
#define VD_FORMATTER_FROM_TO_STRING(TYPE) \
    template <>                           \
    struct fmt::formatter<TYPE> : ::vd::ToStringFormatter<TYPE> {}
