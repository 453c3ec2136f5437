#include "WorkPool.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <system_error>

#include <pthread.h>
#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle worker spins before it sleeps: long enough to catch the
// next step of a tick (the caller hands one out every few hundred
// microseconds), short enough not to take CPU from other programs.
constexpr auto SpinBeforeSleep = std::chrono::microseconds(50);

// The longest the caller waits for a chunk that a worker holds before it
// runs the chunk itself. A worker that is running finishes a chunk in about
// the time the caller's own chunks took; the caller waits for it until then
// (with some margin), at most this long, and not at all for a chunk claimed
// longer ago than that: its worker has been stopped by the system.
constexpr auto LongestWait = std::chrono::microseconds(50);
constexpr int MarginPercent = 150;

std::int64_t Nanoseconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
std::int64_t Nanoseconds(Clock::time_point t) { return Nanoseconds(t.time_since_epoch()); }

std::atomic<WorkPool::Hook> hook{nullptr};

void Notify(WorkPool::Event event, int slot, int chunk)
{
    if (const WorkPool::Hook h = hook.load(std::memory_order_acquire))
        h(event, slot, chunk);
}

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

constexpr std::uint64_t AttachedMask = 0xffffffffu;

} // namespace

void WorkPool::SetHook(Hook h) { hook.store(h, std::memory_order_release); }

WorkPool::WorkPool(int workers, std::uint32_t ticketPeriod) : ticketPeriod(std::clamp(ticketPeriod, 1u, TicketPeriod))
{
    threads.reserve(std::max(workers, 0));
    // Workers run only on CPUs that nothing else wants: they never take time
    // from the caller, nor from other programs. On an idle core a worker
    // runs at full speed; on a busy desktop it waits, and the caller runs
    // the chunks it would have taken. Set here rather than by the worker, so
    // that start-up never waits for an idle-priority thread, and the pool's
    // end, which raises it again, always comes after.
    const sched_param idle{};
    for (int i = 0; i < workers; ++i) {
        try {
            Notify(Event::Starting, -1, i);
            threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // the workers started so far share the jobs
        }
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
    stopping.store(true, std::memory_order_release);
    published.fetch_add(1, std::memory_order_release);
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
        std::uint64_t state = slots[s].state.load(std::memory_order_relaxed);
        if ((state & AttachedMask) != 0)
            continue;
        // Tickets are unique (until they come round again after
        // ticketPeriod jobs), never 0, and name their slot: ticket % Slots.
        const std::uint32_t ticket = (++jobs % ticketPeriod + 1) * Slots + std::uint32_t(s);
        // Acquire: whatever the last worker to leave did with the slot's data
        // happens before the caller rewrites it.
        if (slots[s].state.compare_exchange_strong(state, std::uint64_t(ticket) << 32, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
            lastSlot = s;
            slots[s].callerWrites.store(true, std::memory_order_relaxed);
            return s;
        }
    }
    return -1;
}

std::uint32_t WorkPool::Run(int s, int chunks, Task task, Task finished, void* context)
{
    Slot& slot = slots[s];
    assert(slot.callerWrites.load(std::memory_order_relaxed) && "Run without Acquire");
    assert((slot.state.load(std::memory_order_relaxed) & AttachedMask) == 0 && "a worker is attached to a new job");
    const std::uint32_t ticket = std::uint32_t(slot.state.load(std::memory_order_relaxed) >> 32);
    chunks = std::clamp(chunks, 0, MaxChunks);
    slot.chunks = chunks;
    slot.task = task;
    slot.context = context;
    slot.claimed.store(0, std::memory_order_relaxed);
    // Tickets come round again after ticketPeriod jobs: a mark left by an
    // old job must not pass for this one's.
    for (std::atomic<std::uint32_t>& mark : slot.done)
        mark.store(0, std::memory_order_relaxed);
    slot.callerWrites.store(false, std::memory_order_relaxed);
    // Release: a worker that sees the ticket sees the job and its inputs.
    publishedTicket.store(ticket, std::memory_order_relaxed);
    published.fetch_add(1, std::memory_order_release);
    published.notify_all();
    Notify(Event::Published, s, -1);

    std::uint32_t mine = 0;
    int own = 0;
    const Clock::time_point start = Clock::now();
    for (int chunk; (chunk = Claim(slot, false)) >= 0; ++own) {
        task(context, s, chunk, false);
        mine |= 1u << chunk;
    }
    const Clock::time_point now = Clock::now();
    const std::int64_t chunkTime =
        own > 0 ? Nanoseconds((now - start) / own) * MarginPercent / 100 : Nanoseconds(LongestWait);
    const std::int64_t latest = Nanoseconds(now + LongestWait);

    std::uint32_t rerun = 0;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        if (!(mine >> chunk & 1)) {
            // A worker may not have stamped its claim yet; then the stamp is
            // an older one, and the chunk counts as held by a stopped worker.
            const std::int64_t deadline =
                std::min(slot.claimedAt[chunk].load(std::memory_order_relaxed) + chunkTime, latest);
            // Acquire: a chunk marked done has its results in place.
            for (int spin = 0; slot.done[chunk].load(std::memory_order_acquire) != ticket; ++spin) {
                if (spin % 32 == 0 && Nanoseconds(Clock::now()) >= deadline) {
                    Notify(Event::Rerun, s, chunk);
                    task(context, s, chunk, true);
                    rerun |= 1u << chunk;
                    break;
                }
                Pause();
            }
        }
        if (finished)
            finished(context, s, chunk, rerun >> chunk & 1);
    }
    return rerun;
}

