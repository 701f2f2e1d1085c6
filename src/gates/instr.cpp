#include "gates/instr.hpp"

#include <bit>

namespace vd {

Instr32 Instr32::create(Gate16 gate, std::span<const std::uint8_t> qubits) {
    // A qubit given as 255 would read back as absent and leave an
    // instruction with fewer qubits than its gate, so it counts as a
    // missing argument.
    bool has_absent = false;
    for (std::uint8_t q : qubits)
        has_absent = has_absent || q == QArgs16::kAbsent;
    if (qubits.size() != gate.nqargs() || has_absent)
        panic("Number of qubit arguments does not match gate arity");
    for (std::size_t i = 0; i < qubits.size(); ++i)
        for (std::size_t j = i + 1; j < qubits.size(); ++j)
            if (qubits[i] == qubits[j])
                panic("Qubit arguments must be unique");
    return {gate, QArgs16::from_range(qubits)};
}

std::optional<std::uint8_t> Instr32::pass_mask(std::uint8_t mask) const {
    for (std::uint8_t q : qargs) {
        unsigned bit = 1u << (q % 8);
        if (mask & bit)
            continue;
        // Lowest clear bit, 8 when all are set.
        if (q != static_cast<unsigned>(std::countr_one(mask)))
            return std::nullopt;
        mask = static_cast<std::uint8_t>(mask | bit);
    }
    return mask;
}

std::string Instr32::to_string() const {
    return fmt::format("{}({})", gate.to_string(), fmt::join(qargs.as_slice(), ", "));
}

} // namespace vd
