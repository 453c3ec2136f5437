#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// Worker threads that share the chunks of one job at a time with the thread
// that hands the job out, the caller (in the program, the GUI thread).
//
// A job has two phases. First its chunks: every thread, the caller
// included, claims the next chunk from one counter, so chunks run in the
// order of their numbers; a job whose chunks shrink towards the end keeps
// the last to run small, and the threads finish within a small chunk of each
// other. Then, when the job has a reduction, its parts: once every chunk's
// results are in place, the caller says so, and the threads still attached
// claim the parts (each, for instance, a range of the outputs that adds up
// the chunks' results in chunk order).
//
// The caller never waits for a thread that is not running. When no chunk
// (or part) is left to claim, one that a worker still holds is waited for
// only about as long as the caller itself took for that much work: if it is
// not done by then, the caller runs it again itself into the job's rerun
// output (the task's results must not depend on which thread runs a chunk).
// So a job takes at worst about what the caller alone would take.
//
// A worker may be held up anywhere, for any time, and wake up while the
// caller is several jobs further on. Such a late worker must neither read
// nor write the data of a later job. Each job therefore runs in a slot whose
// data (the task's input, output and rerun output) belong to it alone: the
// caller keeps one set per slot. A slot's state word holds the ticket of its
// job and the number of workers attached. A worker attaches only to the
// ticket it was woken for; the caller takes a slot for a new job only while
// no worker is attached, and locks every late worker out before it writes
// the slot's data. When every slot still has a worker
// attached, Acquire finds none and the caller runs the job on its own.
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
// - A chunk's (or part's) results, then its done mark: a worker stores the
//   mark with release after running it; the caller loads it with acquire
//   before it uses the results.
// - Every chunk's results, then the reduction: the caller stores the
//   reduction's start with release once it has loaded every chunk's done
//   mark with acquire (or run the chunk again itself); a worker loads it
//   with acquire before it runs a part, which reads every chunk's results.
// - A worker's last use of the slot, then its leaving: the worker's release
//   decrement of the state pairs with the caller's acquire in Acquire, so
//   the caller rewrites a slot's data only after every worker is done with it.
//
// Workers run at the program's own priority, so that a busy machine shares
// its CPUs fairly between them and other programs, and two more things keep
// that share useful to a job, which needs the caller and the workers running
// at once (ThreadPlacement.h):
// - A worker woken on the CPU the caller runs on moves to another: there
//   the two would only take turns, and while every CPU is busy the system
//   leaves them so (swapping one runnable thread for another gains its
//   balancer nothing).
// - Workers ask for short time slices (WorkerSlice). Beside a busy program a
//   woken thread otherwise waits for the running one's slice to end, several
//   milliseconds, while the caller's job waits for it; with a slice shorter
//   than that it gets its turn when it wakes, its share no larger.
// Idle workers spin a while for the next job (long enough to stay ready
// through the steps of one tick), then sleep in the kernel (futex): when no
// job comes they use no CPU.
//
// One caller at a time: Acquire and Run are not for concurrent callers.
class WorkPool {
public:
    static constexpr int Slots = 2;
    static constexpr int MaxChunks = 32;
    static constexpr int MaxParts = 32;
    // A slot is named by its ticket modulo Slots, and chunks and parts by the
    // bits of a 32-bit word.
    static_assert(Slots > 0 && (Slots & (Slots - 1)) == 0, "Slots must be a power of two");
    static_assert(MaxChunks <= 32 && MaxParts <= 32, "chunk and part sets are 32-bit masks");

    // Runs chunk `chunk` of a job on its input, into `output`. Tasks do not
    // throw: a chunk runs on whichever thread claims it, and an exception
    // could reach only the one that ran it.
    using ChunkTask = void (*)(const void* input, int chunk, void* output) noexcept;
    // Where the reduction finds the chunks' results: chunk c's in rerunOutput
    // when bit c of rerunChunks is set (the caller ran it again), else in output.
    struct ChunkResults {
        const void* output;
        const void* rerunOutput;
        std::uint32_t rerunChunks;
    };
    // Runs part `part` of a job's reduction on its input and the chunks'
    // results, into `into` (the job's output, or its rerun output when the
    // caller runs the part again). Does not throw either.
    using PartTask = void (*)(const void* input, int part, const ChunkResults& chunks, void* into) noexcept;

