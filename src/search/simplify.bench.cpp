// Simplifying the raw map of a real search (Clifford+T, 3 qubits).
#include <benchmark/benchmark.h>

#include "search/ecc_testing.hpp"
#include "search/simplify.hpp"

namespace vd {
namespace {

void BM_Simplify(benchmark::State& st) {
    const RawECCs& map = ecc_testing::clifford_t_3(static_cast<std::uint32_t>(st.range(0))).map;
    for (auto _ : st) {
        ECCs eccs = simplify(map);
        benchmark::DoNotOptimize(eccs.eccs.data());
        st.PauseTiming(); // freeing the classes is not part of making them
        eccs = ECCs{};
        st.ResumeTiming();
    }
    st.counters["classes"] = static_cast<double>(map.size());
}
BENCHMARK(BM_Simplify)->DenseRange(5, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vd
