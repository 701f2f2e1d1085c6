// The qubit arguments of a compact instruction: two bytes, 255 marking an
// absent qubit, present qubits first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/panic.hpp"

namespace vd {

struct QArgs16 {
    static constexpr std::uint8_t kAbsent = 255;

    std::array<std::uint8_t, 2> q{kAbsent, kAbsent};

    constexpr QArgs16() = default;
    constexpr QArgs16(std::uint8_t q0, std::uint8_t q1) : q{q0, q1} {}

    // First item to q0, second to q1, missing ones absent; a third item is
    // an index-out-of-range failure.
    template <class Range>
    static QArgs16 from_range(const Range& qubits) {
        QArgs16 a;
        std::size_t i = 0;
        for (auto v : qubits) {
            check_index(i, 2);
            a.q[i++] = static_cast<std::uint8_t>(v);
        }
        return a;
    }

    // A q1 behind an absent q0 does not count.
    constexpr std::size_t len() const { return q[0] == kAbsent ? 0 : q[1] == kAbsent ? 1 : 2; }
    constexpr bool contains(std::uint8_t x) const {
        std::size_t n = len();
        return (n > 0 && q[0] == x) || (n > 1 && q[1] == x);
    }
    // The present qubits, in order.
    std::span<const std::uint8_t> as_slice() const { return {q.data(), len()}; }
    const std::uint8_t* begin() const { return q.data(); }
    const std::uint8_t* end() const { return q.data() + len(); }

    std::uint8_t operator[](std::size_t i) const {
        check_index(i, 2);
        if (i >= len())
            panic("Index out of bounds");
        return q[i];
    }

    friend constexpr bool operator==(const QArgs16&, const QArgs16&) = default;
};

} // namespace vd
