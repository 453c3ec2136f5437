// The pool's protocol on its own, with tasks that record which job each
// result belongs to, threads held where the protocol has its windows, and a
// clock of the test's own, so that every test passes or fails on any
// machine, busy or idle. ThreadSanitizer checks the same tests (the tsan
// preset): a held thread keeps each window open until the other side has
// been through it.

#include "engine/WorkPool.h"
#include "support/Patience.h"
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
    // Holds the next thread that comes to `event`, after `passing` more
    // have come to it, until Release.
    void HoldAt(Event event, int passing = 0)
    {
        std::lock_guard lock(mutex);
        holdAt = event;
        letPass = passing;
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
        letPass = 0;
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
        if (releases < holds && !held && event == holdAt && letPass-- == 0) {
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
    int letPass = 0;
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
        j.runChunk = RecordJob;
        j.input = &input[slot];
        j.output = &outputs[slot];
        j.rerunOutput = &rerunOutput;
        j.chunks = chunks;
        lastRerun = pool.Run(slot, j).chunks;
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
    WorkPool pool(1, {GetParam(), &window});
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
    WorkPool pool(1, {WorkPool::TicketPeriod, &scene});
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

// A worker's mark that it finished a chunk of one job must not make the
// caller take that chunk of a later job in that slot as finished, while the
// worker still holds it: not even when the two jobs have the same ticket, as
// they do once tickets come round again (with the shortest ticket period,
// every second job of a slot). The first job waits in its publish until the
// worker has run every chunk and left; the worker is held when woken by the
// second, which the caller runs alone in the same slot; the third, in the
// same slot again, waits until the worker holds its first chunk, chunk 0,
// claimed and not run.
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
    WorkPool pool(1, {GetParam(), &scene});
    const Finally releaseAtTheEnd{[&] { scene.Release(); }};
    Jobs jobs{pool};
    constexpr int Chunks = 4;
    EXPECT_EQ(jobs.Run(1, Chunks), std::vector<int>(Chunks, 1));
    ASSERT_EQ(jobs.lastRerun, 0u) << "the worker ran its chunks of the first job";
    scene.HoldAt(Event::Woken);
    EXPECT_EQ(jobs.Run(2, Chunks), std::vector<int>(Chunks, 2));
    ASSERT_TRUE(scene.AwaitHeld()) << "no worker was woken by the second job";
    EXPECT_EQ(jobs.Run(3, Chunks), std::vector<int>(Chunks, 3));
    EXPECT_EQ(jobs.lastRerun, 1u) << "the held chunk is run again; the worker was woken " << scene.Count(Event::Woken) << " times, attached "
        << scene.Count(Event::Attached) << ", claimed " << scene.Count(Event::Claimed) << ", slept "
        << scene.Count(Event::Sleeping);
}

// The rerun deadline, on the test's clock. The worker claims its first
// `workerChunks` chunks, runs all but the last and is held on that one; the
// caller then runs the rest, each unit of a chunk's work taking `unit` ns,
// and when it begins to wait for the held chunk, `heldFor` ns have passed
// since the claim (the caller's own chunks included). A worker that is
// running takes about what the caller took for as much work: it is waited
// for up to MarginPercent of that, at least ShortestWait and at most
// LongestWait.
class PoolClock final : public Scene {
public:
    std::int64_t unit = 0;
    std::int64_t heldFor = 0;
    int workerChunks = 1;
    std::thread::id caller = std::this_thread::get_id();
    static constexpr std::int64_t Start = 1'000'000'000;
    std::atomic<std::int64_t> time{Start};
    std::atomic<std::int64_t> claimedAt{0};
    std::vector<int> waitedFor, ranAgain;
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
        if (event == Event::Claimed && ++claims == workerChunks)
            claimedAt.store(time.load());
        if (event == Event::Waiting) {
            waiting = true;
            waitedFor.push_back(chunk);
            time.store(claimedAt.load() + heldFor);
        }
        if (event == Event::Rerun) {
            ranAgain.push_back(chunk);
            Release();
        }
        Scene::On(event, slot, chunk);
    }

private:
    bool waiting = false;
    int claims = 0; // the worker's own
};

// The caller's own chunks advance the test's clock by their work.
struct TimedInput {
    PoolClock* clock;
    const std::uint32_t* work;
};

void TimedChunk(const void* input, int chunk, void*) noexcept
{
    const TimedInput& in = *static_cast<const TimedInput*>(input);
    if (std::this_thread::get_id() == in.clock->caller)
        in.clock->time.fetch_add(in.clock->unit * (in.work ? in.work[chunk] : 1));
}

