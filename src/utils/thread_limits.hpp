// The limits the system states on the threads this process may start, read
// before the worker pool starts any: a thread the system refuses to a
// oneTBB worker ends the process, so the pool must fit within them first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd {

// One limit: `allowed` units in all, of which `used` count against it now
// and `kept` are left for other uses; each worker thread takes `per_thread`.
struct ThreadLimit {
    std::string name;      // "the user's process limit (RLIMIT_NPROC)"
    std::string unit;      // "threads" or "memory mappings"
    std::uint64_t allowed; //
    std::uint64_t used;    //
    std::string used_text; // "this process runs 3"
    std::uint64_t kept;    //
    std::uint64_t per_thread;

    // The most worker threads it leaves room for.
    std::uint64_t room() const;
};

// The limits that apply to this process now: its user's RLIMIT_NPROC where
// the kernel applies it, the kernel's threads-max and pid_max, the pids.max
// of its cgroups, and vm.max_map_count. Unreadable ones are left out.
// `processors` sizes what is kept for threads and mappings made later.
std::vector<ThreadLimit> read_thread_limits(std::uint64_t processors);

// Whether the kernel holds a process to RLIMIT_NPROC: not when its real
// user is root of the initial user namespace, or when it has CAP_SYS_ADMIN
// or CAP_SYS_RESOURCE there. Outside that namespace (a uid_map other than
// the identity) the limit is taken to apply, the safe side.
bool nproc_limit_applies(std::uint32_t real_uid, std::string_view uid_map, std::uint64_t effective_caps);

// The directories holding this process's pids limits, from its own cgroup
// up to the hierarchy's root, for the cgroup v1 pids controller and for
// cgroup v2, from the texts of /proc/self/mountinfo and /proc/self/cgroup.
std::vector<std::string> pids_cgroup_dirs(std::string_view mountinfo, std::string_view cgroup);

} // namespace vd
