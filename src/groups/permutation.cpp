/*
 * Implements the Permut32 operations over the packed word: constructors, inversion, composition,
 * bit-vector permuting, the lazily built table of every permutation of length 0 to 8, and the
 * sorting networks behind generate_swaps. Every walk over the images first calls checked_len,
 * which refuses a length above 8, and then reads slots with the unchecked image. The permutation
 * table is built once on the first call to all and kept for the life of the program; the networks
 * are constant data indexed by length.
 */
#include "groups/permutation.hpp"

#include <array>
#include <bit>

namespace vd {

namespace {

// Sorting networks, row n for length n; each comparator puts the smaller of
// its two values at the lower position.
constexpr SwapPair kNet2[] = {{0, 1}};
constexpr SwapPair kNet3[] = {{0, 2}, {0, 1}, {1, 2}};
constexpr SwapPair kNet4[] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}, {1, 2}};
constexpr SwapPair kNet5[] = {{0, 3}, {1, 4}, {0, 2}, {1, 3}, {0, 1}, {2, 4}, {1, 2}, {3, 4}, {2, 3}};
constexpr SwapPair kNet6[] = {{0, 5}, {1, 3}, {2, 4}, {1, 2}, {3, 4}, {0, 3},
                              {2, 5}, {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}};
constexpr SwapPair kNet7[] = {{0, 6}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 6}, {0, 1}, {2, 5},
                              {3, 4}, {1, 2}, {4, 6}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 6}};
constexpr SwapPair kNet8[] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {2, 3},
                              {4, 5}, {6, 7}, {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};

// Lengths 0 and 1 have nothing to sort, so their rows are empty and generate_swaps returns no
// comparators for them.
constexpr std::array<std::span<const SwapPair>, 9> kSwapNetworks = {
    std::span<const SwapPair>{}, std::span<const SwapPair>{}, kNet2, kNet3, kNet4, kNet5, kNet6, kNet7, kNet8,
};

// The sum of k! for k = 0..8, which is 46234 entries.
constexpr std::size_t kTotalPermutations = 1 + 1 + 2 + 6 + 24 + 120 + 720 + 5040 + 40320;

// Every permutation of every length 0..8, row after row.
struct AllPermutations {
    // Ten entries, so start[k + 1] - start[k] gives the size of row k even for k = 8.
    std::array<std::size_t, 10> start{};
    std::array<Permut32, kTotalPermutations> perms{};

    AllPermutations() {
        std::size_t at = 0;
        for (std::size_t n = 0; n <= 8; ++n) {
            start[n] = at;
            append_heap_row(n, at);
        }
        start[9] = at;
        VD_ASSERT(at == kTotalPermutations, "ALL_PERMUTATIONS has the wrong size");
    }

    // Heap's algorithm in its iterative form: identity first, then one swap
    // per step.
    void append_heap_row(std::size_t n, std::size_t& at) {
        // a holds the current arrangement and c holds the per-level counters of Heap's algorithm.
        std::array<std::uint8_t, 8> a{};
        std::array<std::size_t, 8> c{};
        for (std::size_t i = 0; i < n; ++i)
            a[i] = static_cast<std::uint8_t>(i);
        auto emit = [&] {
            Permut32 p;
            for (std::size_t i = 0; i < n; ++i)
                p.raw |= std::uint32_t(a[i]) << (3 * i);
            p.set_len(static_cast<std::uint8_t>(n));
            perms[at++] = p;
        };
        emit();
        std::size_t k = 0;
        // For n = 0 or 1 the loop never runs, so the row holds just the single emit above,
        // matching 0! = 1! = 1.
        while (k + 1 < n) {
            if (c[k] <= k) {
                // Trace for n = 2: (0 1) is emitted; c[0] = 0 <= 0, so a[0] and a[1] swap and (1
                // 0) is emitted; then c[0] = 1 > 0 moves k to 1 and the loop ends with 2 entries.
                const std::size_t j = k % 2 == 0 ? c[k] : 0;
                std::swap(a[j], a[k + 1]);
                ++c[k];
                k = 0;
                emit();
            } else {
                c[k] = 0;
                ++k;
            }
        }
    }
};

const AllPermutations& all_permutations() {
    // A function-local static is initialised exactly once, even under concurrent first calls.
    static const AllPermutations table; // built once; concurrent callers wait
    return table;
}

} // namespace

Permut32 Permut32::identity(std::size_t k) {
    check_len(k);
    Permut32 p;
    for (unsigned i = 0; i < k; ++i)
        p.raw |= i << (3 * i);
    p.set_len(static_cast<std::uint8_t>(k));
    return p;
}

Permut32 Permut32::inv() const {
    const std::size_t n = checked_len();
    Permut32 q;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned shift = 3u * image(i);
        // Writes q[p[i]] = i. For p = (1 2 0) this gives q = (2 0 1), and p[q[0]] = p[2] = 0.
        q.raw = (q.raw & ~(7u << shift)) | (i << shift);
    }
    q.set_len(static_cast<std::uint8_t>(n));
    return q;
}

Permut32 operator*(Permut32 p, Permut32 q) {
    VD_ASSERT(p.len() == q.len(), "assertion failed: self.len() == other.len()");
    const std::size_t n = p.checked_len();
    Permut32 r;
    for (unsigned i = 0; i < n; ++i)
        r.raw |= std::uint32_t(p.image(q.image(i))) << (3 * i);
    r.set_len(static_cast<std::uint8_t>(n));
    return r;
}

