/*
 * Builds, once on first use, a table listing, for each of the 16 equality masks, the permutations
 * of five positions that keep every equality set in place. It then uses that table to expand an
 * ordering into its candidate orderings. OrderInfo::as_bits packs the canonical order and a mask
 * of tied neighbours; as_perms turns that mask into a table row index and wraps the row in
 * OrderPerms, which trims and pads each entry to the ordering's length.
 */
#include "state/order_info.hpp"

#include <vector>

namespace vd {

namespace {

constexpr std::size_t kTablePositions = 5;
constexpr std::size_t kTableRows = 16;

struct EqmaskTable {
    std::vector<Permut32> perms;                      // the rows, one after another
    std::array<std::size_t, kTableRows + 1> starts{}; // row m is [starts[m], starts[m+1])

    EqmaskTable() {
        const std::span<const Permut32> all = Permut32::all(kTablePositions);
        for (std::size_t m = 0; m < kTableRows; ++m) {
            starts[m] = perms.size();
            // Set number of each position: bit b joins position b+1 to b's set.
            std::array<unsigned, kTablePositions> set{};
            // Example: m = 0b0101 joins positions 0-1 and 2-3, giving set numbers {0, 0, 1, 1, 2}.
            for (std::size_t b = 0; b + 1 < kTablePositions; ++b)
                set[b + 1] = (m >> b) & 1 ? set[b] : set[b] + 1;
            for (Permut32 p : all) {
                bool keeps_sets = true;
                for (unsigned x = 0; x < kTablePositions; ++x)
                    keeps_sets = keeps_sets && set[p.image(x)] == set[x];
                if (keeps_sets)
                    perms.push_back(p);
            }
        }
        // Closing sentinel, so the last row's end is found like every other.
        starts[kTableRows] = perms.size();
    }
};

const EqmaskTable& eqmask_table() {
    // Function-local static: built once, on the first call.
    static const EqmaskTable table;
    return table;
}

} // namespace

std::span<const Permut32> eqmask_to_perms(std::size_t eqmask) {
    check_index(eqmask, kTableRows);
    const EqmaskTable& t = eqmask_table();
    // The row's length is the difference of its start and the next row's start.
    return std::span<const Permut32>(t.perms).subspan(t.starts[eqmask], t.starts[eqmask + 1] - t.starts[eqmask]);
}

OrderPerms::OrderPerms(Permut32 q, std::span<const Permut32> row) : q_(q), row_(row) {
    const std::size_t len = q.len();
    const std::size_t kept = len < kTablePositions ? len : kTablePositions;
    // Three bits per image: with L = 3, keep_ is 0x1FF, keeping the images of positions 0 to 2 and
    // dropping the table's images of 3 and 4.
    keep_ = (std::uint32_t(1) << (3 * kept)) - 1;
    // Positions the table does not cover are fixed points of every candidate,
    // so every candidate stays a permutation.
    fixed_ = std::uint32_t(len) << Permut32::kLenShift;
    for (std::size_t i = kTablePositions; i < len; ++i)
        fixed_ |= std::uint32_t(i) << (3 * i);
}

OrderInfo::OrderInfo(std::size_t size) {
    VD_ASSERT(size <= kMaxSize, "Too many qubits for an ordering");
    size_ = static_cast<std::uint8_t>(size);
    for (std::size_t i = 0; i < size; ++i)
        permut_[i] = static_cast<std::uint8_t>(i);
    eq_[0] = size_;
    nclasses_ = 1;
}

std::pair<Permut32, std::uint8_t> OrderInfo::as_bits() const {
    if (size_ > Permut32::kMaxLen)
        panic("Permutation length must be less than or equal to 8");
    Permut32 p = Permut32::from_iter_unchecked(permut());
    if (size_ < 2)
        return {p, 0};
    // Start with bits 1 to L-1 set, then clear the bit at each class end, so bit j stays only
    // where positions j-1 and j share a class; three qubits in one class give 6.
    unsigned mask = ((1u << size_) - 1) & ~1u;
    for (std::uint8_t e : eq_classes())
        if (e < size_)
            mask &= ~(1u << e);
    return {p, static_cast<std::uint8_t>(mask)};
}

OrderPerms OrderInfo::as_perms() const {
    const auto [q, mask] = as_bits();
    // Bit 0 of the mask is always clear, so shifting it out gives the table index, where bit b
    // joins positions b and b+1.
    return OrderPerms(q, eqmask_to_perms(mask >> 1));
}

} // namespace vd
