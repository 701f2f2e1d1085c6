// Python class "Evaluator".
#pragma once

#include "binding/pyclass.hpp"
#include "search/evaluator.hpp"

namespace vd::py {

template <>
struct PyClass<Evaluator> {
    static constexpr const char* name = "Evaluator";
    static constexpr bool frozen = false;
    // Builds the type from the `kEvaluator` description in the source file.
    static PyTypeObject* create();
};

} // namespace vd::py
