// The fast pass's scheduling: whatever a worker does (never starts, stalls
// holding a chunk, comes back passes later), the GUI thread returns with the
// same bits as one thread alone, and a late worker never touches the slot
// of a later pass.

#include "Model.h"
#include "WorkPool.h"
#include "support/Forces.h"
#include "support/SeededWorld.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Event = WorkPool::Event;

// Long enough for any thread to get going on a loaded machine; a bound only
// so that a failing test ends instead of hanging.
constexpr auto Patience = std::chrono::seconds(20);

std::vector<Particle> Scattered(int n, std::uint32_t seed) { return ScatteredParticles(n, seed); }

// What the pool's hook does in these tests: the first worker to reach
// `holdAt` is held there until the test releases it. The GUI thread, right
// after handing out a pass, waits until that has happened, so the worker is
// held at a known point of the first pass; once asked to, it releases the
// worker in a later pass and waits until the worker has left that pass's
// slot or the one it was held in.
struct Stage {
    std::mutex mutex;
    std::condition_variable changed;
    Event holdAt = Event::Woken;
    bool reached = false;
    bool releaseOnNextPass = false;
    bool released = false;
    bool left = false; // the held worker has detached since its release
    std::thread::id held;
    int heldSlot = -1;
    int heldChunk = -1;
    std::vector<int> publishedSlots;
    std::vector<int> rerunChunks;
};

Stage* stage = nullptr;

void Release(Stage& s)
{
    s.released = true;
    s.changed.notify_all();
}

void OnPoolEvent(Event event, int slot, int chunk)
{
    Stage& s = *stage;
    std::unique_lock lock(s.mutex);
    if (event == Event::Published) {
        s.publishedSlots.push_back(slot);
        s.changed.wait_for(lock, Patience, [&] { return s.reached; });
        if (s.releaseOnNextPass && !s.released) {
            Release(s);
            s.changed.wait_for(lock, Patience, [&] { return s.left; });
        }
    } else if (event == Event::Rerun) {
        s.rerunChunks.push_back(chunk);
    } else if (event == Event::Detached && s.released && std::this_thread::get_id() == s.held) {
        s.left = true;
        s.changed.notify_all();
    }
    if (event == s.holdAt && !s.reached) {
        s.reached = true;
        s.held = std::this_thread::get_id();
        s.heldSlot = slot;
        s.heldChunk = chunk;
        s.changed.notify_all();
        s.changed.wait_for(lock, Patience, [&] { return s.released; });
    }
}

class HeldWorker : public ::testing::TestWithParam<std::tuple<int, Event>> {
protected:
    void TearDown() override
    {
        if (stage) { // not yet set when the test failed before it held a worker
            std::lock_guard lock(stage->mutex);
            Release(*stage);
        }
        pass.reset(); // joins the workers, the held one included
        WorkPool::SetHook(nullptr);
        stage = nullptr;
    }
    Stage scene;
    std::unique_ptr<ForcePass> pass;
};

std::string EventName(Event event)
{
    switch (event) {
    case Event::Woken: return "Woken";
    case Event::Attached: return "Attached";
    case Event::Claimed: return "Claimed";
    case Event::Ran: return "Ran";
    default: return "Other";
    }
}

INSTANTIATE_TEST_SUITE_P(Pool, HeldWorker,
                         ::testing::Combine(::testing::Values(2, 3),
                                            ::testing::Values(Event::Woken, Event::Attached, Event::Claimed,
                                                              Event::Ran)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "ThreadsHeldWhen" +
                                    EventName(std::get<1>(info.param));
                         });

