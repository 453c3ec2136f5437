// The pool's protocol on its own, with tasks that record which job each
// result belongs to, threads held where the protocol has its windows, and a
// clock of the test's own, so that every test passes or fails on any
// machine, busy or idle (their workers run at normal priority, so that other
// programs cannot starve them). ThreadSanitizer checks the same tests (the tsan
// preset): a held thread keeps each window open until the other side has
// been through it.

#include "engine/WorkPool.h"
#include "support/ThreadStates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Event = WorkPool::Event;

// A bound only, so that a failing test ends instead of hanging.
constexpr auto Patience = std::chrono::seconds(20);

// The ticket periods the tests run with: the pool's, and the shortest.
std::string TicketPeriodName(const ::testing::TestParamInfo<std::uint32_t>& info)
{
    return info.param == WorkPool::ShortestTicketPeriod ? "TicketsComeRoundEverySecondJob" : "FullTicketPeriod";
}

// Runs `action` when it goes out of scope: a held thread is let go also when
// the test fails early, before the pool's end waits for it.
struct Finally {
    std::function<void()> action;
    ~Finally() { action(); }
};

// A job's input: its number; its output: the number seen by each chunk.
struct Outputs {
    int seen[WorkPool::MaxChunks];
};

void RecordJob(const void* input, int chunk, void* output) noexcept
{
    static_cast<Outputs*>(output)->seen[chunk] = *static_cast<const int*>(input);
}

// What a test's observer shares with the test: events seen, and threads
// held at an event until released.
class Scene : public WorkPool::Observer {
public:
    // Holds the next thread that comes to `event` until Release.
    void HoldAt(Event event)
    {
        std::lock_guard lock(mutex);
        holdAt = event;
        ++holds;
        held = false;
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        releases = holds;
        changed.notify_all();
    }
    // Releases the held thread and holds the next that comes to `event`, in
    // one step: no thread passes `event` in between.
    void ReleaseAndHoldAt(Event event)
    {
        std::lock_guard lock(mutex);
        releases = holds;
        holdAt = event;
        ++holds;
        held = false;
        changed.notify_all();
    }
    // Waits until `count` events of the kind were seen in all; false after Patience.
    bool AwaitCount(Event event, int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Patience, [&] { return counts[int(event)] >= count; });
    }
    int Count(Event event)
    {
        std::lock_guard lock(mutex);
        return counts[int(event)];
    }
    // Waits until a thread is held at the event of the last HoldAt.
    bool AwaitHeld()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Patience, [&] { return held; });
    }

protected:
    void On(Event event, int, int) override
    {
        std::unique_lock lock(mutex);
        ++counts[int(event)];
        changed.notify_all();
        if (releases < holds && !held && event == holdAt) {
            held = true;
            const int hold = holds;
            changed.wait_for(lock, Patience, [&] { return releases >= hold; });
        }
    }

    std::mutex mutex;
    std::condition_variable changed;

private:
    int counts[int(Event::Stopping) + 1] = {};
    Event holdAt = Event::Woken;
    int holds = 0;
    int releases = 0;
    bool held = false;
};

// Runs one job of `chunks` chunks in a slot of its own; the number each
// chunk's result shows (from the job's output, or the caller's after a
// rerun). Empty when no slot was free.
struct Jobs {
    WorkPool& pool;
    int input[WorkPool::Slots] = {};
    Outputs outputs[WorkPool::Slots] = {};
    Outputs rerunOutput = {};
    std::uint32_t lastRerun = 0;

    std::vector<int> Run(int job, int chunks)
    {
        const int slot = pool.Acquire();
        if (slot < 0)
            return {};
        EXPECT_TRUE(pool.CallerMayWrite(slot));
        input[slot] = job;
        WorkPool::Job j;
        j.task = RecordJob;
        j.input = &input[slot];
        j.output = &outputs[slot];
        j.rerunOutput = &rerunOutput;
        j.chunks = chunks;
        lastRerun = pool.Run(slot, j);
        EXPECT_FALSE(pool.CallerMayWrite(slot));
        std::vector<int> got;
        for (int c = 0; c < chunks; ++c)
            got.push_back((lastRerun >> c & 1 ? rerunOutput : outputs[slot]).seen[c]);
        return got;
    }
};

