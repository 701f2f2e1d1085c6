// Python classes over C++ values: instances holding the value inline with an
// atomic borrow flag, the guards that borrow them, and the helpers every class
// shares (comparison by the value's operators).
#pragma once

#include <atomic>
#include <compare>
#include <new>
#include <optional>
#include <vector>

#include "binding/binding.hpp"

namespace vd::py {

// Specialised once per exported value type, in the type's .py.hpp file:
//   static constexpr const char* name;     Python name
//   static constexpr bool frozen;          no borrow flag, read-only
//   static constexpr bool instance_dict;   optional: instances carry __dict__
//   static PyTypeObject* create();         builds the type (null + error on failure)
// The class surface itself is one record in the type's .py.cpp (binding/record.hpp).
template <class T>
struct PyClass;

template <class T>
concept Exported = requires {
    PyClass<T>::name;
};

template <class T>
constexpr bool has_instance_dict() {
    if constexpr (requires { PyClass<T>::instance_dict; })
        return PyClass<T>::instance_dict;
    else
        return false;
}

// The borrow flag: 0 free, n > 0 for n shared borrows, -1 for one exclusive.
class BorrowFlag {
public:
    bool try_share() {
        Py_ssize_t cur = n_.load(std::memory_order_relaxed);
        do {
            if (cur == -1)
                return false;
        } while (!n_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed));
        return true;
    }
    void unshare() { n_.fetch_sub(1, std::memory_order_release); }
    bool try_exclusive() {
        Py_ssize_t expected = 0;
        return n_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
    }
    void release_exclusive() { n_.store(0, std::memory_order_release); }

private:
    std::atomic<Py_ssize_t> n_{0};
};

// The parts of an instance in front of the value. Standard layout, so the
// dictionary's offset is a plain offsetof.
template <bool Flag, bool Dict>
struct CellHead;
template <>
struct CellHead<true, false> {
    PyObject_HEAD
    BorrowFlag flag;
};
template <>
struct CellHead<false, false> {
    PyObject_HEAD
};
template <>
struct CellHead<true, true> {
    PyObject_HEAD
    BorrowFlag flag;
    PyObject* dict;
};
template <>
struct CellHead<false, true> {
    PyObject_HEAD
    PyObject* dict;
};

// An instance: the object header, the borrow flag unless frozen, the
// dictionary where the class has one, then the value inline.
template <class T>
struct Cell : CellHead<!PyClass<T>::frozen, has_instance_dict<T>()> {
    using Head = CellHead<!PyClass<T>::frozen, has_instance_dict<T>()>;
    T value;
};

template <class T>
Cell<T>* cell_of(PyObject* o) {
    return reinterpret_cast<Cell<T>*>(o);
}

// The type of T, built on first use. Outside module initialisation a failure
// is reported as unraisable and becomes an internal failure.
PyTypeObject* type_or_panic(PyTypeObject*& cache, PyTypeObject* (*create)(), const char* name);

template <class T>
PyTypeObject*& type_cache() {
    static PyTypeObject* cache = nullptr;
    return cache;
}

template <class T>
PyTypeObject* type_of() {
    return type_or_panic(type_cache<T>(), &PyClass<T>::create, PyClass<T>::name);
}

// For module initialisation: null with the creation error set on failure.
template <class T>
PyTypeObject* try_type_of() {
    PyTypeObject*& cache = type_cache<T>();
    if (!cache)
        cache = PyClass<T>::create();
    return cache;
}

template <class T>
bool is_instance(PyObject* o) {
    return PyObject_TypeCheck(o, type_of<T>());
}

// A new instance holding `v`.
template <class T>
PyObject* wrap(T v) {
    PyTypeObject* t = type_of<T>();
    PyObject* o = t->tp_alloc(t, 0);
    if (!o)
        throw_pending();
    auto* c = cell_of<T>(o);
    if constexpr (!PyClass<T>::frozen)
        new (&c->flag) BorrowFlag();
    if constexpr (has_instance_dict<T>())
        c->dict = nullptr;
    new (&c->value) T(std::move(v));
    return o;
}

