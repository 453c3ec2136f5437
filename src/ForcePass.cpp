// The fast pass's threads, scratch and sums. The kernel (ForceKernel.h)
// computes the pair forces of a set of rows into a set of sums; this file
// decides which rows go together, which thread runs them, where their sums
// go and in which order they are added.

#include "ForcePass.h"

#include "ForceKernel.h"
#include "ForceLaw.h"
#include "UsableCpus.h"
#include "WorkPool.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

namespace {

using force_kernel::Capacity;

// From this many particles on, the rows are split into Chunks chunks that
// the calling thread shares with the pool's workers. Below it the caller
// does it all: on a busy machine a worker rarely gets going within a pass
// that short, and handing the pass out costs more than it saves (measured
// with other programs running: 20% slower at 128 particles, even at 256).
constexpr int ParallelThreshold = 256;

// The rows are dealt into RowClasses classes by row mod RowClasses, each
// class about the same amount of work. The caller claims chunks from the
// front and the workers from the back (WorkPool), and the chunks at both
// ends are the largest: the first and last EndChunks hold three classes
// each, those in the middle one, so the threads meet in the middle and
// finish within a small chunk of each other. A chunk's results go into its
// own sums, which are added in chunk order at the end, so the result
// depends on the particles alone: not on which thread runs which chunk, nor
// on how many threads there are, nor on whether a chunk ran twice. At most
// Chunks threads work. When a worker is stopped by the system while it
// holds a chunk, the caller runs that chunk again: a chunk of at most 3/32
// of the pass keeps that loss within the 10% that a busy machine's pass may
// cost over one thread alone, while adding 16 sums per particle costs little.
constexpr int Chunks = 16;
constexpr int RowClasses = 32;
constexpr int EndChunks = 4;
constexpr int ClassesPerEndChunk = 3;
static_assert(2 * EndChunks * ClassesPerEndChunk + (Chunks - 2 * EndChunks) == RowClasses);
static_assert(Chunks <= WorkPool::MaxChunks);

// The first row class of each chunk, and past the last.
constexpr auto FirstClass = [] {
    std::array<int, Chunks + 1> first{};
    for (int chunk = 0; chunk < Chunks; ++chunk) {
        const bool atAnEnd = chunk < EndChunks || chunk >= Chunks - EndChunks;
        first[chunk + 1] = first[chunk] + (atAnEnd ? ClassesPerEndChunk : 1);
    }
    return first;
}();

// Adds the pair forces of chunk c's rows to its sums.
void AddChunkPairForces(const force_kernel::Columns& columns, int chunks, int chunk, double* sumX, double* sumY)
{
    if (chunks == 1) {
        force_kernel::AddPairForces(columns, 0, 1, sumX, sumY);
        return;
    }
    for (int rowClass = FirstClass[chunk]; rowClass < FirstClass[chunk + 1]; ++rowClass)
        force_kernel::AddPairForces(columns, rowClass, RowClasses, sumX, sumY);
}

} // namespace

// A pass's inputs and the sums of each of its chunks.
struct ForcePass::Scratch {
    force_kernel::Columns columns;
    int chunks = 1;
    alignas(64) double sumX[Chunks][Capacity];
    alignas(64) double sumY[Chunks][Capacity];
    // The chunks' sums added up, in chunk order.
    alignas(64) double totalX[Capacity];
    alignas(64) double totalY[Capacity];
};

namespace {
// The caller's own scratch follows the pool's slots: for a pass it runs
// alone and for the chunks it runs again.
constexpr int CallerScratch = WorkPool::Slots;
} // namespace

ForcePass::ForcePass(int threads)
    : scratch(std::make_unique<Scratch[]>(WorkPool::Slots + 1)),
      pool(std::make_unique<WorkPool>((threads > 0 ? std::min(threads, Chunks) : UsableThreads(Chunks)) - 1))
{
}

ForcePass::~ForcePass() = default;

int ForcePass::Threads() const { return pool->Workers() + 1; }

void ForcePass::RunChunk(void* context, int slot, int chunk, bool rerun)
{
    ForcePass& pass = *static_cast<ForcePass*>(context);
    const Scratch& in = pass.scratch[slot];
    Scratch& out = pass.scratch[rerun ? CallerScratch : slot];
    const int end = force_kernel::PaddedCount(in.columns.n);
    std::fill_n(out.sumX[chunk], end, 0.0);
    std::fill_n(out.sumY[chunk], end, 0.0);
    AddChunkPairForces(in.columns, in.chunks, chunk, out.sumX[chunk], out.sumY[chunk]);
}

// Adds chunk c's sums to the totals, chunks in order (chunk 0 starts them):
// from the caller's scratch if it ran c again, else from the slot's. Whole
// columns at a time, so that the loops vectorise, while each particle still
// takes its chunks in order: the result does not depend on the threads.
void ForcePass::AddChunkToTotals(void* context, int slot, int chunk, bool rerun)
{
    ForcePass& pass = *static_cast<ForcePass*>(context);
    Scratch& own = pass.scratch[CallerScratch];
    const Scratch& from = pass.scratch[rerun ? CallerScratch : slot];
    const int n = pass.scratch[slot].columns.n;
    const double* x = from.sumX[chunk];
    const double* y = from.sumY[chunk];
    if (chunk == 0) {
        std::copy_n(x, n, own.totalX);
        std::copy_n(y, n, own.totalY);
        return;
    }
    for (int b = 0; b < n; ++b) {
        own.totalX[b] += x[b];
        own.totalY[b] += y[b];
    }
}

void ForcePass::Run(const Particle* particles, int n, Vector* forces)
{
    [[maybe_unused]] const bool wasRunning = running.exchange(true, std::memory_order_acquire);
    assert(!wasRunning && "a ForcePass serves one caller at a time");
    assert(n >= 0 && n <= MaxParticles && "more particles than the scratch holds");
    if (n >= 0 && n <= MaxParticles) {
        const int chunks = n >= ParallelThreshold ? Chunks : 1;
        const int slot = chunks > 1 ? pool->Acquire() : -1;
        // With no slot (one thread, or every slot still held by a worker
        // that has not come back from an earlier pass) the caller runs it
        // all alone.
        const int owner = slot < 0 ? CallerScratch : slot;
        assert(slot < 0 || pool->CallerMayWrite(slot));
        force_kernel::FillColumns(scratch[owner].columns, particles, n);
        scratch[owner].chunks = chunks;
        if (slot < 0) {
            for (int chunk = 0; chunk < chunks; ++chunk) {
                RunChunk(this, CallerScratch, chunk, false);
                AddChunkToTotals(this, CallerScratch, chunk, false);
            }
        } else {
            pool->Run(slot, chunks, RunChunk, AddChunkToTotals, this);
        }
        // forces[b] = b's response times the sum over every chunk.
        const Scratch& own = scratch[CallerScratch];
        for (int b = 0; b < n; ++b)
            forces[b] = Vector(own.totalX[b], own.totalY[b]) * LawOf(particles[b]).response;
    }
    running.store(false, std::memory_order_release);
}
