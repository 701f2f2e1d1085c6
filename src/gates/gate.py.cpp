// Python class "Gate". NumPy is imported on first use, never at module
// import, and the registry lock is never held while NumPy runs.
#include "gates/gate.py.hpp"

#include <cstring>
#include <limits>

#include "gates/instr.py.hpp"
#include "gates/instruction.py.hpp"
#include "gates/param.hpp"
#include "binding/class_builder.hpp"

#if VD_HAVE_NUMPY_HEADERS
// Both macros must be defined before arrayobject.h is included. One limits the headers to the
// non-deprecated NumPy API; the other gives this file's API table pointer its own symbol name.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL vd_numpy_api
#include <numpy/arrayobject.h>
#endif

namespace vd::py {

// Type names reported for the two alternatives of CallArgs below.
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
// Checking the API table first means every call after a successful import skips the import
// entirely.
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
    // PyArray_Check reads the NumPy API table, so the import must come first.
    ensure_numpy();
    // An array that is already 2-D native complex128 is returned without conversion.
    if (PyArray_Check(o) && is_complex_matrix(reinterpret_cast<PyArrayObject*>(o)))
        return Ref::borrow(o);
    // As numpy.asarray: no dtype, and subclasses viewed as plain ndarrays.
    Ref converted = Ref::steal(PyArray_FromAny(o, nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
    // Conversion keeps the input's dtype, so anything else is rejected here rather than cast. For
    // example, [[1, 0], [0, 1]] of Python ints becomes an integer array and fails; the same list
    // written with complex numbers passes.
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
    // Both the element count and its size in bytes must fit in size_t. An overflow throws
    // bad_alloc instead of allocating a wrapped, too-small size.
    if (__builtin_mul_overflow(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), &count) ||
        count > std::numeric_limits<std::size_t>::max() / sizeof(Complex))
        throw std::bad_alloc();
    Matrix m(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    // Strides are in bytes, so base + r * s0 + c * s1 reaches element (r, c) in any view. The
    // output is column-major: in a 2x2 matrix, (1, 0) lands at index 1 and (0, 1) at index 2.
    for (npy_intp c = 0; c < cols; ++c)
        for (npy_intp r = 0; r < rows; ++r) {
            double parts[2];
            // memcpy reads the real and imaginary doubles without assuming the source element is
            // aligned.
            std::memcpy(parts, base + r * s0 + c * s1, sizeof parts);
            m.data[static_cast<std::size_t>(c * rows + r)] = Complex{parts[0], parts[1]};
        }
    return m;
}

PyObject* matrix_to_numpy(const Matrix& m) {
    ensure_numpy();
    // A Fortran-ordered array matches the column-major data, so element i becomes doubles 2i
    // (real) and 2i + 1 (imaginary) with no index remapping.
    npy_intp dims[2] = {static_cast<npy_intp>(m.nrows), static_cast<npy_intp>(m.ncols)};
    PyObject* arr =
        check(PyArray_New(&PyArray_Type, 2, dims, NPY_CDOUBLE, nullptr, nullptr, 0, NPY_ARRAY_F_CONTIGUOUS, nullptr));
    auto* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr)));
    for (std::size_t i = 0; i < m.data.size(); ++i) {
        out[2 * i] = m.data[i].re.value();
        out[2 * i + 1] = m.data[i].im.value();
    }
    return arr;
}
#else
// Without NumPy headers, each matrix conversion raises ImportError when it is called.
[[noreturn]] void no_numpy() { raise(PyExc_ImportError, "vurn_dravnik was built without NumPy support"); }
Ref matrix_array(PyObject*) { no_numpy(); }
Matrix copy_matrix(PyObject*) { no_numpy(); }
PyObject* matrix_to_numpy(const Matrix&) { no_numpy(); }
#endif

// A separate argument type, so the FromPy conversion below, which goes through NumPy, applies only
// here.
struct MatrixArg {
    Matrix value;
};

} // namespace

template <>
struct FromPy<MatrixArg> {
    // The gate gets its own copy of the values, not a view. Later writes to the caller's array do
    // not change the registered gate.
    static MatrixArg convert(PyObject* o) {
        Ref array = matrix_array(o);
        return MatrixArg{copy_matrix(array.get())};
    }
};

