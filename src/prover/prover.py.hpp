// Python class "IdentityProver".
#pragma once

#include "prover/prover.hpp"
#include "binding/pyclass.hpp"

namespace vd::py {

template <>
struct PyClass<IdentityProver> {
    static constexpr const char* name = "IdentityProver";
    // Not frozen: add_identity and add_identity_search take the prover by non-const reference and
    // change it.
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

} // namespace vd::py
