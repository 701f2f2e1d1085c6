// Type-stub records for an external stub generator. They are registered
// by load-time constructors and never read by the module itself.
#pragma once

#include <vector>

namespace vd::py::stubs {

struct Param {
    const char* name;
    const char* kind; // "positional_or_keyword", "var_positional"
    const char* hint;
    const char* default_value; // null when required
};

struct Method {
    const char* name;
    const char* kind; // "instance", "static", "new", "slot"
    std::vector<Param> params;
    const char* returns;
    const char* doc;
};

struct Property {
    const char* name;
    const char* hint;
    const char* doc;
    bool settable;
};

struct ClassRecord {
    const char* name;
    const char* doc;
    std::vector<Property> properties;
    bool has_eq, has_ord, has_hash, has_str, subclassable;
};

struct MethodsRecord {
    const char* class_name;
    std::vector<Method> methods;
};

std::vector<const ClassRecord*>& class_records();
std::vector<const MethodsRecord*>& method_records();

// Registers a class record and its method block at load time.
struct Register {
    Register(const ClassRecord& c, const MethodsRecord& m) {
        class_records().push_back(&c);
        method_records().push_back(&m);
    }
};

} // namespace vd::py::stubs
