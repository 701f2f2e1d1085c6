/*
 * Accessors for the built-in gates that other code names directly. Each resolves its display text
 * once through Gate16::from_name and keeps the result in a function-local static. The language
 * initialises each static once, even when first calls race, and later calls skip the registry
 * lookup entirely.
 */
#include "gates/gates.hpp"

namespace vd::gates {

namespace {
// A name that fails to resolve ends in panic_missing_value rather than returning a default gate.
Gate16 builtin(const char* text) {
    if (auto g = Gate16::from_name(text))
        return *g;
    panic_missing_value();
}
} // namespace

Gate16 H() {
    static const Gate16 g = builtin("h");
    return g;
}
Gate16 S() {
    static const Gate16 g = builtin("s");
    return g;
}
Gate16 T() {
    static const Gate16 g = builtin("t");
    return g;
}
Gate16 X() {
    static const Gate16 g = builtin("x");
    return g;
}
Gate16 Z() {
    static const Gate16 g = builtin("z");
    return g;
}
Gate16 CX() {
    static const Gate16 g = builtin("cx");
    return g;
}
Gate16 SDG() {
    static const Gate16 g = builtin("sdg");
    return g;
}
Gate16 TDG() {
    static const Gate16 g = builtin("tdg");
    return g;
}
Gate16 SWAP() {
    static const Gate16 g = builtin("swap");
    return g;
}

} // namespace vd::gates
