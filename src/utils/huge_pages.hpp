// Memory for large tables whose accesses land anywhere in them. On small
// pages nearly every access would miss the address translation cache, and
// filling a fresh table takes a page fault every 4 KiB; so blocks of 2 MiB
// and more ask for huge pages, where the system grants them, at an address
// they fit.
#pragma once

#include <cstddef>
#include <memory>

namespace vd {

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

// `bytes` (rounded up to whole huge pages) of zeroed memory aligned to a
// huge page; std::bad_alloc when the system has none. Freed with
// `free_huge` and the same size.
void* allocate_huge(std::size_t bytes);
void free_huge(void* p, std::size_t bytes) noexcept;

// The standard allocator for small blocks, huge pages from 2 MiB on: for
// the hash tables that grow to many megabytes.
template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n * sizeof(T) < kHugePage)
            return std::allocator<T>().allocate(n);
        return static_cast<T*>(allocate_huge(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kHugePage)
            std::allocator<T>().deallocate(p, n);
        else
            free_huge(p, n * sizeof(T));
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

} // namespace vd
