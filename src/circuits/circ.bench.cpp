// The canonical forms are the prover's inner loop: it canonicalises every
// rewritten identity. Identities of 6, 12 and 19 instructions on 2 to 5
// qubits, as the prover meets them.
#include <benchmark/benchmark.h>

#include <vector>

#include "gates/gates.hpp"
#include "circuits/canonical.hpp"
#include "circuits/identity_circ.hpp"
#include "utils/chacha.hpp"

namespace vd {
namespace {

// A Clifford+T identity of `len` instructions on `n` qubits that uses every
// qubit: a random circuit c, then c's inverse, then (odd lengths) z s s on
// one qubit; rotated and relabelled so that it is not in mirrored form.
Circ bench_identity(std::size_t n, std::size_t len) {
    ChaCha12Rng::Seed seed{};
    seed[0] = static_cast<std::uint8_t>(n);
    seed[1] = static_cast<std::uint8_t>(len);
    ChaCha12Rng rng(seed);
    const auto qubit = [&] { return static_cast<std::uint8_t>(rng.next_u32() % n); };
    const std::size_t half = (len % 2 == 0 ? len : len - 3) / 2;
    std::vector<Instr32> c;
    // Pairs first, so that every qubit is used.
    for (std::size_t q = 0; q + 1 < n && c.size() < half; q += 2)
        c.push_back(Instr32{gates::CX(), QArgs16(static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q + 1))});
    if (n % 2 == 1 && n > 1 && c.size() < half)
        c.push_back(Instr32{gates::CX(), QArgs16(static_cast<std::uint8_t>(n - 1), 0)});
    const Gate16 one[] = {gates::H(), gates::S(), gates::T(), gates::X()};
    while (c.size() < half) {
        if (n > 1 && rng.next_u32() % 3 == 0) {
            const std::uint8_t a = qubit();
            std::uint8_t b = qubit();
            while (b == a)
                b = qubit();
            c.push_back(Instr32{gates::CX(), QArgs16(a, b)});
        } else {
            c.push_back(Instr32{one[rng.next_u32() % 4], QArgs16(qubit(), QArgs16::kAbsent)});
        }
    }
    const Circ fwd = Circ::create(c, Permut32::identity(n));
    Circ id = fwd + fwd.inverse();
    if (len % 2 == 1) {
        const std::uint8_t q = qubit();
        const Instr32 tail[] = {{gates::Z(), QArgs16(q, QArgs16::kAbsent)},
                                {gates::S(), QArgs16(q, QArgs16::kAbsent)},
                                {gates::S(), QArgs16(q, QArgs16::kAbsent)}};
        id = id + Circ::create(tail, Permut32::identity(n));
    }
    const auto perms = Permut32::all(n);
    id = id.rotate(static_cast<std::int32_t>(rng.next_u32() % len)).permut(perms[rng.next_u32() % perms.size()]);
    IdentityCirc::unchecked(id); // it is one
    return id;
}

void shapes(benchmark::internal::Benchmark* b) {
    for (int len : {6, 12, 19})
        for (int n = 2; n <= 5; ++n)
            b->Args({len, n});
    b->ArgNames({"len", "n"});
}

void BM_RepresentativeWithPerm(benchmark::State& st) {
    const Circ id = bench_identity(static_cast<std::size_t>(st.range(1)), static_cast<std::size_t>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(id.representative_with_perm());
}
BENCHMARK(BM_RepresentativeWithPerm)->Apply(shapes);

// With its identity check on a random state.
void BM_RotateRepresentative(benchmark::State& st) {
    const Circ id = bench_identity(static_cast<std::size_t>(st.range(1)), static_cast<std::size_t>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(id.rotate_representative());
}
BENCHMARK(BM_RotateRepresentative)->Apply(shapes);

// The search alone, without the check.
void BM_SmallestRotation(benchmark::State& st) {
    const Circ id = bench_identity(static_cast<std::size_t>(st.range(1)), static_cast<std::size_t>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(canonical::smallest_rotation(id.compact_qubits().remove_swaps()));
}
BENCHMARK(BM_SmallestRotation)->Apply(shapes);

void BM_IdentityCheck(benchmark::State& st) {
    const IdentityCirc id = IdentityCirc::create(
        bench_identity(static_cast<std::size_t>(st.range(1)), static_cast<std::size_t>(st.range(0))));
    for (auto _ : st)
        benchmark::DoNotOptimize(id.check());
}
BENCHMARK(BM_IdentityCheck)->Apply(shapes);

} // namespace
} // namespace vd
