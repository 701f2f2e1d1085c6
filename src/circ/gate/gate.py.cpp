// Python class "Gate". NumPy is imported on first use, never at module
// import, and the registry lock is never held while NumPy runs.
#include "circ/gate/gate.py.hpp"

#include <cstring>
#include <limits>

#include "circ/instr.py.hpp"
#include "circ/instruction.py.hpp"
#include "circ/param/param.hpp"

#if VD_HAVE_NUMPY_HEADERS
// Restricts the NumPy headers to the non-deprecated API and names the shared C-API table; since
// NO_IMPORT_ARRAY is not defined, this translation unit defines that table.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL vd_numpy_api
#include <numpy/arrayobject.h>
#endif

namespace vd::py {

// Type-hint spellings of the two alternatives of the Either that gate_call converts.
template <>
struct UnionName<std::vector<std::uint8_t>> {
    static constexpr const char* value = "Sequence[int]";
};
template <>
struct UnionName<std::vector<Argument>> {
    static constexpr const char* value = "Sequence[Argument]";
};

namespace {

#if VD_HAVE_NUMPY_HEADERS
// PyArray_API stays null until _import_array succeeds, so NumPy is imported on the first matrix
// conversion only. On failure the Python error already set is rethrown, and the next call tries
// the import again.
void ensure_numpy() {
    if (PyArray_API == nullptr && _import_array() < 0)
        throw_pending();
}

// A 2-D array of native-order complex128. The type number alone also
// admits byte-swapped data ('>c16' here), which would be read as garbage.
bool is_complex_matrix(PyArrayObject* a) {
    return PyArray_NDIM(a) == 2 && PyArray_TYPE(a) == NPY_CDOUBLE && PyArray_ISNOTSWAPPED(a);
}

// The matrix argument as a 2-D complex128 array (a new reference).
Ref matrix_array(PyObject* o) {
    ensure_numpy();
    // Fast path: an array that already qualifies is borrowed as is, with no conversion or copy.
    if (PyArray_Check(o) && is_complex_matrix(reinterpret_cast<PyArrayObject*>(o)))
        return Ref::borrow(o);
    // As numpy.asarray: no dtype, and subclasses viewed as plain ndarrays.
    Ref converted = Ref::steal(PyArray_FromAny(o, nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!PyArray_Check(converted.get()) || !is_complex_matrix(reinterpret_cast<PyArrayObject*>(converted.get())))
        raise_cannot_convert(converted.get(), "PyArray<T, D>");
    return converted;
}

// Copies the array column by column, honouring any strides (negative ones
// included, as in reversed views).
Matrix copy_matrix(PyObject* array) {
    auto* a = reinterpret_cast<PyArrayObject*>(array);
    const npy_intp rows = PyArray_DIM(a, 0), cols = PyArray_DIM(a, 1);
    const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = PyArray_STRIDE(a, 1);
    std::size_t count = 0;
    // Rejects shapes whose element count, or its byte size, would overflow size_t, and does so
    // before Matrix allocates. Strides are in bytes and may be negative.
    if (__builtin_mul_overflow(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), &count) ||
        count > std::numeric_limits<std::size_t>::max() / sizeof(Complex))
        throw std::bad_alloc();
    // Matrix stores its data column-major, so element (r, c) goes to data[c * rows + r]. In a 2x2
    // array, (1, 0) lands at index 1 and (0, 1) at index 2.
    Matrix m(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    for (npy_intp c = 0; c < cols; ++c)
        for (npy_intp r = 0; r < rows; ++r) {
            double parts[2];
            // Each complex128 element is two native doubles, real then imaginary; memcpy reads
            // them without assuming alignment.
            std::memcpy(parts, base + r * s0 + c * s1, sizeof parts);
            m.data[static_cast<std::size_t>(c * rows + r)] = Complex{parts[0], parts[1]};
        }
    return m;
}

PyObject* matrix_to_numpy(const Matrix& m) {
    ensure_numpy();
    npy_intp dims[2] = {static_cast<npy_intp>(m.nrows), static_cast<npy_intp>(m.ncols)};
    // Fortran order matches the column-major data of Matrix, so the loop below fills the buffer in
    // storage order, writing each value as interleaved real and imaginary doubles.
    PyObject* arr = check(PyArray_New(&PyArray_Type, 2, dims, NPY_CDOUBLE, nullptr, nullptr, 0,
                                      NPY_ARRAY_F_CONTIGUOUS, nullptr));
    auto* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr)));
    for (std::size_t i = 0; i < m.data.size(); ++i) {
        out[2 * i] = m.data[i].re.value();
        out[2 * i + 1] = m.data[i].im.value();
    }
    return arr;
}
#else
// Without NumPy headers every matrix conversion raises ImportError. Constructing a Gate and
// reading its matrix then fail, while the members that do not touch the matrix still work.
[[noreturn]] void no_numpy() {
    raise(PyExc_ImportError, "vurn_dravnik was built without NumPy support");
}
Ref matrix_array(PyObject*) { no_numpy(); }
Matrix copy_matrix(PyObject*) { no_numpy(); }
PyObject* matrix_to_numpy(const Matrix&) { no_numpy(); }
#endif

