// Python classes over C++ values: heap types from specs, instances holding
// the value inline with an atomic borrow flag, and the guards that borrow.
#pragma once

#include <atomic>
#include <new>
#include <vector>

#include "python/binding.hpp"

namespace vd::py {

// Specialised once per exported value type, in the type's .py.cpp file:
//   static constexpr const char* name;   Python name
//   static constexpr bool frozen;        no borrow flag, read-only
//   static PyTypeObject* create();       builds the type (null + error on failure)
template <class T>
struct PyClass;

template <class T>
concept Exported = requires { PyClass<T>::name; };

// An instance: the object header, the borrow flag, the value inline.
template <class T>
struct Cell {
    PyObject_HEAD
    std::atomic<Py_ssize_t> flag;
    T value;
};

// Everything needed to build one heap type.
struct TypeDesc {
    const char* name;          // Python name
    const char* doc;           // class docstring (with text signature when constructible)
    std::size_t basicsize;     // instance size
    bool constructible;        // false: the class cannot be instantiated from Python
    std::vector<PyType_Slot> slots; // without the terminator
    std::size_t dict_offset = 0;    // non-zero: instances carry __dict__ at this offset
};

// Builds the heap type "builtins.<name>"; null with an exception on failure.
PyTypeObject* build_type(const TypeDesc& desc);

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
Cell<T>* cell_of(PyObject* o) {
    return reinterpret_cast<Cell<T>*>(o);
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
    new (&c->flag) std::atomic<Py_ssize_t>(0);
    new (&c->value) T(std::move(v));
    return o;
}

template <class T>
void dealloc(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    cell_of<T>(o)->value.~T();
    t->tp_free(o);
    Py_DECREF(t);
}

[[noreturn]] void raise_already_mutably_borrowed();
[[noreturn]] void raise_already_borrowed();

// A shared borrow of an instance for the length of a call.
template <class T>
class Shared {
public:
    explicit Shared(PyObject* o) : o_(o) {
        if constexpr (!PyClass<T>::frozen) {
            auto& flag = cell_of<T>(o)->flag;
            Py_ssize_t cur = flag.load(std::memory_order_relaxed);
            do {
                if (cur == -1)
                    raise_already_mutably_borrowed();
            } while (!flag.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed));
        }
    }
    Shared(const Shared&) = delete;
    Shared(Shared&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
    ~Shared() {
        if constexpr (!PyClass<T>::frozen)
            if (o_)
                cell_of<T>(o_)->flag.fetch_sub(1, std::memory_order_release);
    }
    const T& operator*() const { return cell_of<T>(o_)->value; }
    const T* operator->() const { return &cell_of<T>(o_)->value; }
    PyObject* object() const { return o_; }

private:
    PyObject* o_;
};

// An exclusive borrow of an instance for the length of a call.
template <class T>
class Exclusive {
    static_assert(!PyClass<T>::frozen, "frozen classes are read-only");

public:
    explicit Exclusive(PyObject* o) : o_(o) {
        Py_ssize_t expected = 0;
        if (!cell_of<T>(o)->flag.compare_exchange_strong(expected, -1, std::memory_order_acquire))
            raise_already_borrowed();
    }
    Exclusive(const Exclusive&) = delete;
    ~Exclusive() { cell_of<T>(o_)->flag.store(0, std::memory_order_release); }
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
    static PyObject* convert(const T& v) { return wrap<T>(v); }
};

template <class T>
    requires Exported<T>
struct UnionName<T> {
    static constexpr const char* value = PyClass<T>::name;
};

// Entry points: C++ bodies wrapped so failures become Python exceptions.
template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    return guard([&] { return F(self, args, nargs, kw); });
}

template <PyObject* (*F)(PyObject*)>
PyObject* noargs(PyObject* self, PyObject*) {
    return guard([&] { return F(self); });
}

template <PyObject* (*F)(PyObject*)>
PyObject* unary_slot(PyObject* self) {
    return guard([&] { return F(self); });
}

template <PyObject* (*F)(PyObject*)>
PyObject* getter(PyObject* self, void*) {
    return guard([&] { return F(self); });
}

template <Py_hash_t (*F)(PyObject*)>
Py_hash_t hash_slot(PyObject* self) {
    return guard([&] { return F(self); }, Py_hash_t(-1));
}

template <Py_ssize_t (*F)(PyObject*)>
Py_ssize_t len_slot(PyObject* self) {
    return guard([&] { return F(self); }, Py_ssize_t(-1));
}

template <PyObject* (*F)(PyObject*, PyObject*, int)>
PyObject* richcompare_slot(PyObject* a, PyObject* b, int op) {
    return guard([&] { return F(a, b, op); });
}

template <PyObject* (*F)(PyObject*, PyObject*)>
PyObject* binary_slot(PyObject* a, PyObject* b) {
    return guard([&] { return F(a, b); });
}

// A setter: converts the value first, then borrows the receiver exclusively.
template <void (*F)(PyObject*, PyObject*)>
int setter(PyObject* self, PyObject* value, void*) {
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    return guard([&] {
        F(self, value);
        return 0;
    }, -1);
}

template <PyObject* (*F)(PyTypeObject*, PyObject*, PyObject*)>
PyObject* new_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] { return F(type, args, kwargs); });
}

// Item access through both the mapping and the sequence protocol.
template <PyObject* (*F)(PyObject*, PyObject*)>
PyObject* sq_item_slot(PyObject* self, Py_ssize_t i) {
    return guard([&] {
        Ref index = Ref::steal(PyLong_FromSsize_t(i));
        return F(self, index.get());
    });
}

inline PyObject* not_implemented() { return Py_NewRef(Py_NotImplemented); }

// The usual slots of an exported class.
template <class T>
std::vector<PyType_Slot> base_slots() {
    return {{Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<T>)}};
}

#define VD_SLOT(slot, fn) PyType_Slot{slot, reinterpret_cast<void*>(fn)}
#define VD_METH(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

} // namespace vd::py
