// Turns a class record (binding/record.hpp) into its heap type and its
// type-stub records. A class's .py.cpp ends with
//
//   PyTypeObject* PyClass<Thing>::create() { return build_class<kThing>(); }
//   const stubs::Register thing_stubs = stub_records<kThing>();
#pragma once

#include <vector>

#include "binding/doc_text.hpp"
#include "binding/entry.hpp"
#include "binding/stubs.hpp"

namespace vd::py {

// Everything needed to build one heap type.
struct TypeDesc {
    const char* name;               // Python name
    const char* doc;                // class docstring (with text signature when constructible)
    std::size_t basicsize;          // instance size
    bool constructible;             // false: the class cannot be instantiated from Python
    std::vector<PyType_Slot> slots; // without the terminator; a later slot replaces an earlier one
    std::size_t dict_offset = 0;    // non-zero: instances carry __dict__ at this offset (and take part in GC)
};

// Builds the heap type "builtins.<name>"; null with an exception on failure.
PyTypeObject* build_type(const TypeDesc& desc);

// Runs in this order: stop GC tracking, drop the dict, destroy the C++ value in place, free the
// memory, then release the type reference that the heap-type instance holds. The type is read
// before `tp_free`, because `o` is gone after it.
template <class T>
void dealloc(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    if constexpr (has_instance_dict<T>()) {
        PyObject_GC_UnTrack(o);
        Py_CLEAR(cell_of<T>(o)->dict);
    }
    cell_of<T>(o)->value.~T();
    t->tp_free(o);
    Py_DECREF(t);
}

// The instance dictionary is the only thing of an instance that can hold
// Python objects, so it is all the cycle collector needs to see.
template <class T>
int traverse(PyObject* o, visitproc visit, void* arg) {
    Py_VISIT(cell_of<T>(o)->dict);
    // Instances of heap types own a reference to their type, so it is visited too.
    Py_VISIT(Py_TYPE(o));
    return 0;
}

// The tp_clear hook: the collector breaks cycles by dropping only the instance dict.
template <class T>
int clear_dict(PyObject* o) {
    Py_CLEAR(cell_of<T>(o)->dict);
    return 0;
}

// Stores any function pointer as the untyped slot value.
#define VD_SLOT(slot, fn) \
    PyType_Slot { slot, reinterpret_cast<void*>(fn) }
// Casting through a generic function pointer lets any method signature be stored as PyCFunction.
// CPython calls it with the signature that the method flags describe.
#define VD_METH(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

// The tables of one class, made once and kept for the life of the process
// (the type points into them).
struct ClassTables {
    // The method and getset vectors get null terminators in `make_tables`. The type keeps pointing
    // into their buffers.
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getset;
    std::vector<PyType_Slot> slots;
    bool constructible = false;
};

// True only for a `Property` whose setter type is not `std::nullptr_t`.
template <class M>
constexpr bool has_setter = false;
template <class G, class S>
constexpr bool has_setter<Property<G, S>> = !std::is_same_v<S, std::nullptr_t>;

// Picks slots or table entries for member `I` of `Def` at compile time. A constructor sets tp_new
// and makes the class constructible. Methods without parameters use METH_NOARGS, others fast call
// with keywords. A getitem fills both the mapping and sequence item slots. Any other callable op
// becomes tp_call.
template <const auto& Def, std::size_t I>
void add_member(ClassTables& t) {
    using T = ClassOf<decltype(Def)>;
    using M = std::remove_cvref_t<decltype(std::get<I>(Def.members))>;
    constexpr const auto& rec = std::get<I>(Def.members);
    if constexpr (IsCallable<M>::value) {
        using E = CallableEntry<Def, I>;
        if constexpr (rec.op == Op::constructor) {
            t.slots.push_back(VD_SLOT(Py_tp_new, &E::tp_new));
            t.constructible = true;
        } else if constexpr (rec.op == Op::method || rec.op == Op::static_method) {
            const int statik = rec.op == Op::static_method ? METH_STATIC : 0;
            if constexpr (E::N == 0)
                t.methods.push_back({rec.name, VD_METH(&E::noargs), METH_NOARGS | statik, method_doc<Def, I>()});
            else
                t.methods.push_back(
                    {rec.name, VD_METH(&E::fast), METH_FASTCALL | METH_KEYWORDS | statik, method_doc<Def, I>()});
        } else if constexpr (rec.op == Op::getitem) {
            t.slots.push_back(VD_SLOT(Py_mp_subscript, &E::mp_subscript));
            t.slots.push_back(VD_SLOT(Py_sq_item, &E::sq_item));
        } else if constexpr (rec.op == Op::setitem) {
            t.slots.push_back(VD_SLOT(Py_mp_ass_subscript, &E::mp_ass_subscript));
        } else {
            t.slots.push_back(VD_SLOT(Py_tp_call, &E::tp_call));
        }
    } else if constexpr (IsProperty<M>::value) {
        using E = PropertyEntry<Def, I>;
        // A null setter makes the attribute read-only.
        setter set = nullptr;
        if constexpr (has_setter<M>)
            set = &E::set;
        t.getset.push_back({rec.name, &E::get, set, rec.doc, nullptr});
    } else if constexpr (IsUnary<M>::value) {
        using E = UnaryEntry<Def, I>;
        // str and repr share the same `text` function. Every remaining Unary value maps to the
        // length slot.
        if constexpr (rec.which == Unary::str)
            t.slots.push_back(VD_SLOT(Py_tp_str, &E::text));
        else if constexpr (rec.which == Unary::repr)
            t.slots.push_back(VD_SLOT(Py_tp_repr, &E::text));
        else if constexpr (rec.which == Unary::hash)
            t.slots.push_back(VD_SLOT(Py_tp_hash, &E::hash));
        else
            t.slots.push_back(VD_SLOT(Py_sq_length, &E::len));
    } else if constexpr (std::is_same_v<M, Comparison>) {
        t.slots.push_back(VD_SLOT(Py_tp_richcompare, (&richcompare_slot<T, rec.how>)));
    } else if constexpr (IsBinary<M>::value) {
        t.slots.push_back(VD_SLOT(rec.slot, (&BinaryEntry<Def, I>::op)));
    } else {
        // Any member record that matches none of the kinds above fails to compile here.
        static_assert(IsRawSlot<M>::value, "not a member record");
        t.slots.push_back(VD_SLOT(rec.slot, rec.fn));
    }
}

template <class M>
constexpr bool is_unary(const M& m, Unary which) {
    if constexpr (IsUnary<M>::value)
        return m.which == which;
    else
        return false;
}

// Compile-time scan for a Unary member of the given kind.
template <class Def>
constexpr bool has_unary(const Def& def, Unary which) {
    bool found = false;
    for_each_member(def, [&](const auto& m, auto) { found = found || is_unary(m, which); });
    return found;
}

// The comparison a class declares, or none.
template <class Def>
constexpr const Comparison* comparison_of(const Def& def) {
    // If several Comparison members exist, the last one found is returned.
    const Comparison* found = nullptr;
    for_each_member(def, [&](const auto& m, auto) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m)>, Comparison>)
            found = &m;
    });
    return found;
}

