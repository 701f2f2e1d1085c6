// Permutations cross the Python boundary as tuples of ints.
#pragma once

#include "groups/permutation.hpp"
#include "python/binding.hpp"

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
        const std::size_t n = p.len();
        Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
        for (std::size_t i = 0; i < n; ++i)
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), to_py(p.at(i)));
        return tuple.release();
    }
};

} // namespace vd::py
