// Test helpers for circuits: instruction builders, random circuits and
// identities, and running a circuit on a state.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "gates/gates.hpp"
#include "circuits/circ.hpp"
#include "state/state_vec.hpp"
#include "utils/chacha.hpp"

namespace vd {

// Test failure messages show the display texts.
inline void PrintTo(const Circ& c, std::ostream* os) { *os << c.to_string(); }
inline void PrintTo(Permut32 p, std::ostream* os) { *os << p.to_string(); }
inline std::ostream& operator<<(std::ostream& os, const Circ& c) { return os << c.to_string(); }
inline std::ostream& operator<<(std::ostream& os, Permut32 p) { return os << p.to_string(); }

} // namespace vd

namespace vd::testing {

inline Instr32 i1(Gate16 g, std::uint8_t q) { return Instr32{g, QArgs16(q, QArgs16::kAbsent)}; }
inline Instr32 i2(Gate16 g, std::uint8_t a, std::uint8_t b) { return Instr32{g, QArgs16(a, b)}; }
inline Instr32 h(std::uint8_t q) { return i1(gates::H(), q); }
inline Instr32 x(std::uint8_t q) { return i1(gates::X(), q); }
inline Instr32 z(std::uint8_t q) { return i1(gates::Z(), q); }
inline Instr32 s(std::uint8_t q) { return i1(gates::S(), q); }
inline Instr32 t(std::uint8_t q) { return i1(gates::T(), q); }
inline Instr32 cx(std::uint8_t a, std::uint8_t b) { return i2(gates::CX(), a, b); }
inline Instr32 swap(std::uint8_t a, std::uint8_t b) { return i2(gates::SWAP(), a, b); }

inline Permut32 P(std::initializer_list<int> images) { return Permut32::from_iter(images); }
inline Permut32 id(std::size_t n) { return Permut32::identity(n); }

inline Circ C(std::initializer_list<Instr32> instrs, Permut32 perm) {
    return Circ::create(std::span<const Instr32>(instrs.begin(), instrs.size()), perm);
}

// A gate on no qubits (a global phase); circuits holding it cannot be
// simulated, but every circuit operation takes it.
inline Gate16 scalar_gate() {
    static const Gate16 g = [] {
        Matrix m(1, 1);
        m.at(0, 0) = {0.6, 0.8};
        return Gate16::create("phase", {}, std::move(m));
    }();
    return g;
}

// Random circuits over h, x, s, t, cx, cz and swap (and, when asked, the
// gate on no qubits) on n qubits, with a random trailing permutation.
class RandomCircuits {
public:
    explicit RandomCircuits(ChaCha12Rng rng) : rng_(rng) {}

    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_.next_u64() % n); }

    Instr32 instr(std::size_t n, bool with_scalar) {
        static const Gate16 one[] = {gates::H(), gates::X(), gates::S(), gates::T()};
        static const Gate16 two[] = {gates::CX(), *Gate16::from_name("cz"), gates::SWAP()};
        if (with_scalar && below(12) == 0)
            return Instr32{scalar_gate(), QArgs16()};
        if (n >= 2 && below(5) < 2) {
            const auto a = static_cast<std::uint8_t>(below(n));
            auto b = static_cast<std::uint8_t>(below(n - 1));
            b = static_cast<std::uint8_t>(b >= a ? b + 1 : b);
            return i2(two[below(3)], a, b);
        }
        return i1(one[below(4)], static_cast<std::uint8_t>(below(n)));
    }

    Permut32 perm(std::size_t n) {
        const auto row = Permut32::all(n);
        return row[below(row.size())];
    }

    Circ circuit(std::size_t n, std::size_t len, bool with_scalar = false) {
        std::vector<Instr32> v;
        for (std::size_t i = 0; i < len; ++i)
            v.push_back(instr(n, with_scalar));
        return Circ::create(v, perm(n));
    }

    // c followed by its inverse, sometimes with the swaps folded into the
    // permutation, rotated and relabelled at random.
    Circ identity(std::size_t n, std::size_t half) {
        const Circ c = circuit(n, half);
        Circ out = c + c.inverse();
        if (below(2) == 0)
            out = out.remove_swaps();
        if (!out.is_empty())
            out = out.rotate(static_cast<std::int32_t>(below(out.len())));
        return out.permut(perm(out.nqubits()));
    }

    ChaCha12Rng& rng() { return rng_; }

private:
    ChaCha12Rng rng_;
};

// The circuit on a state: its instructions, then the wires moved by its
// permutation (qubit k to position perm[k]).
inline StateVec run(const Circ& c, StateVec s) {
    for (const Instr32& i : c.instrs())
        s.apply(i);
    s.apply_permutation(c.perm());
    return s;
}

inline bool near(const StateVec& a, const StateVec& b) {
    if (a.len() != b.len())
        return false;
    for (std::size_t k = 0; k < a.len(); ++k)
        if (std::abs(a.re()[k] - b.re()[k]) > 1e-9 || std::abs(a.im()[k] - b.im()[k]) > 1e-9)
            return false;
    return true;
}

} // namespace vd::testing
