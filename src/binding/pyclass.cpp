/*
 * Out-of-line helpers for the class machinery: borrow conflicts become either an internal failure
 * or a RuntimeError, a partial ordering is mapped onto a rich-comparison operator, and type
 * objects are created once and cached.
 */
#include "binding/pyclass.hpp"

#include <fmt/format.h>

namespace vd::py {

void borrow_conflict(Conflict how, bool wanted_exclusive) {
    // The message names the borrow that is held: an exclusive request fails on any borrow, a
    // shared one only on an exclusive borrow.
    const char* message = wanted_exclusive ? "Already borrowed" : "Already mutably borrowed";
    if (how == Conflict::panic)
        panic(message);
    raise(PyExc_RuntimeError, message);
}

bool compare_result(std::partial_ordering c, int op) {
    switch (op) {
    case Py_LT:
        return c < 0;
    case Py_LE:
        return c <= 0;
    case Py_GT:
        return c > 0;
    case Py_GE:
        return c >= 0;
    case Py_EQ:
        return c == 0;
    // Covers Py_NE; an unordered result makes every operator false except this one.
    default:
        return c != 0;
    }
}

PyTypeObject* type_or_panic(PyTypeObject*& cache, PyTypeObject* (*create)(), const char* name) {
    if (cache)
        return cache;
    PyTypeObject* t = create();
    if (!t) {
        // Reports the pending creation error before the panic.
        PyErr_WriteUnraisable(nullptr);
        panic(fmt::format("failed to create type object for `{}`", name));
    }
    if (!cache)
        cache = t; // a racing creation keeps the first; the other stays alive
    return cache;
}

} // namespace vd::py
