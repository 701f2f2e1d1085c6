/*
 * Reads, from /proc files and getrlimit, the limits the system puts on the threads and memory
 * mappings this process may create, and turns each into a ThreadLimit whose room() gives the
 * further workers it allows. Small text helpers (read_text, parse_number, split, status_field)
 * parse the files. nproc_limit_applies and pids_cgroup_dirs take file texts as arguments, so they
 * can be tested without /proc. read_thread_limits calls them all, skips any limit it cannot read,
 * and sizes what it keeps for later threads from the processor count it is given.
 */
#include "utils/thread_limits.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vd {

namespace {

// Bit positions of CAP_SYS_ADMIN and CAP_SYS_RESOURCE in the hexadecimal CapEff mask of
// /proc/self/status.
constexpr int kCapSysAdmin = 21;
constexpr int kCapSysResource = 24;
// After pids wrap, the kernel hands out new ones from here up only.
constexpr std::uint64_t kReservedPids = 300;
// Mappings one worker takes: its stack and the stack's guard page.
constexpr std::uint64_t kMapsPerThread = 2;

// Reads the whole file in binary, so nothing is translated; a file that cannot be opened gives
// nothing, which each caller turns into a skipped limit or a default.
std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Skips leading blanks, then parses the digits that follow and ignores trailing text such as a
// /proc file's newline, so "4194304\n" gives 4194304; text that starts with no digit (such as
// "max") or a value beyond 64 bits gives nothing.
std::optional<std::uint64_t> parse_number(std::string_view s, int base = 10) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end == s.data())
        return std::nullopt;
    return v;
}

std::optional<std::uint64_t> read_number(const std::string& path) {
    const std::optional<std::string> text = read_text(path);
    return text ? parse_number(*text) : std::nullopt;
}

// Keeps every piece, empty ones too: "a,,b" gives a, empty and b, a trailing separator leaves an
// empty last piece, and an empty string gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const std::size_t end = s.find(sep, at);
        out.push_back(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            return out;
        at = end + 1;
    }
}

// The value of a "Key:\tvalue" line of /proc/self/status.
std::optional<std::uint64_t> status_field(std::string_view status, std::string_view key, int base) {
    // The ':' must follow the key directly, so a longer key that starts with the same text does
    // not match; the first matching line wins, and parse_number skips the tab after the colon.
    for (std::string_view line : split(status, '\n'))
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
            return parse_number(line.substr(key.size() + 1), base);
    return std::nullopt;
}

bool has_item(std::string_view list, std::string_view item) {
    for (std::string_view x : split(list, ','))
        if (x == item)
            return true;
    return false;
}

// An unreadable file counts as no lines; in /proc/self/maps each line is one mapping.
std::uint64_t count_lines(const std::string& path) {
    const std::string text = read_text(path).value_or("");
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// The tasks of the whole machine: the total of /proc/loadavg's "running/total".
std::optional<std::uint64_t> machine_tasks() {
    const std::optional<std::string> text = read_text("/proc/loadavg");
    if (!text)
        return std::nullopt;
    // A line such as "0.52 0.40 0.31 2/345 6789" gives 345: the first '/' is in that field, and
    // parsing stops at the space after it.
    const std::size_t slash = text->find('/');
    return slash == std::string::npos ? std::nullopt : parse_number(std::string_view(*text).substr(slash + 1));
}

} // namespace

std::uint64_t ThreadLimit::room() const {
    const std::uint64_t taken = used + kept;
    // Counts the units left after used and kept, in whole workers rounded down: 101 allowed, 40
    // used and 20 kept leave 41, so 20 workers at 2 each; when used plus kept reaches allowed the
    // result is 0 rather than a wrapped subtraction.
    return allowed > taken ? (allowed - taken) / per_thread : 0;
}

bool nproc_limit_applies(std::uint32_t real_uid, std::string_view uid_map, std::uint64_t effective_caps) {
    std::istringstream in{std::string(uid_map)};
    std::string inside, outside, count, rest;
    in >> inside >> outside >> count >> rest;
    // Only the exact single-line identity map counts as the initial namespace; any other map, an
    // empty one included, leaves the limit applied.
    if (!(inside == "0" && outside == "0" && count == "4294967295" && rest.empty()))
        return true;
    const std::uint64_t exempt = (std::uint64_t(1) << kCapSysAdmin) | (std::uint64_t(1) << kCapSysResource);
    // Real uid 0 is exempt whatever its capabilities; any other user is exempt only when one of
    // the two bits is set.
    return real_uid != 0 && (effective_caps & exempt) == 0;
}

