// A dense complex matrix stored column-major: entry (r, c) at c*nrows + r.
// Kept deliberately plain (no linear-algebra library) so every arithmetic
// step is a separately rounded double operation.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "utils/qreal.hpp"
#include "utils/panic.hpp"

namespace vd {

struct Matrix {
    std::size_t nrows = 0;
    std::size_t ncols = 0;
    std::vector<Complex> data; // column-major, nrows * ncols entries

    Matrix() = default;
    // A zero matrix of the given shape.
    Matrix(std::size_t rows, std::size_t cols) : nrows(rows), ncols(cols), data(rows * cols) {}

    // Built from rows as written on paper; every row must have the same length.
    static Matrix from_rows(std::initializer_list<std::initializer_list<Complex>> rows) {
        std::size_t ncols = rows.size() == 0 ? 0 : rows.begin()->size();
        Matrix m(rows.size(), ncols);
        std::size_t r = 0;
        for (const auto& row : rows) {
            VD_ASSERT(row.size() == ncols, "Matrix rows must have equal length");
            std::size_t c = 0;
            for (const Complex& x : row)
                m.data[c++ * m.nrows + r] = x;
            ++r;
        }
        return m;
    }

    const Complex& at(std::size_t r, std::size_t c) const {
        check_index(r, nrows);
        check_index(c, ncols);
        return data[c * nrows + r];
    }
    Complex& at(std::size_t r, std::size_t c) {
        check_index(r, nrows);
        check_index(c, ncols);
        return data[c * nrows + r];
    }

    // Transpose first, then negate every imaginary part: a zero imaginary
    // part becomes -0.0, which quantises (and so hashes) like 0.0.
    Matrix conj_transpose() const {
        Matrix t(ncols, nrows);
        for (std::size_t c = 0; c < ncols; ++c)
            for (std::size_t r = 0; r < nrows; ++r)
                t.data[r * t.nrows + c] = data[c * nrows + r];
        for (Complex& x : t.data)
            x.im = -x.im;
        return t;
    }
};

} // namespace vd
