// Python classes "Argument" and "Instruction".
#pragma once

#include "gates/instruction.hpp"
#include "binding/pyclass.hpp"

namespace vd::py {

// Binding traits naming the Python classes "Argument" and "Instruction". Both are not frozen, and
// each create builds its type from its description.
template <>
struct PyClass<Argument> {
    static constexpr const char* name = "Argument";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

template <>
struct PyClass<Instruction> {
    static constexpr const char* name = "Instruction";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

} // namespace vd::py
