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
constexpr int Chunks = ForcePass::MaxThreads;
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

// A pass's input: the particles as columns, and how many chunks they take.
struct ForcePass::Input {
    force_kernel::Columns columns;
    int chunks = 1;
};

// The sums of each chunk of a pass.
struct ForcePass::Sums {
    alignas(64) double x[Chunks][Capacity];
    alignas(64) double y[Chunks][Capacity];
};

// The chunks' sums added up, in chunk order.
struct ForcePass::Totals {
    int n = 0;
    alignas(64) double x[Capacity];
    alignas(64) double y[Capacity];
};

namespace {
// The caller's own input and sums follow the pool's slots.
constexpr int Own = WorkPool::Slots;
} // namespace

ForcePass::ForcePass(int threads, WorkPool::Options poolOptions)
    : inputs(std::make_unique<Input[]>(WorkPool::Slots + 1)),
      sums(std::make_unique<Sums[]>(WorkPool::Slots + 1)),
      totals(std::make_unique<Totals>()),
      pool(std::make_unique<WorkPool>((threads > 0 ? std::min(threads, Chunks) : UsableThreads(Chunks)) - 1,
                                      poolOptions))
{
}

ForcePass::~ForcePass() = default;

int ForcePass::Threads() const { return pool->Workers() + 1; }

void ForcePass::RunChunk(const void* input, int chunk, void* sums) noexcept
{
    const Input& in = *static_cast<const Input*>(input);
    Sums& out = *static_cast<Sums*>(sums);
    const int end = force_kernel::PaddedCount(in.columns.n);
    std::fill_n(out.x[chunk], end, 0.0);
    std::fill_n(out.y[chunk], end, 0.0);
    AddChunkPairForces(in.columns, in.chunks, chunk, out.x[chunk], out.y[chunk]);
}

// Adds chunk c's sums to the totals, chunks in order (chunk 0 starts them).
// Whole columns at a time, so that the loops vectorise, while each particle
// still takes its chunks in order: the result does not depend on the threads.
void ForcePass::AddChunkToTotals(void* totals, int chunk, const void* sums) noexcept
{
    Totals& to = *static_cast<Totals*>(totals);
    const Sums& from = *static_cast<const Sums*>(sums);
    const int n = to.n;
    const double* x = from.x[chunk];
    const double* y = from.y[chunk];
    if (chunk == 0) {
        std::copy_n(x, n, to.x);
        std::copy_n(y, n, to.y);
        return;
    }
    for (int b = 0; b < n; ++b) {
        to.x[b] += x[b];
        to.y[b] += y[b];
    }
}

void ForcePass::Run(const Particle* particles, int n, Vector* forces) noexcept
{
    [[maybe_unused]] const bool wasRunning = running.exchange(true, std::memory_order_acquire);
    assert(!wasRunning && "a ForcePass serves one caller at a time");
    assert(n >= 0 && n <= MaxParticles && "more particles than the scratch holds");
    if (n >= 0 && n <= MaxParticles) {
        const int chunks = n >= ParallelThreshold ? Chunks : 1;
        const int slot = chunks > 1 ? pool->Acquire() : -1;
        // With no slot (one thread, or every slot still held by a worker
        // that has not come back from an earlier pass) the caller runs it
        // all alone, in its own input and sums.
        const int owner = slot < 0 ? Own : slot;
        assert(slot < 0 || pool->CallerMayWrite(slot));
        Input& input = inputs[owner];
        force_kernel::FillColumns(input.columns, particles, n);
        input.chunks = chunks;
        totals->n = n;
        if (slot < 0) {
            for (int chunk = 0; chunk < chunks; ++chunk) {
                RunChunk(&input, chunk, &sums[Own]);
                AddChunkToTotals(totals.get(), chunk, &sums[Own]);
            }
        } else {
            WorkPool::Job job;
            job.task = RunChunk;
            job.input = &input;
            job.output = &sums[slot];
            job.rerunOutput = &sums[Own];
            job.chunks = chunks;
            job.finished = AddChunkToTotals;
            job.context = totals.get();
            pool->Run(slot, job);
        }
        // forces[b] = b's response times the sum over every chunk.
        for (int b = 0; b < n; ++b)
            forces[b] = Vector(totals->x[b], totals->y[b]) * LawOf(particles[b]).response;
    }
    running.store(false, std::memory_order_release);
}
