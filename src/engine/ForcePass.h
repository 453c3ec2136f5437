#pragma once

#include "Particle.h"
#include "WorkPool.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>


// The fast force pass: the forces of ForcesReference (Step.h), vectorised
// (ForceKernel.h) and shared between the calling thread and a pool of
// workers (WorkPool.h). It owns its scratch space and its threads, both
// made by the constructor: a pass allocates nothing.
//
// Agrees with the reference to within 1e-13 of the sum of the magnitudes of
// each particle's terms (the tests print the worst deviation they meet), and
// gives the same bits with any number of threads.
//
// One caller at a time: Run uses the pass's scratch and its pool's slots,
// so two threads must not run one ForcePass at once (each may have its
// own). Debug and sanitizer builds check it.
class ForcePass {
public:
    // threads: the calling thread included; 0 for as many as the process
    // may use (its CPU affinity mask, its control group's CPU quota).
    // poolOptions: for tests, the pool's observer and ticket period.
    explicit ForcePass(int threads = 0, WorkPool::Options poolOptions = {});
    ~ForcePass();
    ForcePass(const ForcePass&) = delete;
    ForcePass& operator=(const ForcePass&) = delete;

    // The threads that share a pass, the calling one included: at most
    // MaxThreads.
    int Threads() const;
    static constexpr int MaxThreads = 16;

    // A pass of ParallelThreshold or more particles is cut into Chunks
    // chunks, which the threads claim in order; each chunk's work (its
    // pairs and its rows' and its own costs, in pairs) for n particles.
    static constexpr int ParallelThreshold = 256;
    static constexpr int Chunks = WorkPool::MaxChunks;
    static std::array<std::uint32_t, Chunks> ChunkWork(int n);

    // forces[b] for each of the first n particles b, 0 <= n <= MaxParticles
    // (the scratch holds no more; ForcesFast in Step.h takes any n).
    void Run(const Particle* particles, int n, Vector* forces) noexcept;

    // How many chunks and parts of its passes the calling thread has run
    // again because a worker still held them (for benchmarks).
    std::uint64_t Reruns() const;

private:
    struct Input;
    struct Sums;
    static void RunChunk(const void* input, int chunk, void* sums) noexcept;
    static void ReducePart(const void* input, int part, const WorkPool::ChunkResults& chunks, void* into) noexcept;

    // One input and two sets of sums (the workers' and the caller's reruns)
    // per pool slot, since a late worker may still read and write them; then
    // the caller's own input and sums, for a pass it runs alone.
    std::unique_ptr<Input[]> inputs;
    std::unique_ptr<Sums[]> sums;
    std::unique_ptr<WorkPool> pool;
    // Set while Run runs, to catch a second caller in debug builds: Run's
    // acquire exchange pairs with the release store that ends the run before.
    std::atomic<bool> running{false};
};