    // One job: `chunks` chunks (at most MaxChunks) of runChunk, then, when
    // reducePart is set, `parts` parts (at most MaxParts) of it. Input,
    // output and rerunOutput belong to the slot the job runs in: a late
    // worker may still use them after Run returns.
    struct Job {
        ChunkTask runChunk = nullptr;
        int chunks = 0;
        // Each chunk's work in a unit of the task's own (null: all alike):
        // the caller's own chunks tell it how long a unit takes a running
        // thread, and so how long a chunk that a worker holds should take.
        const std::uint32_t* chunkWork = nullptr;
        PartTask reducePart = nullptr; // may be null: no reduction
        int parts = 0;
        const std::uint32_t* partWork = nullptr; // each part's, as chunkWork
        const void* input = nullptr;
        void* output = nullptr;
        void* rerunOutput = nullptr;
    };
    // What the caller ran again in one job, because a worker still held it:
    // bit c for chunk (or part) c.
    struct Reruns {
        std::uint32_t chunks = 0;
        std::uint32_t parts = 0;
    };

    // Points at which a pool calls its observer, in the order they come.
    enum class Event {
        Starting,       // a worker thread is about to be started (chunk: its number);
                        // an observer that throws std::system_error here refuses it
        Woken,          // a worker has read the ticket of a new job and not yet
                        // tried to attach to it (slot, chunk: -1)
        Moved,          // a worker woken on the caller's CPU has moved off it
                        // (slot: -1, chunk: the CPU it left)
        Attached,       // a worker is attached to the job in slot
        Claimed,        // a worker has claimed chunk, before running it
        Ran,            // a worker has run chunk, before marking it done
        Reducing,       // a worker has seen the reduction begin, before claiming a part
        ClaimedPart,    // a worker has claimed part (in chunk), before running it
        RanPart,        // a worker has run part (in chunk), before marking it done
        Detached,       // a worker has left slot
        Sleeping,       // an idle worker is about to sleep until the next job
        Published,      // the caller has handed out the job in slot
        Waiting,        // the caller begins to wait for chunk, which a worker holds
        Rerun,          // the caller runs chunk again, a worker still holding it
        ReductionBegun, // the caller has told the workers that the reduction begins
        WaitingForPart, // the caller begins to wait for part (in chunk), which a worker holds
        RerunPart,      // the caller runs part (in chunk) again, a worker still holding it
        Stopping,       // a worker is leaving for good, at the pool's end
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

    // The longest the caller waits for a chunk (or part) that a worker
    // holds before it runs it itself, in nanoseconds. A worker that is
    // running finishes a chunk in about the time the caller took for as much
    // work; the caller waits for it until then, with a margin of
    // MarginPercent for a slower CPU and a cache that starts cold, at most
    // this long, and not at all for a chunk claimed longer ago than that:
    // its worker has been stopped by the system. A short chunk or part is
    // waited for at least ShortestWait after its claim: about what an
    // interrupt costs the thread that runs it.
    static constexpr std::int64_t LongestWait = 50'000;
    static constexpr std::int64_t ShortestWait = 5'000;
    static constexpr int MarginPercent = 200;

    // How long an idle worker spins for the next job before it sleeps: a
    // SpinFraction of the latest job's length, within these bounds. Between
    // the steps of a tick a worker waits for the end of the job's tail and
    // the caller's own work between steps, a small part of a job: it stays
    // ready for the next step. A caller that the system has stopped takes
    // longer: the worker then sleeps and leaves its CPU to the caller and to
    // other programs, rather than spin on it at their expense; so it does
    // once the clock stops.
    static constexpr int SpinFraction = 8;
    static constexpr std::int64_t ShortestSpin = 50'000;
    static constexpr std::int64_t LongestSpin = 1'000'000;
    static constexpr std::int64_t SpinFor(std::int64_t latestJob)
    {
        return latestJob < ShortestSpin * SpinFraction   ? ShortestSpin
               : latestJob > LongestSpin * SpinFraction ? LongestSpin
                                                         : latestJob / SpinFraction;
    }

