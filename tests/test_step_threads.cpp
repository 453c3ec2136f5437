// The fast pass's threads: whatever a worker does (never starts, stalls
// holding a chunk, comes back passes later), the GUI thread returns with the
// same bits as one thread alone, and a late worker never touches the slot
// of a later pass; how many threads a pass gets, and at which priority.

#include "Model.h"
#include "engine/UsableCpus.h"
#include "engine/WorkPool.h"
#include "support/Forces.h"
#include "support/Patience.h"
#include "support/SeededWorld.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Event = WorkPool::Event;

std::vector<Particle> Scattered(int n, std::uint32_t seed) { return ScatteredParticles(n, seed); }

// The observer of these tests: the first worker to reach `holdAt` is held
// there until the test releases it. The GUI thread, right after handing out
// a pass, waits until that has happened, so the worker is held at a known
// point of the first pass; once asked to, it releases the worker in a later
// pass and waits until the worker has left that pass's slot or the one it
// was held in.
struct Stage final : WorkPool::Observer {
    static thread_local bool isWorker;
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
    std::vector<int> rerunParts;

    void Release()
    {
        std::lock_guard lock(mutex);
        ReleaseLocked();
    }
    void ReleaseLocked()
    {
        released = true;
        changed.notify_all();
    }

    // Holding a worker on a part of the reduction: the GUI thread waits
    // for the hold once it has begun the reduction, and the workers' clock
    // stands still, so that none gives up waiting for the reduction first.
    bool HoldsAPart() const { return holdAt == Event::ClaimedPart || holdAt == Event::RanPart; }
    std::int64_t Now() override
    {
        return HoldsAPart() && isWorker ? 0 : WorkPool::Observer::Now();
    }

    void On(Event event, int slot, int chunk) override
    {
        if (event == Event::Woken)
            isWorker = true;
        std::unique_lock lock(mutex);
        if (event == Event::ReductionBegun && HoldsAPart())
            changed.wait_for(lock, Patience, [&] { return reached; });
        if (event == Event::Published) {
            publishedSlots.push_back(slot);
            if (!HoldsAPart())
                changed.wait_for(lock, Patience, [&] { return reached; });
            if (releaseOnNextPass && !released) {
                ReleaseLocked();
                changed.wait_for(lock, Patience, [&] { return left; });
            }
        } else if (event == Event::Rerun) {
            rerunChunks.push_back(chunk);
        } else if (event == Event::RerunPart) {
            rerunParts.push_back(chunk);
        } else if (event == Event::Detached && released && std::this_thread::get_id() == held) {
            left = true;
            changed.notify_all();
        }
        if (event == holdAt && !reached) {
            reached = true;
            held = std::this_thread::get_id();
            heldSlot = slot;
            heldChunk = chunk;
            changed.notify_all();
            changed.wait_for(lock, Patience, [&] { return released; });
        }
    }
};

thread_local bool Stage::isWorker = false;

WorkPool::Options Observed(WorkPool::Observer& observer) { return {WorkPool::TicketPeriod, &observer}; }

class HeldWorker : public ::testing::TestWithParam<std::tuple<int, Event>> {
protected:
    void TearDown() override
    {
        scene.Release(); // also when the test failed before it held a worker
        pass.reset();    // joins the workers, the held one included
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
    case Event::ClaimedPart: return "ClaimedPart";
    case Event::RanPart: return "RanPart";
    default: return "Other";
    }
}

INSTANTIATE_TEST_SUITE_P(Pool, HeldWorker,
                         ::testing::Combine(::testing::Values(2, 3),
                                            ::testing::Values(Event::Woken, Event::Attached, Event::Claimed,
                                                              Event::Ran, Event::ClaimedPart, Event::RanPart)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "ThreadsHeldWhen" +
                                    EventName(std::get<1>(info.param));
                         });

