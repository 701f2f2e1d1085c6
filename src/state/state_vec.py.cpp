// Python class "StateVec".
#include "state/state_vec.py.hpp"

#include "circ/instr.py.hpp"

namespace vd::py {

namespace {

PyObject* statevec_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const Sig sig{"StateVec", "__new__", {"re", "im"}, 2};
    Bound b(sig, args, kwargs);
    auto re = b.get<std::vector<double>>(0);
    auto im = b.get<std::vector<double>>(1);
    return wrap(StateVec::from_parts(re, im));
}

// Item access: s[index] (mapping protocol) fails with the index-out-of-range
// internal failure past the end.
PyObject* statevec_getitem(PyObject* self, PyObject* key) {
    Shared<StateVec> me(self);
    PyObject* args[1] = {key};
    static const Sig sig{"StateVec", "__getitem__", {"index"}, 1};
    Bound b(sig, args, 1, nullptr);
    Complex z = me->at(b.get<std::uint32_t>(0));
    return check(PyComplex_FromDoubles(z.re.value(), z.im.value()));
}

// The sequence protocol serves Python's fallback iteration, which ends with
// IndexError after the last amplitude instead of an internal failure.
PyObject* statevec_sq_item(PyObject* self, Py_ssize_t i) {
    return guard([&]() -> PyObject* {
        Shared<StateVec> me(self);
        if (i < 0 || static_cast<std::size_t>(i) >= me->len())
            raise(PyExc_IndexError, "StateVec index out of range");
        Complex z = me->at(static_cast<std::size_t>(i));
        return check(PyComplex_FromDoubles(z.re.value(), z.im.value()));
    });
}

int statevec_setitem(PyObject* self, PyObject* key, PyObject* value) {
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError, "can't delete item");
        return -1;
    }
    return guard([&] {
        Exclusive<StateVec> me(self);
        static const Sig sig{"StateVec", "__setitem__", {"index", "value"}, 2};
        PyObject* args[2] = {key, value};
        Bound b(sig, args, 2, nullptr);
        auto index = b.get<std::uint32_t>(0);
        Py_complex c = PyComplex_AsCComplex(b.raw(1));
        if (c.real == -1.0 && PyErr_Occurred()) {
            try {
                throw_pending();
            } catch (const PyErrorSet&) {
                if (PyErr_ExceptionMatches(PyExc_TypeError))
                    rethrow_argument_error("value");
                throw;
            }
        }
        me->set(index, Complex{c.real, c.imag});
        return 0;
    }, -1);
}

// s *= instr: a borrow conflict here is an internal failure.
PyObject* statevec_imul(PyObject* self, PyObject* other) {
    if (!is_instance<StateVec>(self) || !is_instance<Instr32>(other))
        return not_implemented();
    auto& flag = cell_of<StateVec>(self)->flag;
    Py_ssize_t expected = 0;
    if (!flag.compare_exchange_strong(expected, -1))
        panic("Already borrowed");
    struct Release {
        std::atomic<Py_ssize_t>& f;
        ~Release() { f.store(0); }
    } release{flag};
    Instr32 instr = *Shared<Instr32>(other);
    cell_of<StateVec>(self)->value.apply(instr);
    return Py_NewRef(self);
}

PyObject* statevec_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !is_instance<StateVec>(b))
        return not_implemented();
    auto& flag = cell_of<StateVec>(a)->flag;
    if (flag.load() == -1)
        return not_implemented();
    Shared<StateVec> x(a);
    if (cell_of<StateVec>(b)->flag.load() == -1)
        panic("Already mutably borrowed");
    Shared<StateVec> y(b);
    return to_py((*x == *y) == (op == Py_EQ));
}

PyObject* statevec_str(PyObject* self) { return to_py(Shared<StateVec>(self)->to_string()); }

PyObject* statevec_hash_value(PyObject* self) { return to_py(Shared<StateVec>(self)->hash_value()); }
PyObject* statevec_nqubits(PyObject* self) { return to_py(Shared<StateVec>(self)->nqubits()); }
PyObject* statevec_len(PyObject* self) { return to_py(Shared<StateVec>(self)->len()); }
PyObject* statevec_clone(PyObject* self) { return wrap(Shared<StateVec>(self)->clone()); }
PyObject* statevec_check(PyObject* self) { return to_py(Shared<StateVec>(self)->check()); }

