// The Python boundary: error translation, owned references, hashes.
// Every entry point from CPython runs its body through `guard`, so no C++
// exception ever crosses a CPython frame.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "utils/panic.hpp"

namespace vd::py {

// Thrown when a Python exception is already set and the call must fail.
struct PyErrorSet {};

// Fails the current call with the pending Python exception (SystemError when
// the interpreter reported failure without setting one).
[[noreturn]] void throw_pending();

// Sets a Python exception of the given type and fails the current call.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Returns `p`, or fails with the pending exception when it is null.
inline PyObject* check(PyObject* p) {
    if (!p)
        throw_pending();
    return p;
}

// An owned (strong) reference.
class Ref {
public:
    Ref() = default;
    // Takes ownership of a new reference; fails on null.
    static Ref steal(PyObject* p) { return Ref(check(p)); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }
    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

// Takes the pending exception as a normalised instance (null when none).
PyObject* take_exception();
// Makes `exc` (stolen) the pending exception.
void restore_exception(PyObject* exc);

// The process-wide exception type of internal failures.
PyObject* panic_exception_type();

// The qualified name of an object's type, as used in conversion messages.
std::string type_qualname(PyObject* obj);

// A 64-bit stable hash as a Python hash: cut to the hash width, -1 becomes -2.
inline Py_hash_t py_hash(std::uint64_t h) {
    auto v = static_cast<Py_hash_t>(h);
    return v == -1 ? -2 : v;
}

// Translates the C++ failure in flight into a Python exception.
void translate_current_exception() noexcept;

// Runs `f`; any failure becomes a Python exception and `error` is returned.
template <class F, class R = decltype(std::declval<F&>()())>
R guard(F&& f, R error) noexcept {
    try {
        return f();
    } catch (...) {
        translate_current_exception();
        return error;
    }
}

template <class F>
PyObject* guard(F&& f) noexcept {
    return guard(std::forward<F>(f), static_cast<PyObject*>(nullptr));
}

} // namespace vd::py
