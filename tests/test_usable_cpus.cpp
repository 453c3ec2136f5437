#include "engine/UsableCpus.h"
#include "support/CpuMask.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <stdlib.h>

namespace {

struct QuotaCase {
    const char* text;
    // Empty when the text sets no limit or cannot be read as one; comparing optionals keeps that
    // apart from a quota of any number.
    std::optional<double> cpus;
};

TEST(UsableCpus, CgroupTwoCpuMax)
{
    const QuotaCase cases[] = {
        {"max 100000\n", std::nullopt},
        {"150000 100000\n", 1.5},
        {"200000 100000", 2.0},
        {"50000 100000\n", 0.5},
        {"  300000 50000  ", 6.0},
        {"", std::nullopt},
        {"100000", std::nullopt},
        {"abc 100000", std::nullopt},
        {"100000 0", std::nullopt},
        // The kernel refuses a quota below 1 ms: a zero is no quota it keeps.
        {"0 100000", std::nullopt},
        {"-5 100000", std::nullopt},
        {"1e5 100000", std::nullopt},
    };
    for (const QuotaCase& c : cases)
        EXPECT_EQ(CpuMaxQuota(c.text), c.cpus) << '"' << c.text << '"';
}

TEST(UsableCpus, CgroupOneCfsQuota)
{
    const struct {
        const char* quota;
        const char* period;
        std::optional<double> cpus;
    } cases[] = {
        {"-1\n", "100000\n", std::nullopt},
        {"250000\n", "100000\n", 2.5},
        {"100000", "100000", 1.0},
        {"20000\n", "100000\n", 0.2},
        {"", "", std::nullopt},
        {"100000\n", "", std::nullopt},
        {"x\n", "100000\n", std::nullopt},
        {"0\n", "100000\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CfsQuota(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
}

// A line whose controller list names cpu as a whole word wins over the 0:: line, wherever it
// stands; cpuset does not count as cpu. Without such a line the 0:: path is taken, and without
// either there is no group.
TEST(UsableCpus, TheGroupThatGovernsCpuTime)
{
    const struct {
        const char* text;
        std::optional<bool> unified; // nothing: no group found
        const char* path;
    } cases[] = {
        {"0::/user.slice/user-1000.slice/session-2.scope\n", true, "/user.slice/user-1000.slice/session-2.scope"},
        {"12:pids:/a\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/x\n0::/y\n", false, "/docker/abc"},
        {"9:name=systemd:/\n1:cpu:/\n0::/\n", false, "/"},
        {"3:cpuacct,cpu:/k8s/pod\n", false, "/k8s/pod"},
        {"3:cpuset:/only-cpuset\n0::/unified\n", true, "/unified"},
        {"3:cpuset:/only-cpuset\n", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"garbage without colons\n", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::optional<CpuCgroup> group = FindCpuCgroup(c.text);
        // Stops the test on a mismatch, so inside the branch below both optionals hold a value and
        // may be dereferenced.
        ASSERT_EQ(group.has_value(), c.unified.has_value()) << c.text;
        if (group) {
            EXPECT_EQ(group->unified, *c.unified) << c.text;
            EXPECT_EQ(group->path, c.path) << c.text;
        }
    }
}

// The result is the smallest of the mask's count, the quota rounded down and the cap, raised to at
// least one: 4 CPUs with quota 2.9 give 2. A quota of 1e300 does not fit an int, so it has to be
// bounded before it is converted.
TEST(UsableCpus, ThreadsFromAffinityQuotaAndCap)
{
    const struct {
        int affinity;
        std::optional<double> quota;
        int cap;
        int threads;
    } cases[] = {
        {1, std::nullopt, 8, 1},  // one CPU in the mask
        {2, std::nullopt, 8, 2},
        {64, std::nullopt, 8, 8}, // no more threads than chunks
        {4, 2.0, 8, 2},
        {4, 1.5, 8, 1},           // a fractional quota rounds down
        {4, 2.9, 8, 2},
        {4, 0.2, 8, 1},           // never fewer than one
        {2, 6.0, 8, 2},           // the mask binds before the quota
        {0, std::nullopt, 8, 1},
        {16, 1e300, 8, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadsFor(c.affinity, c.quota, c.cap), c.threads)
            << c.affinity << " CPUs, quota " << c.quota.value_or(-1) << ", cap " << c.cap;
}

// A cgroup mount tree in a temporary directory, removed at the end.
class CgroupTree {
public:
    CgroupTree()
    {
        // mkdtemp replaces the trailing X characters in place, hence a writable string of our own.
        // If it fails, the constructor throws and the destructor does not run, so nothing is
        // removed.
        std::string name = (std::filesystem::temp_directory_path() / "zarvena-cgroup-XXXXXX").string();
        if (!mkdtemp(name.data()))
            throw std::runtime_error("no temporary directory");
        root = name;
    }
    ~CgroupTree() { std::filesystem::remove_all(root); }
    // The destructor deletes the directory, so a copy would remove it while the other object still
    // uses it.
    CgroupTree(const CgroupTree&) = delete;
    CgroupTree& operator=(const CgroupTree&) = delete;

    // Writes `text` to the file at `path` under the root, making its directories.
    void Write(const std::string& path, const std::string& text)
    {
        // Joined as strings because the paths start with a slash: the path operator / would drop
        // the root and point at the real file system.
        const std::filesystem::path file = std::filesystem::path(root + path);
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the quota is read.
        std::ofstream(file) << text;
    }

    std::string root;
};

// The limit of an ancestor group binds a process in a group below it, in both
// versions of the hierarchy; the smallest limit on the way up wins.
TEST(UsableCpus, QuotasOfTheGroupAndItsAncestors)
{
    using Files = std::vector<std::pair<const char*, const char*>>;
    // In "v2 smaller of both" the groups allow 3, no limit and 4 CPUs, so 3 is expected. In "v1
    // under cpu" the tree has only a cpu directory although the group line says cpu,cpuacct, and
    // abc has no files, so its parent's 0.5 applies.
    const struct {
        const char* name;
        Files files;
        const char* procSelfCgroup;
        std::optional<double> quota;
    } cases[] = {
        {"v2 parent limits", {{"/parent/cpu.max", "100000 100000\n"}, {"/parent/child/cpu.max", "max 100000\n"}},
         "0::/parent/child\n", 1.0},
        {"v2 child limits", {{"/parent/cpu.max", "max 100000\n"}, {"/parent/child/cpu.max", "150000 100000\n"}},
         "0::/parent/child\n", 1.5},
        {"v2 smaller of both", {{"/a/cpu.max", "300000 100000\n"}, {"/a/b/cpu.max", "max 100000\n"},
                                {"/a/b/c/cpu.max", "400000 100000\n"}},
         "0::/a/b/c\n", 3.0},
        {"v2 the root's own", {{"/cpu.max", "50000 100000\n"}}, "0::/\n", 0.5},
        {"v2 no limit", {{"/parent/cpu.max", "max 100000\n"}, {"/parent/child/cpu.max", "max 100000\n"}},
         "0::/parent/child\n", std::nullopt},
        {"v2 no files", {}, "0::/parent/child\n", std::nullopt},
        {"v1 parent limits", {{"/cpu,cpuacct/docker/cpu.cfs_quota_us", "200000\n"},
                              {"/cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n"},
                              {"/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n"},
                              {"/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         "4:cpu,cpuacct:/docker/abc\n", 2.0},
        {"v1 under cpu", {{"/cpu/docker/cpu.cfs_quota_us", "50000\n"}, {"/cpu/docker/cpu.cfs_period_us", "100000\n"}},
         "4:cpu,cpuacct:/docker/abc\n", 0.5},
        {"no group", {{"/parent/cpu.max", "100000 100000\n"}}, "3:cpuset:/parent\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new tree for each case, so that no file of an earlier case can limit a later one.
        CgroupTree tree;
        for (const auto& [path, text] : c.files)
            tree.Write(path, text);
        EXPECT_EQ(CgroupQuota(c.procSelfCgroup, tree.root), c.quota) << c.name;
    }
}

// The threads follow the CPUs of the mask, within the quota of the group tree.
TEST(UsableCpus, ThreadsFromTheMaskAndTheGroupTree)
{
    CgroupTree tree;
    tree.Write("/parent/cpu.max", "100000 100000\n");
    tree.Write("/parent/child/cpu.max", "max 100000\n");
    tree.Write("/free/cpu.max", "max 100000\n");
    tree.Write("/two/cpu.max", "250000 100000\n");
    tree.Write("/zero/cpu.max", "0 100000\n");
    const struct {
        cpu_set_t mask;
        const char* procSelfCgroup;
        int threads;
    } cases[] = {
        {CpuMask({0, 1}), "0::/free\n", 2},
        {CpuMask({0, 2, 5, 7}), "0::/free\n", 4},
        {CpuMask({3}), "0::/free\n", 1},
        {CpuMask({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "0::/free\n", 8}, // the cap
        {CpuMask({0, 1}), "0::/parent/child\n", 1},                   // the parent's quota
        {CpuMask({0, 1, 2, 3}), "0::/two\n", 2},
        {CpuMask({0, 1, 2, 3}), "0::/zero\n", 4}, // no quota the kernel keeps: the mask's CPUs
        {CpuMask({}), "0::/free\n", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsableThreads(8, c.mask, c.procSelfCgroup, tree.root), c.threads)
            << CPU_COUNT(&c.mask) << " CPUs in " << c.procSelfCgroup;
}

// A kernel built for 4096 CPUs refuses masks of fewer bits (EINVAL); the
// CPUs the process may use can lie anywhere in it, past 1024 too.
int FakeAffinityOf4096Cpus(std::size_t bytes, cpu_set_t* mask)
{
    constexpr int KernelCpus = 4096;
    // 4096 bits take 512 bytes, more than a plain cpu_set_t of 1024 bits, so a reader has to retry
    // with a larger buffer to get past this.
    if (bytes < CPU_ALLOC_SIZE(KernelCpus)) {
        errno = EINVAL;
        return -1;
    }
    for (int cpu : {3, 1500, 4095})
        CPU_SET_S(cpu, bytes, mask);
    return 0;
}

// Fails at any size and with another error than EINVAL, so a larger buffer does not help.
int NoAffinity(std::size_t, cpu_set_t*)
{
    errno = EPERM;
    return -1;
}

TEST(UsableCpus, TheMaskIsReadAtTheKernelsSize)
{
    // Three CPUs are set, two of them past the first 1024. When the mask cannot be read at all,
    // one CPU is assumed.
    EXPECT_EQ(AffinityCpus(FakeAffinityOf4096Cpus), 3);
    EXPECT_EQ(AffinityCpus(NoAffinity), 1);
}

// This process: the calling thread's own mask counts. A thread bound to one
// CPU gets one thread; bound to two, as many as the quota leaves of two.
TEST(UsableCpus, TheCallingThreadsMask)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    // The allowed CPUs need not start at 0 or be adjacent, so their numbers are collected for the
    // masks built below.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    std::ifstream file("/proc/self/cgroup");
    const std::string groups((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::optional<double> quota = CgroupQuota(groups, "/sys/fs/cgroup");

    for (std::size_t count : {std::size_t(1), std::size_t(2)}) {
        // Binding to two CPUs needs two that are allowed; on a single one that round is left out.
        if (count > cpus.size())
            continue;
        int threads = 0;
        // Binding with pid 0 affects only the calling thread, so a short-lived thread is bound and
        // the test's own mask stays as it was. The join comes before the result is read and keeps
        // the captured locals alive. If binding fails, threads stays 0, which cannot match an
        // expected count of at least one.
        std::thread([&] {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            for (std::size_t i = 0; i < count; ++i)
                CPU_SET(cpus[i], &mask);
            if (sched_setaffinity(0, sizeof mask, &mask) == 0)
                threads = UsableThreads(8);
        }).join();
        EXPECT_EQ(threads, ThreadsFor(int(count), quota, 8)) << count << " CPUs";
    }
}

} // namespace
