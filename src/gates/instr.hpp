// A compact instruction: one gate on at most two qubits, packed in 32 bits.
// It is the unit of every stored circuit.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "gates/gate.hpp"
#include "gates/gates.hpp"
#include "gates/qargs.hpp"
#include "groups/permutation.hpp"
#include "utils/formatter.hpp"

namespace vd {

struct Instr32 {
    Gate16 gate;
    QArgs16 qargs;

    // Checked: as many distinct qubits as the gate has, none of them the
    // absent marker 255.
    static Instr32 create(Gate16 gate, std::span<const std::uint8_t> qubits);

    // OR of 1 << (q mod 8) over the present qubits.
    std::uint8_t arg_mask() const {
        std::uint8_t m = 0;
        for (std::uint8_t q : qargs)
            m = static_cast<std::uint8_t>(m | (1u << (q % 8)));
        return m;
    }
    bool disjoint(const Instr32& other) const { return (arg_mask() & other.arg_mask()) == 0; }
    // The larger present qubit, 0 without qubits.
    std::uint8_t largest_qubit() const {
        std::uint8_t m = 0;
        for (std::uint8_t q : qargs)
            m = q > m ? q : m;
        return m;
    }
    std::optional<std::size_t> position_of_qubit(std::uint8_t q) const {
        std::size_t n = qargs.len();
        if (n > 0 && qargs.q[0] == q)
            return 0;
        if (n > 1 && qargs.q[1] == q)
            return 1;
        return std::nullopt;
    }
    // Frontier test: the mask marks qubits already introduced; every new
    // qubit must be the lowest one not yet introduced.
    std::optional<std::uint8_t> pass_mask(std::uint8_t mask) const;
    // Each present qubit q becomes p.at(q); q >= 8 is an internal failure.
    // Inline: the checks on raw maps relabel millions of instructions.
    Instr32 apply_permutation(Permut32 p) const {
        QArgs16 out = qargs;
        for (std::size_t i = 0; i < qargs.len(); ++i)
            out.q[i] = p.at(qargs.q[i]);
        return {gate, out};
    }
    Instr32 permut(Permut32 p) const { return apply_permutation(p); }
    // May register the adjoint gate.
    Instr32 adjoint() const { return {gate.adjoint(), qargs}; }

    std::string to_string() const; // "h(0)", "cx(0, 1)", "name()"

    template <class H>
    void hash(H& h) const {
        gate.hash(h);
        h.write_len(2);
        h.write_u8(qargs.q[0]);
        h.write_u8(qargs.q[1]);
    }

    friend bool operator==(const Instr32& a, const Instr32& b) { return a.gate == b.gate && a.qargs == b.qargs; }
    // Qubit bytes first (unsigned, so an absent 255 sorts last), then the
    // gate index: circuits acting on lower qubits first are smaller.
    friend std::strong_ordering operator<=>(const Instr32& a, const Instr32& b) {
        if (auto c = a.qargs.q[0] <=> b.qargs.q[0]; c != 0)
            return c;
        if (auto c = a.qargs.q[1] <=> b.qargs.q[1]; c != 0)
            return c;
        return a.gate.idx <=> b.gate.idx;
    }
};

static_assert(sizeof(Instr32) == 4, "an instruction is one 32-bit word");

// Appends to `out` the SWAP instructions that carry out `p`, in the order of
// Permut32::generate_swaps.
template <class Out>
void append_swaps(Out& out, Permut32 p) {
    const Gate16 swap = gates::SWAP();
    for (const auto& [i, j] : p.generate_swaps())
        out.push_back(Instr32{swap, QArgs16(i, j)});
}

} // namespace vd

VD_FORMATTER_FROM_TO_STRING(vd::Instr32);
