/*
 * Writes one progress line to file descriptor 1 from the search's observer callback, throttled by
 * the explored count.
 */
#include "search/progress.py.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/console.hpp"

namespace vd::py {

void SearchProgressLines::exploring(const SearchStep& step) {
    const SearchCounters& c = step.counters;
    // Only multiples of 400 print, zero included.
    if (c.explored % 400 != 0)
        return;
    write_fd(1, fmt::format("#{} Exploring {} ({} queued, {} ECCs, {} circs, {} circs perm)\n", c.explored,
                            fmt::join(step.circuit, " "), step.queued, step.classes, c.evaluated, c.offered));
}

} // namespace vd::py
