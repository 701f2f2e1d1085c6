// Prints the type-stub records registered at load time as JSON, the way an
// external stub generator linked against the module's objects would see them.
#include <cstdio>
#include <string>

#include "binding/stubs.hpp"

using namespace vd::py::stubs;

namespace {

std::string text(const char* s) {
    if (!s)
        return "null";
    std::string out = "\"";
    for (const char* p = s; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += *p;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += *p;
        }
    }
    return out + "\"";
}

// Joins item(x) over any iterable inside brackets; the separator is added only once out holds more
// than the opening bracket, giving "[a, b]", or "[]" when there are no items.
template <class Items, class F>
std::string list(const Items& items, F&& item) {
    std::string out = "[";
    for (const auto& x : items)
        out += (out.size() > 1 ? ", " : "") + item(x);
    return out + "]";
}

std::string member(const Member& m) {
    return "{\"name\": " + text(m.name) + ", \"hint\": " + text(m.hint) + ", \"doc\": " + text(m.doc) + "}";
}

std::string param(const Param& p) {
    return "{\"name\": " + text(p.name) + ", \"kind\": " + text(p.kind) + ", \"hint\": " + text(p.hint) +
           ", \"default\": " + text(p.default_value) + "}";
}

std::string method(const Method& m) {
    return "{\"name\": " + text(m.name) + ", \"kind\": " + text(m.kind) + ", \"params\": " + list(m.params, param) +
           ", \"returns\": " + text(m.returns) + ", \"doc\": " + text(m.doc) +
           ", \"is_async\": " + (m.is_async ? "true" : "false") + ", \"deprecated\": " + text(m.deprecated) +
           ", \"type_ignored\": " + list(m.type_ignored, text) + "}";
}

const char* flag(bool b) { return b ? "true" : "false"; }

} // namespace

// Writes one JSON object holding a classes array and a method_blocks array, one record per line;
// `first` leaves out the comma before each array's first entry and is reset between the two
// arrays.
int main() {
    std::printf("{\"classes\": [\n");
    bool first = true;
    for (const ClassRecord* c : class_records()) {
        std::printf("%s{\"name\": %s, \"module\": %s, \"doc\": %s, \"getters\": %s, \"setters\": %s, \"bases\": %s, "
                    "\"has_eq\": %s, \"has_ord\": %s, \"has_hash\": %s, \"has_str\": %s, \"subclassable\": %s}\n",
                    first ? "" : ",", text(c->name).c_str(), text(c->module).c_str(), text(c->doc).c_str(),
                    list(c->getters, member).c_str(), list(c->setters, member).c_str(), list(c->bases, text).c_str(),
                    flag(c->has_eq), flag(c->has_ord), flag(c->has_hash), flag(c->has_str), flag(c->subclassable));
        first = false;
    }
    std::printf("], \"method_blocks\": [\n");
    first = true;
    for (const MethodsRecord* m : method_records()) {
        std::printf("%s{\"class\": %s, \"attributes\": %s, \"getters\": %s, \"setters\": %s, \"methods\": %s}\n",
                    first ? "" : ",", text(m->class_name).c_str(), list(m->attributes, member).c_str(),
                    list(m->getters, member).c_str(), list(m->setters, member).c_str(),
                    list(m->methods, method).c_str());
        first = false;
    }
    std::printf("]}\n");
}