// The window of the publish: a worker that has read the ticket of one job
// and is held before it attaches, while the caller runs that job and the
// next alone in the same slot, and hands out a third. The third has the
// first's ticket where tickets come round every second job: released then,
// the worker joins it and reads its input, which must be published to it by
// then. Where the third has a ticket of its own, the worker finds the slot
// moved on and joins it only once it has read the new ticket.
// The hold and the release use relaxed atomics alone, which order nothing:
// attaching must be what orders the caller's writes of the job before the
// worker's reads, or ThreadSanitizer reports them.
class PublishWindow final : public WorkPool::Observer {
public:
    std::atomic<bool> heldAtWoken{false};
    std::atomic<bool> go{false};
    std::atomic<bool> attached{false};
    std::atomic<int> jobs{0};

    // Waits, without ordering anything, until `flag` is set; false after Patience.
    static bool AwaitRelaxed(const std::atomic<bool>& flag)
    {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (!flag.load(std::memory_order_relaxed))
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            else
                std::this_thread::yield();
        return true;
    }

protected:
    void On(Event event, int, int) override
    {
        if (event == Event::Woken && !heldAtWoken.load(std::memory_order_relaxed)) {
            heldAtWoken.store(true, std::memory_order_relaxed);
            AwaitRelaxed(go);
        } else if (event == Event::Published && jobs.fetch_add(1, std::memory_order_relaxed) == 2) {
            // The third job: the worker attaches before the caller claims a chunk.
            go.store(true, std::memory_order_relaxed);
            AwaitRelaxed(attached);
        } else if (event == Event::Attached) {
            attached.store(true, std::memory_order_relaxed);
        }
    }
};

class WorkPoolPublish : public ::testing::TestWithParam<std::uint32_t> {};

INSTANTIATE_TEST_SUITE_P(TicketPeriods, WorkPoolPublish,
                         ::testing::Values(WorkPool::TicketPeriod, WorkPool::ShortestTicketPeriod), TicketPeriodName);

TEST_P(WorkPoolPublish, AWorkerHoldingAnOldTicketJoinsOnlyAJobPublishedToIt)
{
    PublishWindow window;
    WorkPool pool(1, {GetParam(), &window, false});
    const Finally releaseAtTheEnd{[&] { window.go.store(true, std::memory_order_relaxed); }};
    Jobs jobs{pool};
    constexpr int Chunks = 8;
    // The first two jobs: their worker is held when woken, so the caller runs them all.
    EXPECT_EQ(jobs.Run(1, Chunks), std::vector<int>(Chunks, 1));
    ASSERT_TRUE(PublishWindow::AwaitRelaxed(window.heldAtWoken)) << "no worker was woken by the first job";
    EXPECT_EQ(jobs.Run(2, Chunks), std::vector<int>(Chunks, 2));
    EXPECT_FALSE(window.attached.load(std::memory_order_relaxed));
    // The third, handed out with the worker's release.
    EXPECT_EQ(jobs.Run(3, Chunks), std::vector<int>(Chunks, 3));
    EXPECT_TRUE(window.attached.load(std::memory_order_relaxed)) << "the worker joined no job";
}

// Each job is joined by a worker: the one that was woken for it reads its
// ticket. (Were the count changed before the ticket is stored, a worker
// spinning for the next job would read the previous job's ticket, find that
// job gone and wait again: every result right, the second CPU idle.)
class JoinCounter final : public Scene {
public:
    std::atomic<int> joined{0};
    int slot = -1;

protected:
    void On(Event event, int s, int chunk) override
    {
        if (event == Event::Published) {
            // The caller waits until a worker has joined the job it hands out.
            std::unique_lock lock(mutex);
            slot = s;
            changed.wait_for(lock, Patience, [&] { return joined.load() > 0; });
            return;
        }
        if (event == Event::Attached)
            joined.fetch_add(1);
        Scene::On(event, s, chunk);
    }
};

TEST(WorkPoolJoining, AWorkerJoinsEveryJob)
{
    JoinCounter scene;
    WorkPool pool(1, {WorkPool::TicketPeriod, &scene, false});
    Jobs jobs{pool};
    for (int job = 1; job <= 50; ++job) {
        scene.joined.store(0);
        const std::vector<int> got = jobs.Run(job, 4);
        if (got.empty())
            continue; // the worker was still attached to both slots
        EXPECT_EQ(got, std::vector<int>(4, job));
        ASSERT_EQ(scene.joined.load(), 1) << "job " << job << " was not joined by the worker";
    }
}

