// Where and how the system runs the pool's workers beside the caller: a
// worker woken on the caller's CPU moves to another, and workers ask for
// short slices without changing their policy or priority. Each case runs in
// threads of its own, so that the test's thread keeps its CPUs and policy.

#include "engine/ThreadPlacement.h"
#include "engine/WorkPool.h"
#include "support/CpuMask.h"
#include "support/Patience.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using Event = WorkPool::Event;

// Linux takes a fair thread's requested slice from 6.12 on; earlier kernels
// accept the request and report no slice.
bool KernelKeepsSlices()
{
    utsname name{};
    int major = 0;
    int minor = 0;
    return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12));
}

// The worker is put on the caller's CPU as it wakes for the job (pinned
// there a moment, then allowed everywhere again) and says where it runs as
// soon as it has moved. Until then the caller spins on its CPU rather than
// sleep: an idle CPU would draw a waiting thread to it, the worker too.
class CpuWatch final : public WorkPool::Observer {
public:
    explicit CpuWatch(int callersCpu) : callersCpu(callersCpu) {}

    std::atomic<int> wokenOn{-1};
    std::atomic<int> movedFrom{-1};
    std::atomic<int> movedTo{-1};
    std::atomic<bool> maskGivenBack{false};
    std::atomic<bool> attached{false};

protected:
    void On(Event event, int, int chunk) override
    {
        if (event == Event::Woken && !placed) {
            placed = true;
            pthread_getaffinity_np(pthread_self(), sizeof original, &original);
            const cpu_set_t there = CpuMask({callersCpu});
            pthread_setaffinity_np(pthread_self(), sizeof there, &there);
            wokenOn.store(sched_getcpu());
            pthread_setaffinity_np(pthread_self(), sizeof original, &original);
        } else if (event == Event::Moved) {
            movedTo.store(sched_getcpu());
            cpu_set_t now;
            pthread_getaffinity_np(pthread_self(), sizeof now, &now);
            maskGivenBack.store(CPU_EQUAL(&now, &original));
            movedFrom.store(chunk);
        } else if (event == Event::Attached) {
            attached.store(true);
        } else if (event == Event::Published) {
            const auto deadline = std::chrono::steady_clock::now() + Patience;
            while (!attached.load() && std::chrono::steady_clock::now() < deadline)
                sched_yield();
        }
    }

private:
    const int callersCpu;
    bool placed = false;      // the worker's own
    cpu_set_t original{};     // the worker's own
};

void NoChunk(const void*, int, void*) noexcept {}

// Hands out one job of `chunks` chunks that do nothing; whether a slot was free.
bool RunEmptyJob(WorkPool& pool, int chunks)
{
    const int slot = pool.Acquire();
    if (slot < 0)
        return false;
    // A late worker may still hold the job after Run returns: its output outlives it.
    static int output = 0;
    WorkPool::Job job;
    job.runChunk = NoChunk;
    job.chunks = chunks;
    job.output = &output;
    job.rerunOutput = &output;
    pool.Run(slot, job);
    return true;
}

TEST(WorkerPlacement, AWorkerWokenOnTheCallersCpuMovesToAnother)
{
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    if (CPU_COUNT(&mask) < 2)
        GTEST_SKIP() << "one CPU: there is no other to move to";
    int callersCpu = -1;
    std::unique_ptr<CpuWatch> watch;
    std::thread caller([&] {
        callersCpu = sched_getcpu();
        watch = std::make_unique<CpuWatch>(callersCpu);
        // Started before the caller is pinned: the worker keeps every CPU.
        WorkPool pool(1, {WorkPool::TicketPeriod, watch.get()});
        ASSERT_EQ(pool.Workers(), 1);
        const cpu_set_t there = CpuMask({callersCpu});
        ASSERT_EQ(sched_setaffinity(0, sizeof there, &there), 0);
        ASSERT_TRUE(RunEmptyJob(pool, 4));
    });
    caller.join();
    ASSERT_TRUE(watch);
    ASSERT_EQ(watch->wokenOn.load(), callersCpu) << "the test could not put the worker on the caller's CPU";
    EXPECT_EQ(watch->movedFrom.load(), callersCpu) << "the worker did not move off the caller's CPU";
    EXPECT_GE(watch->movedTo.load(), 0);
    EXPECT_NE(watch->movedTo.load(), callersCpu) << "the worker stayed on the caller's CPU";
    EXPECT_TRUE(watch->maskGivenBack.load()) << "the worker is no longer allowed on every CPU it was";
    EXPECT_TRUE(watch->attached.load()) << "the worker never attached";
}

