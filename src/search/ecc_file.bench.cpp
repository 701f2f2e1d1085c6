// Reading and writing the ECC file of a real search (Clifford+T, 3 qubits),
// through the file system.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include "search/ecc_file.hpp"
#include "search/ecc_testing.hpp"

namespace vd {
namespace {

using ecc_testing::clifford_t_3;

// Reads the file's size through stat, to turn iterations into bytes per second.
std::size_t file_size(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::size_t>(st.st_size);
}

// Times writing the whole class set, one file rewritten each iteration; the size is measured after
// the loop from the last write.
void BM_DumpPostcard(benchmark::State& st) {
    const ECCs& eccs = clifford_t_3(static_cast<std::uint32_t>(st.range(0))).eccs;
    ecc_testing::TempPath path("bench");
    for (auto _ : st)
        dump_postcard(eccs, path.str());
    const std::size_t bytes = file_size(path.str());
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes * st.iterations()));
    st.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    st.counters["classes"] = static_cast<double>(eccs.eccs.size());
}
// DenseRange(6, 8) runs sizes 6, 7 and 8, timed by wall clock.
BENCHMARK(BM_DumpPostcard)->DenseRange(6, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the file once before timing, then reads it back each iteration; DoNotOptimize keeps the
// decoded classes from being discarded.
void BM_FromPostcard(benchmark::State& st) {
    const ECCs& eccs = clifford_t_3(static_cast<std::uint32_t>(st.range(0))).eccs;
    ecc_testing::TempPath path("bench");
    dump_postcard(eccs, path.str());
    for (auto _ : st) {
        ECCs back = eccs_from_postcard(path.str());
        benchmark::DoNotOptimize(back.eccs.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(file_size(path.str()) * st.iterations()));
}
BENCHMARK(BM_FromPostcard)->DenseRange(6, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vd
