#include "WorkPool.h"

#include "ThreadPlacement.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>

#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The slot's state: ticket << 32 | workers attached.
constexpr std::uint64_t AttachedMask = 0xffffffffu;
std::uint32_t TicketOf(std::uint64_t state) { return std::uint32_t(state >> 32); }
bool AnyAttached(std::uint64_t state) { return (state & AttachedMask) != 0; }

// The slot's reduction word once it has begun: this bit, and the chunks the
// caller ran again below it.
constexpr std::uint64_t ReductionBegun = std::uint64_t(1) << 32;

std::int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The value of `published` that ends the pool: no job's ticket (tickets are
// multiples of Slots plus a slot, at least Slots).
constexpr std::uint32_t Stop = 1;
static_assert(WorkPool::Slots > Stop);

} // namespace

std::int64_t WorkPool::Observer::Now() { return SteadyNanoseconds(); }

void WorkPool::Notify(Event event, int slot, int chunk) const
{
    if (observer)
        observer->On(event, slot, chunk);
}

std::int64_t WorkPool::Now() const
{
    return observer ? observer->Now() : SteadyNanoseconds();
}

WorkPool::WorkPool(int workers, Options options)
    : ticketPeriod(std::clamp(options.ticketPeriod, ShortestTicketPeriod, TicketPeriod)), observer(options.observer)
{
    for (int i = 0; i < workers; ++i) {
        // Whatever refuses a thread (the system's limit as std::system_error,
        // no memory as std::bad_alloc), the threads started so far share the
        // jobs: none may be left joinable by an exception.
        try {
            Notify(Event::Starting, -1, i);
            threads.emplace_back([this] { Work(); });
        } catch (...) {
            break;
        }
    }
}