// The dealloc and GC slots come first, then the members' slots. Since `build_type` keeps the later
// of duplicate slots, a member's own slot wins over an earlier default.
template <const auto& Def>
ClassTables make_tables() {
    using T = ClassOf<decltype(Def)>;
    ClassTables t;
    t.slots.push_back(VD_SLOT(Py_tp_dealloc, &dealloc<T>));
    if constexpr (has_instance_dict<T>()) {
        t.slots.push_back(VD_SLOT(Py_tp_traverse, &traverse<T>));
        t.slots.push_back(VD_SLOT(Py_tp_clear, &clear_dict<T>));
    }
    // Equality without a hash of its own makes a class unhashable.
    if constexpr (comparison_of(Def) != nullptr && !has_unary(Def, Unary::hash))
        t.slots.push_back(VD_SLOT(Py_tp_hash, &PyObject_HashNotImplemented));
    [&]<std::size_t... I>(std::index_sequence<I...>) { (add_member<Def, I>(t), ...); }
    (std::make_index_sequence<std::tuple_size_v<decltype(Def.members)>>{});
    // The terminator is pushed before `data()` is taken, so the pointer stays valid afterwards. An
    // empty table adds no slot.
    if (!t.methods.empty()) {
        t.methods.push_back({nullptr, nullptr, 0, nullptr});
        t.slots.push_back({Py_tp_methods, t.methods.data()});
    }
    // The generic getter and setter expose the dict stored at `dict_offset`.
    if constexpr (has_instance_dict<T>())
        t.getset.push_back({"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr});
    if (!t.getset.empty()) {
        t.getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        t.slots.push_back({Py_tp_getset, t.getset.data()});
    }
    return t;
}

template <const auto& Def>
PyTypeObject* build_class() {
    using T = ClassOf<decltype(Def)>;
    // Built once per class definition and kept for the process, because the type points into these
    // tables.
    static const ClassTables tables = make_tables<Def>();
    TypeDesc desc{Def.name, class_doc<Def>(), sizeof(Cell<T>), tables.constructible, tables.slots};
    if constexpr (has_instance_dict<T>())
        desc.dict_offset = offsetof(typename Cell<T>::Head, dict);
    return build_type(desc);
}

// ---- type-stub records ----

template <class M>
constexpr bool in_stub_methods(const M& m) {
    // Callables appear in the stubs when they are constructors, methods or static methods, or when
    // documented. Raw slots appear only when named.
    if constexpr (IsCallable<M>::value)
        return m.op == Op::constructor || m.op == Op::method || m.op == Op::static_method || m.doc != nullptr;
    else if constexpr (IsRawSlot<M>::value)
        return m.name != nullptr;
    else
        return false;
}

template <class M>
constexpr const char* stub_kind(const M& m) {
    if constexpr (IsCallable<M>::value) {
        switch (m.op) {
        case Op::constructor:
            return "new";
        case Op::method:
            return "instance";
        case Op::static_method:
            return "static";
        default:
            return "slot";
        }
    } else {
        return "slot";
    }
}

template <class M>
constexpr bool is_constructor(const M& m) {
    if constexpr (IsCallable<M>::value)
        return m.op == Op::constructor;
    else
        return false;
}

template <class M>
constexpr const char* param_kind(const M& m) {
    // A call operator's parameters are listed as var_positional, and all others as
    // positional_or_keyword.
    if constexpr (IsCallable<M>::value)
        if (m.op == Op::call)
            return "var_positional";
    return "positional_or_keyword";
}

template <const auto& Def>
struct StubRecords {
    // The stub parameters of member I, built at compile time from its parameter records.
    template <std::size_t I>
    static constexpr auto params = [] {
        const auto& rec = std::get<I>(Def.members);
        std::array<stubs::Param, rec.params.size()> out{};
        for (std::size_t k = 0; k < out.size(); ++k)
            out[k] = {rec.params[k].name, param_kind(rec), rec.params[k].hint, rec.params[k].default_text};
        return out;
    }();

    template <class F>
    static constexpr std::size_t count(F&& pick) {
        std::size_t n = 0;
        for_each_member(Def, [&](const auto& m, auto) { n += pick(m) ? 1 : 0; });
        return n;
    }

    // These counts size the arrays below, so each array is filled exactly to its length.
    static constexpr std::size_t nmethods = count([](const auto& m) { return in_stub_methods(m); });
    static constexpr std::size_t ngetters =
        count([](const auto& m) { return IsProperty<std::remove_cvref_t<decltype(m)>>::value; });
    static constexpr std::size_t nsetters = count([](const auto& m) {
        using M = std::remove_cvref_t<decltype(m)>;
        if constexpr (IsProperty<M>::value)
            return has_setter<M>;
        else
            return false;
    });

    static constexpr std::array<stubs::Method, nmethods> methods = [] {
        std::array<stubs::Method, nmethods> out{};
        std::size_t k = 0;
        for_each_member(Def, [&](const auto& m, auto i) {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (IsCallable<M>::value || IsRawSlot<M>::value) {
                if (in_stub_methods(m)) {
                    // A constructor's stub return type is the class's own name.
                    const char* returns = is_constructor(m) ? Def.name : m.returns;
                    // `decltype(i)::value` is the member index, which selects that member's
                    // parameter array.
                    out[k++] = {m.name, stub_kind(m), params<decltype(i)::value>, returns, m.doc, false, nullptr, {}};
                }
            }
        });
        return out;
    }();

    template <bool Setters>
    static constexpr auto members = [] {
        // With Setters, only properties having a setter are listed. Without it, every property is.
        std::array<stubs::Member, Setters ? nsetters : ngetters> out{};
        std::size_t k = 0;
        for_each_member(Def, [&](const auto& m, auto) {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (IsProperty<M>::value)
                if (!Setters || has_setter<M>)
                    out[k++] = {m.name, m.hint, m.doc};
        });
        return out;
    }();

    static constexpr const Comparison* cmp = comparison_of(Def);

    // The flags record whether the class has equality, has ordering (Compare::ordering), has its
    // own hash, and has its own str.
    static constexpr stubs::ClassRecord class_record{Def.name,
                                                     nullptr,
                                                     Def.doc,
                                                     members<false>,
                                                     members<true>,
                                                     {},
                                                     cmp != nullptr,
                                                     cmp != nullptr && cmp->how == Compare::ordering,
                                                     has_unary(Def, Unary::hash),
                                                     has_unary(Def, Unary::str),
                                                     false};
    static constexpr stubs::MethodsRecord methods_record{Def.name, {}, {}, {}, methods};
};

template <const auto& Def>
stubs::Register stub_records() {
    return stubs::Register(StubRecords<Def>::class_record, StubRecords<Def>::methods_record);
}

} // namespace vd::py
