// The Quartz export of a real search (Clifford+T, 3 qubits).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include "search/ecc_testing.hpp"
#include "search/quartz.hpp"

namespace vd {
namespace {

void BM_DumpQuartz(benchmark::State& st) {
    // The argument comes from DenseRange(6, 8); the classes are built once, outside the timed
    // loop.
    const ECCs& eccs = ecc_testing::clifford_t_3(static_cast<std::uint32_t>(st.range(0))).eccs;
    ecc_testing::TempPath path("bench");
    for (auto _ : st)
        dump_quartz(eccs, path.str());
    // The file left by the last iteration gives the size of one document.
    struct stat s {};
    ::stat(path.str().c_str(), &s);
    // Its size times the iteration count yields the bytes-per-second figure.
    st.SetBytesProcessed(static_cast<std::int64_t>(s.st_size) * st.iterations());
    st.counters["file_MB"] = static_cast<double>(s.st_size) / 1e6;
}
// Wall time, since the export runs on the worker pool, not only on the calling thread.
BENCHMARK(BM_DumpQuartz)->DenseRange(6, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vd
