// The built-in gates that the kernels and the swap handling refer to by
// name. Each is looked up once, on first use; the built-ins are always the
// first registry entries, so the lookup cannot fail.
#pragma once

#include "gates/gate.hpp"

namespace vd::gates {

Gate16 H();    // "h", index 1
Gate16 S();    // "s", index 5
Gate16 T();    // "t", index 7
Gate16 X();    // "x", index 2
Gate16 Z();    // "z", index 3
Gate16 CX();   // "cx", index 9
Gate16 SDG();  // "sdg", index 6
Gate16 TDG();  // "tdg", index 8
Gate16 SWAP(); // "swap", index 14

} // namespace vd::gates