// A worker's mark that it finished the last chunk of one job (workers claim
// from the back) must not make the caller take that chunk of the next job
// in that slot as finished, while the worker still holds it: not even when
// the two jobs have the same ticket, as they do once tickets come round
// again. With a ticket period of 1 every job of a slot has one ticket.
// A worker's mark that it finished the last chunk of one job (workers claim
// from the back) must not make the caller take that chunk of a later job in
// that slot as finished, while the worker still holds it: not even when the
// two jobs have the same ticket, as they do once tickets come round again.
// The first job waits in its publish until the worker has run every chunk
// and left; the worker is held when woken by the second, which the caller
// runs alone in the same slot; the third, in the same slot again, waits until
// the worker holds its last chunk, claimed and not run.
class SlotScene final : public Scene {
protected:
    void On(Event event, int slot, int chunk) override
    {
        if (event == Event::Published) {
            ++jobs;
            if (jobs == 1)
                AwaitCount(Event::Detached, 1);
            if (jobs == 3) {
                ReleaseAndHoldAt(Event::Claimed);
                AwaitHeld();
            }
        }
        Scene::On(event, slot, chunk);
    }

private:
    int jobs = 0; // the caller's own
};

class WorkPoolSlots : public ::testing::TestWithParam<std::uint32_t> {};

INSTANTIATE_TEST_SUITE_P(TicketPeriods, WorkPoolSlots,
                         ::testing::Values(WorkPool::TicketPeriod, WorkPool::ShortestTicketPeriod), TicketPeriodName);

TEST_P(WorkPoolSlots, AChunkFinishedInAnEarlierJobIsNotFinishedInALaterOne)
{
    SlotScene scene;
    WorkPool pool(1, {GetParam(), &scene, false});
    const Finally releaseAtTheEnd{[&] { scene.Release(); }};
    Jobs jobs{pool};
    constexpr int Chunks = 4;
    EXPECT_EQ(jobs.Run(1, Chunks), std::vector<int>(Chunks, 1));
    ASSERT_EQ(jobs.lastRerun, 0u) << "the worker ran its chunks of the first job";
    scene.HoldAt(Event::Woken);
    EXPECT_EQ(jobs.Run(2, Chunks), std::vector<int>(Chunks, 2));
    ASSERT_TRUE(scene.AwaitHeld()) << "no worker was woken by the second job";
    EXPECT_EQ(jobs.Run(3, Chunks), std::vector<int>(Chunks, 3));
    EXPECT_EQ(jobs.lastRerun, 1u << (Chunks - 1))
        << "the held chunk is run again; the worker was woken " << scene.Count(Event::Woken) << " times, attached "
        << scene.Count(Event::Attached) << ", claimed " << scene.Count(Event::Claimed) << ", slept "
        << scene.Count(Event::Sleeping);
}

// The rerun deadline, on the test's clock: the caller's own chunk takes
// `ownChunk` ns; a worker holds the other chunk, claimed at the start, and
// when the caller begins to wait for it, `heldFor` ns have passed since the
// claim (the caller's own chunk included). A worker that is running
// finishes a chunk in about the caller's time: it is waited for up to
// MarginPercent of that, and never longer than LongestWait.
class PoolClock final : public Scene {
public:
    std::int64_t ownChunk = 0;
    std::int64_t heldFor = 0;
    std::thread::id caller = std::this_thread::get_id();
    static constexpr std::int64_t Start = 1'000'000'000;
    std::atomic<std::int64_t> time{Start};
    int callerLooks = 0; // at the clock, after the wait began

