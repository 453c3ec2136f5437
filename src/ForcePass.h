#pragma once

#include "Particle.h"

#include <atomic>
#include <memory>

class WorkPool;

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
    explicit ForcePass(int threads = 0);
    ~ForcePass();
    ForcePass(const ForcePass&) = delete;
    ForcePass& operator=(const ForcePass&) = delete;

    // The threads that share a pass, the calling one included.
    int Threads() const;

    // forces[b] for each of the first n particles b, 0 <= n <= MaxParticles
    // (the scratch holds no more; ForcesFast in Step.h takes any n).
    void Run(const Particle* particles, int n, Vector* forces);

private:
    struct Scratch;
    static void RunChunk(void* pass, int slot, int chunk, bool rerun);
    static void AddChunkToTotals(void* pass, int slot, int chunk, bool rerun);

    std::unique_ptr<Scratch[]> scratch; // one per pool slot, then the caller's own
    std::unique_ptr<WorkPool> pool;
    std::atomic<bool> running{false};
};