std::vector<std::string> pids_cgroup_dirs(std::string_view mountinfo, std::string_view cgroup) {
    struct Mount {
        std::string root, point;
    };
    // Keeps only the first cgroup2 mount and the first cgroup v1 mount whose superoptions list
    // pids.
    std::optional<Mount> v1, v2;
    for (std::string_view line : split(mountinfo, '\n')) {
        // "id parent dev root point options [optional...] - fstype source superopts"
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            continue;
        const std::vector<std::string_view> head = split(line.substr(0, dash), ' ');
        const std::vector<std::string_view> tail = split(line.substr(dash + 3), ' ');
        // head[3] is the mount's root within the hierarchy and head[4] its mount point; tail[0] is
        // the filesystem type and tail[2] the superoptions, which for cgroup v1 name the
        // controllers.
        if (head.size() < 5 || tail.size() < 3)
            continue;
        Mount m{std::string(head[3]), std::string(head[4])};
        if (tail[0] == "cgroup2" && !v2)
            v2 = std::move(m);
        else if (tail[0] == "cgroup" && has_item(tail[2], "pids") && !v1)
            v1 = std::move(m);
    }
    std::vector<std::string> dirs;
    for (std::string_view line : split(cgroup, '\n')) {
        // "hierarchy:controllers:path"; cgroup v2's line is "0::path".
        const std::vector<std::string_view> f = split(line, ':');
        if (f.size() != 3 || f[2].empty())
            continue;
        const bool unified = f[0] == "0" && f[1].empty();
        const std::optional<Mount>& m = unified ? v2 : v1;
        if (!m || (!unified && !has_item(f[1], "pids")))
            continue;
        // The path is seen from the mount's root; a process outside it has no
        // directory under the mount point.
        std::string_view rel = f[2];
        if (m->root != "/") {
            // The root must match whole path components: with root /docker/abc, the path
            // /docker/abc/inner becomes /inner, while /docker/abcd is skipped.
            if (!rel.starts_with(m->root) || (rel.size() > m->root.size() && rel[m->root.size()] != '/'))
                continue;
            rel.remove_prefix(m->root.size());
        }
        // Dropping trailing slashes turns "/" into an empty path and "/a/" into "/a", so each
        // level yields exactly one directory.
        while (!rel.empty() && rel.back() == '/')
            rel.remove_suffix(1);
        // Walks upward from the full path to the bare mount point: /inner under /sys/fs/cgroup
        // gives /sys/fs/cgroup/inner, then /sys/fs/cgroup; each hierarchy's walk is appended in
        // the cgroup file's order.
        for (;;) {
            dirs.push_back(m->point + std::string(rel));
            if (rel.empty())
                break;
            rel = rel.substr(0, rel.rfind('/'));
        }
    }
    return dirs;
}

std::vector<ThreadLimit> read_thread_limits(std::uint64_t processors) {
    const std::string status = read_text("/proc/self/status").value_or("");
    // If the status file cannot be read, the process counts as one thread, the calling one.
    const std::uint64_t own = status_field(status, "Threads", 10).value_or(1);
    // Kept for threads other libraries start later, some one per processor
    // (a BLAS pool, say): the pool leaves room for as many again.
    const std::uint64_t kept_threads = processors;
    std::vector<ThreadLimit> limits;

    rlimit nproc{};
    // The limit is skipped when it is unlimited or when nproc_limit_applies finds the process
    // exempt; an unreadable CapEff counts as no capabilities.
    if (getrlimit(RLIMIT_NPROC, &nproc) == 0 && nproc.rlim_cur != RLIM_INFINITY &&
        nproc_limit_applies(static_cast<std::uint32_t>(getuid()), read_text("/proc/self/uid_map").value_or(""),
                            status_field(status, "CapEff", 16).value_or(0)))
        // The user's other processes count too, but reading them all is not
        // worth it: only this process's threads are counted.
        limits.push_back({"the user's process limit (RLIMIT_NPROC)", "threads", nproc.rlim_cur, own,
                          fmt::format("this process runs {}", own), kept_threads, 1});

    const std::optional<std::uint64_t> tasks = machine_tasks();
    // Without /proc/loadavg, the machine's task count falls back to this process's own threads.
    const std::uint64_t machine = tasks.value_or(own);
    if (const auto max = read_number("/proc/sys/kernel/threads-max"))
        limits.push_back({"the kernel's threads-max", "threads", *max, machine,
                          fmt::format("the machine runs {}", machine), kept_threads, 1});
    // Requiring pid_max above the reserved count keeps the subtraction from wrapping.
    if (const auto max = read_number("/proc/sys/kernel/pid_max"); max && *max > kReservedPids)
        limits.push_back({fmt::format("the kernel's pid_max less its {} reserved pids", kReservedPids), "threads",
                          *max - kReservedPids, machine, fmt::format("the machine runs {}", machine), kept_threads,
                          1});

    for (const std::string& dir : pids_cgroup_dirs(read_text("/proc/self/mountinfo").value_or(""),
                                                   read_text("/proc/self/cgroup").value_or(""))) {
        const std::optional<std::uint64_t> max = read_number(dir + "/pids.max"); // "max" reads as none
        const std::optional<std::uint64_t> current = read_number(dir + "/pids.current");
        // Every level returned by pids_cgroup_dirs is checked, because an ancestor's pids.max also
        // binds; a level without both numbers adds no limit.
        if (max && current)
            limits.push_back({fmt::format("the pids.max of cgroup {}", dir), "threads", *max, *current,
                              fmt::format("the cgroup runs {}", *current), kept_threads, 1});
    }

    if (const auto max = read_number("/proc/sys/vm/max_map_count")) {
        const std::uint64_t maps = count_lines("/proc/self/maps");
        // Kept for the kept threads' stacks, for glibc's malloc arenas (up to
        // 8 per processor, 2 mappings each) and for libraries loaded later.
        const std::uint64_t kept_maps = kMapsPerThread * kept_threads + 16 * processors + 1024;
        limits.push_back({"the kernel's vm.max_map_count", "memory mappings", *max, maps,
                          fmt::format("this process has {}", maps), kept_maps, kMapsPerThread});
    }
    return limits;
}

} // namespace vd