    // The time slice a worker asks for, in nanoseconds: shorter than the
    // system's own (Linux's base slice, 0.7 ms, times 1 + log2 of the CPUs
    // up to 8 of them), about one step of the full world on two threads.
    static constexpr std::int64_t WorkerSlice = 400'000;

    // Jobs a slot's tickets take to come round again: at least 2, so that
    // two jobs in a row never share a ticket (idle workers wait for the
    // published ticket to change).
    static constexpr std::uint32_t TicketPeriod = 0x80000000u / Slots;
    static constexpr std::uint32_t ShortestTicketPeriod = 2;

    struct Options {
        // Tests shorten it, 2 to TicketPeriod, to make tickets come round.
        std::uint32_t ticketPeriod = TicketPeriod;
        Observer* observer = nullptr; // none in the program
    };

    // Starts up to `workers` threads. When the system refuses a thread (a
    // process or container thread limit, or no memory for it), the pool
    // makes do with those it has, none at all if need be: jobs then run on
    // the caller alone.
    explicit WorkPool(int workers, Options options);
    explicit WorkPool(int workers) : WorkPool(workers, Options{}) {}
    // Tells the workers to leave and joins them: each finishes what it holds.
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

    // Runs every chunk of the job, then every part of its reduction, on the
    // workers and the caller, in the slot from Acquire. When it returns,
    // each chunk's and part's results are in the output, or in the rerun
    // output for those in the returned sets.
    Reruns Run(int slot, const Job& job);

    // How many chunks and parts the caller has run again, in all jobs.
    std::uint64_t RerunCount() const { return reruns; }

private:
    struct alignas(64) Slot {
        // ticket << 32 | workers attached; ticket 0 while the caller writes. Stored with release by Publish,
        // after the job's data (pairs with the acquire compare-and-swap in
        // Join); decremented with release by a leaving worker (pairs with the
        // acquire in Acquire).
        std::atomic<std::uint64_t> state{0};
        // The next chunk to claim, and the next part. Relaxed: reset before
        // the state's release store, claimed only by the caller and attached
        // workers; what a claim gives access to is ordered by the state (the
        // job's data), by the reduction's start (the chunks' results) and by
        // the done marks (the results of what was claimed).
        alignas(64) std::atomic<std::uint32_t> nextChunk{0};
        alignas(64) std::atomic<std::uint32_t> nextPart{0};
        // 0 until every chunk's results are in place, then ReductionBegun |
        // the chunks the caller ran again. Reset before the state's release
        // store; stored with release by the caller after it has acquired
        // every chunk's done mark (pairs with the acquire load in
        // AwaitReduction).
        alignas(64) std::atomic<std::uint64_t> reduction{0};
        Job job;
        std::uint32_t ticket = 0;
        bool callerWrites = false; // the caller's own: between Acquire and Run
        // The ticket of the job for which each chunk (each part) was run by
        // a worker; cleared before each job is handed out. Stored with
        // release by the worker after the results (pairs with the caller's
        // acquire load in AwaitOrRerun).
        alignas(64) std::atomic<std::uint32_t> chunkDone[MaxChunks]{};
        alignas(64) std::atomic<std::uint32_t> partDone[MaxParts]{};
        // When a worker claimed each chunk (each part), on the pool's clock
        // in nanoseconds: one held much longer than the caller took for as
        // much work is held by a worker that is not running. Relaxed: only a
        // time, read as a hint (an old stamp makes the caller run it again
        // sooner).
        alignas(64) std::atomic<std::int64_t> chunkClaimedAt[MaxChunks]{};
        alignas(64) std::atomic<std::int64_t> partClaimedAt[MaxParts]{};
    };

