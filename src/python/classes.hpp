// The table of exported classes, in registration order.
#pragma once

#include "python/boundary.hpp"

#include <vector>

namespace vd::py {

struct ClassEntry {
    const char* name;
    PyTypeObject* (*init)(); // builds the type; null with an exception on failure
};

const std::vector<ClassEntry>& class_table();

} // namespace vd::py
