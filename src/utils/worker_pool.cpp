#include "utils/worker_pool.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "utils/first_failure.hpp"

namespace vd {

namespace {

// A positive integer, or 0 when unset or anything else.
std::size_t env_count(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return 0;
    for (const char* p = v; *p; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    try {
        return static_cast<std::size_t>(std::stoull(v));
    } catch (...) {
        return 0;
    }
}

// The processors this process may run on (its affinity mask), at least 1.
std::size_t available_processors() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }

} // namespace

std::size_t worker_pool_size() {
    if (std::size_t n = env_count("RAYON_NUM_THREADS"))
        return n;
    if (std::size_t n = env_count("RAYON_RS_NUM_CPUS"))
        return n;
    return available_processors();
}

tbb::task_arena& worker_pool() {
    static const int size = static_cast<int>(worker_pool_size());
    static tbb::global_control stack(tbb::global_control::thread_stack_size, std::size_t(2) << 20);
    // oneTBB caps its workers at the processor count by default, and warns on
    // stderr when an arena asks for more; the pool has the size asked for.
    static tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, size);
    static tbb::task_arena arena(size);
    return arena;
}

void run_chunks(std::size_t nchunks, void (*chunk)(void* ctx, std::size_t c), void* ctx) {
    FirstFailure failure;
    const auto run = [&](std::size_t c) {
        if (failure.needed(c))
            failure.run(c, [&] { chunk(ctx, c); });
    };
    if (nchunks == 1) {
        run(0); // no worker needed, but the same reporting
    } else if (nchunks > 1) {
        worker_pool().execute([&] { tbb::parallel_for(std::size_t(0), nchunks, run); });
    }
    failure.replay();
}

} // namespace vd
