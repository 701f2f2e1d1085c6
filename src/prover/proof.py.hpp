// Python class "Proof".
#pragma once

#include "prover/proof.hpp"
#include "binding/pyclass.hpp"

namespace vd::py {

// The binding layer reads the Python type name from this specialisation, and create, defined in
// proof.py.cpp, builds the type.
template <>
struct PyClass<Proof> {
    static constexpr const char* name = "Proof";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

} // namespace vd::py
