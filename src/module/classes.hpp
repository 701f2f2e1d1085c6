// The exported classes, in registration order.
#pragma once

#include <span>

#include "binding/boundary.hpp"

namespace vd::py {

struct ClassEntry {
    const char* name;
    PyTypeObject* (*init)(); // builds the type; null with an exception on failure
};

std::span<const ClassEntry> class_table();

} // namespace vd::py
