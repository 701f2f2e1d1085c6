/*
 * Console printers for the proof search and the prover build, each implementing the matching
 * observer. Search lines go to fd 1; the build phase banners and a redrawn progress bar go to fd
 * 2. The bar is redrawn from `advanced` only when stderr is a terminal, it is throttled, and
 * `phase_finished` draws it one last time.
 */
#include "prover/progress.py.hpp"

#include <fmt/format.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include "utils/console.hpp"

namespace vd::py {

void ProofSearchLines::exploring(const ProofStep& step) {
    // Counters 0, 50, 100 and so on print, and the others are skipped; the key is shown in hex.
    if (step.counter % 50 != 0)
        return;
    write_fd(1, fmt::format("Exploring {:x} {} {} ({} queued)\n", step.key, step.len, step.identity, step.queued));
}

void ProofSearchLines::limit_exceeded(std::uint32_t count_limit) {
    write_fd(1, fmt::format("Proof search exceeded limit of {} states.\n", count_limit));
}

void ProverBuildProgress::phase_started(Phase phase, std::size_t len) {
    write_fd(2, phase == Phase::Building ? fmt::format("Building identity prover from {} ECCs\n", len)
                                         : std::string("Proving Identities\n"));
    // Each phase decides again whether stderr is a terminal, and it resets the position, the
    // length and the first-draw flag.
    bar_ = ::isatty(2) == 1;
    pos_ = 0;
    len_ = len;
    drawn_ = false;
}

void ProverBuildProgress::advanced(std::size_t pos) {
    pos_ = pos;
    if (!bar_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw of a phase is never throttled; later draws wait at least 50 ms.
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(50))
        return;
    last_draw_ = now;
    draw();
}

void ProverBuildProgress::phase_finished() {
    if (!bar_)
        return;
    draw();
    write_fd(2, "\n");
}

void ProverBuildProgress::draw() {
    drawn_ = true;
    winsize ws{};
    // Falls back to 80 columns when the ioctl fails or reports zero columns.
    const std::size_t width = ::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    const std::string counts = fmt::format(" {}/{}", pos_, len_);
    // The bar fills the columns left after the counts. For example, width 80 with " 3/10" (5
    // characters) gives a bar of 75 cells and 75*3/10 = 22.5, so 22 filled cells.
    const std::size_t bar = width > counts.size() ? width - counts.size() : 0;
    // An empty bar counts as full.
    const std::size_t filled =
        len_ == 0 ? bar : static_cast<std::size_t>(double(bar) * double(std::min(pos_, len_)) / double(len_));
    // A carriage return plus the erase-line escape redraws the bar in place on the same line.
    std::string line = "\r\x1b[2K";
    for (std::size_t i = 0; i < bar; ++i)
        line += i < filled ? "\u2588" : "\u2591";
    line += counts;
    write_fd(2, line);
}

} // namespace vd::py
