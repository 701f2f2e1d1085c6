/*
 * Function-local static vectors give the load-time Register constructors registries that exist
 * before their first use.
 */
#include "binding/stubs.hpp"

namespace vd::py::stubs {

std::vector<const ClassRecord*>& class_records() {
    static std::vector<const ClassRecord*> records;
    return records;
}

std::vector<const MethodsRecord*>& method_records() {
    static std::vector<const MethodsRecord*> records;
    return records;
}

} // namespace vd::py::stubs