// What to do when a borrow conflicts: the binding's RuntimeError, or an
// internal failure where the operation's contract says so.
enum class Conflict { raise, panic };

[[noreturn]] void borrow_conflict(Conflict how, bool wanted_exclusive);

// A shared borrow of an instance for the length of a call.
template <class T>
class Shared {
public:
    explicit Shared(PyObject* o, Conflict how = Conflict::raise) : o_(o) {
        if constexpr (!PyClass<T>::frozen)
            if (!cell_of<T>(o)->flag.try_share())
                borrow_conflict(how, false);
    }
    // A borrow, or none when the instance is exclusively borrowed.
    static std::optional<Shared> try_borrow(PyObject* o) {
        if constexpr (!PyClass<T>::frozen)
            if (!cell_of<T>(o)->flag.try_share())
                return std::nullopt;
        return Shared(o, Taken{});
    }
    Shared(const Shared&) = delete;
    Shared(Shared&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
    ~Shared() {
        if constexpr (!PyClass<T>::frozen)
            if (o_)
                cell_of<T>(o_)->flag.unshare();
    }
    const T& operator*() const { return cell_of<T>(o_)->value; }
    const T* operator->() const { return &cell_of<T>(o_)->value; }

private:
    struct Taken {};
    Shared(PyObject* o, Taken) : o_(o) {}
    PyObject* o_;
};

// An exclusive borrow of an instance for the length of a call.
template <class T>
class Exclusive {
    static_assert(!PyClass<T>::frozen, "frozen classes are read-only");

public:
    explicit Exclusive(PyObject* o, Conflict how = Conflict::raise) : o_(o) {
        if (!cell_of<T>(o)->flag.try_exclusive())
            borrow_conflict(how, true);
    }
    Exclusive(const Exclusive&) = delete;
    ~Exclusive() { cell_of<T>(o_)->flag.release_exclusive(); }
    T& operator*() const { return cell_of<T>(o_)->value; }
    T* operator->() const { return &cell_of<T>(o_)->value; }

private:
    PyObject* o_;
};

// Class arguments: the object must be an instance; a shared borrow is taken.
template <class T>
struct FromPy<Shared<T>> {
    static Shared<T> convert(PyObject* o) {
        if (!is_instance<T>(o))
            raise_cannot_convert(o, PyClass<T>::name);
        return Shared<T>(o);
    }
};

// A copy of the value of a class argument.
template <class T>
    requires Exported<T>
struct FromPy<T> {
    static T convert(PyObject* o) { return *FromPy<Shared<T>>::convert(o); }
};

template <class T>
    requires Exported<T>
struct ToPy<T> {
    static PyObject* convert(T v) { return wrap<T>(std::move(v)); }
};

template <class T>
    requires Exported<T>
struct UnionName<T> {
    static constexpr const char* value = PyClass<T>::name;
};

inline PyObject* not_implemented() { return Py_NewRef(Py_NotImplemented); }

// The comparisons a class supports.
enum class Compare {
    equality, // == and != by the value's operator==; ordering gives NotImplemented
    ordering, // all six by the value's operator<=> and operator==
};

bool compare_result(std::partial_ordering c, int op);

// Rich comparison by the value's operators. Another class's operand, or an
// operator the class does not support, gives NotImplemented; so does a
// receiver that is exclusively borrowed, while an exclusively borrowed
// operand is an internal failure.
template <class T, Compare C>
PyObject* richcompare_by(PyObject* a, PyObject* b, int op) {
    if ((C == Compare::equality && op != Py_EQ && op != Py_NE) || !is_instance<T>(b))
        return not_implemented();
    auto x = Shared<T>::try_borrow(a);
    if (!x)
        return not_implemented();
    Shared<T> y(b, Conflict::panic);
    bool result;
    if constexpr (C == Compare::equality)
        result = (**x == *y) == (op == Py_EQ);
    else
        result = op == Py_EQ ? **x == *y : op == Py_NE ? !(**x == *y) : compare_result(**x <=> *y, op);
    return Py_NewRef(result ? Py_True : Py_False);
}

} // namespace vd::py