// Held when woken: a worker that never starts. Held when attached: one that
// never claims. Held on a claimed chunk, before or after running it: the GUI
// thread runs that chunk again, and the worker runs it too once released,
// into the slot of a pass long finished.
TEST_P(HeldWorker, EveryPassGivesTheBitsOfOneThread)
{
    const auto [threads, holdAt] = GetParam();
    const std::vector<Particle> first = Scattered(400, 5), second = Scattered(399, 6);
    ForcePass one(1);
    const std::vector<Vector> firstForces = Fast(one, first), secondForces = Fast(one, second);

    pass = std::make_unique<ForcePass>(threads);
    ASSERT_EQ(pass->Threads(), threads);
    const auto Fast = [this](const std::vector<Particle>& particles) { return ::Fast(*pass, particles); };
    // Leaves the other world's sums in the slots, so that a chunk taken
    // from the wrong place shows.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(SameBits(Fast(second), secondForces));
    // Fresh workers: none still busy with those passes comes to the hold.
    pass.reset();
    pass = std::make_unique<ForcePass>(threads);

    scene.holdAt = holdAt;
    stage = &scene;
    WorkPool::SetHook(OnPoolEvent);

    EXPECT_TRUE(SameBits(Fast(first), firstForces)) << "the pass with the worker held";
    {
        std::lock_guard lock(scene.mutex);
        ASSERT_TRUE(scene.reached) << "no worker came to the hold";
        const bool holdsAChunk = holdAt == Event::Claimed || holdAt == Event::Ran;
        const auto& rerun = scene.rerunChunks;
        if (holdsAChunk) {
            EXPECT_NE(std::find(rerun.begin(), rerun.end(), scene.heldChunk), rerun.end())
                << "the held chunk is run again";
        }
        // With a single worker, nothing else is; with more, another worker
        // may well be slow too.
        if (threads == 2) {
            EXPECT_EQ(rerun.size(), holdsAChunk ? 1u : 0u);
        }
    }
    for (int pass = 0; pass < 4; ++pass) {
        EXPECT_TRUE(SameBits(Fast(second), secondForces)) << "pass " << pass << " while held";
        EXPECT_TRUE(SameBits(Fast(first), firstForces)) << "pass " << pass << " while held";
    }
    {
        std::lock_guard lock(scene.mutex);
        scene.releaseOnNextPass = true;
        if (holdAt != Event::Woken) {
            // The held worker's slot is never handed out again while it is attached.
            ASSERT_GE(scene.heldSlot, 0);
            EXPECT_EQ(std::count(scene.publishedSlots.begin() + 1, scene.publishedSlots.end(), scene.heldSlot), 0);
        }
    }
    // Released while the GUI thread is in a pass that it hands out: the
    // next one, unless a slow worker holds the free slot too and that pass
    // runs on the GUI thread alone. Workers run at idle priority, so on a
    // busy machine that one may need the GUI thread to pause between passes.
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    for (;;) {
        const std::size_t rerunBefore = scene.rerunChunks.size();
        EXPECT_TRUE(SameBits(Fast(second), secondForces)) << "the pass in which the worker comes back";
        std::unique_lock lock(scene.mutex);
        if (scene.released || std::chrono::steady_clock::now() >= deadline) {
            EXPECT_TRUE(scene.left) << "the held worker did not come back";
            // Woken for a pass long gone, it joins this one instead: it runs
            // every chunk while the GUI thread waits, and they count.
            if (holdAt == Event::Woken && threads == 2) {
                EXPECT_EQ(scene.rerunChunks.size(), rerunBefore);
            }
            break;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_TRUE(SameBits(Fast(first), firstForces)) << "pass " << pass << " after the release";
        EXPECT_TRUE(SameBits(Fast(second), secondForces)) << "pass " << pass << " after the release";
    }
}

// The pool on its own, with a task that records which job each result
// belongs to: the job in the slot's data, or with rerun in the caller's copy.
int jobOf[WorkPool::Slots];
int results[WorkPool::Slots + 1][WorkPool::MaxChunks];

void RecordJob(void*, int slot, int chunk, bool rerun) { results[rerun ? WorkPool::Slots : slot][chunk] = jobOf[slot]; }

class WorkPoolSlots : public ::testing::TestWithParam<std::uint32_t> {};

INSTANTIATE_TEST_SUITE_P(TicketPeriods, WorkPoolSlots, ::testing::Values(WorkPool::TicketPeriod, 1u),
                         [](const auto& info) {
                             return info.param == 1u ? std::string("EveryJobOfASlotSharesOneTicket")
                                                     : std::string("FullTicketPeriod");
                         });

// A worker's mark that it finished the last chunk of one job (workers claim
// from the back) must not make the caller take that chunk of the next job
// in that slot as finished, while the worker still holds it: not even when
// the two jobs have the same ticket, as they do once tickets come round
// again.
TEST_P(WorkPoolSlots, AChunkFinishedInAnEarlierJobIsNotFinishedInTheNext)
{
    Stage scene, second;
    struct Unhook {
        ~Unhook() { WorkPool::SetHook(nullptr); }
    } unhook;
    WorkPool pool(1, GetParam());
    // Let the worker go, also when the test fails early, before the pool's
    // end waits for it.
    struct ReleaseAll {
        Stage* stages[2];
        ~ReleaseAll()
        {
            for (Stage* s : stages) {
                std::lock_guard lock(s->mutex);
                Release(*s);
            }
        }
    } releaseAll{{&scene, &second}};
    constexpr int Chunks = 4;
    const auto runJob = [&](int job) {
        const int slot = pool.Acquire();
        EXPECT_GE(slot, 0);
        if (slot < 0)
            return std::vector<int>();
        jobOf[slot] = job;
        EXPECT_TRUE(pool.CallerMayWrite(slot));
        const std::uint32_t rerun = pool.Run(slot, Chunks, RecordJob, nullptr, nullptr);
        EXPECT_FALSE(pool.CallerMayWrite(slot));
        std::vector<int> got;
        for (int c = 0; c < Chunks; ++c)
            got.push_back(results[rerun >> c & 1 ? WorkPool::Slots : slot][c]);
        return got;
    };

    // The first job: the worker finishes every chunk (the caller waits in
    // the publish until it has left the slot), so that the second job takes
    // the same slot.
    scene.holdAt = Event::Detached;
    stage = &scene;
    WorkPool::SetHook(OnPoolEvent);
    EXPECT_EQ(runJob(1), std::vector<int>(Chunks, 1));
    {
        std::unique_lock lock(scene.mutex);
        ASSERT_TRUE(scene.changed.wait_for(lock, Patience, [&] { return scene.reached; }));
        Release(scene);
    }
    // The second: the worker holds the last chunk (claimed, not run).
    second.holdAt = Event::Claimed;
    stage = &second;
    EXPECT_EQ(runJob(2), std::vector<int>(Chunks, 2));
    std::lock_guard lock(second.mutex);
    EXPECT_EQ(second.heldChunk, Chunks - 1);
    EXPECT_EQ(second.rerunChunks, std::vector<int>{Chunks - 1});
}

// The process may run on one CPU only: the pool then has no worker, and the
// pass still gives the bits of any other thread count.
TEST(StepThreadCount, OneCpuInTheAffinityMaskGivesOneThread)
{
    const std::vector<Particle> particles = Scattered(500, 9);
    ForcePass two(2);
    const std::vector<Vector> expected = Fast(two, particles);
    int threads = 0;
    std::vector<Vector> forces;
    // In a thread of its own, whose mask sched_getaffinity reads; the test's
    // own thread keeps its CPUs.
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        ForcePass usable;
        threads = usable.Threads();
        forces = Fast(usable, particles);
    });
    pinned.join();
    EXPECT_EQ(threads, 1);
    EXPECT_TRUE(SameBits(forces, expected));
}

