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
// into its own output (the task's results must not depend on which thread
// runs a chunk). So a job takes at worst about what the caller alone would
// take.
//
// A worker may be held up anywhere, for any time, and wake up while the
// caller is several jobs further on. Such a late worker must neither read
// nor write the data of a later job. Each job therefore runs in a slot whose
// data (the task's input and output) belong to it alone: the caller keeps
// one input and output per slot. A slot's state word holds the ticket of its
// job and the number of workers attached. A worker attaches only to the
// ticket it was woken for; the caller takes a slot for a new job only while
// no worker is attached, and locks every late worker out before it writes
// the slot's data. When every slot still has a worker attached, Acquire
// finds none and the caller runs the job on its own.
//
// What orders what (each atomic's comment names the operation it pairs with):
// - The job's data, then the slot's state: the caller writes the input, the
//   task and the cleared marks, then stores the state (ticket, no worker)
//   with release. A worker attaches by an acquire compare-and-swap on that
//   state and reads the job's data only after it: however old the ticket it
//   woke with, the job it attaches to is published to it. So a ticket that
//   comes round again is harmless: a worker that attaches to it sees that
//   job's data.
// - The slot's state, then the news: the caller stores the job's ticket in
//   `published` with release after the state; a worker that reads it with
//   acquire finds that state, or a later one, and does not miss the job.
// - A chunk's results, then its done mark: a worker stores the mark with
//   release after running the chunk; the caller loads it with acquire before
//   it uses the results.
// - A worker's last use of the slot, then its leaving: the worker's release
//   decrement of the state pairs with the caller's acquire in Acquire, so
//   the caller rewrites a slot's data only after every worker is done with it.
//
// Idle workers spin a few tens of microseconds for the next job, then sleep
// in the kernel (futex): between jobs they use no CPU.
//
// One caller at a time: Acquire and Run are not for concurrent callers.
class WorkPool {
public:
    static constexpr int Slots = 2;
    static constexpr int MaxChunks = 32;
    // A slot is named by its ticket modulo Slots, and chunks by the bits of
    // a 32-bit word.
    static_assert(Slots > 0 && (Slots & (Slots - 1)) == 0, "Slots must be a power of two");
    static_assert(MaxChunks <= 32, "chunk sets are 32-bit masks");

    // Runs chunk `chunk` of a job on its input, into `output`. Tasks do not
    // throw: a chunk runs on whichever thread claims it, and an exception
    // could reach only the one that ran it.
    using Task = void (*)(const void* input, int chunk, void* output) noexcept;
    // Called by the caller for each chunk, in chunk order, once the chunk's
    // results are in `output` (the job's, or the caller's own after a rerun).
    using Finish = void (*)(void* context, int chunk, const void* output) noexcept;

    // One job: `chunks` chunks (at most MaxChunks) of task on input. Workers
    // write into output; the caller reruns a chunk into rerunOutput. Input
    // and output belong to the slot the job runs in (a late worker may still
    // use them after Run returns); rerunOutput to the caller alone.
    struct Job {
        Task task = nullptr;
        const void* input = nullptr;
        void* output = nullptr;
        void* rerunOutput = nullptr;
        int chunks = 0;
        Finish finished = nullptr; // may be null
        void* context = nullptr;   // finished's
    };

    // Points at which a pool calls its observer, in the order they come.
    enum class Event {
        Starting,  // a worker thread is about to be started (chunk: its number);
                   // an observer that throws std::system_error here refuses it
        Woken,     // a worker has read the ticket of a new job and not yet
                   // tried to attach to it (slot, chunk: -1)
        Attached,  // a worker is attached to the job in slot
        Claimed,   // a worker has claimed chunk, before running it
        Ran,       // a worker has run chunk, before marking it done
        Detached,  // a worker has left slot
        Sleeping,  // an idle worker is about to sleep until the next job
        Published, // the caller has handed out the job in slot
        Waiting,   // the caller begins to wait for chunk, which a worker holds
        Rerun,     // the caller runs chunk again, a worker still holding it
        Stopping,  // a worker is leaving for good, at the pool's end
    };

    // For tests: watch and hold threads at the events, and give the pool its
    // clock. Called from every thread of the pool; must outlive it.
    class Observer {
    public:
        virtual void On(Event event, int slot, int chunk) = 0;
        // The steady clock in nanoseconds.
        virtual std::int64_t Now();

    protected:
        ~Observer() = default;
    };

    // The longest the caller waits for a chunk that a worker holds before it
    // runs the chunk itself, in nanoseconds. A worker that is running
    // finishes a chunk in about the time the caller's own chunks took; the
    // caller waits for it until then (with a margin of MarginPercent), at
    // most this long, and not at all for a chunk claimed longer ago than
    // that: its worker has been stopped by the system.
    static constexpr std::int64_t LongestWait = 50'000;
    static constexpr int MarginPercent = 150;

