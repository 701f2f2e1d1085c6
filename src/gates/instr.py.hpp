// Python class "Instr".
#pragma once

#include "gates/instr.hpp"
#include "binding/pyclass.hpp"

namespace vd::py {

// Binding traits for Instr32: the Python name is "Instr" and instances are not frozen.
template <>
struct PyClass<Instr32> {
    static constexpr const char* name = "Instr";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

} // namespace vd::py
