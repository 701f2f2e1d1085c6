#include "utils/worker_pool.hpp"

#include <cstdlib>
#include <string>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <sched.h>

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

std::size_t available_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<std::size_t>(n);
    }
    return 1;
}

} // namespace

std::size_t worker_pool_size() {
    if (std::size_t n = env_count("RAYON_NUM_THREADS"))
        return n;
    if (std::size_t n = env_count("RAYON_RS_NUM_CPUS"))
        return n;
    return available_processors();
}

tbb::task_arena& worker_pool() {
    static tbb::global_control stack(tbb::global_control::thread_stack_size, std::size_t(2) << 20);
    static tbb::task_arena arena(static_cast<int>(worker_pool_size()));
    return arena;
}

} // namespace vd