PyObject* statevec_normalize(PyObject* self) {
    Exclusive<StateVec>(self)->normalize();
    return none();
}

PyObject* statevec_normalize_arg(PyObject* self) {
    Exclusive<StateVec>(self)->normalize_arg();
    return none();
}

template <StateVec (*Make)(ChaCha12Rng&, std::size_t), const char* Name>
PyObject* statevec_random_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const Sig sig{"StateVec", Name, {"num_qubits"}, 1};
    Bound b(sig, args, nargs, kw);
    auto n = b.get<std::uint32_t>(0);
    ChaCha12Rng rng = ChaCha12Rng::from_os_rng();
    return wrap(Make(rng, n));
}
constexpr char kRandom[] = "random";
constexpr char kRandomSymmetric[] = "random_symmetric";

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef statevec_methods[] = {
    {"hash_value", VD_METH(noargs<statevec_hash_value>), METH_NOARGS,
     "hash_value($self)\n--\n\nHashes the current normalized state."},
    {"random", VD_METH((fastcall<statevec_random_impl<StateVec::from_random, kRandom>>)),
     kFast | METH_STATIC, "random(num_qubits)\n--\n\nCreates a random normalized state."},
    {"random_symmetric",
     VD_METH((fastcall<statevec_random_impl<StateVec::from_random_symmetric, kRandomSymmetric>>)),
     kFast | METH_STATIC,
     "random_symmetric(num_qubits)\n--\n\nCreates a random state tailored for symmetry-aware evaluator use."},
    {"nqubits", VD_METH(noargs<statevec_nqubits>), METH_NOARGS, "nqubits($self)\n--\n\nReturns qubit count."},
    {"len", VD_METH(noargs<statevec_len>), METH_NOARGS,
     "len($self)\n--\n\nReturns vector length (`2^nqubits`)."},
    {"normalize", VD_METH(noargs<statevec_normalize>), METH_NOARGS,
     "normalize($self)\n--\n\nNormalizes the state vector in place.\n\nNormalization ensures two "
     "conditions:\n1. Amplitude Normalization: The sum of the squares of the absolute values of\n   the "
     "complex amplitudes is 1 (i.e., `sum(|psi_i|^2) = 1`).\n2. Phase Normalization: The first non-zero "
     "element of the state vector\n   is made real and positive.\n\nIf the vector is effectively all zeros "
     "initially (all amplitudes are very close to zero),\nit is normalized to the |0...0> state (i.e., the "
     "first element becomes 1.0 + 0.0i,\nand all other elements become 0.0 + 0.0i).\nIf the vector has zero "
     "length, this function does nothing."},
    {"normalize_arg", VD_METH(noargs<statevec_normalize_arg>), METH_NOARGS,
     "normalize_arg($self)\n--\n\nCanonicalizes global phase for stable equality/hash comparison."},
    {"clone", VD_METH(noargs<statevec_clone>), METH_NOARGS, "clone($self)\n--\n\nReturns a deep copy."},
    {"check", VD_METH(noargs<statevec_check>), METH_NOARGS, "check($self)\n--\n\nChecks unit-norm invariant."},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

PyTypeObject* PyClass<StateVec>::create() {
    TypeDesc d{"StateVec",
               "StateVec(re, im)\n--\n\nComplex state vector used for randomized circuit evaluation.",
               sizeof(Cell<StateVec>), true, base_slots<StateVec>()};
    d.slots.insert(d.slots.end(), {
        VD_SLOT(Py_tp_new, new_slot<statevec_new>),
        VD_SLOT(Py_tp_methods, statevec_methods),
        VD_SLOT(Py_tp_str, unary_slot<statevec_str>),
        VD_SLOT(Py_tp_richcompare, richcompare_slot<statevec_richcompare>),
        VD_SLOT(Py_tp_hash, PyObject_HashNotImplemented),
        VD_SLOT(Py_mp_subscript, binary_slot<statevec_getitem>),
        VD_SLOT(Py_sq_item, statevec_sq_item),
        VD_SLOT(Py_mp_ass_subscript, statevec_setitem),
        VD_SLOT(Py_nb_inplace_multiply, binary_slot<statevec_imul>),
    });
    return build_type(d);
}

PyTypeObject* init_type_statevec() { return try_type_of<StateVec>(); }

} // namespace vd::py
