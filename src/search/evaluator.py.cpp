// Python class "Evaluator".
#include "search/evaluator.py.hpp"

#include "circ/instr.py.hpp"
#include "groups/permutation.py.hpp"
#include "state/state_vec.py.hpp"

namespace vd::py {

namespace {

PyObject* evaluator_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const Sig sig{"Evaluator", "__new__", {"nqubits"}, 1};
    Bound b(sig, args, kwargs);
    const auto n = b.get<std::uint32_t>(0);
    ChaCha12Rng rng = ChaCha12Rng::from_os_rng();
    return wrap(Evaluator::from_random(n, rng));
}

PyObject* evaluator_nqubits(PyObject* self) { return to_py(Shared<Evaluator>(self)->nqubits()); }

PyObject* evaluator_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const Sig sig{"Evaluator", "evaluate", {"instrs"}, 1};
    Bound b(sig, args, nargs, kw);
    Shared<Evaluator> me(self);
    const auto instrs = b.get<std::vector<Instr32>>(0);
    EvalOne r = me->evaluate(instrs);
    Ref back = Ref::steal(wrap(std::move(r.true_back_state)));
    Ref front_perm = Ref::steal(to_py(r.front_perm));
    Ref back_perm_inv = Ref::steal(to_py(r.back_perm_inv));
    Ref state = Ref::steal(wrap(std::move(r.state)));
    return make_tuple({back.release(), front_perm.release(), back_perm_inv.release(), state.release()});
}

PyObject* evaluator_initial_key(PyObject* self) { return to_py(Shared<Evaluator>(self)->initial_key()); }

PyObject* evaluator_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !is_instance<Evaluator>(b))
        return not_implemented();
    Shared<Evaluator> x(a);
    Shared<Evaluator> y(b);
    return to_py((*x == *y) == (op == Py_EQ));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef evaluator_methods[] = {
    {"nqubits", VD_METH(noargs<evaluator_nqubits>), METH_NOARGS,
     "nqubits($self)\n--\n\nReturns evaluator qubit count."},
    {"evaluate", VD_METH(fastcall<evaluator_evaluate>), kFast,
     "evaluate($self, instrs)\n--\n\nPython wrapper for circuit evaluation."},
    {"initial_key", VD_METH(noargs<evaluator_initial_key>), METH_NOARGS,
     "initial_key($self)\n--\n\nHash key for the empty circuit under this evaluator."},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

PyTypeObject* PyClass<Evaluator>::create() {
    TypeDesc d{"Evaluator",
               "Evaluator(nqubits)\n--\n\nRandomized evaluator used to hash circuits and recover permutation "
               "metadata.",
               sizeof(Cell<Evaluator>), true, base_slots<Evaluator>()};
    d.slots.insert(d.slots.end(), {
        VD_SLOT(Py_tp_new, new_slot<evaluator_new>),
        VD_SLOT(Py_tp_methods, evaluator_methods),
        VD_SLOT(Py_tp_richcompare, richcompare_slot<evaluator_richcompare>),
        VD_SLOT(Py_tp_hash, PyObject_HashNotImplemented),
    });
    return build_type(d);
}

PyTypeObject* init_type_evaluator() { return try_type_of<Evaluator>(); }

} // namespace vd::py
