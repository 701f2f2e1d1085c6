// Permutations cross the Python boundary as tuples of ints.
#pragma once

#include "groups/permutation.hpp"
#include "binding/binding.hpp"

namespace vd::py {

// From any sequence of 8-bit integers, through the checked constructor.
template <>
struct FromPy<Permut32> {
    static Permut32 convert(PyObject* o) {
        auto values = FromPy<std::vector<std::uint8_t>>::convert(o);
        return Permut32::from_iter(values);
    }
};

template <>
struct ToPy<Permut32> {
    static PyObject* convert(Permut32 p) {
        const std::size_t n = p.checked_len();
        Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
        Py_ssize_t i = 0;
        for (std::uint8_t v : p)
            PyTuple_SET_ITEM(tuple.get(), i++, to_py(v));
        return tuple.release();
    }
};

} // namespace vd::py
