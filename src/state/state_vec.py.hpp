// Python class "StateVec".
#pragma once

#include "binding/pyclass.hpp"
#include "state/state_vec.hpp"

namespace vd::py {

template <>
struct PyClass<StateVec> {
    // The type name that Python sees for StateVec.
    static constexpr const char* name = "StateVec";
    static constexpr bool frozen = false;
    // Returns the Python type object that wraps StateVec.
    static PyTypeObject* create();
};

} // namespace vd::py
