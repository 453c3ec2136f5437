#include "UsableCpus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct QuotaCase {
    const char* text;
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(CfsQuota(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
}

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
        ASSERT_EQ(group.has_value(), c.unified.has_value()) << c.text;
        if (group) {
            EXPECT_EQ(group->unified, *c.unified) << c.text;
            EXPECT_EQ(group->path, c.path) << c.text;
        }
    }
}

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

} // namespace
