#include "utils/worker_pool.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

namespace vd {
namespace {

// Sets or clears the two variables for one case.
void set_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

TEST(WorkerPool, SizeFromEnvironmentInOrder) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const std::size_t cpus = static_cast<std::size_t>(CPU_COUNT(&set));
    struct Case {
        std::optional<std::string> num_threads, rs_num_cpus;
        std::string variable;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"3", "5", "RAYON_NUM_THREADS", 3},
        {std::nullopt, "5", "RAYON_RS_NUM_CPUS", 5},
        {"0", "5", "RAYON_RS_NUM_CPUS", 5},   // not positive: the next source
        {"000", "5", "RAYON_RS_NUM_CPUS", 5}, // zero however written
        {"abc", "2", "RAYON_RS_NUM_CPUS", 2}, // not an integer
        {"+4", "2", "RAYON_RS_NUM_CPUS", 2},
        {"007", std::nullopt, "RAYON_NUM_THREADS", 7},
        {"-4", std::nullopt, "", cpus},
        {"", "", "", cpus},
        {std::nullopt, std::nullopt, "", cpus},
        // Positive integers however large are requests, to be refused.
        {"4294967297", std::nullopt, "RAYON_NUM_THREADS", 4294967297},
        {"18446744073709551615", std::nullopt, "RAYON_NUM_THREADS", UINT64_MAX},
        {"99999999999999999999999", std::nullopt, "RAYON_NUM_THREADS", UINT64_MAX},
    };
    for (const Case& c : cases) {
        set_env("RAYON_NUM_THREADS", c.num_threads);
        set_env("RAYON_RS_NUM_CPUS", c.rs_num_cpus);
        const PoolRequest r = pool_request();
        const std::string where = c.num_threads.value_or("<unset>") + " / " + c.rs_num_cpus.value_or("<unset>");
        EXPECT_EQ(r.size, c.want) << where;
        EXPECT_EQ(r.variable, c.variable) << where;
        EXPECT_EQ(r.text, c.variable.empty() ? "" : std::getenv(c.variable.c_str())) << where;
    }
    unsetenv("RAYON_NUM_THREADS");
    unsetenv("RAYON_RS_NUM_CPUS");
}

// A pool of n starts n - 1 workers, so a limit with room for w workers
// takes a pool of w + 1; the tightest limit decides and is named.
TEST(WorkerPool, RefusalNamesTheRequestAndTheTightestLimit) {
    const std::vector<ThreadLimit> limits = {
        {"the user's process limit (RLIMIT_NPROC)", "threads", 1500, 3, "this process runs 3", 8, 1},
        {"the kernel's vm.max_map_count", "memory mappings", 65530, 140, "this process has 140", 1168, 2},
    };
    const PoolRequest fits{"RAYON_NUM_THREADS", "1490", 1490};
    EXPECT_EQ(pool_refusal(fits, limits), std::nullopt);
    EXPECT_EQ(pool_refusal({"RAYON_NUM_THREADS", "3000", 3000}, limits),
              "RAYON_NUM_THREADS=3000 asks for more worker threads than this process can run: the pool may have at "
              "most 1490, since the user's process limit (RLIMIT_NPROC) allows 1500 threads, this process runs 3 "
              "and 8 are kept for other uses");
    EXPECT_EQ(pool_refusal({"RAYON_NUM_THREADS", "1491", 1491}, limits).has_value(), true);

    // Mappings: (65530 - 140 - 1168) / 2 = 32111 workers.
    const std::vector<ThreadLimit> maps(limits.begin() + 1, limits.end());
    EXPECT_EQ(pool_refusal({"RAYON_RS_NUM_CPUS", "32112", 32112}, maps), std::nullopt);
    EXPECT_EQ(pool_refusal({"RAYON_RS_NUM_CPUS", "32113", 32113}, maps),
              "RAYON_RS_NUM_CPUS=32113 asks for more worker threads than this process can run: the pool may have at "
              "most 32112, since the kernel's vm.max_map_count allows 65530 memory mappings, this process has 140 "
              "and 1168 are kept for other uses; each worker takes 2");

    // No limit read: the size type's; the text is named as given.
    EXPECT_EQ(pool_refusal({"RAYON_NUM_THREADS", "2147483647", 2147483647}, {}), std::nullopt);
    EXPECT_EQ(pool_refusal({"RAYON_NUM_THREADS", "0099999999999999999999", UINT64_MAX}, {}),
              "RAYON_NUM_THREADS=0099999999999999999999 asks for more worker threads than this process can run: "
              "the pool may have at most 2147483647, since 2147483647 is the largest size the pool's type holds");

    // A limit already used up leaves the calling thread alone; so does a
    // limit far above what the size type holds.
    const std::vector<ThreadLimit> full = {
        {"the kernel's threads-max", "threads", 100, 100, "the machine runs 100", 8, 1},
        {"huge", "threads", UINT64_MAX, 0, "none runs", 0, 1}};
    EXPECT_EQ(pool_refusal({"RAYON_NUM_THREADS", "1", 1}, full), std::nullopt);
    EXPECT_EQ(pool_refusal({"", "", 8}, full),
              "The processor count (8) asks for more worker threads than this process can run: the pool may have at "
              "most 1, since the kernel's threads-max allows 100 threads, the machine runs 100 and 8 are kept for "
              "other uses");
}

} // namespace
} // namespace vd
