// Registry lookups under the registry's reader-writer lock, on one thread
// and on several at once (workers read gate data all the time): the
// registry's busy-waiting lock against the standard one; and the adjoint
// link, which is read without the lock.
#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <oneapi/tbb/spin_rw_mutex.h>

#include "gates/gate.hpp"
#include "gates/gates.hpp"

namespace vd {
namespace {

// The registry's read path with a given lock: the lock taken shared, one
// entry read, the lock released.
template <class Lock>
struct LockedGates {
    mutable Lock lock;
    std::deque<GateData> entries = [] {
        std::vector<GateData> v = initial_gates();
        return std::deque<GateData>(v.begin(), v.end());
    }();

    std::uint32_t nqargs(std::size_t i) const {
        std::shared_lock guard(lock);
        return entries[i].nqargs();
    }
};

template <class Lock>
void BM_LockedLookup(benchmark::State& st) {
    static LockedGates<Lock> gates;
    std::size_t i = static_cast<std::size_t>(st.thread_index());
    std::uint32_t sum = 0;
    for (auto _ : st) {
        sum += gates.nqargs(i % 23);
        ++i;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_LockedLookup<tbb::spin_rw_mutex>)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_LockedLookup<std::shared_mutex>)->ThreadRange(1, 8)->UseRealTime();

// The registry itself.
void BM_Gate16Nqargs(benchmark::State& st) {
    const Gate16 gs[] = {gates::H(), gates::T(), gates::CX(), gates::TDG()};
    std::size_t i = static_cast<std::size_t>(st.thread_index());
    std::uint32_t sum = 0;
    for (auto _ : st) {
        sum += gs[i % 4].nqargs();
        ++i;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Gate16Nqargs)->ThreadRange(1, 8)->UseRealTime();

void BM_Gate16Adjoint(benchmark::State& st) {
    const Gate16 gs[] = {gates::H(), gates::T(), gates::CX(), gates::TDG()};
    std::size_t i = static_cast<std::size_t>(st.thread_index());
    std::uint32_t sum = 0;
    for (auto _ : st) {
        sum += gs[i % 4].adjoint().idx;
        ++i;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Gate16Adjoint)->ThreadRange(1, 8)->UseRealTime();

} // namespace
} // namespace vd