// A distinct type so that Bound::get selects the NumPy-based FromPy conversion below for the
// matrix argument.
struct MatrixArg {
    Matrix value;
};

} // namespace

template <>
struct FromPy<MatrixArg> {
    static MatrixArg convert(PyObject* o) {
        // The Ref keeps a converted array alive until copy_matrix has read it.
        Ref array = matrix_array(o);
        return MatrixArg{copy_matrix(array.get())};
    }
};

namespace {

// The Shared guard is a temporary that ends with this statement, so callers work on a copy of the
// gate.
Gate16 self_gate(PyObject* self) { return *Shared<Gate16>(self); }

PyObject* gate_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const Sig sig{"Gate", "__new__", {"name", "params", "matrix"}, 3};
    Bound b(sig, args, kwargs);
    auto name = b.get<std::string>(0);
    auto params = b.get<std::vector<std::string>>(1);
    auto matrix = b.get<MatrixArg>(2);
    return wrap(Gate16::create(std::move(name), std::move(params), std::move(matrix.value)));
}

PyObject* gate_get_name(PyObject* self) { return to_py(self_gate(self).name()); }
PyObject* gate_get_params(PyObject* self) { return to_py(self_gate(self).params()); }

// Evaluates each symbolic parameter in order. The first one that fails raises ValueError with the
// evaluator's message, and no partial list is returned.
PyObject* gate_get_params_f(PyObject* self) {
    std::vector<double> values;
    for (const std::string& text : self_gate(self).params()) {
        auto result = param::evaluate_with_pi(text);
        if (!result.ok())
            raise(PyExc_ValueError, result.error->text);
        values.push_back(result.value);
    }
    return to_py(values);
}

PyObject* gate_get_matrix(PyObject* self) {
    // The callback copies the matrix so that matrix_to_numpy, and thus NumPy, runs only after the
    // accessor has returned.
    Matrix copy = self_gate(self).matrix([](const Matrix& m) { return m; });
    return matrix_to_numpy(copy);
}

PyObject* gate_get_nqargs(PyObject* self) { return to_py(self_gate(self).nqargs()); }

PyObject* gate_from_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const Sig sig{"Gate", "from_name", {"name"}, 1};
    Bound b(sig, args, nargs, kw);
    return to_py(Gate16::from_name(b.get<std::string>(0)));
}

PyObject* gate_adjoint(PyObject* self) { return to_py(self_gate(self).adjoint()); }

PyObject* gate_str(PyObject* self) { return to_py(self_gate(self).to_string()); }

Py_hash_t gate_hash(PyObject* self) { return py_hash(stable_hash(self_gate(self))); }

PyObject* gate_richcompare(PyObject* a, PyObject* b, int op) {
    // Only == and != against another Gate are handled. Anything else returns NotImplemented so
    // Python can try the other operand.
    if ((op != Py_EQ && op != Py_NE) || !is_instance<Gate16>(b))
        return not_implemented();
    return to_py((self_gate(a) == self_gate(b)) == (op == Py_EQ));
}

