// Console printers for the core's reports. The core writes nothing to the
// console: a long operation reports to an observer its caller supplies, and
// the module passes one of these printers, which own the texts, their file
// descriptor and their rhythm.
#pragma once

#include "search/search.hpp"

namespace vd::py {

// The search's progress line on file descriptor 1, for the explored circuits
// 0, 400, 800 and so on.
class SearchProgressLines final : public SearchObserver {
public:
    void exploring(const SearchStep& step) override;
};

} // namespace vd::py
