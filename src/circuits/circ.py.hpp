// Python class "Circ", and the item access it shares with "IdentityCirc".
#pragma once

#include <cstdint>

#include "circuits/circ.hpp"
#include "binding/pyclass.hpp"

namespace vd::py {

template <>
struct PyClass<Circ> {
    static constexpr const char* name = "Circ";
    static constexpr bool frozen = false;
    static PyTypeObject* create();
};

// c[idx]: the instruction at idx modulo the length, as a non-negative
// remainder, so every index wraps around; a circuit without instructions is
// the internal failure "attempt to calculate the remainder with a divisor of
// zero".
Instr32 wrapped_instr(const Circ& c, std::int64_t idx);

// The sequence protocol's item, which serves Python's fallback iteration and
// `in`: IndexError ("{cls} index out of range") at or beyond the length, so
// they end there instead of wrapping around forever; below it, `wrapped_instr`.
PyObject* sequence_instr(const Circ& c, Py_ssize_t i, const char* cls);

} // namespace vd::py
