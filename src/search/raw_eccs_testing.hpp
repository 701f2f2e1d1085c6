// Test helpers for the class map and the search: instructions by name,
// stored lists and sets as plain vectors, circuit texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gates/gates.hpp"
#include "search/raw_eccs.hpp"

namespace vd {

inline Instr32 g1(Gate16 g, std::uint8_t q) { return {g, QArgs16(q, QArgs16::kAbsent)}; }
inline Instr32 g2(Gate16 g, std::uint8_t a, std::uint8_t b) { return {g, QArgs16(a, b)}; }
inline Instr32 h(std::uint8_t q) { return g1(gates::H(), q); }
inline Instr32 t(std::uint8_t q) { return g1(gates::T(), q); }
inline Instr32 cx(std::uint8_t a, std::uint8_t b) { return g2(gates::CX(), a, b); }

// Instruction texts separated by spaces.
inline std::string text(std::span<const Instr32> instrs) {
    std::string s;
    for (const Instr32& x : instrs) {
        if (!s.empty())
            s += ' ';
        s += x.to_string();
    }
    return s;
}

// A stored list's circuit, first instruction first.
inline std::vector<Instr32> circuit_order(InstrList l) {
    std::vector<Instr32> v = l.collect();
    std::reverse(v.begin(), v.end());
    return v;
}

template <class Range>
std::vector<Instr32> to_vec(const Range& r) {
    return std::vector<Instr32>(r.begin(), r.end());
}

// A circuit's key and pairs, by the evaluator's own entry point.
struct Keyed {
    std::uint64_t key;
    PermPairs pairs;
};

inline Keyed class_key(const Evaluator& ev, std::span<const Instr32> c) {
    EvalMultiple m = ev.evaluate_multiple(c);
    return {m.true_back_state.hash_value(), m.pairs};
}

} // namespace vd
