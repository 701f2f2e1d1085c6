#include "utils/worker_pool.hpp"

#include <cstdlib>
#include <optional>
#include <string>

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
        std::size_t want;
    };
    const Case cases[] = {
        {"3", "5", 3},
        {std::nullopt, "5", 5},
        {"0", "5", 5},   // not positive: the next source
        {"abc", "2", 2}, // not an integer
        {"-4", std::nullopt, cpus},
        {"", "", cpus},
        {std::nullopt, std::nullopt, cpus},
    };
    for (const Case& c : cases) {
        set_env("RAYON_NUM_THREADS", c.num_threads);
        set_env("RAYON_RS_NUM_CPUS", c.rs_num_cpus);
        EXPECT_EQ(worker_pool_size(), c.want)
            << c.num_threads.value_or("<unset>") << " / " << c.rs_num_cpus.value_or("<unset>");
    }
    unsetenv("RAYON_NUM_THREADS");
    unsetenv("RAYON_RS_NUM_CPUS");
}

} // namespace
} // namespace vd
