/*
 * Builds a heap type named "builtins.<name>" from a `TypeDesc`. The slots are collected with later
 * duplicates replacing earlier ones. The docstring, an optional `__dictoffset__` member and the
 * terminator are appended, and the type flags are derived from the description.
 */
#include "binding/class_builder.hpp"

#include <structmember.h>

#include <algorithm>
#include <string>

namespace vd::py {

PyTypeObject* build_type(const TypeDesc& desc) {
    // The PyType_Spec keeps pointers to these strings and slots only during the call.
    std::string qualified = std::string("builtins.") + desc.name;
    std::vector<PyType_Slot> slots;
    for (const PyType_Slot& s : desc.slots) {
        // Example: two Py_tp_hash entries leave one slot holding the later function, kept at the
        // earlier entry's position.
        auto same = std::find_if(slots.begin(), slots.end(), [&](const PyType_Slot& t) { return t.slot == s.slot; });
        if (same != slots.end())
            *same = s;
        else
            slots.push_back(s);
    }
    slots.push_back({Py_tp_doc, const_cast<char*>(desc.doc)});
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
    if (desc.dict_offset)
        flags |= Py_TPFLAGS_HAVE_GC;
    // Item size 0 means fixed-size instances. `PyType_FromSpec` copies what it needs, so the local
    // strings and slots may go out of scope afterwards.
    PyType_Spec spec{qualified.c_str(), static_cast<int>(desc.basicsize), 0, flags, slots.data()};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

} // namespace vd::py
