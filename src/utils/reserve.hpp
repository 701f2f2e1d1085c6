// Room reserved ahead for a count that untrusted input declares (a file's
// count field, a sequence's length): a hint only, so a claim of billions of
// elements takes no memory before they arrive, and the list grows past it.
#pragma once

#include <algorithm>
#include <cstddef>

namespace vd {

inline constexpr std::size_t kMaxReserveBytes = std::size_t(1) << 20;

// The number of T to reserve for a declared `count`.
template <class T>
std::size_t capped_reserve(std::size_t count) {
    return std::min(count, kMaxReserveBytes / sizeof(T));
}

} // namespace vd