PyObject* gate_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const Sig sig{"Gate", "__call__", {"args"}, 0};
        // Any keyword is rejected before the positional tuple is looked at.
        if (kwargs && PyDict_GET_SIZE(kwargs)) {
            Bound bind_keywords(sig, nullptr, kwargs); // reports the unexpected keyword
        }
        // The whole positional tuple becomes the single "args" parameter, so gate(0, 1) converts
        // the tuple (0, 1) as one value.
        PyObject* items[1] = {args};
        Bound b(sig, items, 1, nullptr);
        // Either holds a byte list of qubit indices in first, or a list of Argument objects in
        // second.
        auto converted = b.get<Either<std::vector<std::uint8_t>, std::vector<Argument>>>(0);
        Gate16 gate = self_gate(self);
        const std::uint32_t k = gate.nqargs();
        if (converted.first) {
            const auto& qubits = *converted.first;
            // Qubit indices must match the gate's arity exactly. For a 2-qubit gate, calling it
            // with (0,) or with (0, 1, 2) panics.
            if (qubits.size() != k)
                panic(fmt::format("Number of arguments not match for gate {}", gate.to_string()));
            QArgs16 qargs = QArgs16::from_range(qubits);
            return wrap(Instr32{gate, qargs});
        }
        auto& all = *converted.second;
        // With Argument objects, the extra entries become classical arguments. For a 2-qubit gate,
        // [a, b, c] gives qargs [a, b] and cargs [c]. Fewer than two entries panics, reporting
        // index k - 1 against the given size.
        if (all.size() < k)
            panic_index(k - 1, all.size());
        std::vector<Argument> qargs(all.begin(), all.begin() + k);
        std::vector<Argument> cargs(all.begin() + k, all.end());
        return wrap(Instruction{gate, std::move(qargs), std::move(cargs)});
    });
}

// Getters only: every Gate attribute is read-only from Python.
PyGetSetDef gate_getset[] = {
    {"name", getter<gate_get_name>, nullptr, "Gate name.", nullptr},
    {"params", getter<gate_get_params>, nullptr, "Symbolic parameter list.", nullptr},
    {"params_f", getter<gate_get_params_f>, nullptr,
     "Numeric parameters evaluated with support for `pi` expressions.", nullptr},
    {"matrix", getter<gate_get_matrix>, nullptr, "Dense unitary matrix.", nullptr},
    {"nqargs", getter<gate_get_nqargs>, nullptr, "Number of qubit arguments required by this gate.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// METH_STATIC makes from_name callable on the class without an instance.
PyMethodDef gate_methods[] = {
    {"from_name", VD_METH(fastcall<gate_from_name>), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_name(name)\n--\n\nLooks up a built-in gate by display name."},
    {"adjoint", VD_METH(noargs<gate_adjoint>), METH_NOARGS,
     "adjoint($self)\n--\n\nReturns the adjoint (inverse) gate."},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

PyTypeObject* PyClass<Gate16>::create() {
    TypeDesc d{"Gate",
               "Gate(name, params, matrix)\n--\n\nParameterized quantum gate definition used by both "
               "search and Python APIs.",
               sizeof(Cell<Gate16>), true, base_slots<Gate16>()};
    // The class's own slots are appended after base_slots. Py_tp_call is installed unwrapped
    // because gate_call applies guard itself.
    d.slots.insert(d.slots.end(), {
        VD_SLOT(Py_tp_new, new_slot<gate_new>),
        VD_SLOT(Py_tp_getset, gate_getset),
        VD_SLOT(Py_tp_methods, gate_methods),
        VD_SLOT(Py_tp_str, unary_slot<gate_str>),
        VD_SLOT(Py_tp_hash, hash_slot<gate_hash>),
        VD_SLOT(Py_tp_richcompare, richcompare_slot<gate_richcompare>),
        VD_SLOT(Py_tp_call, gate_call),
    });
    return build_type(d);
}

PyTypeObject* init_type_gate() { return try_type_of<Gate16>(); }

} // namespace vd::py
