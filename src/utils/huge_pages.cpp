/*
 * Maps huge-page-aligned anonymous memory by over-mapping one huge page and unmapping the
 * misaligned head and the surplus tail. Sizes are rounded up to whole huge pages on allocation and
 * on freeing, so both agree for one byte count.
 */
#include "utils/huge_pages.hpp"

#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace vd {

namespace {

// Rounds up: 1 byte gives 2 MiB, 2 MiB + 1 gives 4 MiB.
std::size_t whole_pages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

} // namespace

void* allocate_huge(std::size_t bytes) {
    const std::size_t size = whole_pages(bytes);
    // Over-allocate by one huge page, then give back what lies outside the
    // aligned block.
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    // Next multiple of 2 MiB at or after base: base 2 MiB + 4 KiB gives 4 MiB.
    const std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > base)
        munmap(raw, aligned - base);
    // Head plus tail is one huge page; in that example the tail is 4 KiB, and for an aligned base
    // it is the whole extra page.
    if (const std::size_t tail = base + kHugePage - aligned; tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    // A hint only; its result is ignored, so small pages still serve the block.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void free_huge(void* p, std::size_t bytes) noexcept { munmap(p, whole_pages(bytes)); }

} // namespace vd
