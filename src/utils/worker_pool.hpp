// The process-wide pool of worker threads, created on first use and kept
// until the process ends. Its size is RAYON_NUM_THREADS when that is a
// positive integer, else RAYON_RS_NUM_CPUS, else the processors available
// to the process, else 1. A size beyond what the process can run is refused
// before any worker starts: every use of the pool is then the internal
// failure that says why, and the process lives on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <oneapi/tbb/task_arena.h>

#include "utils/thread_limits.hpp"

namespace vd {

tbb::task_arena& worker_pool();

// The size the pool has (or will have).
std::size_t worker_pool_size();

// The size the environment asks for, read now: `variable` names where it
// comes from (empty for the processor count) and `text` is that variable's
// value as given; `size` saturates at UINT64_MAX.
struct PoolRequest {
    std::string variable;
    std::string text;
    std::uint64_t size;
};
PoolRequest pool_request();

// Why a pool of the requested size cannot run within `limits`, naming the
// request and the tightest limit; nothing when it can.
std::optional<std::string> pool_refusal(const PoolRequest& request, std::span<const ThreadLimit> limits);

// Runs `chunk(ctx, c)` for c = 0..nchunks-1 on the worker pool (a single
// chunk on the calling thread). Chunks after a failed one may be skipped:
// the first failure in chunk order is replayed once all have stopped.
// A refused pool fails every call, whatever the number of chunks.
void run_chunks(std::size_t nchunks, void (*chunk)(void* ctx, std::size_t c), void* ctx);

template <class F>
void run_chunks(std::size_t nchunks, F&& chunk) {
    using Fn = std::remove_reference_t<F>;
    run_chunks(
        nchunks, [](void* f, std::size_t c) { (*static_cast<Fn*>(f))(c); },
        const_cast<void*>(static_cast<const void*>(&chunk)));
}

} // namespace vd
