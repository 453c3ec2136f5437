#include "WorkPool.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include <pthread.h>
#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle worker spins before it sleeps: long enough to catch the
// next step of a tick (the caller hands one out every few hundred
// microseconds), short enough not to take CPU from other programs.
constexpr std::int64_t SpinBeforeSleep = 50'000; // ns

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

constexpr std::uint64_t AttachedMask = 0xffffffffu;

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
    // Workers run only on CPUs that nothing else wants: they never take time
    // from the caller, nor from other programs. On an idle core a worker
    // runs at full speed; on a busy desktop it waits, and the caller runs
    // the chunks it would have taken. Set here rather than by the worker, so
    // that start-up never waits for an idle-priority thread, and the pool's
    // end, which raises it again, always comes after.
    const sched_param idle{};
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
        if (options.idlePriority)
            pthread_setschedparam(threads.back().native_handle(), SCHED_IDLE, &idle);
    }
}

WorkPool::~WorkPool()
{
    // An idle-priority thread gets a CPU only when nothing else wants one.
    // Unprivileged processes may not leave idle priority (RLIMIT_NICE):
    // then the join waits as it must.
    const sched_param normal{};
    for (std::thread& thread : threads)
        pthread_setschedparam(thread.native_handle(), SCHED_OTHER, &normal);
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
        if ((state & AttachedMask) != 0)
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

std::uint32_t WorkPool::Run(int s, const Job& job)
{
    Slot& slot = jobSlots[s];
    assert(slot.callerWrites && "Run without Acquire");
    assert(slot.state.load(std::memory_order_relaxed) == 0 && "a worker is attached to a new job");
    // Tickets are never 0, name their slot (ticket % Slots) and come round
    // again after ticketPeriod jobs.
    const std::uint32_t ticket = (++jobs % ticketPeriod + 1) * Slots + std::uint32_t(s);
    const int chunks = std::clamp(job.chunks, 0, MaxChunks);
    slot.job = job;
    slot.job.chunks = chunks;
    slot.ticket = ticket;
    slot.claimed.store(0, std::memory_order_relaxed);
    // A mark left by an earlier job of the same ticket must not pass for
    // this one's.
    for (std::atomic<std::uint32_t>& mark : slot.done)
        mark.store(0, std::memory_order_relaxed);
    slot.callerWrites = false;
    // Release: pairs with the acquire compare-and-swap by which a worker
    // attaches (Join): the job's data above is published to every worker
    // that attaches to this ticket.
    slot.state.store(std::uint64_t(ticket) << 32, std::memory_order_release);
    // Release: pairs with the acquire loads in AwaitPublish.
    published.store(ticket, std::memory_order_release);
    published.notify_all();
    Notify(Event::Published, s, -1);

    std::uint32_t mine = 0;
    int own = 0;
    const std::int64_t start = Now();
    for (int chunk; (chunk = Claim(slot, false)) >= 0; ++own) {
        job.task(job.input, chunk, job.output);
        mine |= 1u << chunk;
    }
    const std::int64_t now = Now();
    // The time a chunk takes a running thread, with a margin.
    const std::int64_t chunkTime = own > 0 ? (now - start) / own * MarginPercent / 100 : LongestWait;
    const std::int64_t latest = now + LongestWait;

    std::uint32_t rerun = 0;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        if (!(mine >> chunk & 1)) {
            // Whichever comes first: a worker that has held the chunk longer
            // than a chunk takes is not running; one that has not stamped its
            // claim yet shows an older stamp, and counts as such.
            const std::int64_t deadline =
                std::min(slot.claimedAt[chunk].load(std::memory_order_relaxed) + chunkTime, latest);
            if (AwaitOrRerun(s, chunk, deadline))
                rerun |= 1u << chunk;
        }
        if (job.finished)
            job.finished(job.context, chunk, rerun >> chunk & 1 ? job.rerunOutput : job.output);
    }
    return rerun;
}

bool WorkPool::AwaitOrRerun(int s, int chunk, std::int64_t deadline)
{
    Slot& slot = jobSlots[s];
    Notify(Event::Waiting, s, chunk);
    // Acquire: pairs with the worker's release store of the mark, so a chunk
    // marked done has its results in place.
    for (int spin = 0; slot.done[chunk].load(std::memory_order_acquire) != slot.ticket; ++spin) {
        if (spin % 32 == 0 && Now() >= deadline) {
            Notify(Event::Rerun, s, chunk);
            slot.job.task(slot.job.input, chunk, slot.job.rerunOutput);
            return true;
        }
        Pause();
    }
    return false;
}

int WorkPool::Claim(Slot& slot, bool fromBack)
{
    std::uint32_t claimed = slot.claimed.load(std::memory_order_relaxed);
    for (;;) {
        const int front = int(claimed & 0xFFFF);
        const int back = int(claimed >> 16);
        if (front + back >= slot.job.chunks)
            return -1;
        const std::uint32_t next = claimed + (fromBack ? 0x10000u : 1u);
        if (slot.claimed.compare_exchange_weak(claimed, next, std::memory_order_relaxed))
            return fromBack ? slot.job.chunks - 1 - back : front;
    }
}

void WorkPool::Work()
{
    std::uint32_t seen = 0;
    for (;;) {
        seen = AwaitPublish(seen);
        if (seen == Stop) {
            Notify(Event::Stopping, -1, -1);
            return;
        }
        Notify(Event::Woken, -1, -1);
        // The ticket may belong to a job long gone by the time the worker
        // gets here: attaching sorts that out.
        Join(seen);
    }
}

std::uint32_t WorkPool::AwaitPublish(std::uint32_t seen)
{
    const std::int64_t deadline = Now() + SpinBeforeSleep;
    for (int spin = 0;; ++spin) {
        // Acquire: pairs with the release stores in Run and ~WorkPool.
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
        if (std::uint32_t(state >> 32) != ticket)
            return;
        // Acquire: pairs with Run's release store of this ticket's state; the
        // job's data is read only from here on.
    } while (!slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed));
    Notify(Event::Attached, s, -1);

    for (int chunk; (chunk = Claim(slot, true)) >= 0;) {
        slot.claimedAt[chunk].store(Now(), std::memory_order_relaxed);
        Notify(Event::Claimed, s, chunk);
        assert(std::uint32_t(slot.state.load(std::memory_order_relaxed) >> 32) == ticket &&
               (slot.state.load(std::memory_order_relaxed) & AttachedMask) != 0 &&
               "a worker runs a job it is not attached to");
        slot.job.task(slot.job.input, chunk, slot.job.output);
        Notify(Event::Ran, s, chunk);
        // Release: pairs with the caller's acquire load in AwaitOrRerun.
        slot.done[chunk].store(ticket, std::memory_order_release);
    }
    // Release: pairs with the acquire in Acquire; the caller reuses the slot
    // only after this worker is done with it.
    slot.state.fetch_sub(1, std::memory_order_release);
    Notify(Event::Detached, s, -1);
}
