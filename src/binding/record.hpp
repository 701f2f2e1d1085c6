// The declarative record of a Python class: one constexpr value per class
// holding one record per operation. From it come the method and property
// tables, the slots, the binding descriptions, the text signatures and
// docstrings, and the type-stub records (binding/class_builder.hpp).
//
//   constexpr auto kThing = py_class<Thing>(
//       "What a Thing is.",
//       constructor(thing_new, {{"size", "int"}}, "Stub text of the constructor."),
//       property("size", &Thing::size, "int", "Docstring of the property."),
//       method("grow", &Thing::grow, {{"by", "int"}}, "None", "Grows the thing."),
//       static_method("empty", thing_empty, "Thing", "Makes an empty thing."),
//       len_slot(&Thing::len), str_slot(&Thing::to_string), compare(Compare::equality));
//
// Bodies are plain functions or member functions. A method's receiver is its
// first parameter (or the object of a member function): `const T&` takes a
// shared borrow, `T&` an exclusive one, `PyObject*` none. The other
// parameters are the Python parameters, converted by FromPy in order; a
// `const U&` of an exported U keeps U's object borrowed for the call. A left
// out optional parameter (one with a default text) arrives as `U{}` (so
// nullopt for std::optional<U>). Results go through ToPy; `void` gives None
// and `PyObject*` is returned as it is.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "binding/pyclass.hpp"

