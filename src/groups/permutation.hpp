// Permut32: a permutation of at most 8 positions (qubits) packed in one
// 32-bit word, so it is copied, compared, hashed and stored as an integer.
//
//   bits 3i..3i+2  image of position i (slot i), i = 0..7
//   bits 24..27    length n, 0..8
//   bits 28..31    zero
//
// Slots at n and above are zero in every permutation built here, except
// through the unchecked setters. The length field can read up to 15 in a word
// taken as is (files, Python dicts); every operation that walks the images
// fails with "assertion failed: idx < 8" on such a word, and every table
// lookup by length fails with the index-out-of-range failure.
#pragma once

#include <boost/container/static_vector.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "utils/formatter.hpp"
#include "utils/panic.hpp"

namespace vd {

class Permut32Iter;

// A comparator (i, j), i < j: two positions whose images are ordered.
using SwapPair = std::pair<std::uint8_t, std::uint8_t>;

// The comparators that fire while sorting one permutation; at most the 19 of
// the longest network, kept inline.
using SwapSeq = boost::container::static_vector<SwapPair, 19>;

struct Permut32 {
    std::uint32_t raw = 0;

    static constexpr std::uint32_t kLenShift = 24;
    static constexpr std::uint32_t kLenMask = 0xFu << kLenShift;
    static constexpr std::size_t kMaxLen = 8;

    constexpr Permut32() = default;
    constexpr explicit Permut32(std::uint32_t word) : raw(word) {}

    // Slot i; i >= 8 fails with "assertion failed: idx < 8". No check
    // against the length.
    std::uint8_t at(std::size_t i) const {
        VD_ASSERT(i < 8, "assertion failed: idx < 8");
        return image(static_cast<unsigned>(i));
    }

    // Fast path for hot loops whose index is already known to be below 8:
    // no check, and the index is masked to 3 bits so a wrong one reads the
    // wrong slot rather than shifting out of range.
    constexpr std::uint8_t image(unsigned i) const noexcept {
        return static_cast<std::uint8_t>((raw >> (3u * (i & 7u))) & 7u);
    }

    // Writes v into slot i. v is not masked (callers pass v < 8); i >= 8
    // fails like `at`.
    void set(std::size_t i, std::uint8_t v) {
        VD_ASSERT(i < 8, "assertion failed: idx < 8");
        const unsigned shift = 3u * static_cast<unsigned>(i);
        raw = (raw & ~(7u << shift)) | (std::uint32_t(v) << shift);
    }

    // The length field, 0..15 as stored (0..8 in a well-formed word).
    constexpr std::uint8_t len() const noexcept { return static_cast<std::uint8_t>((raw & kLenMask) >> kLenShift); }
    // Clears bits 24..27 and stores k there (callers pass 0..8).
    void set_len(std::uint8_t k) { raw = (raw & ~kLenMask) | (std::uint32_t(k) << kLenShift); }

    // Slot i = i for i < k, length k. k > 8 fails with
    // "Permutation length must be less than or equal to 8".
    static Permut32 identity(std::size_t k);

    // q with q[p[i]] = i for i < n, length n, other slots zero.
    Permut32 inv() const;
    Permut32 inverse() const { return inv(); }

    // (p * q)[i] = p[q[i]]: q is applied first. Lengths must be equal, else
    // "assertion failed: self.len() == other.len()".
    friend Permut32 operator*(Permut32 p, Permut32 q);

    // Extends the shorter of the two with identity images up to the longer
    // length; equal lengths come back unchanged.
    static std::pair<Permut32, Permut32> coordinate_permute(Permut32 p, Permut32 q);

    // Checked constructor: value k into slot k, length = count. Fails with
    // "Permutation values must be less than 8" or "Permutation values must be
    // unique". Values need not be below the count: (3, 5) is accepted.
    template <std::ranges::input_range R>
    static Permut32 from_iter(const R& values) {
        Checked c;
        for (const auto& v : values) {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_signed_v<T>)
                c.push(v < 0 ? UINT64_MAX : static_cast<std::uint64_t>(v)); // negative: out of range
            else
                c.push(static_cast<std::uint64_t>(v));
        }
        return c.result();
    }
    static Permut32 from_iter(std::initializer_list<int> values) {
        return from_iter(std::span<const int>(values.begin(), values.size()));
    }

    // Value k into slot k, length = count; values are taken as they are
    // (callers pass values below 8). More than 8 values fail with
    // "Permutation length must be less than or equal to 8".
    template <std::ranges::input_range R>
    static Permut32 from_iter_unchecked(const R& values) {
        Permut32 p;
        std::size_t k = 0;
        for (const auto& v : values) {
            check_len(k + 1);
            p.raw |= std::uint32_t(static_cast<std::uint8_t>(v)) << (3u * k);
            ++k;
        }
        p.set_len(static_cast<std::uint8_t>(k));
        return p;
    }
    static Permut32 from_iter_unchecked(std::initializer_list<int> values) {
        return from_iter_unchecked(std::span<const int>(values.begin(), values.size()));
    }