struct RerunCase {
    const char* name;
    std::vector<std::uint32_t> work; // each chunk's; empty: two chunks of 1
    int workerChunks;                // the worker holds the last of these
    std::int64_t unit;
    std::int64_t heldFor;
    bool rerun;
    friend void PrintTo(const RerunCase& c, std::ostream* os) { *os << c.name; }
};

class WorkPoolReruns : public ::testing::TestWithParam<RerunCase> {};

constexpr std::int64_t Margin(std::int64_t ns) { return ns * WorkPool::MarginPercent / 100; }
constexpr std::int64_t Unit = 10'000;
static_assert(Margin(Unit) > WorkPool::ShortestWait && Margin(Unit) < WorkPool::LongestWait);

INSTANTIATE_TEST_SUITE_P(
    Deadlines, WorkPoolReruns,
    ::testing::Values(
        // A worker that keeps pace: waited for, without the clock moving on.
        RerunCase{"KeepingPace", {}, 1, Unit, Unit, false},
        RerunCase{"WithinTheMargin", {}, 1, Unit, Margin(Unit) - 100, false},
        // Held longer than a chunk takes a running thread: not running.
        RerunCase{"PastTheMargin", {}, 1, Unit, Margin(Unit) + 100, true},
        // Chunks long enough that the margin lies past the longest wait.
        RerunCase{"LongChunkWithinTheLongestWait", {}, 1, 10 * WorkPool::LongestWait, 11 * WorkPool::LongestWait - 100,
                  false},
        RerunCase{"LongChunkPastTheLongestWait", {}, 1, 10 * WorkPool::LongestWait, 11 * WorkPool::LongestWait + 100,
                  true},
        // Chunks so short that the margin lies within the shortest wait.
        RerunCase{"ShortChunkWithinTheShortestWait", {}, 1, 100, WorkPool::ShortestWait - 100, false},
        RerunCase{"ShortChunkPastTheShortestWait", {}, 1, 100, WorkPool::ShortestWait + 100, true},
        // The caller ran four chunks: a chunk takes a fourth of its time.
        RerunCase{"AfterFourOwnChunksPastTheMargin", {1, 1, 1, 1, 1}, 1, Unit, 4 * Unit + 100, true},
        // The held chunk is eight times the caller's: it may take eight times as long.
        RerunCase{"ALargerChunkWithinItsMargin", {8, 1, 1, 1, 1}, 1, 1000, Margin(8 * 1000) - 100, false},
        RerunCase{"ALargerChunkPastItsMargin", {8, 1, 1, 1, 1}, 1, 1000, Margin(8 * 1000) + 100, true},
        // The worker ran chunks 0 and 1 and holds chunk 2.
        RerunCase{"TheThirdChunkPastTheMargin", {1, 1, 1, 1}, 3, Unit, Margin(Unit) + 100, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(WorkPoolReruns, AHeldChunkIsWaitedForUntilTheDeadline)
{
    const RerunCase& c = GetParam();
    PoolClock clock;
    clock.unit = c.unit;
    clock.heldFor = c.heldFor;
    clock.workerChunks = c.workerChunks;
    // The worker may run its chunk after Run returns, until the pool's end.
    TimedInput input{&clock, c.work.empty() ? nullptr : c.work.data()};
    Outputs outputs{}, rerunOutput{};
    WorkPool pool(1, {WorkPool::TicketPeriod, &clock});
    const Finally releaseAtTheEnd{[&] { clock.Release(); }};
    clock.HoldAt(Event::Claimed, c.workerChunks - 1);
    const int slot = pool.Acquire();
    ASSERT_GE(slot, 0);
    WorkPool::Job job;
    job.runChunk = TimedChunk;
    job.chunks = c.work.empty() ? 2 : int(c.work.size());
    job.chunkWork = input.work;
    job.input = &input;
    job.output = &outputs;
    job.rerunOutput = &rerunOutput;
    const int held = c.workerChunks - 1;
    const std::uint32_t rerun = pool.Run(slot, job).chunks;
    EXPECT_EQ(rerun, c.rerun ? 1u << held : 0u)
        << "chunk " << held << " held " << c.heldFor << " ns: the caller " << (c.rerun ? "must run it again" : "must wait");
    // The caller waits for the held chunk alone: the worker's others are done.
    EXPECT_EQ(clock.waitedFor, std::vector<int>{held});
    EXPECT_EQ(clock.ranAgain, c.rerun ? std::vector<int>{held} : std::vector<int>{});
}

// The reduction's hand-off. The first worker to attach runs the chunks
// (or holds chunk 0, which the caller then runs again); the second is held
// until the caller has begun the reduction, and then runs the parts (or
// holds part 0, which the caller then runs again), each part reading every
// chunk's results, the first worker's or the caller's. The holds use relaxed
// atomics alone, which order nothing: the done marks and the reduction's
// start must order the chunks' results before the parts' reads, and the
// parts' marks their results before the caller's, or ThreadSanitizer
// reports them; a part that reads a chunk from the wrong output counts it
// as missing.
struct ReductionInput {
    int job;
    int chunks;
};

struct ReductionOutputs {
    int seen[WorkPool::MaxChunks];
    int chunksSeen[WorkPool::MaxParts];
};

void RecordChunk(const void* input, int chunk, void* output) noexcept
{
    static_cast<ReductionOutputs*>(output)->seen[chunk] = static_cast<const ReductionInput*>(input)->job;
}

// How many of the job's chunks show its number where the pool says they are.
void CountChunks(const void* input, int part, const WorkPool::ChunkResults& results, void* into) noexcept
{
    const ReductionInput& in = *static_cast<const ReductionInput*>(input);
    int count = 0;
    for (int c = 0; c < in.chunks; ++c) {
        const void* from = results.rerunChunks >> c & 1 ? results.rerunOutput : results.output;
        count += static_cast<const ReductionOutputs*>(from)->seen[c] == in.job;
    }
    static_cast<ReductionOutputs*>(into)->chunksSeen[part] = count;
}

enum class ReductionCase { AWorkerRanEveryChunk, AChunkRunAgain, APartRunAgain };

class ReductionWindow final : public WorkPool::Observer {
public:
    ReductionCase what = ReductionCase::AWorkerRanEveryChunk;
    int chunks = 0;
    int parts = 0;
    std::atomic<bool> end{false};

protected:
    void On(Event event, int, int) override
    {
        // 1 for the first worker to attach, 2 for the second.
        static thread_local int role = 0;
        switch (event) {
        case Event::Attached:
            role = attached.fetch_add(1, std::memory_order_relaxed) + 1;
            if (role == 2)
                PublishWindow::AwaitRelaxed(secondGoes);
            break;
        case Event::Claimed:
            if (role == 1 && what == ReductionCase::AChunkRunAgain && !firstHolds.load(std::memory_order_relaxed)) {
                firstHolds.store(true, std::memory_order_relaxed);
                PublishWindow::AwaitRelaxed(end);
            }
            break;
        case Event::Ran: ran.fetch_add(1, std::memory_order_relaxed); break;
        case Event::Reducing:
            if (role == 1) // the parts are the second worker's
                PublishWindow::AwaitRelaxed(end);
            break;
        case Event::ClaimedPart:
            if (role == 2 && what == ReductionCase::APartRunAgain && !secondHolds.load(std::memory_order_relaxed)) {
                secondHolds.store(true, std::memory_order_relaxed);
                PublishWindow::AwaitRelaxed(end);
            }
            break;
        case Event::RanPart: ranParts.fetch_add(1, std::memory_order_relaxed); break;
        case Event::Published: // the caller, once the first worker has run every chunk or holds one
            if (what == ReductionCase::AChunkRunAgain)
                PublishWindow::AwaitRelaxed(firstHolds);
            else
                AwaitAtLeast(ran, chunks);
            break;
        case Event::ReductionBegun: // the caller, once the second worker has run every part or holds one
            secondGoes.store(true, std::memory_order_relaxed);
            if (what == ReductionCase::APartRunAgain)
                PublishWindow::AwaitRelaxed(secondHolds);
            else
                AwaitAtLeast(ranParts, parts);
            break;
        default: break;
        }
    }

private:
    static void AwaitAtLeast(const std::atomic<int>& count, int least)
    {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (count.load(std::memory_order_relaxed) < least && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    std::atomic<int> attached{0};
    std::atomic<int> ran{0};
    std::atomic<int> ranParts{0};
    std::atomic<bool> firstHolds{false};
    std::atomic<bool> secondGoes{false};
    std::atomic<bool> secondHolds{false};
};

class WorkPoolReduction : public ::testing::TestWithParam<ReductionCase> {};

INSTANTIATE_TEST_SUITE_P(HandOffs, WorkPoolReduction,
                         ::testing::Values(ReductionCase::AWorkerRanEveryChunk, ReductionCase::AChunkRunAgain,
                                           ReductionCase::APartRunAgain),
                         [](const auto& info) {
                             switch (info.param) {
                             case ReductionCase::AWorkerRanEveryChunk: return "AWorkerRanEveryChunk";
                             case ReductionCase::AChunkRunAgain: return "AChunkRunAgain";
                             case ReductionCase::APartRunAgain: return "APartRunAgain";
                             }
                             return "";
                         });

TEST_P(WorkPoolReduction, EveryPartSeesEveryChunksResults)
{
    constexpr int Chunks = 6, Parts = 4;
    ReductionWindow window;
    window.what = GetParam();
    window.chunks = Chunks;
    window.parts = Parts;
    // Both belong to the slot: a held worker uses them after Run returns.
    ReductionInput input{7, Chunks};
    ReductionOutputs output{}, rerunOutput{};
    WorkPool pool(2, {WorkPool::TicketPeriod, &window});
    ASSERT_EQ(pool.Workers(), 2);
    const Finally releaseAtTheEnd{[&] { window.end.store(true, std::memory_order_relaxed); }};
    const int slot = pool.Acquire();
    ASSERT_GE(slot, 0);
    WorkPool::Job job;
    job.runChunk = RecordChunk;
    job.chunks = Chunks;
    job.reducePart = CountChunks;
    job.parts = Parts;
    job.input = &input;
    job.output = &output;
    job.rerunOutput = &rerunOutput;
    const WorkPool::Reruns rerun = pool.Run(slot, job);
    EXPECT_EQ(rerun.chunks, GetParam() == ReductionCase::AChunkRunAgain ? 1u : 0u);
    EXPECT_EQ(rerun.parts, GetParam() == ReductionCase::APartRunAgain ? 1u : 0u);
    for (int part = 0; part < Parts; ++part)
        EXPECT_EQ((rerun.parts >> part & 1 ? rerunOutput : output).chunksSeen[part], Chunks) << "part " << part;
}

// An idle worker spins SpinFor(the latest job's length) on the pool's clock,
// then sleeps: not before, and not never. The job takes `job` ns on the
// test's clock; the worker is held as it leaves the job, and once it is let
// go the clock stands still until the test moves it.
class SpinClock final : public Scene {
public:
    std::int64_t job = 0;
    static constexpr std::int64_t Start = 1'000'000'000;
    std::atomic<std::int64_t> time{Start};
    std::atomic<std::thread::id> worker{};
    std::atomic<int> workerLooks{0};

    std::int64_t Now() override
    {
        if (std::this_thread::get_id() == worker.load())
            workerLooks.fetch_add(1);
        return time.load();
    }
    // Waits until the worker has looked at the clock `more` times more, or
    // has gone to sleep (more than `slept` times in all).
    void AwaitLooks(int more, int slept)
    {
        const int least = workerLooks.load() + more;
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (workerLooks.load() < least && Count(Event::Sleeping) == slept &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

protected:
    void On(Event event, int slot, int chunk) override
    {
        if (event == Event::Published)
            time.fetch_add(job);
        if (event == Event::Detached)
            worker.store(std::this_thread::get_id());
        Scene::On(event, slot, chunk);
    }
};

class WorkPoolSpin : public ::testing::TestWithParam<std::int64_t> {};

INSTANTIATE_TEST_SUITE_P(LatestJobs, WorkPoolSpin,
                         ::testing::Values(1'000, 2'000'000, 100'000'000), [](const auto& info) {
                             return "JobOf" + std::to_string(info.param / 1000) + "Microseconds";
                         });

TEST_P(WorkPoolSpin, AnIdleWorkerSleepsAfterItsSpin)
{
    const std::int64_t spin = WorkPool::SpinFor(GetParam());
    ASSERT_EQ(spin, GetParam() == 1'000       ? WorkPool::ShortestSpin
                    : GetParam() == 2'000'000 ? GetParam() / WorkPool::SpinFraction
                                              : WorkPool::LongestSpin);
    SpinClock clock;
    clock.job = GetParam();
    WorkPool pool(1, {WorkPool::TicketPeriod, &clock});
    const Finally releaseAtTheEnd{[&] { clock.Release(); }};
    clock.HoldAt(Event::Detached);
    Jobs jobs{pool};
    ASSERT_EQ(jobs.Run(1, 0), std::vector<int>{});
    ASSERT_TRUE(clock.AwaitHeld()) << "the worker did not take the job";
    const int slept = clock.Count(Event::Sleeping);
    const std::int64_t idleFrom = clock.time.load();
    clock.Release();
    // The spin's start, and two more looks at the clock.
    clock.AwaitLooks(3, slept);
    ASSERT_EQ(clock.Count(Event::Sleeping), slept) << "the worker slept at once";
    clock.time.store(idleFrom + spin - 1);
    clock.AwaitLooks(3, slept);
    ASSERT_EQ(clock.Count(Event::Sleeping), slept) << "the worker slept within its spin of " << spin << " ns";
    clock.time.store(idleFrom + spin);
    EXPECT_TRUE(clock.AwaitCount(Event::Sleeping, slept + 1)) << "the worker did not sleep after its spin";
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
    WorkPool pool(Workers, {WorkPool::TicketPeriod, &watch});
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
