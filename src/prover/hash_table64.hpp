// A map keyed by the precomputed 64-bit stable hash of its key objects. The
// key is already a hash, so the table hashes it by identity: lookups cost one
// probe sequence and never rehash a key object. Insertion compares key
// objects and rejects two different ones under one hash.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "utils/panic.hpp"
#include "utils/siphash.hpp"

namespace vd {

// The key as its own hash. Stable hashes are well mixed, so the table may
// use it without further mixing.
struct IdentityHash64 {
    using is_avalanching = void;
    std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(key); }
};

// K needs `hash(H&)` (its stable byte stream) and ==. References returned by
// the lookups stay valid until the next insertion.
template <class K, class V>
class HashTable64 {
public:
    // The stored key object and its value.
    template <class KRef, class VRef>
    struct Slot {
        KRef& key;
        VRef& value;
    };
    using ConstSlot = Slot<const K, const V>;
    using MutSlot = Slot<const K, V>;

    // Stores (k, v) under the stable hash of k. Returns the replaced value
    // when an equal key object was there. A different key object under the
    // same hash fails with "Hash collision detected in HashTable64" and leaves
    // the table unchanged.
    std::optional<V> insert(K k, V v) {
        const std::uint64_t h = stable_hash(k);
        auto it = map_.find(h);
        if (it == map_.end()) {
            map_.emplace(h, std::pair<K, V>(std::move(k), std::move(v)));
            return std::nullopt;
        }
        VD_ASSERT(it->second.first == k, "Hash collision detected in HashTable64");
        std::optional<V> old(std::move(it->second.second));
        it->second.first = std::move(k);
        it->second.second = std::move(v);
        return old;
    }

    // The entry at a 64-bit key, without comparing key objects.
    std::optional<ConstSlot> address(std::uint64_t key) const {
        auto it = map_.find(key);
        if (it == map_.end())
            return std::nullopt;
        return ConstSlot{it->second.first, it->second.second};
    }
    std::optional<MutSlot> address_mut(std::uint64_t key) {
        auto it = map_.find(key);
        if (it == map_.end())
            return std::nullopt;
        return MutSlot{it->second.first, it->second.second};
    }

    // Get-or-insert at a key the caller computed (not checked against k, and
    // no key objects compared): a present entry stays and (k, v) is dropped.
    MutSlot address_or(std::uint64_t key, K k, V v) {
        auto [it, inserted] = map_.try_emplace(key, std::move(k), std::move(v));
        (void)inserted;
        return MutSlot{it->second.first, it->second.second};
    }

    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

private:
    boost::unordered_flat_map<std::uint64_t, std::pair<K, V>, IdentityHash64> map_;
};

} // namespace vd
