// Docstrings with CPython text signatures, built from the records at compile
// time: "name($self, a, b=...)\n--\n\n" followed by the text. The
// interpreter turns the first part into __text_signature__.
#pragma once

#include <array>
#include <cstddef>

#include "binding/record.hpp"

namespace vd::py {

// Counts the characters `put` would write, for sizing the buffer; a null `s` adds nothing.
struct TextLength {
    std::size_t n = 0;
    constexpr void put(const char* s) {
        while (s && *s++)
            ++n;
    }
};

// Cap must exceed the text length by one: `text{}` starts all zero, so the last element stays the
// terminator.
template <std::size_t Cap>
struct TextBuffer {
    std::array<char, Cap> text{};
    std::size_t n = 0;
    constexpr void put(const char* s) {
        while (s && *s)
            text[n++] = *s++;
    }
};

// "name(params)\n--\n\n" then `doc`.
template <class Out, std::size_t N>
constexpr void signed_doc(Out& out, const char* name, bool self, const std::array<Param, N>& params,
                          const char* doc) {
    out.put(name);
    out.put("(");
    // With parameters, the comma after `$self` is written here, so the loop writes no separator
    // before the first one; e.g. "grow", self, {by} gives "grow($self, by)\n--\n\n" and then the
    // doc.
    if (self)
        out.put(N > 0 ? "$self, " : "$self");
    for (std::size_t i = 0; i < N; ++i) {
        out.put(i > 0 ? ", " : "");
        out.put(params[i].name);
        if (params[i].default_text) {
            out.put("=");
            out.put(params[i].default_text);
        }
    }
    out.put(")\n--\n\n");
    out.put(doc);
}

// Renders `write(out)` into a static, zero-terminated array.
template <auto Write>
struct StaticText {
    // Two passes over the same `Write`: first into TextLength for the size, then into a buffer one
    // larger. Both passes must produce identical text, or the buffer overflows or is cut short.
    static constexpr std::size_t size = [] {
        TextLength len;
        Write(len);
        return len.n;
    }();
    static constexpr std::array<char, size + 1> value = [] {
        TextBuffer<size + 1> buf;
        Write(buf);
        return buf.text;
    }();
};

// Only Op::method gets `$self`; static methods, constructors and slots are written without it.
template <const auto& Def, std::size_t I>
constexpr const char* method_doc() {
    constexpr auto write = [](auto& out) {
        const auto& rec = std::get<I>(Def.members);
        signed_doc(out, rec.name, rec.op == Op::method, rec.params, rec.doc);
    };
    return StaticText<write>::value.data();
}

template <class Def>
constexpr std::size_t constructor_index(const Def& def) {
    // The member count stands for "no constructor"; with several constructors, the last one wins.
    std::size_t found = std::tuple_size_v<decltype(def.members)>;
    for_each_member(def, [&](const auto& m, auto i) {
        // Only Callable records have `op`, so the check is compile-time.
        if constexpr (IsCallable<std::remove_cvref_t<decltype(m)>>::value)
            if (m.op == Op::constructor)
                found = i;
    });
    return found;
}

// The class docstring: with a constructor, its text signature first.
template <const auto& Def>
constexpr const char* class_doc() {
    constexpr std::size_t ctor = constructor_index(Def);
    if constexpr (ctor == std::tuple_size_v<decltype(Def.members)>) {
        return Def.doc;
    } else {
        constexpr auto write = [](auto& out) {
            // The constructor's signature carries the class name, with no `$self`.
            signed_doc(out, Def.name, false, std::get<ctor>(Def.members).params, Def.doc);
        };
        return StaticText<write>::value.data();
    }
}

} // namespace vd::py
