// Python class "Gate": a frozen handle on a registry index.
#pragma once

#include "gates/gate.hpp"
#include "binding/pyclass.hpp"

namespace vd::py {

template <>
struct PyClass<Gate16> {
    static constexpr const char* name = "Gate";
    static constexpr bool frozen = true;
    static PyTypeObject* create();
};

} // namespace vd::py