WorkPool::~WorkPool()
{
    // Release: pairs with the acquire loads in AwaitPublish.
    published.store(Stop, std::memory_order_release);
    published.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

int WorkPool::Acquire()
{
    if (threads.empty())
        return -1;
    for (int i = 0; i < Slots; ++i) {
        const int s = (lastSlot + i) % Slots;
        std::uint64_t state = jobSlots[s].state.load(std::memory_order_relaxed);
        if (AnyAttached(state))
            continue;
        // Ticket 0, which no job has, locks every late worker out while the
        // caller writes. Acquire: pairs with the release decrement of the
        // last worker to leave, so whatever it did with the slot's data
        // happens before the caller rewrites it.
        if (jobSlots[s].state.compare_exchange_strong(state, 0, std::memory_order_acquire, std::memory_order_relaxed)) {
            lastSlot = s;
            jobSlots[s].callerWrites = true;
            return s;
        }
    }
    return -1;
}

WorkPool::Reruns WorkPool::Run(int s, const Job& job)
{
    Slot& slot = jobSlots[s];
    assert(slot.callerWrites && "Run without Acquire");
    assert(slot.state.load(std::memory_order_relaxed) == 0 && "a worker is attached to a new job");
    const std::int64_t start = jobStart = Now();
    Publish(s, job);
    Reruns rerun;
    rerun.chunks = Collect(s, Phase::Chunks, RunOwn(slot, Phase::Chunks, nullptr), nullptr);
    if (slot.job.parts > 0) {
        BeginReduction(s, rerun.chunks);
        const ChunkResults results{slot.job.output, slot.job.rerunOutput, rerun.chunks};
        rerun.parts = Collect(s, Phase::Parts, RunOwn(slot, Phase::Parts, &results), &results);
    }
    latestJob.store(Now() - start, std::memory_order_relaxed);
    reruns += std::uint64_t(std::popcount(rerun.chunks) + std::popcount(rerun.parts));
    return rerun;
}

void WorkPool::Publish(int s, const Job& job)
{
    Slot& slot = jobSlots[s];
    // Tickets are never 0, name their slot (ticket % Slots) and come round
    // again after ticketPeriod jobs.
    const std::uint32_t ticket = (++jobs % ticketPeriod + 1) * Slots + std::uint32_t(s);
    slot.job = job;
    slot.job.chunks = std::clamp(job.chunks, 0, MaxChunks);
    slot.job.parts = job.reducePart ? std::clamp(job.parts, 0, MaxParts) : 0;
    slot.ticket = ticket;
    slot.nextChunk.store(0, std::memory_order_relaxed);
    slot.nextPart.store(0, std::memory_order_relaxed);
    slot.reduction.store(0, std::memory_order_relaxed);
    // A mark left by an earlier job of the same ticket must not pass for
    // this one's.
    for (std::atomic<std::uint32_t>& mark : slot.chunkDone)
        mark.store(0, std::memory_order_relaxed);
    for (std::atomic<std::uint32_t>& mark : slot.partDone)
        mark.store(0, std::memory_order_relaxed);
    slot.callerWrites = false;
    callerCpu.store(sched_getcpu(), std::memory_order_relaxed);
    // Release: pairs with the acquire compare-and-swap by which a worker
    // attaches (Join): the job's data above is published to every worker
    // that attaches to this ticket.
    slot.state.store(std::uint64_t(ticket) << 32, std::memory_order_release);
    // Release: pairs with the acquire loads in AwaitPublish.
    published.store(ticket, std::memory_order_release);
    published.notify_all();
    Notify(Event::Published, s, -1);
}

int WorkPool::Count(const Slot& slot, Phase phase)
{
    return phase == Phase::Chunks ? slot.job.chunks : slot.job.parts;
}

int WorkPool::Claim(Slot& slot, Phase phase)
{
    std::atomic<std::uint32_t>& next = phase == Phase::Chunks ? slot.nextChunk : slot.nextPart;
    const std::uint32_t index = next.fetch_add(1, std::memory_order_relaxed);
    return index < std::uint32_t(Count(slot, phase)) ? int(index) : -1;
}

std::uint32_t WorkPool::WorkOf(const Job& job, Phase phase, int index)
{
    const std::uint32_t* work = phase == Phase::Chunks ? job.chunkWork : job.partWork;
    return work ? work[index] : 1;
}

std::atomic<std::uint32_t>& WorkPool::DoneMark(Slot& slot, Phase phase, int index)
{
    return phase == Phase::Chunks ? slot.chunkDone[index] : slot.partDone[index];
}

std::atomic<std::int64_t>& WorkPool::ClaimStamp(Slot& slot, Phase phase, int index)
{
    return phase == Phase::Chunks ? slot.chunkClaimedAt[index] : slot.partClaimedAt[index];
}

void WorkPool::RunOne(const Job& job, Phase phase, int index, const ChunkResults* results, void* into)
{
    if (phase == Phase::Chunks)
        job.runChunk(job.input, index, into);
    else
        job.reducePart(job.input, index, *results, into);
}

WorkPool::OwnShare WorkPool::RunOwn(Slot& slot, Phase phase, const ChunkResults* results)
{
    OwnShare own;
    const std::int64_t start = Now();
    for (int index; (index = Claim(slot, phase)) >= 0;) {
        RunOne(slot.job, phase, index, results, slot.job.output);
        own.ran |= 1u << index;
        own.work += WorkOf(slot.job, phase, index);
    }
    own.elapsed = Now() - start;
    return own;
}

std::int64_t WorkPool::Deadline(const OwnShare& own, std::uint64_t work, std::int64_t claimedAt,
                                std::int64_t now) const
{
    // Whichever comes first: a worker that has held the chunk longer than
    // it takes a running thread is not running; so is one that has held it
    // for LongestWait from now. A stamp from before the job is an earlier
    // job's: the worker has claimed the chunk and not stamped it yet, that
    // is, just now.
    const std::int64_t latest = now + LongestWait;
    if (own.work == 0)
        return latest;
    if (claimedAt < jobStart)
        claimedAt = now;
    // What the caller took for as much work, with the margin; at most until
    // `latest`, which also keeps the sum in range.
    const double expected = double(own.elapsed) * double(work) / double(own.work) * MarginPercent / 100.0;
    const double wait = std::max(expected, double(ShortestWait));
    return claimedAt + std::int64_t(std::min(wait, double(latest - claimedAt)));
}

std::uint32_t WorkPool::Collect(int s, Phase phase, const OwnShare& own, const ChunkResults* results)
{
    Slot& slot = jobSlots[s];
    const std::int64_t now = Now();
    std::uint32_t rerun = 0;
    for (int index = 0; index < Count(slot, phase); ++index) {
        if (own.ran >> index & 1)
            continue;
        const std::int64_t claimedAt = ClaimStamp(slot, phase, index).load(std::memory_order_relaxed);
        if (AwaitOrRerun(s, phase, index, Deadline(own, WorkOf(slot.job, phase, index), claimedAt, now), results))
            rerun |= 1u << index;
    }
    return rerun;
}

void WorkPool::BeginReduction(int s, std::uint32_t rerunChunks)
{
    // Release: pairs with the acquire load in AwaitReduction. Every chunk's
    // results are in place: the workers' by the acquire loads of their done
    // marks in AwaitOrRerun, the caller's own before this store.
    jobSlots[s].reduction.store(ReductionBegun | rerunChunks, std::memory_order_release);
    Notify(Event::ReductionBegun, s, -1);
}

bool WorkPool::AwaitOrRerun(int s, Phase phase, int index, std::int64_t deadline, const ChunkResults* results)
{
    Slot& slot = jobSlots[s];
    const bool chunk = phase == Phase::Chunks;
    const std::atomic<std::uint32_t>& done = DoneMark(slot, phase, index);
    // Acquire: pairs with the worker's release store of the mark
    // (RunClaimed), so a chunk or part marked done has its results in place.
    if (done.load(std::memory_order_acquire) == slot.ticket)
        return false;
    Notify(chunk ? Event::Waiting : Event::WaitingForPart, s, index);
    for (int spin = 0; done.load(std::memory_order_acquire) != slot.ticket; ++spin) {
        if (spin % 32 == 0 && Now() >= deadline) {
            Notify(chunk ? Event::Rerun : Event::RerunPart, s, index);
            RunOne(slot.job, phase, index, results, slot.job.rerunOutput);
            return true;
        }
        Pause();
    }
    return false;
}

void WorkPool::Work()
{
    AskForSlice(WorkerSlice);
    std::uint32_t seen = 0;
    for (;;) {
        seen = AwaitPublish(seen);
        if (seen == Stop) {
            Notify(Event::Stopping, -1, -1);
            return;
        }
        Notify(Event::Woken, -1, -1);
        if (const int cpu = callerCpu.load(std::memory_order_relaxed); LeaveCpu(cpu))
            Notify(Event::Moved, -1, cpu);
        // The ticket may belong to a job long gone by the time the worker
        // gets here: attaching sorts that out.
        Join(seen);
    }
}

std::uint32_t WorkPool::AwaitPublish(std::uint32_t seen)
{
    const std::int64_t deadline = Now() + SpinFor(latestJob.load(std::memory_order_relaxed));
    for (int spin = 0;; ++spin) {
        // Acquire: pairs with the release stores in Publish and ~WorkPool.
        const std::uint32_t ticket = published.load(std::memory_order_acquire);
        if (ticket != seen)
            return ticket;
        if (spin % 32 == 31 && Now() >= deadline)
            break;
        Pause();
    }
    Notify(Event::Sleeping, -1, -1);
    for (;;) {
        published.wait(seen, std::memory_order_acquire);
        const std::uint32_t ticket = published.load(std::memory_order_acquire);
        if (ticket != seen)
            return ticket;
    }
}

void WorkPool::Join(std::uint32_t ticket)
{
    const int s = int(ticket % Slots);
    Slot& slot = jobSlots[s];
    // Attach only to the job this worker read the ticket of: once the caller
    // has moved the slot on, a late worker stays out.
    std::uint64_t state = slot.state.load(std::memory_order_relaxed);
    do {
        if (TicketOf(state) != ticket)
            return;
        // Acquire: pairs with Publish's release store of this ticket's state;
        // the job's data is read only from here on.
    } while (!slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed));
    Notify(Event::Attached, s, -1);

    RunClaimed(slot, s, ticket, Phase::Chunks, nullptr);
    if (slot.job.parts > 0) {
        ChunkResults results{};
        if (AwaitReduction(slot, results)) {
            Notify(Event::Reducing, s, -1);
            RunClaimed(slot, s, ticket, Phase::Parts, &results);
        }
    }
    // Release: pairs with the acquire in Acquire; the caller reuses the slot
    // only after this worker is done with it.
    slot.state.fetch_sub(1, std::memory_order_release);
    Notify(Event::Detached, s, -1);
}

