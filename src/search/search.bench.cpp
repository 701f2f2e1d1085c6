// A whole search on the worker pool, per evaluation: Clifford+T on 3 qubits.
#include <benchmark/benchmark.h>

#include <vector>

#include "gates/gates.hpp"
#include "search/search.hpp"

namespace vd {
namespace {

// Times one whole generate call per iteration, up to the size given as the benchmark argument.
void BM_GenerateCliffordT(benchmark::State& st) {
    // A fixed seed gives the same evaluator, and so the same work, on every run.
    ChaCha12Rng::Seed seed{};
    seed[0] = 7;
    ChaCha12Rng rng(seed);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const std::vector<Gate16> gs{gates::H(), gates::T(), gates::X(), gates::CX()};
    std::uint64_t evaluated = 0;
    for (auto _ : st) {
        auto [map, counters] = generate(ev, gs, static_cast<std::uint32_t>(st.range(0)));
        evaluated += counters.evaluated;
        benchmark::DoNotOptimize(map.size());
    }
    // kIsRate divides the evaluations summed over all iterations by elapsed time.
    st.counters["evals/s"] = benchmark::Counter(static_cast<double>(evaluated), benchmark::Counter::kIsRate);
}
// Wall-clock time, since the search's work runs on pool threads.
BENCHMARK(BM_GenerateCliffordT)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vd
