// The process-wide pool of worker threads, created on first use and kept
// until the process ends. Its size is RAYON_NUM_THREADS when that is a
// positive integer, else RAYON_RS_NUM_CPUS, else the processors available
// to the process, else 1.
#pragma once

#include <cstddef>
#include <type_traits>

#include <oneapi/tbb/task_arena.h>

namespace vd {

tbb::task_arena& worker_pool();

// The size the pool has (or will have).
std::size_t worker_pool_size();

// Runs `chunk(ctx, c)` for c = 0..nchunks-1 on the worker pool (a single
// chunk on the calling thread). Chunks after a failed one may be skipped:
// the first failure in chunk order is replayed once all have stopped.
void run_chunks(std::size_t nchunks, void (*chunk)(void* ctx, std::size_t c), void* ctx);

template <class F>
void run_chunks(std::size_t nchunks, F&& chunk) {
    using Fn = std::remove_reference_t<F>;
    run_chunks(
        nchunks, [](void* f, std::size_t c) { (*static_cast<Fn*>(f))(c); },
        const_cast<void*>(static_cast<const void*>(&chunk)));
}

} // namespace vd