std::pair<Permut32, Permut32> Permut32::coordinate_permute(Permut32 p, Permut32 q) {
    const std::size_t np = p.checked_len(), nq = q.checked_len();
    // Binds to the by-value copy that has the smaller length. With equal lengths from == to, so
    // the loop does nothing.
    Permut32& shorter = np < nq ? p : q;
    const std::size_t from = np < nq ? np : nq, to = np < nq ? nq : np;
    for (std::size_t i = from; i < to; ++i)
        shorter.set(i, static_cast<std::uint8_t>(i));
    shorter.set_len(static_cast<std::uint8_t>(to));
    return {p, q};
}

void Permut32::Checked::push(std::uint64_t v) {
    VD_ASSERT(v < 8, "Permutation values must be less than 8");
    VD_ASSERT(!(seen >> v & 1u), "Permutation values must be unique");
    seen = static_cast<std::uint8_t>(seen | (1u << v));
    word |= static_cast<std::uint32_t>(v) << (3 * count); // count < 8: values are unique and below 8
    ++count;
}

Permut32 Permut32::Checked::result() const {
    Permut32 p(word);
    p.set_len(static_cast<std::uint8_t>(count));
    return p;
}

Permut32 Permut32::from_iter_with_ext(std::size_t n, std::span<const std::uint8_t> set) {
    check_len(n);
    Permut32 p;
    unsigned used = 0; // bit v: value v taken
    std::size_t next = 0;
    for (unsigned k = 0; k < n; ++k) {
        unsigned v;
        if (next < set.size()) {
            // Trace for n = 4 and set {2}: k = 0 takes 2, k = 1 keeps 1, k = 2 finds 2 taken and
            // takes countr_one(0b0110) = 0, and k = 3 keeps 3, giving (2 1 0 3).
            v = set[next++];
            VD_ASSERT(v < 8, "Permutation values must be less than 8");
        } else if (!(used >> k & 1u)) {
            v = k;
        } else {
            // Fewer than 8 values are used before step k < 8, so one is clear.
            v = static_cast<unsigned>(std::countr_one(used));
        }
        // Fallback values are always unused, so this check can only fail on a repeated member of
        // set.
        VD_ASSERT(!(used >> v & 1u), "Permutation values must be unique");
        used |= 1u << v;
        p.raw |= v << (3 * k);
    }
    p.set_len(static_cast<std::uint8_t>(n));
    return p;
}

Permut32 Permut32::shrink(std::size_t k) const {
    check_len(k);
    // For k = 3 the mask is 0x1FF, covering slots 0 to 2.
    const std::uint32_t slots = (1u << (3 * k)) - 1u; // 3k <= 24
    Permut32 p(raw & slots);
    p.set_len(static_cast<std::uint8_t>(k));
    return p;
}

bool Permut32::is_identity() const { return moved() == 0; }

std::uint32_t Permut32::moved() const {
    const std::size_t n = checked_len();
    std::uint32_t bits = 0;
    for (unsigned i = 0; i < n; ++i)
        if (image(i) != i)
            bits |= 1u << i;
    return bits;
}

bool Permut32::is_well_formed() const {
    const unsigned n = len();
    // Checking the length first keeps the shift 3 * n at or below 24.
    if (n > 8)
        return false;
    const std::uint32_t slots = (1u << (3 * n)) - 1u;
    // Rejects any set bit in the slots at n and above, or in bits 28 to 31.
    if ((raw & ~(kLenMask | slots)) != 0)
        return false;
    unsigned images = 0;
    for (unsigned i = 0; i < n; ++i)
        images |= 1u << image(i);
    // A repeated image leaves a gap. For example, n = 3 with images (0 0 2) collects 0b101, which
    // differs from 0b111.
    return images == (1u << n) - 1u;
}

std::uint8_t Permut32::permut_bv(std::uint8_t x) const {
    const std::size_t n = checked_len();
    unsigned out = 0;
    // For p = (1 2 0) and x = 0b011, bit 0 moves to bit 1 and bit 1 moves to bit 2, giving 0b110.
    for (unsigned k = 0; k < n; ++k)
        out |= ((x >> k) & 1u) << image(k);
    return static_cast<std::uint8_t>(out);
}

std::span<const Permut32> Permut32::all(std::size_t k) {
    check_index(k, 9);
    const AllPermutations& t = all_permutations();
    return std::span<const Permut32>(t.perms).subspan(t.start[k], t.start[k + 1] - t.start[k]);
}

std::span<const SwapPair> Permut32::swap_inputs(std::size_t k) {
    check_index(k, kSwapNetworks.size());
    return kSwapNetworks[k];
}

SwapSeq Permut32::generate_swaps() const {
    SwapSeq out;
    Permut32 w = *this;
    // Runs the network for this length on a copy of the images and records only the comparators
    // that swap. A sorting network sorts any input, so w ends as the identity. For example, p = (1
    // 0) yields {(0, 1)}.
    for (const auto& [i, j] : swap_inputs(len())) {
        const std::uint8_t wi = w.image(i), wj = w.image(j);
        if (wj < wi) {
            w.set(i, wj);
            w.set(j, wi);
            out.push_back({i, j});
        }
    }
    return out;
}

std::string Permut32::to_string() const { return fmt::format("({})", fmt::join(iter(), " ")); }

} // namespace vd
