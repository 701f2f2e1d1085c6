#include "utils/worker_pool.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "utils/first_failure.hpp"
#include "utils/panic.hpp"

namespace vd {

namespace {

// oneTBB takes the pool's size as an int.
constexpr std::uint64_t kLargestPool = INT_MAX;

// A positive integer in decimal digits, saturated; nothing otherwise.
std::optional<std::uint64_t> positive_count(const char* v) {
    if (!*v)
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    if (n == 0)
        return std::nullopt;
    return n;
}

// The processors this process may run on (its affinity mask), at least 1.
std::size_t available_processors() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }

std::string limit_reason(const ThreadLimit& l) {
    return fmt::format("{} allows {} {}, {} and {} are kept for other uses{}", l.name, l.allowed, l.unit, l.used_text,
                       l.kept, l.per_thread > 1 ? fmt::format("; each worker takes {}", l.per_thread) : "");
}

// The pool, or why it cannot run: decided once, before any worker starts.
class Pool {
public:
    Pool() : request_(pool_request()) {
        refusal_ = pool_refusal(request_, read_thread_limits(available_processors()));
        if (refusal_)
            return;
        const int size = static_cast<int>(request_.size);
        stack_.emplace(tbb::global_control::thread_stack_size, std::size_t(2) << 20);
        // oneTBB caps its workers at the processor count by default, and
        // warns on stderr when an arena asks for more; the pool has the size
        // asked for.
        parallelism_.emplace(tbb::global_control::max_allowed_parallelism, size);
        arena_.emplace(size);
    }

    tbb::task_arena& arena() {
        check();
        return *arena_;
    }
    std::size_t size() const {
        check();
        return static_cast<std::size_t>(request_.size);
    }

private:
    void check() const {
        if (refusal_)
            panic(*refusal_);
    }

    PoolRequest request_;
    std::optional<std::string> refusal_;
    std::optional<tbb::global_control> stack_, parallelism_;
    std::optional<tbb::task_arena> arena_;
};

Pool& pool() {
    static Pool p;
    return p;
}

} // namespace

PoolRequest pool_request() {
    for (const char* name : {"RAYON_NUM_THREADS", "RAYON_RS_NUM_CPUS"}) {
        const char* v = std::getenv(name);
        if (!v)
            continue;
        if (const std::optional<std::uint64_t> n = positive_count(v))
            return {name, v, *n};
    }
    return {"", "", available_processors()};
}

std::optional<std::string> pool_refusal(const PoolRequest& request, std::span<const ThreadLimit> limits) {
    // The calling thread is the pool's first: a pool of n starts n - 1 workers.
    std::uint64_t most = kLargestPool;
    std::string why = fmt::format("{} is the largest size the pool's type holds", kLargestPool);
    for (const ThreadLimit& l : limits) {
        const std::uint64_t m = std::min(l.room(), kLargestPool - 1) + 1;
        if (m < most) {
            most = m;
            why = limit_reason(l);
        }
    }
    if (request.size <= most)
        return std::nullopt;
    const std::string what = request.variable.empty() ? fmt::format("The processor count ({})", request.size)
                                                      : fmt::format("{}={}", request.variable, request.text);
    return fmt::format("{} asks for more worker threads than this process can run: the pool may have at most {}, "
                       "since {}",
                       what, most, why);
}

tbb::task_arena& worker_pool() { return pool().arena(); }

std::size_t worker_pool_size() { return pool().size(); }

void run_chunks(std::size_t nchunks, void (*chunk)(void* ctx, std::size_t c), void* ctx) {
    tbb::task_arena& arena = worker_pool();
    FirstFailure failure;
    const auto run = [&](std::size_t c) {
        if (failure.needed(c))
            failure.run(c, [&] { chunk(ctx, c); });
    };
    if (nchunks == 1) {
        run(0); // no worker needed, but the same reporting
    } else if (nchunks > 1) {
        arena.execute([&] { tbb::parallel_for(std::size_t(0), nchunks, run); });
    }
    failure.replay();
}

} // namespace vd
