// Argument binding and the conversions between Python objects and values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/boundary.hpp"
#include "utils/reserve.hpp"

namespace vd::py {

// One parameter of a Python-visible operation.
struct Param {
    const char* name;
    const char* hint;                   // type hint of the type-stub record
    const char* default_text = nullptr; // non-null: optional, shown as name=default_text
};

// The binding description of an operation with parameters.
struct Sig {
    const char* cls;      // Python class name
    const char* name;     // method name, "__new__" for constructors
    const Param* params;  // positional-or-keyword parameters
    std::size_t count;    // how many
    std::size_t required; // how many of them are required (the leading ones)

    std::string full_name() const;
};

// Fills `vals` (all null, `sig.count` long) with the arguments bound to the
// parameters; absent optional ones stay null. Binding failures raise.
void bind_fastcall(const Sig& sig, PyObject** vals, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
void bind_tuple(const Sig& sig, PyObject** vals, PyObject* args, PyObject* kwargs);

template <class T>
T convert_argument(const Sig& sig, PyObject* o, std::size_t i);

// Arguments bound to the parameters of a Sig; absent optional ones are null.
template <std::size_t N>
class Bound {
public:
    // Fast-call form: positional args, then the values of kwnames.
    Bound(const Sig& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        bind_fastcall(sig, vals_.data(), args, nargs, kwnames);
    }
    // Tuple-and-dict form (constructors, call slots).
    Bound(const Sig& sig, PyObject* args, PyObject* kwargs) { bind_tuple(sig, vals_.data(), args, kwargs); }

    PyObject* const* values() const { return vals_.data(); }

private:
    std::array<PyObject*, N> vals_{};
};

// Re-raises a pending TypeError as "argument '{}': {}" keeping its cause.
[[noreturn]] void rethrow_argument_error(const char* param);

// "'{}' object cannot be converted to '{}'"
[[noreturn]] void raise_cannot_convert(PyObject* obj, const char* target);

// Conversions from Python; specialised per target type.
template <class T, class = void>
struct FromPy;

template <class T>
T convert_argument(const Sig& sig, PyObject* o, std::size_t i) {
    try {
        return FromPy<T>::convert(o);
    } catch (const PyErrorSet&) {
        // Exactly a TypeError: subclasses keep their own class and text.
        if (PyErr_Occurred() == PyExc_TypeError)
            rethrow_argument_error(sig.params[i].name);
        throw;
    }
}

// Integer conversions.
std::uint8_t to_u8(PyObject* o);
std::uint32_t to_u32(PyObject* o);
std::uint64_t to_u64(PyObject* o);
long to_long(PyObject* o);
// A signed machine word (32 bits in the stored contracts).
std::int32_t to_i32(PyObject* o);

template <>
struct FromPy<std::uint8_t> {
    static std::uint8_t convert(PyObject* o) { return to_u8(o); }
};
template <>
struct FromPy<std::uint32_t> {
    static std::uint32_t convert(PyObject* o) { return to_u32(o); }
};
template <>
struct FromPy<std::uint64_t> {
    static std::uint64_t convert(PyObject* o) { return to_u64(o); }
};
template <>
struct FromPy<std::int32_t> {
    static std::int32_t convert(PyObject* o) { return to_i32(o); }
};
template <>
struct FromPy<long> {
    static long convert(PyObject* o) { return to_long(o); }
};
template <>
struct FromPy<double> {
    static double convert(PyObject* o) {
        double v = PyFloat_AsDouble(o);
        if (v == -1.0 && PyErr_Occurred())
            throw_pending();
        return v;
    }
};
template <>
struct FromPy<bool> {
    static bool convert(PyObject* o) {
        if (!PyBool_Check(o))
            raise_cannot_convert(o, "PyBool");
        return o == Py_True;
    }
};
// Anything the interpreter converts to complex (complex, float, int).
template <>
struct FromPy<Py_complex> {
    static Py_complex convert(PyObject* o) {
        Py_complex c = PyComplex_AsCComplex(o);
        if (c.real == -1.0 && PyErr_Occurred())
            throw_pending();
        return c;
    }
};
template <>
struct FromPy<std::string> {
    static std::string convert(PyObject* o);
};
// The object itself, unconverted (borrowed for the call).
template <>
struct FromPy<PyObject*> {
    static PyObject* convert(PyObject* o) { return o; }
};

// A list from any sequence but str; items converted in iteration order.
void check_vec_source(PyObject* o);

template <class T>
struct FromPy<std::vector<T>> {
    static std::vector<T> convert(PyObject* o) {
        check_vec_source(o);
        std::vector<T> out;
        // The length is only a hint: a sequence may claim far more items than
        // it yields, so the reservation is capped and the list grows past it.
        Py_ssize_t n = PySequence_Size(o);
        if (n < 0)
            PyErr_Clear();
        else
            out.reserve(capped_reserve<T>(static_cast<std::size_t>(n)));
        Ref it = Ref::steal(PyObject_GetIter(o));
        while (PyObject* item = PyIter_Next(it.get())) {
            Ref owned = Ref::steal(item);
            out.push_back(FromPy<T>::convert(item));
        }
        if (PyErr_Occurred())
            throw_pending();
        return out;
    }
};

template <class T>
struct FromPy<std::optional<T>> {
    static std::optional<T> convert(PyObject* o) {
        if (o == nullptr || o == Py_None)
            return std::nullopt;
        return FromPy<T>::convert(o);
    }
};

// A tuple of fixed length.
void check_tuple_len(PyObject* o, std::size_t n);

template <class... Ts>
struct FromPy<std::tuple<Ts...>> {
    static std::tuple<Ts...> convert(PyObject* o) {
        check_tuple_len(o, sizeof...(Ts));
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::tuple<Ts...>{FromPy<Ts>::convert(PyTuple_GET_ITEM(o, I))...};
        }
        (std::index_sequence_for<Ts...>{});
    }
};

// Either of two forms: the first is tried, then the second.
template <class A, class B>
struct Either {
    std::optional<A> first;
    std::optional<B> second;
};

[[noreturn]] void raise_union_failure(const char* a, const char* b);

template <class T>
struct UnionName {
    static constexpr const char* value = "object";
};

template <class A, class B>
struct FromPy<Either<A, B>> {
    static Either<A, B> convert(PyObject* o) {
        Either<A, B> out;
        try {
            out.first.emplace(FromPy<A>::convert(o));
            return out;
        } catch (const PyErrorSet&) {
            PyErr_Clear();
        }
        try {
            out.second.emplace(FromPy<B>::convert(o));
            return out;
        } catch (const PyErrorSet&) {
            PyErr_Clear();
        }
        raise_union_failure(UnionName<A>::value, UnionName<B>::value);
    }
};

// Conversions to Python, specialised per source type; each returns a new
// reference or fails.
template <class T, class = void>
struct ToPy;

template <class T>
PyObject* to_py(T&& v) {
    return ToPy<std::remove_cvref_t<T>>::convert(std::forward<T>(v));
}
inline PyObject* to_py(const char* s) { return check(PyUnicode_FromString(s)); }
inline PyObject* none() { return Py_NewRef(Py_None); }

template <>
struct ToPy<bool> {
    static PyObject* convert(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
};
template <class T>
struct ToPy<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static PyObject* convert(T v) {
        if constexpr (std::is_signed_v<T>)
            return check(PyLong_FromLongLong(static_cast<long long>(v)));
        else
            return check(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)));
    }
};
template <>
struct ToPy<double> {
    static PyObject* convert(double v) { return check(PyFloat_FromDouble(v)); }
};
template <>
struct ToPy<std::string> {
    static PyObject* convert(const std::string& s) {
        return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    }
};
template <class T>
struct ToPy<std::optional<T>> {
    static PyObject* convert(const std::optional<T>& v) { return v ? to_py(*v) : none(); }
};
template <class T>
struct ToPy<std::vector<T>> {
    // The items of a vector given as a temporary are moved into their objects.
    template <class V>
    static PyObject* convert(V&& v) {
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
        for (std::size_t i = 0; i < v.size(); ++i) {
            PyObject* item;
            if constexpr (std::is_rvalue_reference_v<V&&>)
                item = to_py(std::move(v[i]));
            else
                item = to_py(v[i]);
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    }
};

// A tuple that takes over already-made new references.
PyObject* make_tuple(std::initializer_list<PyObject*> items);

template <class Tuple, std::size_t... I>
PyObject* tuple_to_py(Tuple&& t, std::index_sequence<I...>) {
    Ref items[] = {Ref::steal(to_py(std::get<I>(std::forward<Tuple>(t))))...};
    return make_tuple({items[I].release()...});
}

template <class A, class B>
struct ToPy<std::pair<A, B>> {
    template <class P>
    static PyObject* convert(P&& v) {
        return tuple_to_py(std::forward<P>(v), std::index_sequence<0, 1>{});
    }
};
template <class... Ts>
struct ToPy<std::tuple<Ts...>> {
    template <class Tup>
    static PyObject* convert(Tup&& v) {
        return tuple_to_py(std::forward<Tup>(v), std::index_sequence_for<Ts...>{});
    }
};

} // namespace vd::py
