// Type-stub records for an external stub generator: one class record and
// one method block per described class, registered by load-time
// constructors and never read by the module itself. They are generated from
// the class records (binding/class_builder.hpp).
#pragma once

#include <span>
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
    std::span<const Param> params;
    const char* returns;
    const char* doc;
    bool is_async;
    const char* deprecated;                    // null: not deprecated
    std::span<const char* const> type_ignored; // type-check exemptions
};

// A getter, setter or attribute.
struct Member {
    const char* name;
    const char* hint;
    const char* doc;
};

struct ClassRecord {
    const char* name;
    const char* module; // null: none
    const char* doc;
    std::span<const Member> getters;
    std::span<const Member> setters;
    std::span<const char* const> bases;
    bool has_eq, has_ord, has_hash, has_str, subclassable;
};

struct MethodsRecord {
    const char* class_name;
    std::span<const Member> attributes;
    std::span<const Member> getters;
    std::span<const Member> setters;
    std::span<const Method> methods;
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