    std::int64_t Now() override
    {
        if (std::this_thread::get_id() == caller && waiting && ++callerLooks == 20'000)
            Release(); // the caller kept waiting: let the worker finish
        return time.load();
    }

protected:
    void On(Event event, int slot, int chunk) override
    {
        if (event == Event::Published)
            AwaitHeld(); // the worker has claimed its chunk
        if (event == Event::Waiting) {
            waiting = true;
            time.store(Start + heldFor);
        }
        if (event == Event::Rerun)
            Release();
        Scene::On(event, slot, chunk);
    }

private:
    bool waiting = false;
};

// The caller's own chunk advances the test's clock.
struct TimedInput {
    PoolClock* clock;
};

void TimedChunk(const void* input, int, void*) noexcept
{
    PoolClock& clock = *static_cast<const TimedInput*>(input)->clock;
    if (std::this_thread::get_id() == clock.caller)
        clock.time.fetch_add(clock.ownChunk);
}

struct RerunCase {
    const char* name;
    std::int64_t ownChunk;
    std::int64_t heldFor;
    bool rerun;
    friend void PrintTo(const RerunCase& c, std::ostream* os) { *os << c.name; }
};

class WorkPoolReruns : public ::testing::TestWithParam<RerunCase> {};

constexpr std::int64_t Margin(std::int64_t ns) { return ns * WorkPool::MarginPercent / 100; }

INSTANTIATE_TEST_SUITE_P(
    Deadlines, WorkPoolReruns,
    ::testing::Values(
        // A worker that keeps pace: waited for, without the clock moving on.
        RerunCase{"KeepingPace", 1000, 1000, false},
        RerunCase{"WithinTheMargin", 1000, Margin(1000) - 100, false},
        // Held longer than a chunk takes a running thread: not running.
        RerunCase{"PastTheMargin", 1000, Margin(1000) + 100, true},
        // Chunks long enough that the margin lies past the longest wait.
        RerunCase{"LongChunkWithinTheLongestWait", 10 * WorkPool::LongestWait, 11 * WorkPool::LongestWait - 100,
                  false},
        RerunCase{"LongChunkPastTheLongestWait", 10 * WorkPool::LongestWait, 11 * WorkPool::LongestWait + 100,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(WorkPoolReruns, AHeldChunkIsWaitedForUntilTheDeadline)
{
    const RerunCase c = GetParam();
    PoolClock clock;
    clock.ownChunk = c.ownChunk;
    clock.heldFor = c.heldFor;
    // The worker may run its chunk after Run returns, until the pool's end.
    TimedInput input{&clock};
    Outputs outputs{}, rerunOutput{};
    WorkPool pool(1, {WorkPool::TicketPeriod, &clock, false});
    const Finally releaseAtTheEnd{[&] { clock.Release(); }};
    clock.HoldAt(Event::Claimed);
    const int slot = pool.Acquire();
    ASSERT_GE(slot, 0);
    WorkPool::Job job;
    job.task = TimedChunk;
    job.input = &input;
    job.output = &outputs;
    job.rerunOutput = &rerunOutput;
    job.chunks = 2;
    const std::uint32_t rerun = pool.Run(slot, job);
    EXPECT_EQ(rerun, c.rerun ? 2u : 0u) << "own chunk " << c.ownChunk << " ns, worker's held " << c.heldFor
                                         << " ns: the caller " << (c.rerun ? "must run it again" : "must wait");
}

// Idle workers sleep in the kernel: after a job each one says it goes to
// sleep, and the system then shows it asleep, not running nor waiting for a
// CPU as a spinning thread would be.
class SleepWatch final : public Scene {
public:
    // The distinct threads that said they go to sleep since the last call.
    std::vector<pid_t> Sleepers()
    {
        std::lock_guard lock(tidsMutex);
        return std::exchange(sleepers, {});
    }

protected:
    void On(Event event, int slot, int chunk) override
    {
        if (event == Event::Sleeping) {
            std::lock_guard lock(tidsMutex);
            if (std::find(sleepers.begin(), sleepers.end(), gettid()) == sleepers.end())
                sleepers.push_back(gettid());
        }
        Scene::On(event, slot, chunk);
    }

private:
    std::mutex tidsMutex;
    std::vector<pid_t> sleepers;
};

TEST(WorkPoolIdle, IdleWorkersSleep)
{
    SleepWatch watch;
    constexpr int Workers = 3;
    WorkPool pool(Workers, {WorkPool::TicketPeriod, &watch, false});
    Jobs jobs{pool};
    for (int job = 1; job <= 3; ++job)
        jobs.Run(job, 8);
    watch.Sleepers();
    // Every worker is woken by the next job, and goes to sleep after it.
    jobs.Run(4, 8);
    std::vector<pid_t> tids;
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    for (std::vector<pid_t> more; tids.size() < Workers && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        more = watch.Sleepers();
        for (pid_t tid : more)
            if (std::find(tids.begin(), tids.end(), tid) == tids.end())
                tids.push_back(tid);
    }
    ASSERT_EQ(tids.size(), std::size_t(Workers)) << "not every worker went to sleep";
    EXPECT_EQ(ThreadsNotAsleep(tids, Patience), "");
}

} // namespace