// Workers take only CPU time that nothing else wants: at idle priority they
// never hold up the GUI thread or another program on a busy desktop.
std::atomic<int> wokenWorkerPolicy{-1};

void RecordWorkerPolicy(Event event, int, int)
{
    if (event == Event::Woken)
        wokenWorkerPolicy.store(sched_getscheduler(0));
}

TEST(StepThreadPriority, WorkersRunAtIdlePriority)
{
    ForcePass two(2);
    wokenWorkerPolicy.store(-1);
    WorkPool::SetHook(RecordWorkerPolicy);
    Fast(two, Scattered(500, 4));
    // An idle-priority worker wakes once a CPU is free: wait without spinning.
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (wokenWorkerPolicy.load() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WorkPool::SetHook(nullptr);
    EXPECT_EQ(wokenWorkerPolicy.load(), SCHED_IDLE);
}

// At the pool's end the workers leave at normal priority: an idle-priority
// thread on a busy machine may wait long for a CPU, and the window's close
// with it. The system allows it to privileged processes and to those whose
// RLIMIT_NICE admits nice 0.
std::atomic<int> stoppingPolicies{0};
std::atomic<int> stoppingAtNormalPriority{0};

void RecordStoppingPolicy(Event event, int, int)
{
    if (event == Event::Stopping) {
        stoppingAtNormalPriority.fetch_add(sched_getscheduler(0) == SCHED_OTHER);
        stoppingPolicies.fetch_add(1);
    }
}

TEST(StepThreadPriority, WorkersLeaveAtNormalPriority)
{
    rlimit nice{};
    getrlimit(RLIMIT_NICE, &nice);
    if (geteuid() != 0 && nice.rlim_cur < 20)
        GTEST_SKIP() << "this process may not raise a thread from idle priority (not root, RLIMIT_NICE "
                     << nice.rlim_cur << ")";
    stoppingPolicies.store(0);
    stoppingAtNormalPriority.store(0);
    WorkPool::SetHook(RecordStoppingPolicy);
    {
        WorkPool pool(3);
        ASSERT_EQ(pool.Workers(), 3);
    }
    WorkPool::SetHook(nullptr);
    EXPECT_EQ(stoppingPolicies.load(), 3);
    EXPECT_EQ(stoppingAtNormalPriority.load(), 3);
}

// The system may refuse a thread (a process or container thread limit): the
// pass then runs with the threads it got, none but the caller if need be,
// and gives the same bits.
std::atomic<int> threadsAllowed{0};

void RefuseThreadsBeyondTheAllowed(Event event, int, int worker)
{
    if (event == Event::Starting && worker >= threadsAllowed.load())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(StepThreadCount, ThreadsTheSystemRefusesAreDoneWithout)
{
    const std::vector<Particle> particles = Scattered(500, 3);
    ForcePass one(1);
    const std::vector<Vector> expected = Fast(one, particles);
    WorkPool::SetHook(RefuseThreadsBeyondTheAllowed);
    for (const int allowed : {0, 1, 2}) {
        threadsAllowed.store(allowed);
        ForcePass pass(4);
        EXPECT_EQ(pass.Threads(), 1 + allowed);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(SameBits(Fast(pass, particles), expected)) << allowed << " workers allowed";
    }
    WorkPool::SetHook(nullptr);
}

#ifndef NDEBUG
// Debug and sanitizer builds stop a second caller of one pass, and a job
// handed out without a slot.
ForcePass* nestedPass = nullptr;

void RunAgainWhilePublished(Event event, int, int)
{
    if (event == Event::Published && nestedPass) {
        ForcePass* pass = std::exchange(nestedPass, nullptr);
        Fast(*pass, Scattered(300, 2));
    }
}

TEST(StepThreadsDeathTest, ASecondCallerOfOnePassIsStopped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ForcePass pass(2);
            nestedPass = &pass;
            WorkPool::SetHook(RunAgainWhilePublished);
            Fast(pass, Scattered(300, 1));
        },
        "one caller at a time");
}