namespace {

// A matrix whose hash equals a registered gate's returns that gate under its existing name: the
// Hadamard matrix registered as "foo" comes back as "h".
Gate16 gate_new(std::string name, std::vector<std::string> params, MatrixArg matrix) {
    return Gate16::create(std::move(name), std::move(params), std::move(matrix.value));
}

std::optional<Gate16> gate_from_name(const std::string& name) { return Gate16::from_name(name); }

// Each parameter text is evaluated on its own; the first failure raises ValueError with its
// message. A gate without parameters gives an empty list.
std::vector<double> gate_params_f(const Gate16& gate) {
    std::vector<double> values;
    for (const std::string& text : gate.params()) {
        auto result = param::evaluate_with_pi(text);
        if (!result.ok())
            raise(PyExc_ValueError, result.error->text);
        values.push_back(result.value);
    }
    return values;
}

PyObject* gate_matrix(const Gate16& gate) {
    // The lambda returns a copy, so the read lock is held only for copying and is released before
    // the array is built.
    Matrix copy = gate.matrix([](const Matrix& m) { return m; });
    return matrix_to_numpy(copy);
}

using CallArgs = Either<std::vector<std::uint8_t>, std::vector<Argument>>;

// Integer qubits must number exactly the gate's arity. An Argument list needs at least that many:
// the first k are qubit arguments and the rest are classical. For example, cx (k = 2) with [a, b,
// c] gives qargs [a, b] and cargs [c].
PyObject* gate_call(const Gate16& gate, CallArgs args) {
    const std::uint32_t k = gate.nqargs();
    if (args.first) {
        const auto& qubits = *args.first;
        if (qubits.size() != k)
            panic(fmt::format("Number of arguments not match for gate {}", gate.to_string()));
        return wrap(Instr32{gate, QArgs16::from_range(qubits)});
    }
    auto& all = *args.second;
    // A list that is too short fails as index k - 1 out of range. With k = 0, an empty list passes
    // and gives two empty lists.
    if (all.size() < k)
        panic_index(k - 1, all.size());
    std::vector<Argument> qargs(all.begin(), all.begin() + k);
    std::vector<Argument> cargs(all.begin() + k, all.end());
    return wrap(Instruction{gate, std::move(qargs), std::move(cargs)});
}

// Hashing and equality both go by registry index alone, so two Gate objects are equal exactly when
// they name the same entry.
constexpr auto kGate = py_class<Gate16>(
    "Parameterized quantum gate definition used by both search and Python APIs.",
    constructor(
        gate_new,
        {{"name", "str"}, {"params", "typing.Sequence[str]"}, {"matrix", "numpy.typing.NDArray[numpy.complex128]"}},
        "Registers a gate from its name, parameter texts and matrix."),
    property("name", &Gate16::name, "str", "Gate name."),
    property("params", &Gate16::params, "list[str]", "Symbolic parameter list."),
    property("params_f", gate_params_f, "list[float]",
             "Numeric parameters evaluated with support for `pi` expressions."),
    property("matrix", gate_matrix, "numpy.typing.NDArray[numpy.complex128]", "Dense unitary matrix."),
    property("nqargs", &Gate16::nqargs, "int", "Number of qubit arguments required by this gate."),
    static_method("from_name", gate_from_name, {{"name", "str"}}, "Gate | None",
                  "Looks up a built-in gate by display name."),
    method("adjoint", &Gate16::adjoint, "Gate", "Returns the adjoint (inverse) gate."),
    call(gate_call, {"args", "int | Argument"}, "Instr | Instruction",
         "Binds arguments and returns either compact `Instr` (integer qargs)\nor high-level `Instruction` "
         "(register-style args)."),
    str_slot(&Gate16::to_string), hash_slot(&stable_hash<Gate16>), compare(Compare::equality));

const stubs::Register gate_stubs = stub_records<kGate>();

} // namespace

// The Python type is built from the same kGate spec.
PyTypeObject* PyClass<Gate16>::create() { return build_class<kGate>(); }

} // namespace vd::py
