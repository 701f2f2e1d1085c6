// The state operations of the search's inner loop, at the sizes the search
// uses (1 to 5 qubits).
#include <benchmark/benchmark.h>

#include <vector>

#include "gates/gates.hpp"
#include "state/state_vec.hpp"

namespace vd {
namespace {

// Seed byte 0 is the qubit count, so each size benchmarks the same random state on every run.
StateVec bench_state(std::size_t n) {
    ChaCha12Rng::Seed seed{};
    seed[0] = static_cast<std::uint8_t>(n);
    ChaCha12Rng rng(seed);
    return StateVec::from_random(rng, n);
}

void BM_Kernel1(benchmark::State& st, Gate16 (*gate)()) {
    StateVec s = bench_state(static_cast<std::size_t>(st.range(0)));
    const Gate16 g = gate();
    // Qubit 0; each iteration applies the gate in place to the state left by the previous one.
    const std::uint8_t q[1] = {0};
    for (auto _ : st) {
        s.apply(q, g);
        // Touching the data pointer keeps the compiler from discarding the in-place update.
        benchmark::DoNotOptimize(s.re().data());
    }
}
// DenseRange(1, 5) runs each gate at every size from 1 to 5 qubits.
BENCHMARK_CAPTURE(BM_Kernel1, h, gates::H)->DenseRange(1, 5);
BENCHMARK_CAPTURE(BM_Kernel1, t, gates::T)->DenseRange(1, 5);
BENCHMARK_CAPTURE(BM_Kernel1, x, gates::X)->DenseRange(1, 5);

void BM_Kernel2(benchmark::State& st, Gate16 (*gate)()) {
    StateVec s = bench_state(static_cast<std::size_t>(st.range(0)));
    const Gate16 g = gate();
    // Qubits 1 then 0 need at least two qubits, hence the ranges that start at 2.
    const std::uint8_t q[2] = {1, 0};
    for (auto _ : st) {
        s.apply(q, g);
        benchmark::DoNotOptimize(s.re().data());
    }
}
BENCHMARK_CAPTURE(BM_Kernel2, cx, gates::CX)->DenseRange(2, 5);
BENCHMARK_CAPTURE(BM_Kernel2, swap, gates::SWAP)->DenseRange(2, 5);

// The general product: with the matrix at hand, and through the registry
// (lock included) for a gate without a kernel.
void BM_Multiply(benchmark::State& st, const char* name) {
    StateVec s = bench_state(static_cast<std::size_t>(st.range(0)));
    const Gate16 g = *Gate16::from_name(name);
    const std::uint8_t q[2] = {0, 1};
    // The span's length is the gate's argument count, so y uses only qubit 0 and cz uses both.
    const std::span<const std::uint8_t> qs(q, g.nqargs());
    // The callback returns a copy of the registry matrix, taken once, outside the timed loop.
    const Matrix m = g.matrix([](const Matrix& x) { return x; });
    for (auto _ : st) {
        s.multiply(qs, m);
        benchmark::DoNotOptimize(s.re().data());
    }
}
BENCHMARK_CAPTURE(BM_Multiply, y, "y")->DenseRange(1, 5);
BENCHMARK_CAPTURE(BM_Multiply, cz, "cz")->DenseRange(2, 5);

void BM_ApplyRegistry(benchmark::State& st) {
    StateVec s = bench_state(static_cast<std::size_t>(st.range(0)));
    // t1/2 has no kernel, so every apply goes through the registry.
    const Gate16 g = *Gate16::from_name("t1/2");
    const std::uint8_t q[1] = {0};
    for (auto _ : st) {
        s.apply(q, g);
        benchmark::DoNotOptimize(s.re().data());
    }
}
BENCHMARK(BM_ApplyRegistry)->DenseRange(1, 5);

void BM_NormalizeArg(benchmark::State& st) {
    const StateVec orig = bench_state(static_cast<std::size_t>(st.range(0)));
    StateVec s = orig;
    for (auto _ : st) {
        s.normalize_arg();
        benchmark::DoNotOptimize(s.re().data());
    }
}
BENCHMARK(BM_NormalizeArg)->DenseRange(1, 5);

void BM_Copy(benchmark::State& st) {
    const StateVec orig = bench_state(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        // The copy construction itself is the timed work.
        StateVec s = orig;
        benchmark::DoNotOptimize(s.re().data());
    }
}
BENCHMARK(BM_Copy)->DenseRange(1, 5);

void BM_HashValue(benchmark::State& st) {
    const StateVec s = bench_state(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(s.hash_value());
}
BENCHMARK(BM_HashValue)->DenseRange(1, 5);

void BM_Compare(benchmark::State& st) {
    const StateVec a = bench_state(static_cast<std::size_t>(st.range(0)));
    const StateVec b = a;
    for (auto _ : st)
        benchmark::DoNotOptimize(a < b); // equal states: every part compared
}
BENCHMARK(BM_Compare)->DenseRange(1, 5);

void BM_GetOrderinfo(benchmark::State& st) {
    const StateVec s = bench_state(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        OrderInfo oi = s.get_orderinfo();
        // The whole ordering is passed so its computation cannot be dropped.
        benchmark::DoNotOptimize(oi);
    }
}
BENCHMARK(BM_GetOrderinfo)->DenseRange(1, 5);

// All candidate orders of a fully symmetric state (n! of them).
void BM_AsPermsSymmetric(benchmark::State& st) {
    ChaCha12Rng::Seed seed{};
    ChaCha12Rng rng(seed);
    // A fully symmetric state puts every qubit in one class, so as_perms yields n! orders; sizes
    // stop at 5, beyond which a tie is the index-out-of-range failure.
    const StateVec s = StateVec::from_random_symmetric(rng, static_cast<std::size_t>(st.range(0)));
    const OrderInfo oi = s.get_orderinfo();
    for (auto _ : st)
        for (Permut32 p : oi.as_perms())
            benchmark::DoNotOptimize(p);
}
BENCHMARK(BM_AsPermsSymmetric)->DenseRange(1, 5);

void BM_ApplyPermutation(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVec s = bench_state(n);
    // The last permutation of all(n) is used at every size.
    const Permut32 p = Permut32::all(n).back();
    // Called before the loop, so its cost is not timed.
    reserve_state_vec_cache(n);
    for (auto _ : st) {
        s.apply_permutation(p);
        benchmark::DoNotOptimize(s.re().data());
    }
}
BENCHMARK(BM_ApplyPermutation)->DenseRange(1, 5);

// One backward candidate of an evaluation: copy, a few gates, phase,
// ordering, canonical relabelling, hash.
void BM_BackwardCandidate(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    const StateVec back = bench_state(n);
    const std::uint8_t q0[1] = {0};
    // With one qubit both entries are 0, but the CX that uses them runs only when n > 1.
    const std::uint8_t q01[2] = {0, static_cast<std::uint8_t>(n > 1 ? 1 : 0)};
    reserve_state_vec_cache(n);
    for (auto _ : st) {
        StateVec s = back;
        s.apply(q0, gates::H());
        s.apply(q0, gates::T());
        if (n > 1)
            s.apply(q01, gates::CX());
        s.normalize_arg();
        const auto [front, mask] = s.get_orderinfo().as_bits();
        // Applying the inverse of the canonical order relabels the state into canonical qubit
        // order before hashing, as the idempotence test checks.
        s.apply_permutation(front.inverse());
        // The mask is consumed too, so the equality information is not optimised away.
        benchmark::DoNotOptimize(mask);
        benchmark::DoNotOptimize(s.hash_value());
    }
}
BENCHMARK(BM_BackwardCandidate)->DenseRange(1, 5);

} // namespace
} // namespace vd
