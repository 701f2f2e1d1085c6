// The search's console printer. The core writes nothing to the console: the
// search reports to an observer its caller supplies, and the Python class
// passes this one, which owns the text, its file descriptor and its rhythm.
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
