// Python class "RawECCs".
#include "search/raw_eccs.py.hpp"

#include "circ/gate/gate.py.hpp"
#include "circ/instr.py.hpp"
#include "python/reports.hpp"
#include "search/evaluator.py.hpp"
#include "search/search.hpp"

namespace vd::py {

namespace {

PyObject* raw_eccs_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const Sig sig{"RawECCs", "__new__", {"evaluator"}, 1};
    Bound b(sig, args, kwargs);
    auto evaluator = b.get<Shared<Evaluator>>(0);
    return wrap(RawECCs(*evaluator));
}

// (map, [explored, evaluated, offered])
PyObject* search_result(SearchResult r) {
    Ref map = Ref::steal(wrap(std::move(r.first)));
    const SearchCounters& c = r.second;
    Ref counters = Ref::steal(to_py(std::vector<std::uint64_t>{c.explored, c.evaluated, c.offered}));
    return make_tuple({map.release(), counters.release()});
}

template <class Item, SearchResult (*Run)(const Evaluator&, std::vector<Item>, std::uint32_t, SearchObserver*),
          const char* Name, const char* ItemsName>
PyObject* raw_eccs_run(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const Sig sig{"RawECCs", Name, {"evaluator", ItemsName, "max_size"}, 3};
    Bound b(sig, args, nargs, kw);
    auto evaluator = b.get<Shared<Evaluator>>(0);
    auto items = b.get<std::vector<Item>>(1);
    const auto max_size = b.get<std::uint32_t>(2);
    SearchProgressLines progress;
    return search_result(Run(*evaluator, std::move(items), max_size, &progress));
}

SearchResult search_instrs(const Evaluator& ev, std::vector<Instr32> instrs, std::uint32_t max_size,
                           SearchObserver* observer) {
    return search(ev, instrs, max_size, observer);
}
SearchResult search_naive_instrs(const Evaluator& ev, std::vector<Instr32> instrs, std::uint32_t max_size,
                                 SearchObserver* observer) {
    return search_naive(ev, instrs, max_size, observer);
}

constexpr char kSearch[] = "search";
constexpr char kSearchNaive[] = "search_naive";
constexpr char kGenerate[] = "generate";
constexpr char kGenerateNaive[] = "generate_naive";
constexpr char kInstrs[] = "instrs";
constexpr char kGates[] = "gates";

constexpr int kStatic = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

PyMethodDef raw_eccs_methods[] = {
    {"search", VD_METH((fastcall<raw_eccs_run<Instr32, search_instrs, kSearch, kInstrs>>)), kStatic,
     "search(evaluator, instrs, max_size)\n--\n\nOptimized search using permutation-equivalent placements per "
     "circuit."},
    {"search_naive", VD_METH((fastcall<raw_eccs_run<Instr32, search_naive_instrs, kSearchNaive, kInstrs>>)), kStatic,
     "search_naive(evaluator, instrs, max_size)\n--\n\nExhaustive baseline search without permutation-based "
     "multiplicity reduction."},
    {"generate", VD_METH((fastcall<raw_eccs_run<Gate16, generate, kGenerate, kGates>>)), kStatic,
     "generate(evaluator, gates, max_size)\n--\n\nGenerates ECCs from a gate set using the optimized "
     "search.\n\nAdjoint gates are added automatically if missing."},
    {"generate_naive", VD_METH((fastcall<raw_eccs_run<Gate16, generate_naive, kGenerateNaive, kGates>>)),
     kStatic, "generate_naive(evaluator, gates, max_size)\n--\n\nGenerates ECCs from a gate set using the naive "
              "search."},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

PyTypeObject* PyClass<RawECCs>::create() {
    TypeDesc d{"RawECCs",
               "RawECCs(evaluator)\n--\n\nMutable ECC map keyed by evaluator hash.\n\nThis is the direct output of "
               "the search algorithm before final simplification.",
               sizeof(Cell<RawECCs>), true, base_slots<RawECCs>()};
    d.slots.insert(d.slots.end(), {
        VD_SLOT(Py_tp_new, new_slot<raw_eccs_new>),
        VD_SLOT(Py_tp_methods, raw_eccs_methods),
    });
    return build_type(d);
}

PyTypeObject* init_type_raw_eccs() { return try_type_of<RawECCs>(); }

} // namespace vd::py
