/*
 * Checks nproc_limit_applies and pids_cgroup_dirs against tables of /proc-style texts, and
 * room()'s arithmetic, without reading the real system.
 */
#include "utils/thread_limits.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vd {
namespace {

TEST(ThreadLimits, NprocAppliesUnlessRootOrCapableInTheInitialNamespace) {
    // The identity map as /proc prints it, padding included; nproc_limit_applies reads it by
    // stream extraction, so the spaces do not matter.
    const std::string init = "         0          0 4294967295\n";
    const std::string nested = "         0     100000      65536\n";
    // Bits 21 and 24, the positions that thread_limits.cpp tests in CapEff.
    const std::uint64_t admin = std::uint64_t(1) << 21, resource = std::uint64_t(1) << 24;
    struct Case {
        std::uint32_t uid;
        std::string map;
        std::uint64_t caps;
        bool applies;
    };
    const Case cases[] = {
        {0, init, 0, false},
        {0, init, 0x1fffeffffffull, false}, // this machine's root: no CAP_SYS_RESOURCE, still exempt
        {1000, init, 0, true},
        {1000, init, admin, false},
        {1000, init, resource, false},
        {1000, init, ~(admin | resource), true},
        {0, nested, ~std::uint64_t(0), true}, // capabilities of a namespace's root do not count
        {0, "", 0, true},                     // unreadable: the safe side
    };
    // Each failing case prints its inputs, so the wrong row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(nproc_limit_applies(c.uid, c.map, c.caps), c.applies) << c.uid << " " << c.map << " " << c.caps;
}

TEST(ThreadLimits, PidsDirectoriesFromTheCgroupUpToTheRoot) {
    const std::string v1 = "40 32 0:37 / /sys/fs/cgroup/pids rw,relatime - cgroup cgroup rw,pids\n"
                           "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
    const std::string v2 = "42 32 0:39 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
    // A container sees its own cgroup as the mount's root.
    const std::string bound = "50 49 0:40 /docker/abc /sys/fs/cgroup ro master:9 - cgroup2 cgroup2 rw\n";
    struct Case {
        std::string mountinfo, cgroup;
        std::vector<std::string> want;
    };
    // The cases cover v1 with a nested path, the root cgroup, no usable hierarchy, a combined
    // cpu,pids controller with a trailing slash, v2, both hierarchies (in the cgroup file's
    // order), a bound container root and unparsable text.
    const Case cases[] = {
        {v1,
         "8:pids:/user.slice/a\n4:memory:/x\n",
         {"/sys/fs/cgroup/pids/user.slice/a", "/sys/fs/cgroup/pids/user.slice", "/sys/fs/cgroup/pids"}},
        {v1, "8:pids:/\n", {"/sys/fs/cgroup/pids"}},
        {v1, "4:memory:/x\n0::/y\n", {}}, // no pids hierarchy joined, no cgroup2 mounted
        {"41 32 0:37 / /cg rw - cgroup cgroup rw,cpu,pids\n", "3:cpu,pids:/a/\n", {"/cg/a", "/cg"}},
        {v2,
         "0::/user.slice/u.scope\n",
         {"/sys/fs/cgroup/user.slice/u.scope", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}},
        {v1 + v2,
         "8:pids:/a\n0::/b\n",
         {"/sys/fs/cgroup/pids/a", "/sys/fs/cgroup/pids", "/sys/fs/cgroup/b", "/sys/fs/cgroup"}},
        {bound, "0::/docker/abc/inner\n", {"/sys/fs/cgroup/inner", "/sys/fs/cgroup"}},
        {bound, "0::/docker/abcd\n", {}}, // outside the mount's root
        {"garbage\n\n", "no colons\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pids_cgroup_dirs(c.mountinfo, c.cgroup), c.want) << c.mountinfo << c.cgroup;
}

TEST(ThreadLimits, RoomIsWhatIsLeftInWholeThreads) {
    EXPECT_EQ((ThreadLimit{"", "", 1500, 3, "", 8, 1}.room()), 1489u);
    // 101 - 40 - 20 leaves 41 mappings, and at two per worker that rounds down to 20 workers.
    EXPECT_EQ((ThreadLimit{"", "", 101, 40, "", 20, 2}.room()), 20u); // 41 mappings: 20 threads
    EXPECT_EQ((ThreadLimit{"", "", 10, 8, "", 8, 1}.room()), 0u);     // over: none, never a wrap
}

} // namespace
} // namespace vd
