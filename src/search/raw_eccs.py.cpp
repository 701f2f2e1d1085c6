// Python class "RawECCs".
#include "search/raw_eccs.py.hpp"

#include "gates/gate.py.hpp"
#include "gates/instr.py.hpp"
#include "binding/class_builder.hpp"
#include "search/progress.py.hpp"
#include "search/ecc.py.hpp"
#include "search/evaluator.py.hpp"
#include "search/raw_queries.hpp"
#include "search/search.hpp"
#include "search/simplify.hpp"

namespace vd::py {

namespace {

// Builds a map for the evaluator's qubit count; it starts with a single class, that of the empty
// circuit, under the evaluator's initial key.
RawECCs raw_eccs_new(const Evaluator& evaluator) { return RawECCs(evaluator); }

// Reads the map without changing it and returns the simplified classes as a new ECCs value.
ECCs raw_eccs_simplify(const RawECCs& map) { return simplify(map); }

// (map, [explored, evaluated, offered])
PyObject* search_result(SearchResult r) {
    // Each new reference is owned by a Ref until release hands it to the tuple; the list holds
    // explored, evaluated and offered, in that order.
    Ref map = Ref::steal(wrap(std::move(r.first)));
    const SearchCounters& c = r.second;
    Ref counters = Ref::steal(to_py(std::vector<std::uint64_t>{c.explored, c.evaluated, c.offered}));
    return make_tuple({map.release(), counters.release()});
}

// A search with its progress lines written to file descriptor 1 as it goes.
template <auto Run, class Item>
PyObject* run_search(const Evaluator& ev, std::vector<Item> items, std::uint32_t max_size) {
    // The progress writer lives on this frame for the whole search, and Run gets only its address.
    SearchProgressLines progress;
    return search_result(Run(ev, std::move(items), max_size, &progress));
}

std::optional<ECC> raw_find_equivalents(const RawECCs& map, const Evaluator& evaluator, std::vector<Instr32> instrs) {
    // The instruction vector is passed on as a span, so it must outlive only this call.
    return find_equivalents(map, evaluator, instrs);
}

std::optional<std::uint64_t> raw_compute_next_key(const RawECCs& map, const Evaluator& evaluator,
                                                  std::uint64_t current_key, Instr32 instr) {
    // Yields no key when current_key is not in the map or when the first stored circuit of that
    // class, with instr appended, hashes to a class the map lacks.
    return compute_next_key(map, evaluator, current_key, instr);
}

// Parameter names and stub type strings shared by several of the methods below.
constexpr Param kEvaluatorParam{"evaluator", "Evaluator"};
constexpr Param kInstrs{"instrs", "typing.Sequence[Instr]"};
constexpr Param kGates{"gates", "typing.Sequence[Gate]"};
constexpr Param kMaxSize{"max_size", "int"};
constexpr const char* kSearchResult = "tuple[RawECCs, list[int]]";

// One constexpr table drives both the Python type built in create and the stub records below, so
// the signatures in both stay alike.
constexpr auto kRawECCs = py_class<RawECCs>(
    "Mutable ECC map keyed by evaluator hash.\n\nThis is the direct output of the search algorithm before final "
    "simplification.",
    constructor(raw_eccs_new, {kEvaluatorParam}),
    static_method("search", run_search<search, Instr32>, {kEvaluatorParam, kInstrs, kMaxSize}, kSearchResult,
                  "Optimized search using permutation-equivalent placements per circuit."),
    static_method("search_naive", run_search<search_naive, Instr32>, {kEvaluatorParam, kInstrs, kMaxSize},
                  kSearchResult, "Exhaustive baseline search without permutation-based multiplicity reduction."),
    static_method("generate", run_search<generate, Gate16>, {kEvaluatorParam, kGates, kMaxSize}, kSearchResult,
                  "Generates ECCs from a gate set using the optimized search.\n\nAdjoint gates are added "
                  "automatically if missing."),
    static_method("generate_naive", run_search<generate_naive, Gate16>, {kEvaluatorParam, kGates, kMaxSize},
                  kSearchResult, "Generates ECCs from a gate set using the naive search."),
    method("simplify", raw_eccs_simplify, "ECCs", "Converts raw buckets into sorted, normalized ECCs."),
    method("find_equivalents", raw_find_equivalents, {kEvaluatorParam, kInstrs}, "ECC | None",
           "Python wrapper returning equivalent circuits for a candidate program."),
    method("compute_next_key", raw_compute_next_key, {kEvaluatorParam, {"current_key", "int"}, {"instr", "Instr"}},
           "int | None",
           "Computes the next reachable ECC hash after appending one instruction.\n\nReturns `None` when the "
           "resulting state was not discovered in this map."),
    method("switch_evaluator", switch_evaluator, {{"new_evaluator", "Evaluator"}}, "RawECCs",
           "Re-evaluates all stored circuits under a new evaluator.\n\nUseful for cross-checking "
           "evaluator-independence of discovered classes."),
    method("check_identity_subset", check_identity_subset, {{"ecc1", "RawECCs"}, kEvaluatorParam}, "None",
           "Checks that every identity in `self` is representable in `ecc1`."));

// Registers the stub records during static initialization of this translation unit.
const stubs::Register raw_eccs_stubs = stub_records<kRawECCs>();

} // namespace

// Builds the Python type object from the kRawECCs table.
PyTypeObject* PyClass<RawECCs>::create() { return build_class<kRawECCs>(); }

} // namespace vd::py
