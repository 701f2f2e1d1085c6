// Python class "RawECCs".
#include "search/raw_eccs.py.hpp"

#include "circ/gate/gate.py.hpp"
#include "circ/instr.py.hpp"
#include "python/class_builder.hpp"
#include "python/reports.hpp"
#include "search/evaluator.py.hpp"
#include "search/search.hpp"

namespace vd::py {

namespace {

RawECCs raw_eccs_new(const Evaluator& evaluator) { return RawECCs(evaluator); }

// (map, [explored, evaluated, offered])
PyObject* search_result(SearchResult r) {
    Ref map = Ref::steal(wrap(std::move(r.first)));
    const SearchCounters& c = r.second;
    Ref counters = Ref::steal(to_py(std::vector<std::uint64_t>{c.explored, c.evaluated, c.offered}));
    return make_tuple({map.release(), counters.release()});
}

// The search writes its progress lines to file descriptor 1 as it goes.
PyObject* search_instrs(const Evaluator& ev, std::vector<Instr32> instrs, std::uint32_t max_size) {
    SearchProgressLines progress;
    return search_result(search(ev, instrs, max_size, &progress));
}
PyObject* search_naive_instrs(const Evaluator& ev, std::vector<Instr32> instrs, std::uint32_t max_size) {
    SearchProgressLines progress;
    return search_result(search_naive(ev, instrs, max_size, &progress));
}
PyObject* generate_gates(const Evaluator& ev, std::vector<Gate16> gates, std::uint32_t max_size) {
    SearchProgressLines progress;
    return search_result(generate(ev, std::move(gates), max_size, &progress));
}
PyObject* generate_naive_gates(const Evaluator& ev, std::vector<Gate16> gates, std::uint32_t max_size) {
    SearchProgressLines progress;
    return search_result(generate_naive(ev, std::move(gates), max_size, &progress));
}

constexpr Param kEvaluatorParam{"evaluator", "Evaluator"};
constexpr Param kInstrs{"instrs", "typing.Sequence[Instr]"};
constexpr Param kGates{"gates", "typing.Sequence[Gate]"};
constexpr Param kMaxSize{"max_size", "int"};
constexpr const char* kSearchResult = "tuple[RawECCs, list[int]]";

constexpr auto kRawECCs = py_class<RawECCs>(
    "Mutable ECC map keyed by evaluator hash.\n\nThis is the direct output of the search algorithm before final "
    "simplification.",
    constructor(raw_eccs_new, {kEvaluatorParam}),
    static_method("search", search_instrs, {kEvaluatorParam, kInstrs, kMaxSize}, kSearchResult,
                  "Optimized search using permutation-equivalent placements per circuit."),
    static_method("search_naive", search_naive_instrs, {kEvaluatorParam, kInstrs, kMaxSize}, kSearchResult,
                  "Exhaustive baseline search without permutation-based multiplicity reduction."),
    static_method("generate", generate_gates, {kEvaluatorParam, kGates, kMaxSize}, kSearchResult,
                  "Generates ECCs from a gate set using the optimized search.\n\nAdjoint gates are added "
                  "automatically if missing."),
    static_method("generate_naive", generate_naive_gates, {kEvaluatorParam, kGates, kMaxSize}, kSearchResult,
                  "Generates ECCs from a gate set using the naive search."));

const stubs::Register raw_eccs_stubs = stub_records<kRawECCs>();

} // namespace

PyTypeObject* PyClass<RawECCs>::create() { return build_class<kRawECCs>(); }

} // namespace vd::py
