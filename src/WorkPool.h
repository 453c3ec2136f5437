#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// Worker threads that share the chunks of one job at a time with the thread
// that hands the job out, the caller (in the program, the GUI thread).
//
// The caller never waits for a thread that is not running. It hands a job
// out with one store and one wake-up, then claims chunks from an atomic
// counter like any worker. When the counter runs out, a chunk that a worker
// still holds is waited for only briefly: if it is not done by then, the
// caller runs it again itself into a copy of its own (the task's results
// must not depend on which thread runs a chunk). So a job takes at worst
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
class WorkPool {
public:
    static constexpr int Slots = 2;
    static constexpr int MaxChunks = 32;

    // Runs chunk `chunk` of the job in `slot`: into the slot's own outputs,
    // or with `rerun` into the caller's private copy of that chunk's outputs.
    using Task = void (*)(int slot, int chunk, bool rerun);

    explicit WorkPool(int workers);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    int Workers() const { return int(threads.size()); }

    // Reserves a slot that no worker is attached to for the caller's next
    // job, whose inputs the caller then writes into the slot's data. -1 when
    // there is none (or no worker).
    int Acquire();

    // Runs task(slot, c, false) for every c in [0, chunks) on the workers and
    // the caller, chunks <= MaxChunks. Returns the chunks (bit c for chunk c)
    // that the caller ran again with rerun = true: their results are in the
    // caller's copy; every other chunk's are in the slot's outputs.
    std::uint32_t Run(int slot, int chunks, Task task);

    // Points at which a test hook is called, in the order they come.
    enum class Event {
        Woken,     // a worker has seen a new job (slot, chunk: -1)
        Attached,  // a worker is attached to the job in slot
        Claimed,   // a worker has claimed chunk, before running it
        Ran,       // a worker has run chunk, before marking it done
        Detached,  // a worker has left slot
        Published, // the caller has handed out the job in slot
        Rerun,     // the caller runs chunk again, a worker still holding it
    };
    using Hook = void (*)(Event event, int slot, int chunk);
    // For tests: hold threads back or watch them. Null (the default) in the program.
    static void SetHook(Hook hook);

private:
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> state{0}; // ticket << 32 | workers attached
        alignas(64) std::atomic<int> next{0}; // the next chunk to claim
        int chunks = 0;
        Task task = nullptr;
        // The ticket of the job for which each chunk was finished by a worker.
        std::atomic<std::uint32_t> done[MaxChunks]{};
        // When a worker claimed each chunk (steady clock, nanoseconds): a
        // chunk held much longer than the caller's own chunks took is held
        // by a worker that is not running.
        std::atomic<std::int64_t> claimedAt[MaxChunks]{};
    };

    void Work();
    std::uint32_t AwaitTicket(std::uint32_t seen) const;
    void Join(std::uint32_t ticket);

    Slot slots[Slots];
    // The ticket of the last job handed out; a worker woken sees it change.
    alignas(64) std::atomic<std::uint32_t> published{0};
    std::atomic<bool> stopping{false};
    std::uint32_t jobs = 0;
    int lastSlot = 0;
    std::vector<std::thread> threads;
};
