// Python class "Proof".
#pragma once

#include "identity/eccprove/proof.hpp"
#include "python/pyclass.hpp"

namespace vd::py {

// Ties Proof to the Python class "Proof", not frozen; create builds the type object.
template <>
struct PyClass<Proof> {
    static constexpr const char* name = "Proof";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

} // namespace vd::py
