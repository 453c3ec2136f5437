// Where and how the system runs the pool's workers beside the caller: a
// worker woken on the caller's CPU moves to another, and workers ask for
// short slices without changing their policy or priority. Each case runs in
// threads of its own, so that the test's thread keeps its CPUs and policy.

#include "engine/ThreadPlacement.h"
#include "engine/WorkPool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using Event = WorkPool::Event;

// A bound only, so that a failing test ends instead of hanging.
constexpr auto Patience = std::chrono::seconds(20);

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

cpu_set_t OnlyCpu(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
}

// The worker is put on the caller's CPU as it wakes for the job (pinned
// there a moment, then allowed everywhere again), and says where it runs once
// attached; the caller waits for that before it runs the job's chunks.
class CpuWatch final : public WorkPool::Observer {
public:
    explicit CpuWatch(int callersCpu) : callersCpu(callersCpu) {}

    int wokenOn = -1;
    int attachedOn = -1;
    bool maskGivenBack = false;

protected:
    void On(Event event, int, int) override
    {
        if (event == Event::Woken && !placed) {
            placed = true;
            cpu_set_t allowed;
            pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed);
            const cpu_set_t there = OnlyCpu(callersCpu);
            pthread_setaffinity_np(pthread_self(), sizeof there, &there);
            std::lock_guard lock(mutex);
            wokenOn = sched_getcpu();
            pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
            original = allowed;
        } else if (event == Event::Attached) {
            // Read before the lock: a thread that waits for it may wake on
            // another CPU.
            const int cpu = sched_getcpu();
            cpu_set_t now;
            pthread_getaffinity_np(pthread_self(), sizeof now, &now);
            std::lock_guard lock(mutex);
            if (attachedOn < 0) {
                attachedOn = cpu;
                maskGivenBack = CPU_EQUAL(&now, &original);
            }
            changed.notify_all();
        } else if (event == Event::Published) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, Patience, [&] { return attachedOn >= 0; });
        }
    }

private:
    const int callersCpu;
    bool placed = false;
    cpu_set_t original{};
    std::mutex mutex;
    std::condition_variable changed;
};

void NoChunk(const void*, int, void*) noexcept {}

TEST(WorkerPlacement, AWorkerWokenOnTheCallersCpuMovesToAnother)
{
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    if (CPU_COUNT(&mask) < 2)
        GTEST_SKIP() << "one CPU: there is no other to move to";
    int callersCpu = -1;
    int wokenOn = -1;
    int attachedOn = -1;
    bool maskGivenBack = false;
    std::thread caller([&] {
        callersCpu = sched_getcpu();
        CpuWatch watch(callersCpu);
        {
            // Started before the caller is pinned: the worker keeps every CPU.
            WorkPool pool(1, {WorkPool::TicketPeriod, &watch});
            ASSERT_EQ(pool.Workers(), 1);
            const cpu_set_t there = OnlyCpu(callersCpu);
            ASSERT_EQ(sched_setaffinity(0, sizeof there, &there), 0);
            const int slot = pool.Acquire();
            ASSERT_GE(slot, 0);
            int output = 0;
            WorkPool::Job job;
            job.runChunk = NoChunk;
            job.chunks = 4;
            job.output = &output;
            job.rerunOutput = &output;
            pool.Run(slot, job);
        }
        wokenOn = watch.wokenOn;
        attachedOn = watch.attachedOn;
        maskGivenBack = watch.maskGivenBack;
    });
    caller.join();
    ASSERT_EQ(wokenOn, callersCpu) << "the test could not put the worker on the caller's CPU";
    EXPECT_GE(attachedOn, 0) << "the worker never attached";
    EXPECT_NE(attachedOn, callersCpu) << "the worker stayed on the caller's CPU";
    EXPECT_TRUE(maskGivenBack) << "the worker is no longer allowed on every CPU it was";
}

// A thread that may run on one CPU only stays there, allowed there.
TEST(WorkerPlacement, AThreadWithOneCpuStays)
{
    std::thread pinned([] {
        const int cpu = sched_getcpu();
        const cpu_set_t there = OnlyCpu(cpu);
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
        const int slot = pool.Acquire();
        ASSERT_GE(slot, 0);
        int output = 0;
        WorkPool::Job job;
        job.runChunk = NoChunk;
        job.chunks = 1;
        job.output = &output;
        job.rerunOutput = &output;
        pool.Run(slot, job);
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (watch.woken.load() < Workers && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(watch.woken.load(), Workers);
    EXPECT_EQ(watch.withTheSlice.load(), Workers);
}

} // namespace
