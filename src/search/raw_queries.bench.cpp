// Cross-checks on the raw map of a real search (Clifford+T, 3 qubits): the
// identity-subset check of a map against itself, the evaluator switch, and
// one checked equivalence at a time without the shared memo.
#include <benchmark/benchmark.h>

#include <vector>

#include "search/checked_equivalence.hpp"
#include "search/ecc_testing.hpp"
#include "search/raw_queries.hpp"

namespace vd {
namespace {

const Evaluator& evaluator_of_map() {
    // The evaluator `clifford_t_map` draws.
    static const Evaluator ev = [] {
        ChaCha12Rng rng = seeded(41);
        return Evaluator::from_random(3, rng);
    }();
    return ev;
}

void BM_CheckIdentitySubset(benchmark::State& st) {
    const RawECCs& map = ecc_testing::clifford_t_3(static_cast<std::uint32_t>(st.range(0))).map;
    for (auto _ : st)
        check_identity_subset(map, map, evaluator_of_map());
    st.counters["classes"] = static_cast<double>(map.size());
}
BENCHMARK(BM_CheckIdentitySubset)->DenseRange(5, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwitchEvaluator(benchmark::State& st) {
    const RawECCs& map = ecc_testing::clifford_t_3(static_cast<std::uint32_t>(st.range(0))).map;
    ChaCha12Rng rng = seeded(42);
    const Evaluator other = Evaluator::from_random(3, rng);
    for (auto _ : st) {
        RawECCs switched = switch_evaluator(map, other);
        benchmark::DoNotOptimize(switched.size());
        st.PauseTiming(); // freeing the map is not part of making it
        switched = RawECCs(other);
        st.ResumeTiming();
    }
    st.counters["classes"] = static_cast<double>(map.size());
}
BENCHMARK(BM_SwitchEvaluator)->DenseRange(5, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every circuit of the classes of size 5, one walk after another.
void BM_CheckedEquivalentOneByOne(benchmark::State& st) {
    const ecc_testing::SearchResult& r = ecc_testing::clifford_t_3(5);
    std::vector<const ECCPair*> circuits;
    for (const ECC& ecc : r.eccs.eccs)
        for (const ECCPair& p : ecc.pairs)
            if (p.instrs.size() == 5)
                circuits.push_back(&p);
    CircuitKeys keys(evaluator_of_map());
    for (auto _ : st)
        for (const ECCPair* p : circuits) {
            Walk walk(r.map, p->instrs, p->perm, keys, nullptr, nullptr);
            while (!walk.done())
                walk.step();
            benchmark::DoNotOptimize(walk.result());
        }
    st.counters["circuits/s"] = benchmark::Counter(static_cast<double>(circuits.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CheckedEquivalentOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vd
