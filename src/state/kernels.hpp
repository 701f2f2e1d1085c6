// Gate kernels: the nine common gates act on a state by a few fixed
// operations instead of the general matrix product and the registry lock.
// Their exact arithmetic is part of the system's results: states are hashed
// after rounding, and the sign of a zero shows in a state's text.
//
// GATE_FUNCS is a switch on the gate index. The built-in gates are always
// the first registry entries, so their indices are constants.
#pragma once

#include <cstdint>
#include <span>

#include "gates/gate.hpp"

namespace vd {

class StateVec;

using GateFunc = void (*)(StateVec& state, std::span<const std::uint8_t> qubits);

// Registry indices of the gates that have kernels.
namespace kernel_gate {
inline constexpr std::uint16_t H = 1;
inline constexpr std::uint16_t X = 2;
inline constexpr std::uint16_t Z = 3;
inline constexpr std::uint16_t S = 5;
inline constexpr std::uint16_t SDG = 6;
inline constexpr std::uint16_t T = 7;
inline constexpr std::uint16_t TDG = 8;
inline constexpr std::uint16_t CX = 9;
inline constexpr std::uint16_t SWAP = 14;
} // namespace kernel_gate

// 1/sqrt(2), the nearest double.
inline constexpr double kSqrtHalf = 0.7071067811865476;

// Each kernel takes exactly its gate's number of qubits (else an internal
// failure), checks them (below the qubit count, distinct) before writing,
// and changes the state in place.
void perform_h_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_x_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_z_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_s_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_sdg_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_t_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_tdg_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_cx_gate(StateVec& state, std::span<const std::uint8_t> qubits);
void perform_swap_gate(StateVec& state, std::span<const std::uint8_t> qubits);

// GATE_FUNCS: the kernel of `gate`, or nullptr when it has none.
inline GateFunc gate_func(Gate16 gate) {
    switch (gate.idx) {
    case kernel_gate::H:
        return perform_h_gate;
    case kernel_gate::X:
        return perform_x_gate;
    case kernel_gate::Z:
        return perform_z_gate;
    case kernel_gate::T:
        return perform_t_gate;
    case kernel_gate::TDG:
        return perform_tdg_gate;
    case kernel_gate::S:
        return perform_s_gate;
    case kernel_gate::SDG:
        return perform_sdg_gate;
    case kernel_gate::SWAP:
        return perform_swap_gate;
    case kernel_gate::CX:
        return perform_cx_gate;
    default:
        return nullptr;
    }
}

} // namespace vd
