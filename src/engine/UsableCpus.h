#pragma once

#include <sched.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// How many threads this process can run at once: the CPUs of its affinity
// mask, limited by the CPU quota of its control group where one is set. The
// parsing is kept apart from the reading of the files so that it can be
// checked on any text.

// The quota in CPUs (quota / period) of cgroup v2's cpu.max, "max 100000" or
// "150000 100000"; nothing when there is no limit or the text is not
// understood. The kernel refuses quotas below 1 ms (and v1's -1 means no
// limit): a quota of 0 or less is none the kernel keeps, so it sets no
// limit, rather than one thread.
std::optional<double> CpuMaxQuota(std::string_view cpuMax);

// The same from cgroup v1's cpu.cfs_quota_us (-1: no limit) and cpu.cfs_period_us.
std::optional<double> CfsQuota(std::string_view quota, std::string_view period);

// The control group that governs this process's CPU time, from the text of
// /proc/self/cgroup: the unified hierarchy's line "0::/path", or else the
// line of a v1 hierarchy whose controllers include "cpu".
struct CpuCgroup {
    bool unified; // cgroup v2
    std::string path;
};
std::optional<CpuCgroup> FindCpuCgroup(std::string_view procSelfCgroup);

// The threads worth running with affinityCpus CPUs and a quota of quotaCpus
// (rounded down: a group that overruns its quota has every thread stopped,
// the GUI thread's included, until the next period), at least 1, at most cap.
int ThreadsFor(int affinityCpus, std::optional<double> quotaCpus, int cap);

// The CPUs of an affinity mask as sched_getaffinity fills it, at least 1.
int MaskCpus(const cpu_set_t& mask);

// The smallest quota (in CPUs) of the control group named in procSelfCgroup
// (the text of /proc/self/cgroup) and of its ancestors: a parent's limit binds
// its children too. The hierarchies are read under cgroupRoot, where the
// system mounts them at /sys/fs/cgroup: cgroup v2's cpu.max files in the tree
// itself, v1's cpu.cfs_quota_us and cpu.cfs_period_us under its "cpu,cpuacct"
// and "cpu" directories. Nothing when no group or file sets a limit.
std::optional<double> CgroupQuota(std::string_view procSelfCgroup, const std::string& cgroupRoot);

// ThreadsFor the CPUs of the mask and the quota of the control groups.
int UsableThreads(int cap, const cpu_set_t& mask, std::string_view procSelfCgroup, const std::string& cgroupRoot);

// The CPUs in the calling thread's affinity mask, read by getAffinity (as
// sched_getaffinity(0, bytes, mask)) into a mask as large as the kernel's:
// a kernel built for more CPUs than a cpu_set_t holds (1024) refuses a
// smaller one (EINVAL), and the mask grows until it is taken. 1 when the
// mask cannot be read.
using GetAffinity = int (*)(std::size_t bytes, cpu_set_t* mask);
int AffinityCpus(GetAffinity getAffinity);

// The same for this process and its calling thread: its sched_getaffinity
// mask, /proc/self/cgroup and the hierarchies under /sys/fs/cgroup.
int UsableThreads(int cap);
