// Canonical qubit orderings of states. The search counts circuits up to a
// relabelling of qubits, so it puts states in a canonical qubit order; the
// qubits a state cannot tell apart form equality classes, within which every
// order has to be tried. EQMASK_TO_PERMS lists those orders for the first
// five positions, so enumerating them costs one table lookup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

#include "groups/permutation.hpp"
#include "utils/panic.hpp"

namespace vd {

// Row `eqmask` (0..15) of EQMASK_TO_PERMS: the permutations of length 5, in
// the order of Permut32::all(5), that map every equality set of the mask
// into itself (bit b set: positions b and b+1 share a set). 16 or more is
// the index-out-of-range failure.
std::span<const Permut32> eqmask_to_perms(std::size_t eqmask);

// The orderings allowed by the classes of an ordering: q * p' for each p of
// a table row, p' being p cut to the ordering's length, positions 5 and up
// held fixed.
class OrderPerms {
public:
    OrderPerms(Permut32 q, std::span<const Permut32> row);

    std::size_t size() const { return row_.size(); }
    Permut32 operator[](std::size_t i) const {
        check_index(i, row_.size());
        return at(i);
    }

    class iterator {
    public:
        using value_type = Permut32;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const OrderPerms* owner, std::size_t i) : owner_(owner), i_(i) {}
        Permut32 operator*() const { return owner_->at(i_); }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++i_;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

    private:
        const OrderPerms* owner_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, row_.size()}; }

private:
    Permut32 at(std::size_t i) const { return q_ * Permut32((row_[i].raw & keep_) | fixed_); }

    Permut32 q_;
    std::span<const Permut32> row_;
    std::uint32_t keep_;  // the row's images kept: positions below min(L, 5)
    std::uint32_t fixed_; // identity images of positions 5..L-1, and length L
};

// The four quantised numbers by which a state orders qubit q, as Qreal
// order keys: the amplitude of the basis state where only q is 1 (re, im),
// then that of the one where only q is 0. Compared lexicographically.
using QubitKey = std::array<std::uint64_t, 4>;

class OrderInfo {
public:
    // Enough for any state that fits in memory.
    static constexpr std::size_t kMaxSize = 32;

    // The identity order of `size` qubits in one class.
    explicit OrderInfo(std::size_t size);

    std::size_t size() const { return size_; }
    // Position p of the canonical order holds qubit permut()[p].
    std::span<const std::uint8_t> permut() const { return {permut_.data(), size_}; }
    // Exclusive end positions of the classes, ascending; the last is size().
    std::span<const std::uint8_t> eq_classes() const { return {eq_.data(), nclasses_}; }

    // Position range [start, end) of class `idx`.
    std::pair<std::size_t, std::size_t> get_eqclass_range(std::size_t idx) const {
        check_index(idx, nclasses_);
        return {idx == 0 ? 0 : eq_[idx - 1], eq_[idx]};
    }

    // Sorts class `idx` stably by keyf(qubit) (ascending by <), then splits
    // it into runs of equal keys, keeping eq_classes ascending.
    template <class KeyF>
    void sort_eqclass_by_key(std::size_t idx, KeyF&& keyf);

    // The order packed as a Permut32 and the equality mask: bit j (1 <= j <
    // L) set when positions j-1 and j share a class. Orders of more than 8
    // positions cannot be packed: internal failure.
    std::pair<Permut32, std::uint8_t> as_bits() const;

    // The orderings that differ from this one only within classes, this one
    // first. A tie at position 5 or beyond (mask index 16 or more) is the
    // index-out-of-range failure.
    OrderPerms as_perms() const;

private:
    std::uint8_t size_ = 0;
    std::uint8_t nclasses_ = 0;
    std::array<std::uint8_t, kMaxSize> permut_{};
    std::array<std::uint8_t, kMaxSize> eq_{};
};

// Orders `nqubits` qubits by their QubitKeys, component c of qubit q being
// key_at(q, c): one class, sorted and split. The first component nearly
// always decides, so the others are computed only for qubits that tie on it.
template <class KeyAt>
OrderInfo order_by_keys(std::size_t nqubits, KeyAt&& key_at) {
    struct Keys {
        explicit Keys(KeyAt& f) : key_at(f) {} // keys left unset: filled before use
        KeyAt& key_at;
        std::array<QubitKey, OrderInfo::kMaxSize> keys;
        std::uint32_t complete = 0; // qubits whose four components are known

        const QubitKey& full(std::uint8_t q) {
            if (!((complete >> q) & 1)) {
                for (std::size_t c = 1; c < 4; ++c)
                    keys[q][c] = key_at(std::size_t(q), c);
                complete |= std::uint32_t(1) << q;
            }
            return keys[q];
        }
    };
    // A qubit's key as the sort sees it: lexicographic, filled on a tie.
    struct Key {
        Keys* k;
        std::uint8_t q;
        bool operator<(const Key& b) const {
            const std::uint64_t x = k->keys[q][0], y = b.k->keys[b.q][0];
            if (x != y)
                return x < y;
            const QubitKey& ka = k->full(q);
            return ka < b.k->full(b.q);
        }
        bool operator==(const Key& b) const {
            if (k->keys[q][0] != b.k->keys[b.q][0])
                return false;
            const QubitKey& ka = k->full(q);
            return ka == b.k->full(b.q);
        }
    };
    OrderInfo oi(nqubits);
    Keys keys(key_at);
    for (std::size_t q = 0; q < nqubits; ++q)
        keys.keys[q][0] = key_at(q, 0);
    oi.sort_eqclass_by_key(0, [&keys](std::uint8_t q) { return Key{&keys, q}; });
    return oi;
}

template <class KeyF>
void OrderInfo::sort_eqclass_by_key(std::size_t idx, KeyF&& keyf) {
    const auto [start, end] = get_eqclass_range(idx);
    // Insertion sort: stable, and classes hold a handful of qubits.
    for (std::size_t i = start + 1; i < end; ++i) {
        const std::uint8_t x = permut_[i];
        const auto& kx = keyf(x);
        std::size_t j = i;
        while (j > start && kx < keyf(permut_[j - 1])) {
            permut_[j] = permut_[j - 1];
            --j;
        }
        permut_[j] = x;
    }
    for (std::size_t p = start + 1; p < end; ++p) {
        if (keyf(permut_[p]) == keyf(permut_[p - 1]))
            continue;
        for (std::size_t c = nclasses_; c > idx; --c)
            eq_[c] = eq_[c - 1];
        eq_[idx] = static_cast<std::uint8_t>(p);
        ++nclasses_;
        ++idx;
    }
}

} // namespace vd