    // The permutation of length n that starts with the members of `set` (an
    // ascending set of positions), then keeps k at k where k is unused, else
    // takes the lowest unused value. Members beyond the first n are ignored.
    // Fails with "Permutation values must be unique", and for n > 8 or a
    // member above 7 like `identity` and `from_iter`.
    static Permut32 from_iter_with_ext(std::size_t n, std::span<const std::uint8_t> set);
    static Permut32 from_iter_with_ext(std::size_t n, std::initializer_list<std::uint8_t> set) {
        return from_iter_with_ext(n, std::span<const std::uint8_t>(set.begin(), set.size()));
    }

    // Slots 0..k-1 kept, the others cleared, length k (k <= n by the caller;
    // k > 8 fails like `identity`).
    Permut32 shrink(std::size_t k) const;

    // Slot i = i for every i < n; true for n = 0.
    bool is_identity() const;
    // The positions it moves, as bits (bit i for position i).
    std::uint32_t moved() const;

    // Whether the word is one the checked constructors build: length at
    // most 8, the images of 0..n-1 each of 0..n-1 once, every other bit zero.
    // Words read from files or Python dicts are taken as they are; code that
    // indexes tables by images checks this first.
    bool is_well_formed() const;

    // Moves bit k of x to bit p[k] for k < n; bits at n and above are dropped.
    std::uint8_t permut_bv(std::uint8_t x) const;

    // The images p[0], ..., p[n-1].
    Permut32Iter iter() const;
    Permut32Iter begin() const;
    static constexpr std::default_sentinel_t end() noexcept { return {}; }

    // Row k of ALL_PERMUTATIONS: the k! permutations of length k in the order
    // of Heap's algorithm, identity first. Built once on first use (thread
    // safe), never freed. k > 8 is the index-out-of-range failure.
    static std::span<const Permut32> all(std::size_t k);

    // Row k of the sorting networks: the comparators for length k.
    static std::span<const SwapPair> swap_inputs(std::size_t k);

    // The comparators (i, j) of the network for length n at which the
    // working copy has w[j] < w[i]; each one swaps the two images. Realises
    // the permutation as SWAPs. n > 8 is the index-out-of-range failure.
    SwapSeq generate_swaps() const;

    // "(0 2 1)"; "()" for length 0.
    std::string to_string() const;

    template <class H>
    void hash(H& h) const {
        h.write_u32(raw);
    }

    friend constexpr bool operator==(Permut32 a, Permut32 b) noexcept { return a.raw == b.raw; }
    friend constexpr std::strong_ordering operator<=>(Permut32 a, Permut32 b) noexcept { return a.raw <=> b.raw; }

    // Fails with "assertion failed: idx < 8" unless n <= 8: every walk over
    // the images calls this once, then reads slots unchecked.
    std::size_t checked_len() const {
        const std::size_t n = len();
        VD_ASSERT(n <= 8, "assertion failed: idx < 8");
        return n;
    }

private:
    static void check_len(std::size_t k) {
        VD_ASSERT(k <= kMaxLen, "Permutation length must be less than or equal to 8");
    }

    // State of the checked constructor.
    struct Checked {
        std::uint32_t word = 0;
        std::uint8_t seen = 0;
        unsigned count = 0;
        void push(std::uint64_t v);
        Permut32 result() const;
    };
};

static_assert(sizeof(Permut32) == 4);

// Walks the images of positions 0..n-1.
class Permut32Iter {
public:
    using value_type = std::uint8_t;
    using difference_type = std::ptrdiff_t;

    Permut32Iter() = default;
    explicit Permut32Iter(Permut32 p) : perm_(p), n_(static_cast<std::uint8_t>(p.checked_len())) {}

    std::uint8_t operator*() const { return perm_.image(idx_); }
    Permut32Iter& operator++() {
        ++idx_;
        return *this;
    }
    Permut32Iter operator++(int) {
        Permut32Iter old = *this;
        ++idx_;
        return old;
    }
    friend bool operator==(const Permut32Iter& it, std::default_sentinel_t) { return it.idx_ >= it.n_; }

    Permut32Iter begin() const { return *this; }
    static constexpr std::default_sentinel_t end() noexcept { return {}; }

private:
    Permut32 perm_{};
    std::uint8_t idx_ = 0;
    std::uint8_t n_ = 0;
};

inline Permut32Iter Permut32::iter() const { return Permut32Iter(*this); }
inline Permut32Iter Permut32::begin() const { return Permut32Iter(*this); }

} // namespace vd

VD_FORMATTER_FROM_TO_STRING(vd::Permut32);
