#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// Worker threads that share the chunks of one job at a time with the thread
// that hands the job out, the caller (in the program, the GUI thread).
//
// The caller never waits for a thread that is not running. It hands a job
// out with one store and one wake-up, then claims chunks like any worker:
// the caller from the front (0, 1, ...), the workers from the back (chunks
// - 1, chunks - 2, ...), so that from one job to the next a chunk is mostly
// run by the same thread and its outputs stay in that CPU's cache (on two
// CPUs that makes a job 4% shorter than claiming from one end). When no
// chunk is left to claim, a chunk that a worker still holds is waited for
// only briefly: if it is not done by then, the caller runs it again itself
// into a copy of its own (the task's results must not depend on which
// thread runs a chunk). So a job takes at worst
// about what the caller alone would take.
//
// A worker may be held up anywhere, for any time, and wake up while the
// caller is several jobs further on. Such a late worker must neither read
// nor write the data of a later job. Each job therefore runs in a slot whose
// data (the task's inputs and per-chunk outputs) belong to it alone. A slot's
// state word holds the ticket of its job and the number of workers attached.
// A worker attaches only to the ticket it was woken for; the caller takes a
// slot for a new job only while no worker is attached, and the new ticket it
// writes locks every late worker out. When every slot still has a worker
// attached, Acquire finds none and the caller runs the job on its own.
//
// Idle workers spin a few tens of microseconds for the next job, then sleep
// in the kernel (futex): between jobs they use no CPU.
//
// Two invariants keep jobs apart; debug and sanitizer builds assert both:
// - a worker touches a slot's data only while it is attached to the slot;
// - the caller writes a slot's data only between Acquire and the publish
//   in Run (CallerMayWrite says when).
// One caller at a time: Acquire and Run are not for concurrent callers.
class WorkPool {
public:
    static constexpr int Slots = 2;
    static constexpr int MaxChunks = 32;
    // A slot is named by its ticket modulo Slots, and chunks by the bits of
    // a 32-bit word.
    static_assert(Slots > 0 && (Slots & (Slots - 1)) == 0, "Slots must be a power of two");
    static_assert(MaxChunks <= 32, "chunk sets are 32-bit masks");

    // Runs chunk `chunk` of the job in `slot`: into the slot's own outputs,
    // or with `rerun` into the caller's private copy of that chunk's outputs.
    using Task = void (*)(void* context, int slot, int chunk, bool rerun);

    // Jobs a slot's tickets take to come round again.
    static constexpr std::uint32_t TicketPeriod = 0x80000000u / Slots;

    // Starts up to `workers` threads. When the system refuses a thread (a
    // process or container thread limit), the pool makes do with those it
    // has, none at all if need be: jobs then run on the caller alone. Tests
    // may shorten the ticket period, 1 to TicketPeriod.
    explicit WorkPool(int workers, std::uint32_t ticketPeriod = TicketPeriod);
    // Raises the workers to normal priority where the system allows it, so
    // that on a busy machine they are not left waiting for an idle CPU to
    // finish, then joins them.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    int Workers() const { return int(threads.size()); }

    // Reserves a slot that no worker is attached to for the caller's next
    // job, whose inputs the caller then writes into the slot's data. -1 when
    // there is none (or no worker).
    int Acquire();

    // Whether the caller may write the slot's data now: after Acquire, before Run.
    bool CallerMayWrite(int slot) const { return slots[slot].callerWrites.load(std::memory_order_relaxed); }

    // Runs task(context, slot, c, false) for every c in [0, chunks) on the
    // workers and the caller, chunks <= MaxChunks. Once the caller has no
    // chunk left to claim, it calls finished(context, slot, c, rerun) for
    // every c in chunk order, each as soon as chunk c's results are in place
    // (so that it can use them while workers finish later chunks): with
    // rerun, the caller ran c again and c's results are in its copy; else
    // they are in the slot's outputs. Returns the chunks that were run again
    // (bit c for chunk c).
    std::uint32_t Run(int slot, int chunks, Task task, Task finished, void* context);

    // Points at which a test hook is called, in the order they come.
    enum class Event {
        Starting,  // a worker thread is about to be started (chunk: its number);
                   // a hook that throws std::system_error here refuses it
        Woken,     // a worker has seen a new job (slot, chunk: -1)
        Attached,  // a worker is attached to the job in slot
        Claimed,   // a worker has claimed chunk, before running it
        Ran,       // a worker has run chunk, before marking it done
        Detached,  // a worker has left slot
        Published, // the caller has handed out the job in slot
        Rerun,     // the caller runs chunk again, a worker still holding it
        Stopping,  // a worker is leaving for good, at the pool's end
    };
    using Hook = void (*)(Event event, int slot, int chunk);
    // For tests: hold threads back or watch them. Null (the default) in the program.
    static void SetHook(Hook hook);

private:
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> state{0}; // ticket << 32 | workers attached
        // The chunks claimed from the front (low 16 bits) and from the back.
        alignas(64) std::atomic<std::uint32_t> claimed{0};
        int chunks = 0;
        Task task = nullptr;
        void* context = nullptr;
        std::atomic<bool> callerWrites{false};
        // The ticket of the job for which each chunk was finished by a
        // worker; cleared before each job is handed out.
        std::atomic<std::uint32_t> done[MaxChunks]{};
        // When a worker claimed each chunk (steady clock, nanoseconds): a
        // chunk held much longer than the caller's own chunks took is held
        // by a worker that is not running.
        std::atomic<std::int64_t> claimedAt[MaxChunks]{};
    };

    // Claims the next chunk from the front (the caller) or from the back
    // (workers); -1 when none is left.
    static int Claim(Slot& slot, bool fromBack);
    void Work();
    // Waits until the count of publishes differs from `seen`; returns it.
    std::uint32_t AwaitPublish(std::uint32_t seen) const;
    void Join(std::uint32_t ticket);

    Slot slots[Slots];
    // Counts the jobs handed out (and the pool's end): a worker waits for it
    // to change, then joins the job of the ticket stored before the change.
    alignas(64) std::atomic<std::uint32_t> published{0};
    std::atomic<std::uint32_t> publishedTicket{0};
    std::atomic<bool> stopping{false};
    std::uint32_t jobs = 0;
    std::uint32_t ticketPeriod;
    int lastSlot = 0;
    std::vector<std::thread> threads;
};