// A thread that may run on one CPU only stays there, allowed there.
TEST(WorkerPlacement, AThreadWithOneCpuStays)
{
    std::thread pinned([] {
        const int cpu = sched_getcpu();
        const cpu_set_t there = CpuMask({cpu});
        ASSERT_EQ(sched_setaffinity(0, sizeof there, &there), 0);
        EXPECT_FALSE(LeaveCpu(cpu));
        cpu_set_t now;
        ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
        EXPECT_TRUE(CPU_EQUAL(&now, &there));
        EXPECT_EQ(sched_getcpu(), cpu);
    });
    pinned.join();
}

// The slice is asked for under the normal policies only, and the request
// keeps the thread's policy and nice value. A thread started at idle
// priority (as by `chrt -i`) is not raised from it: an ordinary user could
// not even take it back there.
struct SliceCase {
    int policy;
    bool asked;
};

class WorkerSlice : public ::testing::TestWithParam<SliceCase> {};

INSTANTIATE_TEST_SUITE_P(Policies, WorkerSlice,
                         ::testing::Values(SliceCase{SCHED_OTHER, true}, SliceCase{SCHED_BATCH, true},
                                           SliceCase{SCHED_IDLE, false}),
                         [](const auto& info) {
                             return info.param.policy == SCHED_OTHER   ? std::string("Normal")
                                    : info.param.policy == SCHED_BATCH ? std::string("Batch")
                                                                       : std::string("Idle");
                         });

TEST_P(WorkerSlice, IsAskedForWithoutChangingPolicyOrPriority)
{
    const SliceCase c = GetParam();
    std::thread thread([&] {
        // Raising the nice value needs no privilege; so does a lower policy.
        ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(gettid()), 5), 0);
        const sched_param none{};
        ASSERT_EQ(sched_setscheduler(0, c.policy, &none), 0);
        const std::int64_t sliceBefore = SliceOfThisThread();
        EXPECT_EQ(AskForSlice(WorkPool::WorkerSlice), c.asked);
        EXPECT_EQ(sched_getscheduler(0), c.policy);
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), 5);
        if (KernelKeepsSlices()) {
            EXPECT_EQ(SliceOfThisThread(), c.asked ? WorkPool::WorkerSlice : sliceBefore);
        }
    });
    thread.join();
}

// Every worker asks for it as it starts.
class SliceWatch final : public WorkPool::Observer {
public:
    std::atomic<int> woken{0};
    std::atomic<int> withTheSlice{0};

protected:
    void On(Event event, int, int) override
    {
        if (event == Event::Woken) {
            withTheSlice.fetch_add(SliceOfThisThread() == WorkPool::WorkerSlice);
            woken.fetch_add(1);
        }
    }
};

TEST(WorkerPlacement, EveryWorkerAsksForTheShortSlice)
{
    if (!KernelKeepsSlices())
        GTEST_SKIP() << "this kernel keeps its own slices";
    SliceWatch watch;
    constexpr int Workers = 3;
    {
        WorkPool pool(Workers, {WorkPool::TicketPeriod, &watch});
        ASSERT_EQ(pool.Workers(), Workers);
        ASSERT_TRUE(RunEmptyJob(pool, 1));
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (watch.woken.load() < Workers && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(watch.woken.load(), Workers);
    EXPECT_EQ(watch.withTheSlice.load(), Workers);
}

} // namespace
