// The prover's build on the classes of real searches, and its rewriting
// step on the longest identities of such a build.
#include <benchmark/benchmark.h>

#include "prover/prover.hpp"
#include "prover/prover_testing.hpp"

namespace vd {
namespace {

void BM_BuildCliffordT(benchmark::State& st) {
    const ECCs& eccs = prover_testing::generated_classes(prover_testing::GateSet::CliffordT, 3,
                                                         static_cast<std::uint32_t>(st.range(0)));
    std::size_t assumed = 0;
    for (auto _ : st) {
        IdentityProver p = IdentityProver::build_from_eccs(eccs);
        // Only the last iteration's count survives, and it is reported below as a counter.
        assumed = p.assume().size();
        benchmark::DoNotOptimize(p);
    }
    st.counters["classes"] = static_cast<double>(eccs.eccs.size());
    st.counters["assumed"] = static_cast<double>(assumed);
}
// DenseRange(3, 5) runs the benchmark with st.range(0) set to 3, 4 and 5. Real time is measured
// because the build also uses the worker pool's threads.
BENCHMARK(BM_BuildCliffordT)->DenseRange(3, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildHCx(benchmark::State& st) {
    const ECCs& eccs = prover_testing::generated_classes(prover_testing::GateSet::HCx, 3,
                                                         static_cast<std::uint32_t>(st.range(0)));
    for (auto _ : st) {
        IdentityProver p = IdentityProver::build_from_eccs(eccs);
        benchmark::DoNotOptimize(p);
    }
    // The counters are set after the loop, so building the classes is never timed.
    st.counters["classes"] = static_cast<double>(eccs.eccs.size());
}
BENCHMARK(BM_BuildHCx)->DenseRange(3, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step on each assumption of the size-5 build, with the build's budget.
void BM_ApplyRules(benchmark::State& st) {
    // Being static, the prover is built once, on the first call and before timing starts. Later
    // runs of the benchmark reuse it.
    static const IdentityProver p =
        IdentityProver::build_from_eccs(prover_testing::generated_classes(prover_testing::GateSet::CliffordT, 3, 5));
    std::size_t results = 0;
    // Each timed iteration takes one step from every assumption. `results` adds up the step
    // outputs across all iterations.
    for (auto _ : st)
        for (const IdentityCirc& id : p.assume())
            results += p.par_apply_rules(id, IdentityProver::kBuildAdditionalSize).size();
    st.counters["identities"] = static_cast<double>(p.assume().size());
    // Using `results` keeps the step calls from being removed as unused.
    benchmark::DoNotOptimize(results);
}
BENCHMARK(BM_ApplyRules)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vd
