// Python class "RawECCs".
#pragma once

#include "binding/pyclass.hpp"
#include "search/raw_eccs.hpp"

namespace vd::py {

// Binding traits for RawECCs: frozen is false, so instances stay mutable after construction.
template <>
struct PyClass<RawECCs> {
    static constexpr const char* name = "RawECCs";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

} // namespace vd::py