void WorkPool::RunClaimed(Slot& slot, int s, std::uint32_t ticket, Phase phase, const ChunkResults* results)
{
    const bool chunks = phase == Phase::Chunks;
    for (int index; (index = Claim(slot, phase)) >= 0;) {
        ClaimStamp(slot, phase, index).store(Now(), std::memory_order_relaxed);
        Notify(chunks ? Event::Claimed : Event::ClaimedPart, s, index);
        assert(TicketOf(slot.state.load(std::memory_order_relaxed)) == ticket &&
               AnyAttached(slot.state.load(std::memory_order_relaxed)) && "a worker runs a job it is not attached to");
        RunOne(slot.job, phase, index, results, slot.job.output);
        Notify(chunks ? Event::Ran : Event::RanPart, s, index);
        // Release: pairs with the caller's acquire load in AwaitOrRerun.
        DoneMark(slot, phase, index).store(ticket, std::memory_order_release);
    }
}

bool WorkPool::AwaitReduction(Slot& slot, ChunkResults& results)
{
    // The last chunks are small, and the caller waits for a stopped worker's
    // chunk at most LongestWait: a reduction that has not begun by then has
    // a caller that is not running, and the caller does the parts itself.
    const std::int64_t deadline = Now() + LongestWait;
    for (int spin = 0;; ++spin) {
        // Acquire: pairs with the release store in BeginReduction; every
        // chunk's results are read only from here on.
        const std::uint64_t begun = slot.reduction.load(std::memory_order_acquire);
        if (begun != 0) {
            results = ChunkResults{slot.job.output, slot.job.rerunOutput, std::uint32_t(begun)};
            return true;
        }
        if (spin % 32 == 31 && Now() >= deadline)
            return false;
        Pause();
    }
}
