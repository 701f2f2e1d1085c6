// Test and benchmark helpers for classes: instruction builders, classes
// written as (instructions, permutation) lists, scratch files, and the
// classes of a real search.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "gates/gates.hpp"
#include "search/ecc.hpp"
#include "search/evaluator.hpp"
#include "search/search.hpp"
#include "search/simplify.hpp"
#include "state/state_vec.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/file_testing.hpp"

namespace vd::ecc_testing {

inline Instr32 on1(Gate16 g, std::uint8_t q) { return {g, QArgs16(q, QArgs16::kAbsent)}; }
inline Instr32 on2(Gate16 g, std::uint8_t a, std::uint8_t b) { return {g, QArgs16(a, b)}; }
inline Instr32 h(std::uint8_t q) { return on1(gates::H(), q); }
inline Instr32 x(std::uint8_t q) { return on1(gates::X(), q); }
inline Instr32 z(std::uint8_t q) { return on1(gates::Z(), q); }
inline Instr32 t(std::uint8_t q) { return on1(gates::T(), q); }
inline Instr32 cx(std::uint8_t a, std::uint8_t b) { return on2(gates::CX(), a, b); }

inline Permut32 perm(std::initializer_list<int> images) { return Permut32::from_iter(images); }

inline ECC ecc(std::initializer_list<ECCPair> pairs) { return ECC{std::vector<ECCPair>(pairs)}; }

// Stored circuits, built like the search builds them; the cells live here.
class TripleStore {
public:
    // `instrs` in circuit order.
    CircTriple triple(Permut32 front, std::initializer_list<Instr32> instrs, Permut32 back) {
        InstrList l;
        for (const Instr32& x : instrs)
            l = InstrList::cons(arena_, x, l);
        return CircTriple{front, back, l};
    }

private:
    InstrArena arena_;
};

using file_testing::Bytes;
using file_testing::read_bytes;
using file_testing::TempPath;
using file_testing::write_bytes;

// The state after a circuit: `probe`, then the instructions, then the wires
// moved by `perm`; phase normalised.
inline StateVec run_circuit(const StateVec& probe, std::span<const Instr32> instrs, Permut32 perm) {
    StateVec s = probe;
    for (const Instr32& x : instrs)
        s.apply(x);
    reserve_state_vec_cache(s.nqubits());
    s.apply_permutation(perm);
    s.normalize_arg();
    return s;
}

// Whether two circuits take `probe` to the same state up to a global phase.
inline bool acts_alike(const StateVec& probe, std::span<const Instr32> a, Permut32 pa, std::span<const Instr32> b,
                       Permut32 pb) {
    return run_circuit(probe, a, pa).loose_eq(run_circuit(probe, b, pb));
}

// The raw map of a search over Clifford+T (h, t, x, cx; the search adds
// tdg) with a fixed evaluator.
inline RawECCs clifford_t_map(std::uint32_t nqubits, std::uint32_t max_size) {
    ChaCha12Rng rng = seeded(41);
    const Evaluator ev = Evaluator::from_random(nqubits, rng);
    return generate(ev, {gates::H(), gates::T(), gates::X(), gates::CX()}, max_size).first;
}

// The raw map and the classes of `clifford_t_map(3, max_size)`, made once
// per process (benchmarks).
struct SearchResult {
    RawECCs map;
    ECCs eccs;
};
inline const SearchResult& clifford_t_3(std::uint32_t max_size) {
    static std::map<std::uint32_t, std::unique_ptr<SearchResult>> made;
    std::unique_ptr<SearchResult>& r = made[max_size];
    if (!r) {
        RawECCs map = clifford_t_map(3, max_size);
        ECCs eccs = simplify(map);
        r = std::make_unique<SearchResult>(SearchResult{std::move(map), std::move(eccs)});
    }
    return *r;
}

} // namespace vd::ecc_testing
