// The proof export of every non-assumed identity of a real build, split into
// the bounded search and the tracker's search and export; and the prover
// file written and read in memory.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "prover/proof.hpp"
#include "prover/prover_file.hpp"
#include "prover/prover_testing.hpp"

namespace vd {
namespace {

using prover_testing::GateSet;

// Builds the prover from `generated_classes(CliffordT, 3, size)` and keeps it in a function-static
// map, so each size is built once however many benchmarks ask for it.
const IdentityProver& built(std::uint32_t size) {
    static std::map<std::uint32_t, std::unique_ptr<IdentityProver>> made;
    std::unique_ptr<IdentityProver>& p = made[size];
    if (!p)
        p = std::make_unique<IdentityProver>(
            IdentityProver::build_from_eccs(prover_testing::generated_classes(GateSet::CliffordT, 3, size)));
    return *p;
}

// The build-order identities that are not in the prover's assumption list; these are the ones
// whose proofs have premises to export.
std::vector<IdentityCirc> targets(std::uint32_t size) {
    const IdentityProver& p = built(size);
    std::vector<IdentityCirc> out;
    for (const IdentityCirc& i :
         prover_testing::build_order(prover_testing::generated_classes(GateSet::CliffordT, 3, size)))
        if (std::find(p.assume().begin(), p.assume().end(), i) == p.assume().end())
            out.push_back(i);
    return out;
}

// Counts `exploring` calls, which is the number of keys the tracker expanded; limit reports are
// ignored.
struct Count final : ProofObserver {
    std::size_t expanded = 0;
    void exploring(const ProofStep&) override { ++expanded; }
    void limit_exceeded(std::uint32_t) override {}
};

// The whole export: the bounded search, then the tracker.
void BM_ExportProof(benchmark::State& st) {
    const auto size = static_cast<std::uint32_t>(st.range(0));
    const IdentityProver& p = built(size);
    const std::vector<IdentityCirc> ids = targets(size);
    for (auto _ : st)
        for (const IdentityCirc& i : ids)
            benchmark::DoNotOptimize(export_proof(p, i, 3, 50000000));
    // The total number of proofs over all iterations, reported as a rate over real time.
    st.counters["proofs/s"] = benchmark::Counter(static_cast<double>(ids.size() * st.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportProof)->DenseRange(3, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tracker alone, on the visited sets of the bounded searches.
void BM_TrackerProve(benchmark::State& st) {
    const auto size = static_cast<std::uint32_t>(st.range(0));
    const IdentityProver& p = built(size);
    const std::vector<IdentityCirc> ids = targets(size);
    std::vector<IdentitySet> visited;
    // The bounded searches run once, before the timed loop, so the loop times only the tracker's
    // search and export.
    for (const IdentityCirc& i : ids)
        visited.push_back(p.prove_identity_with_visited(i, 3, 50000000).second);
    std::size_t expanded = 0, entries = 0;
    for (auto _ : st) {
        // Reset on every iteration, so the counters describe a single pass over the targets.
        expanded = entries = 0;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            ProofTracker t;
            Count c;
            benchmark::DoNotOptimize(t.prove(ids[k], p, 3, 50000000, visited[k], &c));
            benchmark::DoNotOptimize(t.export_proof(ids[k].hash_value()));
            expanded += c.expanded;
            entries += t.table().size();
        }
    }
    // `expanded` holds one pass, so multiplying it by the iteration count gives the total for the
    // rate.
    st.counters["expanded/s"] = benchmark::Counter(static_cast<double>(expanded * st.iterations()),
                                                   benchmark::Counter::kIsRate);
    st.counters["expanded"] = static_cast<double>(expanded);
    // Sum of the tracker table sizes over one pass.
    st.counters["table"] = static_cast<double>(entries);
}
BENCHMARK(BM_TrackerProve)->DenseRange(3, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProverFileWrite(benchmark::State& st) {
    const IdentityProver& p = built(static_cast<std::uint32_t>(st.range(0)));
    std::vector<std::uint8_t> bytes;
    for (auto _ : st) {
        // Cleared on every iteration, so `bytes` ends holding exactly one prover file.
        bytes.clear();
        CircuitWriter w(bytes);
        write_prover(w, p);
        w.finish();
    }
    // Throughput is the file size times the number of writes.
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * st.iterations()));
    st.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_ProverFileWrite)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProverFileRead(benchmark::State& st) {
    const IdentityProver& p = built(static_cast<std::uint32_t>(st.range(0)));
    std::vector<std::uint8_t> bytes;
    {
        CircuitWriter w(bytes);
        write_prover(w, p);
        w.finish();
    }
    for (auto _ : st) {
        CircuitReader r(bytes);
        benchmark::DoNotOptimize(read_prover(r));
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * st.iterations()));
}
BENCHMARK(BM_ProverFileRead)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vd
