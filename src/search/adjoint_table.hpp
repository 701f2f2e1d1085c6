// Adjoint gates by gate index, for code that evaluates many circuits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "gates/instr.hpp"

namespace vd {

// The adjoint of each gate, looked up in the registry once per table (a
// search, a cross-check) rather than under its lock on every evaluation;
// shared by the workers.
class AdjointTable {
public:
    Instr32 adjoint(const Instr32& x) {
        std::atomic<std::uint32_t>& a = table_[x.gate.idx];
        std::uint32_t idx = a.load(std::memory_order_relaxed);
        if (idx == kNone) {
            idx = x.gate.adjoint().idx;
            a.store(idx, std::memory_order_relaxed);
        }
        Instr32 adj = x;
        adj.gate.idx = static_cast<std::uint16_t>(idx);
        return adj;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::unique_ptr<std::atomic<std::uint32_t>[]> table_ = [] {
        auto t = std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(1) << 16);
        for (std::size_t i = 0; i < (std::size_t(1) << 16); ++i)
            t[i].store(kNone, std::memory_order_relaxed);
        return t;
    }();
};

} // namespace vd
