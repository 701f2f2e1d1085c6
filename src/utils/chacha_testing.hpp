// Test helper: reproducible generators, one per tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/chacha.hpp"

namespace vd {

inline ChaCha12Rng seeded(std::uint8_t tag) {
    ChaCha12Rng::Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(tag * 31 + i);
    return ChaCha12Rng(seed);
}

} // namespace vd