    // The caller's own share of a phase: the chunks (or parts) it ran, how
    // much work they were and how long they took.
    struct OwnShare {
        std::uint32_t ran = 0;
        std::uint64_t work = 0;
        std::int64_t elapsed = 0;
    };
    enum class Phase { Chunks, Parts };

    // The steps of Run: hand the job out, run the caller's own chunks, wait
    // for (or run again) the workers', begin the reduction, and the same for
    // its parts.
    void Publish(int slot, const Job& job);
    OwnShare RunOwn(Slot& slot, Phase phase, const ChunkResults* results);
    std::uint32_t Collect(int slot, Phase phase, const OwnShare& own, const ChunkResults* results);
    void BeginReduction(int slot, std::uint32_t rerunChunks);

    // A phase's chunks or parts: how many, the next to claim (-1 when none
    // is left), each one's work, done mark and claim's stamp, and running one
    // (a part on the chunks' results) into `into`.
    static int Count(const Slot& slot, Phase phase);
    static int Claim(Slot& slot, Phase phase);
    static std::uint32_t WorkOf(const Job& job, Phase phase, int index);
    static std::atomic<std::uint32_t>& DoneMark(Slot& slot, Phase phase, int index);
    static std::atomic<std::int64_t>& ClaimStamp(Slot& slot, Phase phase, int index);
    static void RunOne(const Job& job, Phase phase, int index, const ChunkResults* results, void* into);
    // The latest the caller waits for a chunk or part of `work` units that
    // a worker claimed at `claimedAt`, after its own share.
    std::int64_t Deadline(const OwnShare& own, std::uint64_t work, std::int64_t claimedAt, std::int64_t now) const;
    // Waits for the chunk or part until its done mark shows or the deadline
    // passes; then runs it again into the rerun output. Whether it did.
    bool AwaitOrRerun(int slot, Phase phase, int index, std::int64_t deadline, const ChunkResults* results);

    void Work();
    // Waits until the published ticket differs from `seen`; returns it.
    std::uint32_t AwaitPublish(std::uint32_t seen);
    void Join(std::uint32_t ticket);
    // A worker's share of a phase: claims and runs until none is left.
    void RunClaimed(Slot& slot, int s, std::uint32_t ticket, Phase phase, const ChunkResults* results);
    // Waits, a while at most, until the caller begins the job's reduction;
    // whether it has.
    bool AwaitReduction(Slot& slot, ChunkResults& results);

    void Notify(Event event, int slot, int chunk) const;
    std::int64_t Now() const;

    Slot jobSlots[Slots];
    // The ticket of the latest job handed out (0 before the first, Stop at
    // the pool's end): what idle workers wait on. Stored with release by
    // Publish after the slot's state, and by the destructor; loaded with
    // acquire by waiting workers (pairs with those stores: a worker that
    // reads a ticket finds that ticket's state, or a later one, in the slot).
    // One word carries both the news and which job it is, so a worker never
    // reads a ticket older than the change that woke it.
    alignas(64) std::atomic<std::uint32_t> published{0};
    // How long the latest job took the caller, in nanoseconds: how long idle
    // workers spin. Relaxed: only a length, read as a hint.
    alignas(64) std::atomic<std::int64_t> latestJob{0};
    // The CPU the caller ran on when it handed out the latest job (-1:
    // unknown). Relaxed, pairing with nothing: only a hint, which the system
    // may make stale at any moment. Stored before `published`, it is read by
    // a worker after its acquire load of that ticket, so the worker sees the
    // CPU of that job or a later one.
    std::atomic<int> callerCpu{-1};
    std::uint32_t jobs = 0;
    std::int64_t jobStart = 0; // when the caller began the latest job
    std::uint64_t reruns = 0;
    const std::uint32_t ticketPeriod;
    Observer* const observer;
    int lastSlot = 0;
    std::vector<std::thread> threads;
};
