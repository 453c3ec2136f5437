/*
 * Turns the CPU affinity mask and the control group quota into a thread count. Text from
 * /proc/self/cgroup selects one group; its limit files and those of its ancestors are read and
 * parsed, and the smallest quota goes with the CPU count to ThreadsFor, which applies the cap. An
 * empty optional means "no limit" throughout, so a file that cannot be read or a value that does
 * not parse leaves the other limits in force. Nothing is cached: each call reads the system's
 * state again.
 */
#include "UsableCpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

std::string_view Trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole decimal integer, nothing else.
std::optional<std::int64_t> Integer(std::string_view text)
{
    // Limit files end in a newline, which would otherwise fail the check that parsing consumed the
    // whole text. "max" and numbers too large for 64 bits also give nothing.
    text = Trim(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> Ratio(std::optional<std::int64_t> quota, std::optional<std::int64_t> period)
{
    // Rejecting a period of 0 or less also keeps the division defined.
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return std::nullopt;
    return double(*quota) / double(*period);
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, which the parsers read as no limit.
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<double> Smaller(std::optional<double> a, std::optional<double> b)
{
    // A missing value is no limit, not zero, so the other one wins; with both missing the result
    // is empty too.
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// The quota of the group at `path` under the hierarchy mounted at `mount`,
// and of each of its ancestors (a parent's limit binds its children too).
std::optional<double> HierarchyQuota(const CpuCgroup& group, const std::string& mount)
{
    std::optional<double> quota;
    for (std::string_view path = group.path;;) {
        // The root group is the mount point itself.
        std::string directory = mount;
        if (path != "/")
            directory.append(path);
        const std::size_t base = directory.size();
        // Everything after the directory is replaced, so one buffer serves both v1 file names in
        // turn.
        const auto file = [&](const char* name) { return ReadFile(directory.replace(base, std::string::npos, name)); };
        if (group.unified) {
            quota = Smaller(quota, CpuMaxQuota(file("/cpu.max")));
        } else {
            const std::string limit = file("/cpu.cfs_quota_us");
            quota = Smaller(quota, CfsQuota(limit, file("/cpu.cfs_period_us")));
        }
        if (path.empty() || path == "/")
            return quota;
        // Goes up one level: "/a/b" becomes "/a", then "/", where the lower bound of 1 keeps the
        // slash. The path must begin with '/', which FindCpuCgroup ensures, or the loop would not
        // reach its end.
        path = path.substr(0, std::max<std::size_t>(path.find_last_of('/'), 1));
    }
}

} // namespace

std::optional<double> CpuMaxQuota(std::string_view cpuMax)
{
    cpuMax = Trim(cpuMax);
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    // "150000 100000" gives 1.5; in "max 100000" the first field is no integer, so the result is
    // empty.
    return Ratio(Integer(cpuMax.substr(0, space)), Integer(cpuMax.substr(space + 1)));
}

std::optional<double> CfsQuota(std::string_view quota, std::string_view period)
{
    return Ratio(Integer(quota), Integer(period));
}

std::optional<CpuCgroup> FindCpuCgroup(std::string_view procSelfCgroup)
{
    std::optional<CpuCgroup> unified;
    std::istringstream lines{std::string(procSelfCgroup)};
    for (std::string line; std::getline(lines, line);) {
        // hierarchy-id:controller,controller,...:path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string_view id = std::string_view(line).substr(0, first);
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        // Taken from the second colon to the end of the line, so a path that itself contains
        // colons stays whole.
        const std::string path = line.substr(second + 1);
        if (path.empty() || path.front() != '/')
            continue;
        if (id == "0" && controllers.empty()) {
            unified = CpuCgroup{true, path};
            // Only remembered: a later line may still name a v1 cpu controller.
            continue;
        }
        // Compares whole names, so "cpuacct" or "cpuset" does not pass for "cpu".
        for (std::size_t at = 0; at <= controllers.size();) {
            const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
            if (controllers.substr(at, comma - at) == "cpu")
                return CpuCgroup{false, path}; // a v1 cpu controller takes precedence
            at = comma + 1;
        }
    }
    return unified;
}

int ThreadsFor(int affinityCpus, std::optional<double> quotaCpus, int cap)
{
    int threads = std::max(1, affinityCpus);
    // With 8 CPUs, a quota of 2.5 gives 2 threads and 0.5 gives 1. The bound of 1e6 comes before
    // the conversion, since a double outside int's range must not be converted.
    if (quotaCpus && std::isfinite(*quotaCpus))
        threads = std::min(threads, std::max(1, int(std::min(*quotaCpus, 1e6))));
    return std::max(1, std::min(threads, cap));
}

int MaskCpus(const cpu_set_t& mask) { return std::max(1, CPU_COUNT(&mask)); }

std::optional<double> CgroupQuota(std::string_view procSelfCgroup, const std::string& cgroupRoot)
{
    const std::optional<CpuCgroup> group = FindCpuCgroup(procSelfCgroup);
    if (!group)
        return std::nullopt;
    if (group->unified)
        return HierarchyQuota(*group, cgroupRoot);
    // The v1 controller may be mounted under either name; a directory that is absent adds no
    // limit.
    return Smaller(HierarchyQuota(*group, cgroupRoot + "/cpu,cpuacct"), HierarchyQuota(*group, cgroupRoot + "/cpu"));
}

int UsableThreads(int cap, const cpu_set_t& mask, std::string_view procSelfCgroup, const std::string& cgroupRoot)
{
    return ThreadsFor(MaskCpus(mask), CgroupQuota(procSelfCgroup, cgroupRoot), cap);
}

int AffinityCpus(GetAffinity getAffinity)
{
    // Linux masks have at most 2^22 CPUs (the kernel's limit on NR_CPUS).
    constexpr int MostCpus = 1 << 22;
    // sysconf may return -1, in which case CPU_SETSIZE is the starting size.
    for (int cpus = std::max(CPU_SETSIZE, int(sysconf(_SC_NPROCESSORS_CONF))); cpus <= MostCpus; cpus *= 2) {
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        // Rounded up to whole cpu_set_t elements: 1024 CPUs need one, 1025 need two. The zeros
        // make any part the call leaves unwritten count as no CPUs.
        std::vector<cpu_set_t> mask((bytes + sizeof(cpu_set_t) - 1) / sizeof(cpu_set_t)); // zeroed
        if (getAffinity(bytes, mask.data()) == 0)
            return std::max(1, CPU_COUNT_S(bytes, mask.data()));
        // Only EINVAL can mean that the mask is too small; a larger one would not help with other
        // errors.
        if (errno != EINVAL)
            break;
    }
    // Without a mask, one CPU: the pass then runs on the calling thread alone.
    return 1;
}

int UsableThreads(int cap)
{
    const GetAffinity ownAffinity = [](std::size_t bytes, cpu_set_t* mask) {
        return sched_getaffinity(0, bytes, mask);
    };
    // Counts through AffinityCpus rather than MaskCpus, whose fixed cpu_set_t ends at 1024 CPUs.
    return ThreadsFor(AffinityCpus(ownAffinity), CgroupQuota(ReadFile("/proc/self/cgroup"), "/sys/fs/cgroup"), cap);
}
