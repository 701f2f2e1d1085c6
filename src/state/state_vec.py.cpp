// Python class "StateVec".
#include "state/state_vec.py.hpp"

#include "gates/instr.py.hpp"
#include "binding/class_builder.hpp"

namespace vd::py {

namespace {

// Takes both lists as given: from_parts panics on lengths that differ or are not a power of two,
// and nothing is normalised, so check() can be false on the result.
StateVec statevec_new(std::vector<double> re, std::vector<double> im) { return StateVec::from_parts(re, im); }

PyObject* complex_to_py(Complex z) { return check(PyComplex_FromDoubles(z.re.value(), z.im.value())); }

// s[index] past the end is the index-out-of-range internal failure.
PyObject* statevec_getitem(const StateVec& s, std::uint32_t index) { return complex_to_py(s.at(index)); }

// The sequence protocol serves Python's fallback iteration, which ends with
// IndexError after the last amplitude instead of an internal failure.
PyObject* statevec_sq_item(PyObject* self, Py_ssize_t i) noexcept {
    return guard([&]() -> PyObject* {
        Shared<StateVec> me(self);
        // Both ends are tested here, before at(), so that fallback iteration stops with IndexError
        // instead of at()'s internal failure.
        if (i < 0 || static_cast<std::size_t>(i) >= me->len())
            raise(PyExc_IndexError, "StateVec index out of range");
        return complex_to_py(me->at(static_cast<std::size_t>(i)));
    });
}

void statevec_setitem(StateVec& s, std::uint32_t index, Py_complex value) {
    // The parts are stored as given, with no renormalising or phase fixing, so the state's hash
    // and equality follow the new value exactly.
    s.set(index, Complex{value.real, value.imag});
}

// s *= instr: a borrow conflict here is an internal failure.
PyObject* statevec_imul(PyObject* self, PyObject* other) noexcept {
    return guard([&]() -> PyObject* {
        // Returning NotImplemented for any other operand types lets Python try its other
        // multiplication slots before it reports a TypeError.
        if (!is_instance<StateVec>(self) || !is_instance<Instr32>(other))
            return not_implemented();
        Exclusive<StateVec> me(self, Conflict::panic);
        // Goes through StateVec::apply, which uses the gate's kernel if it has one and its
        // registry matrix otherwise; the norm and phase are left as the gate makes them.
        me->apply(*Shared<Instr32>(other));
        // An in-place slot must return a new reference to its result; returning self keeps the
        // same Python object bound to the name.
        return Py_NewRef(self);
    });
}

// One wrapper serves both factories: from_random and from_random_symmetric share this seeding.
template <StateVec (*Make)(ChaCha12Rng&, std::size_t)>
StateVec statevec_random(std::uint32_t num_qubits) {
    // A fresh generator seeded by the operating system on each call, so two calls give unrelated
    // states and none can be replayed.
    ChaCha12Rng rng = ChaCha12Rng::from_os_rng();
    return Make(rng, num_qubits);
}

// Equality is bound to operator==, which compares amplitudes on the quantised grid, not exactly.
constexpr auto kStateVec = py_class<StateVec>(
    "Complex state vector used for randomized circuit evaluation.",
    constructor(statevec_new, {{"re", "typing.Sequence[float]"}, {"im", "typing.Sequence[float]"}},
                "Creates a state vector from real/imaginary coefficient arrays."),
    getitem(statevec_getitem, {"index", "int"}, "complex", "Returns one amplitude as Python `complex`."),
    raw_slot(Py_sq_item, statevec_sq_item),
    setitem(statevec_setitem, {"index", "int"}, {"value", "complex"}, "Sets one amplitude from Python `complex`."),
    raw_slot(Py_nb_inplace_multiply, statevec_imul, "__imul__", {{"other", "Instr"}}, "StateVec",
             "In-place application of one instruction."),
    method("hash_value", &StateVec::hash_value, "int", "Hashes the current normalized state."),
    static_method("random", statevec_random<StateVec::from_random>, {{"num_qubits", "int"}}, "StateVec",
                  "Creates a random normalized state."),
    static_method("random_symmetric", statevec_random<StateVec::from_random_symmetric>, {{"num_qubits", "int"}},
                  "StateVec", "Creates a random state tailored for symmetry-aware evaluator use."),
    method("nqubits", &StateVec::nqubits, "int", "Returns qubit count."),
    method("len", &StateVec::len, "int", "Returns vector length (`2^nqubits`)."),
    method("normalize", &StateVec::normalize, "None",
           "Normalizes the state vector in place.\n\nNormalization ensures two conditions:\n1. Amplitude "
           "Normalization: The sum of the squares of the absolute values of\n   the complex amplitudes is 1 (i.e., "
           "`sum(|psi_i|^2) = 1`).\n2. Phase Normalization: The first non-zero element of the state vector\n   is "
           "made real and positive.\n\nIf the vector is effectively all zeros initially (all amplitudes are very "
           "close to zero),\nit is normalized to the |0...0> state (i.e., the first element becomes 1.0 + 0.0i,\nand "
           "all other elements become 0.0 + 0.0i).\nIf the vector has zero length, this function does nothing."),
    method("normalize_arg", &StateVec::normalize_arg, "None",
           "Canonicalizes global phase for stable equality/hash comparison."),
    method("clone", &StateVec::clone, "StateVec", "Returns a deep copy."),
    method("check", &StateVec::check, "bool", "Checks unit-norm invariant."), str_slot(&StateVec::to_string),
    compare(Compare::equality));

// The type stubs are generated from the same class description as the runtime type.
const stubs::Register statevec_stubs = stub_records<kStateVec>();

} // namespace

PyTypeObject* PyClass<StateVec>::create() { return build_class<kStateVec>(); }

} // namespace vd::py
