// One evaluation of the search: a circuit of L instructions over Clifford+T
// on 3 qubits keyed by its class.
#include <benchmark/benchmark.h>

#include <vector>

#include "gates/gates.hpp"
#include "search/evaluator.hpp"

namespace vd {
namespace {

Evaluator bench_evaluator(std::uint32_t n) {
    ChaCha12Rng::Seed seed{};
    seed[0] = 7;
    ChaCha12Rng rng(seed);
    return Evaluator::from_random(n, rng);
}

// A fixed pseudo-random circuit of `len` instructions on 3 qubits.
std::vector<Instr32> bench_circuit(std::size_t len) {
    const Gate16 one[] = {gates::H(), gates::T(), gates::X(), gates::TDG()};
    std::vector<Instr32> c;
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < len; ++i) {
        x = x * 1103515245u + 12345u;
        const std::uint8_t a = static_cast<std::uint8_t>((x >> 16) % 3);
        if ((x >> 20) % 5 == 0)
            c.push_back({gates::CX(), QArgs16(a, static_cast<std::uint8_t>((a + 1) % 3))});
        else
            c.push_back({one[(x >> 24) % 4], QArgs16(a, QArgs16::kAbsent)});
    }
    return c;
}

void BM_EvaluateMultiple(benchmark::State& st) {
    const Evaluator ev = bench_evaluator(3);
    const auto circuit = bench_circuit(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        EvalMultiple r = ev.evaluate_multiple(circuit);
        benchmark::DoNotOptimize(r.true_back_state.hash_value());
    }
}
BENCHMARK(BM_EvaluateMultiple)->DenseRange(1, 9, 2);

} // namespace
} // namespace vd