int WorkPool::Claim(Slot& slot, bool fromBack)
{
    std::uint32_t claimed = slot.claimed.load(std::memory_order_relaxed);
    for (;;) {
        const int front = int(claimed & 0xFFFF);
        const int back = int(claimed >> 16);
        if (front + back >= slot.chunks)
            return -1;
        const std::uint32_t next = claimed + (fromBack ? 0x10000u : 1u);
        if (slot.claimed.compare_exchange_weak(claimed, next, std::memory_order_relaxed))
            return fromBack ? slot.chunks - 1 - back : front;
    }
}

void WorkPool::Work()
{
    std::uint32_t seen = 0;
    for (;;) {
        seen = AwaitPublish(seen);
        if (stopping.load(std::memory_order_acquire)) {
            Notify(Event::Stopping, -1, -1);
            return;
        }
        // The publish's release makes the ticket stored before it visible.
        const std::uint32_t ticket = publishedTicket.load(std::memory_order_relaxed);
        Notify(Event::Woken, -1, -1);
        Join(ticket);
    }
}

std::uint32_t WorkPool::AwaitPublish(std::uint32_t seen) const
{
    const Clock::time_point deadline = Clock::now() + SpinBeforeSleep;
    for (int spin = 0;; ++spin) {
        const std::uint32_t count = published.load(std::memory_order_acquire);
        if (count != seen)
            return count;
        if (spin % 32 == 31 && Clock::now() >= deadline)
            break;
        Pause();
    }
    for (;;) {
        published.wait(seen, std::memory_order_acquire);
        const std::uint32_t count = published.load(std::memory_order_acquire);
        if (count != seen)
            return count;
    }
}

void WorkPool::Join(std::uint32_t ticket)
{
    const int s = int(ticket % Slots);
    Slot& slot = slots[s];
    // Attach only to the job this worker was woken for: once the caller has
    // moved the slot on to a later ticket, a late worker stays out.
    std::uint64_t state = slot.state.load(std::memory_order_relaxed);
    do {
        if (std::uint32_t(state >> 32) != ticket)
            return;
    } while (!slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed));
    Notify(Event::Attached, s, -1);

    for (int chunk; (chunk = Claim(slot, true)) >= 0;) {
        slot.claimedAt[chunk].store(Nanoseconds(Clock::now()), std::memory_order_relaxed);
        Notify(Event::Claimed, s, chunk);
        assert(std::uint32_t(slot.state.load(std::memory_order_relaxed) >> 32) == ticket &&
               (slot.state.load(std::memory_order_relaxed) & AttachedMask) != 0 && "a worker runs a job it is not attached to");
        slot.task(slot.context, s, chunk, false);
        Notify(Event::Ran, s, chunk);
        slot.done[chunk].store(ticket, std::memory_order_release);
    }
    // Release: the caller reuses the slot only after this worker is done with it.
    slot.state.fetch_sub(1, std::memory_order_release);
    Notify(Event::Detached, s, -1);
}