    // Jobs a slot's tickets take to come round again: at least 2, so that
    // two jobs in a row never share a ticket (idle workers wait for the
    // published ticket to change).
    static constexpr std::uint32_t TicketPeriod = 0x80000000u / Slots;
    static constexpr std::uint32_t ShortestTicketPeriod = 2;

    struct Options {
        // Tests shorten it, 2 to TicketPeriod, to make tickets come round.
        std::uint32_t ticketPeriod = TicketPeriod;
        Observer* observer = nullptr; // none in the program
        // Workers at idle priority (below). Tests of the protocol alone run
        // them at normal priority, so that a busy machine cannot starve a
        // worker the test waits for.
        bool idlePriority = true;
    };

    // Starts up to `workers` threads. When the system refuses a thread (a
    // process or container thread limit, or no memory for it), the pool
    // makes do with those it has, none at all if need be: jobs then run on
    // the caller alone.
    explicit WorkPool(int workers, Options options);
    explicit WorkPool(int workers) : WorkPool(workers, Options{}) {}
    // Raises the workers to normal priority where the system allows it, so
    // that on a busy machine they are not left waiting for an idle CPU to
    // finish, then joins them.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    int Workers() const { return int(threads.size()); }

    // Reserves a slot that no worker is attached to for the caller's next
    // job, whose input and output the caller then writes. -1 when there is
    // none (or no worker).
    int Acquire();

    // Whether the caller may write the slot's data now: after Acquire, before Run.
    bool CallerMayWrite(int slot) const { return jobSlots[slot].callerWrites; }

    // Runs job.task for every chunk of the job on the workers and the
    // caller, in the slot from Acquire. Once the caller has no chunk left to
    // claim, it calls job.finished for every chunk in chunk order, each as
    // soon as that chunk's results are in place (so that it can use them
    // while workers finish later chunks). Returns the chunks that the caller
    // ran again (bit c for chunk c).
    std::uint32_t Run(int slot, const Job& job);

private:
    struct alignas(64) Slot {
        // ticket << 32 | workers attached; ticket 0 while the caller writes.
        // Stored with release by Run, after the job's data (pairs with the
        // acquire compare-and-swap in Join); decremented with release by a
        // leaving worker (pairs with the acquire in Acquire).
        std::atomic<std::uint64_t> state{0};
        // The chunks claimed from the front (low 16 bits) and from the back.
        // Relaxed: reset before the state's release store, claimed only by
        // the caller and attached workers.
        alignas(64) std::atomic<std::uint32_t> claimed{0};
        Job job;
        std::uint32_t ticket = 0;
        bool callerWrites = false; // the caller's own: between Acquire and Run
        // The ticket of the job for which each chunk was finished by a
        // worker; cleared before each job is handed out. Stored with release
        // by the worker after the chunk's results (pairs with the caller's
        // acquire load in Run).
        std::atomic<std::uint32_t> done[MaxChunks]{};
        // When a worker claimed each chunk (the pool's clock, nanoseconds): a
        // chunk held much longer than the caller's own chunks took is held
        // by a worker that is not running. Relaxed: only a time, read as a
        // hint (an old stamp makes the caller run the chunk again sooner).
        std::atomic<std::int64_t> claimedAt[MaxChunks]{};
    };

    // Claims the next chunk from the front (the caller) or from the back
    // (workers); -1 when none is left.
    static int Claim(Slot& slot, bool fromBack);
    void Work();
    // Waits until the published ticket differs from `seen`; returns it.
    std::uint32_t AwaitPublish(std::uint32_t seen);
    void Join(std::uint32_t ticket);
    // Waits for chunk, which a worker holds, until its done mark shows or
    // the deadline passes; then runs it again. Whether it ran it again.
    bool AwaitOrRerun(int slot, int chunk, std::int64_t deadline);
    void Notify(Event event, int slot, int chunk) const;
    std::int64_t Now() const;

    Slot jobSlots[Slots];
    // The ticket of the latest job handed out (0 before the first, Stop at
    // the pool's end): what idle workers wait on. Stored with release by Run
    // after the slot's state, and by the destructor; loaded with acquire by
    // waiting workers (pairs with those stores: a worker that reads a ticket
    // finds that ticket's state, or a later one, in the slot). One word
    // carries both the news and which job it is, so a worker never reads a
    // ticket older than the change that woke it.
    alignas(64) std::atomic<std::uint32_t> published{0};
    std::uint32_t jobs = 0;
    const std::uint32_t ticketPeriod;
    Observer* const observer;
    int lastSlot = 0;
    std::vector<std::thread> threads;
};
