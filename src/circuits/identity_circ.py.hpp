// Python class "IdentityCirc": frozen, with an instance dictionary.
#pragma once

#include "circuits/identity_circ.hpp"
#include "binding/pyclass.hpp"

namespace vd::py {

template <>
struct PyClass<IdentityCirc> {
    static constexpr const char* name = "IdentityCirc";
    static constexpr bool frozen = true;
    static constexpr bool instance_dict = true;
    static PyTypeObject* create();
};

} // namespace vd::py
