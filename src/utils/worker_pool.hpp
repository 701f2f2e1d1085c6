// The process-wide pool of worker threads, created on first use and kept
// until the process ends. Its size is RAYON_NUM_THREADS when that is a
// positive integer, else RAYON_RS_NUM_CPUS, else the processors available
// to the process, else 1.
#pragma once

#include <cstddef>

#include <oneapi/tbb/task_arena.h>

namespace vd {

tbb::task_arena& worker_pool();

// The size the pool has (or will have).
std::size_t worker_pool_size();

} // namespace vd