namespace vd::py {

enum class Op : std::uint8_t { constructor, method, static_method, getitem, setitem, call };

// An operation whose arguments are bound by name and position.
template <class F, std::size_t N>
struct Callable {
    Op op;
    const char* name;
    F fn;
    std::array<Param, N> params;
    const char* returns; // type hint of the result
    // Methods: the docstring after the text signature, also the stub text.
    // Constructors and slots: the stub text only (a slot without one has no
    // stub entry).
    const char* doc;
};

// A property; `Set` is std::nullptr_t for a read-only one. A data member
// pointer serves as getter and setter.
template <class Get, class Set>
struct Property {
    const char* name;
    Get get;
    Set set;
    const char* hint;
    const char* doc;
};

enum class Unary : std::uint8_t { str, repr, hash, len };

// __str__, __repr__ (text), __hash__ (a 64-bit stable hash), __len__.
template <class F>
struct UnarySlot {
    Unary which;
    F fn;
};

struct Comparison {
    Compare how;
};

// A binary operator slot (Py_nb_add, ...) on two instances of the class;
// any other operand gives NotImplemented.
template <class F>
struct BinarySlot {
    int slot;
    F fn;
};

// A slot written by hand, for contracts the records do not cover. With a
// name it also has a stub entry.
template <class F, std::size_t N>
struct RawSlot {
    int slot;
    F fn;
    const char* name;
    std::array<Param, N> params;
    const char* returns;
    const char* doc;
};

// Classes described for the stubs only, with no Python class behind them.
struct StubOnly {};

template <class T, class... Members>
struct ClassDef {
    using type = T;
    const char* name;
    const char* doc; // without the text signature, which the constructor gives
    std::tuple<Members...> members;
};

template <class T, class... Members>
constexpr ClassDef<T, Members...> py_class(const char* doc, Members... members) {
    return {PyClass<T>::name, doc, {members...}};
}

template <class... Members>
constexpr ClassDef<StubOnly, Members...> stub_class(const char* name, const char* doc, Members... members) {
    return {name, doc, {members...}};
}

// ---- operations ----

template <class F, std::size_t N>
constexpr Callable<F, N> constructor(F fn, const Param (&params)[N], const char* stub_doc = nullptr) {
    return {Op::constructor, "__new__", fn, std::to_array(params), nullptr, stub_doc};
}

template <class F, std::size_t N>
constexpr Callable<F, N> method(const char* name, F fn, const Param (&params)[N], const char* returns,
                                const char* doc) {
    return {Op::method, name, fn, std::to_array(params), returns, doc};
}
template <class F>
constexpr Callable<F, 0> method(const char* name, F fn, const char* returns, const char* doc) {
    return {Op::method, name, fn, {}, returns, doc};
}

template <class F, std::size_t N>
constexpr Callable<F, N> static_method(const char* name, F fn, const Param (&params)[N], const char* returns,
                                       const char* doc) {
    return {Op::static_method, name, fn, std::to_array(params), returns, doc};
}
template <class F>
constexpr Callable<F, 0> static_method(const char* name, F fn, const char* returns, const char* doc) {
    return {Op::static_method, name, fn, {}, returns, doc};
}

// s[index] through the mapping and the sequence protocol (the sequence form
// passes the index as a Python int).
template <class F>
constexpr Callable<F, 1> getitem(F fn, Param index, const char* returns, const char* stub_doc = nullptr) {
    return {Op::getitem, "__getitem__", fn, {index}, returns, stub_doc};
}

// s[index] = value; deleting an item raises NotImplementedError.
template <class F>
constexpr Callable<F, 2> setitem(F fn, Param index, Param value, const char* stub_doc = nullptr) {
    return {Op::setitem, "__setitem__", fn, {index, value}, "None", stub_doc};
}

// obj(*args): the positional arguments arrive as one tuple, converted as
// the parameter `args`; keywords are refused.
template <class F>
constexpr Callable<F, 1> call(F fn, Param args, const char* returns, const char* stub_doc = nullptr) {
    return {Op::call, "__call__", fn, {args}, returns, stub_doc};
}

// ---- properties ----

template <class Get>
constexpr Property<Get, std::nullptr_t> property(const char* name, Get get, const char* hint,
                                                 const char* doc = nullptr) {
    return {name, get, nullptr, hint, doc};
}
template <class Get, class Set>
constexpr Property<Get, Set> property(const char* name, Get get, Set set, const char* hint,
                                      const char* doc = nullptr) {
    return {name, get, set, hint, doc};
}

// ---- slots ----

template <class F>
constexpr UnarySlot<F> str_slot(F fn) {
    return {Unary::str, fn};
}
template <class F>
constexpr UnarySlot<F> repr_slot(F fn) {
    return {Unary::repr, fn};
}
// The 64-bit stable hash, cut to the interpreter's hash width.
template <class F>
constexpr UnarySlot<F> hash_slot(F fn) {
    return {Unary::hash, fn};
}
// len() through the sequence protocol.
template <class F>
constexpr UnarySlot<F> len_slot(F fn) {
    return {Unary::len, fn};
}

// A class that compares without a hash slot is unhashable.
constexpr Comparison compare(Compare how) { return {how}; }

template <class F>
constexpr BinarySlot<F> binary_slot(int slot, F fn) {
    return {slot, fn};
}

template <class F>
constexpr RawSlot<F, 0> raw_slot(int slot, F fn) {
    return {slot, fn, nullptr, {}, nullptr, nullptr};
}
template <class F, std::size_t N>
constexpr RawSlot<F, N> raw_slot(int slot, F fn, const char* name, const Param (&params)[N], const char* returns,
                                 const char* stub_doc) {
    return {slot, fn, name, std::to_array(params), returns, stub_doc};
}

// ---- queries on records ----

template <class M>
struct IsCallable : std::false_type {};
template <class F, std::size_t N>
struct IsCallable<Callable<F, N>> : std::true_type {};

template <class M>
struct IsProperty : std::false_type {};
template <class G, class S>
struct IsProperty<Property<G, S>> : std::true_type {};

template <class M>
struct IsUnary : std::false_type {};
template <class F>
struct IsUnary<UnarySlot<F>> : std::true_type {};

template <class M>
struct IsBinary : std::false_type {};
template <class F>
struct IsBinary<BinarySlot<F>> : std::true_type {};

template <class M>
struct IsRawSlot : std::false_type {};
template <class F, std::size_t N>
struct IsRawSlot<RawSlot<F, N>> : std::true_type {};

template <std::size_t N>
constexpr std::size_t required_count(const std::array<Param, N>& params) {
    std::size_t n = 0;
    while (n < N && params[n].default_text == nullptr)
        ++n;
    for (std::size_t i = n; i < N; ++i)
        if (params[i].default_text == nullptr)
            throw "a required parameter follows an optional one";
    return n;
}

// Calls f(member, index) for every member, in declaration order.
template <class Def, class F>
constexpr void for_each_member(const Def& def, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::get<I>(def.members), std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(def.members)>>{});
}

} // namespace vd::py