// Held when woken: a worker that never starts. Held when attached: one that
// never claims. Held on a claimed chunk, or part of the sums' reduction,
// before or after running it: the GUI thread runs it again, and the worker
// runs it too once released, into the slot of a pass long finished.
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
    // Fresh workers, watched: none still busy with those passes comes to the hold.
    scene.holdAt = holdAt;
    pass.reset();
    pass = std::make_unique<ForcePass>(threads, Observed(scene));

    EXPECT_TRUE(SameBits(Fast(first), firstForces)) << "the pass with the worker held";
    {
        std::lock_guard lock(scene.mutex);
        ASSERT_TRUE(scene.reached) << "no worker came to the hold";
        const bool holdsAChunk = holdAt == Event::Claimed || holdAt == Event::Ran;
        const bool holdsAPart = holdAt == Event::ClaimedPart || holdAt == Event::RanPart;
        const auto& rerun = holdsAPart ? scene.rerunParts : scene.rerunChunks;
        if (holdsAChunk || holdsAPart) {
            EXPECT_NE(std::find(rerun.begin(), rerun.end(), scene.heldChunk), rerun.end())
                << "the held " << (holdsAPart ? "part" : "chunk") << " is run again";
        }
        // With a single worker, nothing else is; with more, another worker
        // may well be slow too. (A single worker held on a part ran chunks
        // before it, and on a busy machine one of those may be run again.)
        if (threads == 2) {
            if (!holdsAPart) {
                EXPECT_EQ(scene.rerunChunks.size(), holdsAChunk ? 1u : 0u);
            }
            EXPECT_EQ(scene.rerunParts.size(), holdsAPart ? 1u : 0u);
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
    // runs on the GUI thread alone; on a busy machine that one may need the
    // GUI thread to pause between passes.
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

// A pass reused for worlds of other sizes gives the bits of a fresh one: its
// chunks and parts are laid out again, and nothing of a larger or smaller
// world's sums is left in them.
TEST(StepThreadCount, APassReusedForOtherSizesGivesTheBitsOfAFreshOne)
{
    ForcePass reused(1), reusedOnThree(3);
    for (const int n : {256, 1000, 300, 999, 256, 700}) {
        const std::vector<Particle> particles = Scattered(n, std::uint32_t(n));
        ForcePass fresh(1);
        const std::vector<Vector> expected = Fast(fresh, particles);
        EXPECT_TRUE(SameBits(Fast(reused, particles), expected)) << n << " particles, one thread";
        EXPECT_TRUE(SameBits(Fast(reusedOnThree, particles), expected)) << n << " particles, three threads";
    }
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

// From 256 particles on, a pass is handed out to the workers; below, the
// caller runs it alone. Either way its bits are those of one thread.
struct PublishCounter final : WorkPool::Observer {
    std::atomic<int> published{0};
    void On(Event event, int, int) override
    {
        if (event == Event::Published)
            published.fetch_add(1);
    }
};

TEST(StepThreadCount, FromTwoHundredFiftySixParticlesOnAPassIsShared)
{
    for (const auto& [n, shared] : {std::pair{255, false}, std::pair{256, true}, std::pair{257, true}}) {
        const std::vector<Particle> particles = Scattered(n, 11);
        ForcePass one(1);
        const std::vector<Vector> expected = Fast(one, particles);
        PublishCounter counter;
        ForcePass pass(2, Observed(counter));
        EXPECT_TRUE(SameBits(Fast(pass, particles), expected)) << n << " particles";
        EXPECT_EQ(counter.published.load(), shared ? 1 : 0) << n << " particles";
    }
}

// The chunks of a shared pass, claimed in order by T threads alike (each
// taking the next as it comes free), keep every thread busy to within a
// tenth of T-fold, on every T up to the pass's 16 threads and at any size:
// the largest chunks come first, and the last to run are small.
TEST(StepThreadCount, ChunksKeepSixteenThreadsBusy)
{
    for (int n = ForcePass::ParallelThreshold; n <= MaxParticles; ++n) {
        const std::array<std::uint32_t, ForcePass::Chunks> work = ForcePass::ChunkWork(n);
        double total = 0;
        for (std::uint32_t w : work)
            total += w;
        for (int threads = 1; threads <= ForcePass::MaxThreads; ++threads) {
            std::vector<double> freeAt(std::size_t(threads), 0.0);
            for (std::uint32_t w : work)
                *std::min_element(freeAt.begin(), freeAt.end()) += w;
            const double speedup = total / *std::max_element(freeAt.begin(), freeAt.end());
            ASSERT_GE(speedup, 0.9 * threads) << n << " particles on " << threads << " threads";
        }
    }
}

// A world steps on as many threads as the process may use, and on as many
// as it is told.
TEST(StepThreadCount, AWorldStepsOnTheThreadsItMayUse)
{
    World world(10, 10);
    EXPECT_EQ(world.StepThreads(), UsableThreads(ForcePass::MaxThreads));
    for (int threads : {1, 3, 2}) {
        world.SetStepThreads(threads);
        EXPECT_EQ(world.StepThreads(), threads) << "after SetStepThreads(" << threads << ")";
    }
    world.SetStepThreads(0);
    EXPECT_EQ(world.StepThreads(), UsableThreads(ForcePass::MaxThreads)) << "after SetStepThreads(0)";
}

// Workers are scheduled as the thread that makes the pass is: a busy
// desktop shares the CPUs fairly between the program's threads and the
// other programs, and no thread of the pass waits for a CPU that nothing
// else wants. Nothing of it needs a privilege, so it holds for every user.
struct PolicyRecorder final : WorkPool::Observer {
    std::atomic<int> wokenPolicy{-1};
    std::atomic<int> wokenNice{-100};
    std::atomic<int> stopping{0};
    std::atomic<int> stoppingAtNormalPriority{0};
    void On(Event event, int, int) override
    {
        if (event == Event::Woken) {
            wokenNice.store(getpriority(PRIO_PROCESS, id_t(gettid())));
            wokenPolicy.store(sched_getscheduler(0));
        }
        if (event == Event::Stopping) {
            stoppingAtNormalPriority.fetch_add(sched_getscheduler(0) == SCHED_OTHER);
            stopping.fetch_add(1);
        }
    }
};

TEST(StepThreadPriority, WorkersRunAtTheCallersPriority)
{
    PolicyRecorder recorder;
    ForcePass two(2, Observed(recorder));
    Fast(two, Scattered(500, 4));
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (recorder.wokenPolicy.load() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(recorder.wokenPolicy.load(), sched_getscheduler(0));
    EXPECT_EQ(recorder.wokenNice.load(), getpriority(PRIO_PROCESS, id_t(gettid())));
}

// At the pool's end the workers leave at normal priority: the window's
// close never waits for a thread that the system runs only when a CPU is
// free.
TEST(StepThreadPriority, WorkersLeaveAtNormalPriority)
{
    PolicyRecorder recorder;
    {
        WorkPool pool(3, Observed(recorder));
        ASSERT_EQ(pool.Workers(), 3);
    }
    EXPECT_EQ(recorder.stopping.load(), 3);
    EXPECT_EQ(recorder.stoppingAtNormalPriority.load(), 3);
}

// The system may refuse a thread (a process or container thread limit, no
// memory): the pass then runs with the threads it got, none but the caller
// if need be, and gives the same bits.
template <class Refusal>
struct ThreadRefuser final : WorkPool::Observer {
    int allowed = 0;
    void On(Event event, int, int worker) override
    {
        if (event == Event::Starting && worker >= allowed)
            throw Refusal();
    }
};

struct ThreadLimit : std::system_error {
    ThreadLimit() : std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)) {}
};

template <class Refusal>
void ExpectThreadsRefusedByAreDoneWithout(const char* refusal)
{
    const std::vector<Particle> particles = Scattered(500, 3);
    ForcePass one(1);
    const std::vector<Vector> expected = Fast(one, particles);
    ThreadRefuser<Refusal> refuser;
    for (const int allowed : {0, 1, 2}) {
        refuser.allowed = allowed;
        ForcePass pass(4, Observed(refuser));
        EXPECT_EQ(pass.Threads(), 1 + allowed) << refusal << ", " << allowed << " workers allowed";
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(SameBits(Fast(pass, particles), expected)) << refusal << ", " << allowed << " workers allowed";
    }
}

TEST(StepThreadCount, ThreadsTheSystemRefusesAreDoneWithout)
{
    ExpectThreadsRefusedByAreDoneWithout<ThreadLimit>("a thread limit");
    ExpectThreadsRefusedByAreDoneWithout<std::bad_alloc>("no memory");
}

#ifndef NDEBUG
// Debug and sanitizer builds stop a second caller of one pass.
struct NestedCaller final : WorkPool::Observer {
    ForcePass* pass = nullptr;
    void On(Event event, int, int) override
    {
        if (event == Event::Published && pass)
            Fast(*std::exchange(pass, nullptr), Scattered(300, 2));
    }
};

TEST(StepThreadsDeathTest, ASecondCallerOfOnePassIsStopped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            NestedCaller nested;
            ForcePass pass(2, Observed(nested));
            nested.pass = &pass;
            Fast(pass, Scattered(300, 1));
        },
        "one caller at a time");
}
#endif

} // namespace
