// The prover's console printers. The core writes nothing to the console: a
// long operation reports to an observer its caller supplies, and the Python
// class passes one of these printers, which own the texts, their file
// descriptor and their rhythm.
#pragma once

#include <chrono>
#include <cstddef>

#include "prover/proof.hpp"
#include "prover/prover.hpp"

namespace vd::py {

// The proof search's lines on file descriptor 1: one for the keys explored
// 0, 50, 100 and so on, and the line of a search that gives up at its
// limit.
class ProofSearchLines final : public ProofObserver {
public:
    void exploring(const ProofStep& step) override;
    void limit_exceeded(std::uint32_t count_limit) override;
};

// The prover build's two lines on file descriptor 2, each followed by a
// progress bar "{wide_bar} {pos}/{len}" across the terminal's width, drawn
// only when file descriptor 2 is a terminal, at most 20 times a second,
// and left in its final state when its phase ends.
class ProverBuildProgress final : public ProverBuildObserver {
public:
    void phase_started(Phase phase, std::size_t len) override;
    void advanced(std::size_t pos) override;
    void phase_finished() override;

private:
    void draw();

    bool bar_ = false; // standard error is a terminal
    std::size_t pos_ = 0, len_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
    bool drawn_ = false;
};

} // namespace vd::py
