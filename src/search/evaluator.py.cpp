// Python class "Evaluator".
#include "search/evaluator.py.hpp"

#include "gates/instr.py.hpp"
#include "groups/permutation.py.hpp"
#include "binding/class_builder.hpp"
#include "state/state_vec.py.hpp"

namespace vd::py {

namespace {

// Seeded from the operating system rather than a fixed seed, so two evaluators made from Python
// for the same qubit count draw independent states and in general give different keys.
Evaluator evaluator_new(std::uint32_t nqubits) {
    ChaCha12Rng rng = ChaCha12Rng::from_os_rng();
    return Evaluator::from_random(nqubits, rng);
}

// Only the first pair of `evaluate_multiple` reaches Python, flattened into a tuple of class
// state, the two permutations and the forward state; the instructions arrive as a vector and pass
// to `evaluate` as a span.
std::tuple<StateVec, Permut32, Permut32, StateVec> evaluator_evaluate(const Evaluator& ev,
                                                                      std::vector<Instr32> instrs) {
    EvalOne r = ev.evaluate(instrs);
    return {std::move(r.true_back_state), r.front_perm, r.back_perm_inv, std::move(r.state)};
}

// Equality compares both random states through `operator==`, so two evaluators are equal only if
// they were drawn from equal generator streams.
constexpr auto kEvaluator = py_class<Evaluator>(
    "Randomized evaluator used to hash circuits and recover permutation metadata.",
    constructor(evaluator_new, {{"nqubits", "int"}}),
    method("nqubits", &Evaluator::nqubits, "int", "Returns evaluator qubit count."),
    method("evaluate", evaluator_evaluate, {{"instrs", "typing.Sequence[Instr]"}},
           "tuple[StateVec, tuple[int, ...], tuple[int, ...], StateVec]", "Python wrapper for circuit evaluation."),
    method("initial_key", &Evaluator::initial_key, "int", "Hash key for the empty circuit under this evaluator."),
    compare(Compare::equality));

// Made from the same `kEvaluator` description as the class, so stubs and type share their names
// and signatures.
const stubs::Register evaluator_stubs = stub_records<kEvaluator>();

} // namespace

PyTypeObject* PyClass<Evaluator>::create() { return build_class<kEvaluator>(); }

} // namespace vd::py