TEST(StepThreadsDeathTest, AJobWithoutASlotIsStopped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WorkPool pool(1);
            pool.Run(0, 4, RecordJob, nullptr, nullptr);
        },
        "without Acquire");
}
#endif

// The caller runs a worker's chunk again only when the worker is not
// running: one that works at the caller's pace is waited for. Each job has
// two chunks of the same length, one for the caller and one for the worker;
// a rerun counts against the pool when that worker finished its chunk within
// the time the caller's own chunk took (plus a margin), that is while it ran.
// Reruns of chunks whose worker the system stopped (a busy machine) do not.
struct Timeline {
    std::mutex mutex;
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> claimed, ran, rerun; // job, when
    int job = 0;
};
Timeline* timeline = nullptr;

using TimelineClock = std::chrono::steady_clock;

void RecordTimeline(Event event, int, int)
{
    Timeline& t = *timeline;
    const auto now = TimelineClock::now();
    std::lock_guard lock(t.mutex);
    if (event == Event::Claimed)
        t.claimed.emplace_back(t.job, now);
    else if (event == Event::Ran)
        t.ran.emplace_back(t.job, now);
    else if (event == Event::Rerun)
        t.rerun.emplace_back(t.job, now);
}

constexpr auto ChunkLength = std::chrono::microseconds(20);

void BusyChunk(void*, int, int, bool)
{
    const auto end = TimelineClock::now() + ChunkLength;
    while (TimelineClock::now() < end) {
    }
}

TEST(WorkPoolReruns, AWorkerThatKeepsPaceIsWaitedFor)
{
    Timeline scene;
    timeline = &scene;
    WorkPool pool(1);
    WorkPool::SetHook(RecordTimeline);
    constexpr int Jobs = 300;
    for (int job = 0; job < Jobs; ++job) {
        {
            std::lock_guard lock(scene.mutex);
            scene.job = job;
        }
        const int slot = pool.Acquire();
        if (slot < 0)
            continue; // the worker is still attached to both slots
        pool.Run(slot, 2, BusyChunk, nullptr, nullptr);
    }
    WorkPool::SetHook(nullptr);
    std::lock_guard lock(scene.mutex);
    int keptPace = 0, rerunWhileKeepingPace = 0;
    for (const auto& claim : scene.claimed) {
        const int job = claim.first;
        const auto claimedAt = claim.second;
        const auto done = std::find_if(scene.ran.begin(), scene.ran.end(), [&](const auto& r) { return r.first == job; });
        if (done == scene.ran.end() || done->second - claimedAt > ChunkLength * 5 / 4)
            continue; // the system held the worker up
        ++keptPace;
        rerunWhileKeepingPace += std::count_if(scene.rerun.begin(), scene.rerun.end(),
                                               [&](const auto& r) { return r.first == job; });
    }
    if (keptPace < Jobs / 10)
        GTEST_SKIP() << "the worker kept pace in only " << keptPace << " of " << Jobs
                     << " jobs: the machine is too busy to tell";
    EXPECT_LE(rerunWhileKeepingPace, keptPace / 20)
        << "chunks run again although their worker kept pace, in " << keptPace << " such jobs";
}

} // namespace
