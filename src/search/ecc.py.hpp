// Python classes "ECC" and "ECCs".
#pragma once

#include "binding/pyclass.hpp"
#include "search/ecc.hpp"

namespace vd::py {

// Binds ECC and ECCs to Python types named "ECC" and "ECCs", neither frozen; each create is
// defined beside its description.
template <>
struct PyClass<ECC> {
    static constexpr const char* name = "ECC";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

template <>
struct PyClass<ECCs> {
    static constexpr const char* name = "ECCs";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

} // namespace vd::py
