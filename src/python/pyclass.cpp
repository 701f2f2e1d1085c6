/*
 * Turns a TypeDesc into a heap type, caches per-class types, and holds the errors raised when a
 * borrow is refused. build_type copies the slots, then appends the docstring, an optional
 * __dictoffset__ member and the zero terminator before calling PyType_FromSpec.
 */
#include "python/pyclass.hpp"

#include <fmt/format.h>
#include <structmember.h>

#include <string>

namespace vd::py {

void raise_already_mutably_borrowed() { raise(PyExc_RuntimeError, "Already mutably borrowed"); }
void raise_already_borrowed() { raise(PyExc_RuntimeError, "Already borrowed"); }

PyTypeObject* build_type(const TypeDesc& desc) {
    // The PyType_Spec keeps pointers to these strings and slots only during the call.
    std::string qualified = std::string("builtins.") + desc.name;
    std::vector<PyType_Slot> slots = desc.slots;
    slots.push_back({Py_tp_doc, const_cast<char*>(desc.doc)});
    // Two zeroed entries: the second stays all-zero as the end marker that Python's member list
    // needs.
    PyMemberDef members[2] = {};
    if (desc.dict_offset) {
        members[0] = PyMemberDef{const_cast<char*>("__dictoffset__"), T_PYSSIZET,
                                 static_cast<Py_ssize_t>(desc.dict_offset), READONLY, nullptr};
        slots.push_back({Py_tp_members, members});
    }
    slots.push_back({0, nullptr});
    unsigned flags = Py_TPFLAGS_DEFAULT; // no Py_TPFLAGS_BASETYPE: not subclassable
    if (!desc.constructible)
        flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec spec{qualified.c_str(), static_cast<int>(desc.basicsize), 0, flags, slots.data()};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

PyTypeObject* type_or_panic(PyTypeObject*& cache, PyTypeObject* (*create)(), const char* name) {
    if (cache)
        return cache;
    PyTypeObject* t = create();
    if (!t) {
        // Prints the pending Python error, which PyErr_WriteUnraisable also clears, so the panic
        // does not leave it set.
        PyErr_WriteUnraisable(nullptr);
        panic(fmt::format("failed to create type object for `{}`", name));
    }
    if (!cache)
        cache = t; // a racing creation keeps the first; the other stays alive
    return cache;
}

} // namespace vd::py
