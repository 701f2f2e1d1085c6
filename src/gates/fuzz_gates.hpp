// The gates the file readers' fuzz targets register beyond the built-ins.
#pragma once

#include "gates/gate.hpp"
#include "gates/matrix.hpp"

namespace vd {

// Registers "fz", its adjoint "fz†" (non-ASCII) and "fz(a, b)", so that
// inputs can name registered gates as well as built-in ones.
inline void register_fuzz_gates() {
    const Complex o{0.0, 0.0}, l{1.0, 0.0};
    const Gate16 fz = Gate16::create("fz", {}, Matrix::from_rows({{l, o}, {o, {0.6, 0.8}}}));
    fz.adjoint();
    Gate16::create("fz", {"a", "b"}, Matrix::from_rows({{l, o}, {o, {0.8, 0.6}}}));
}

} // namespace vd
