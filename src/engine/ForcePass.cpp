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
#include <numeric>

namespace {

using force_kernel::Capacity;

// From ParallelThreshold particles on, the rows are split into Chunks
// chunks that the calling thread shares with the pool's workers. Below it
// the caller does it all: on a busy machine a worker rarely gets going
// within a pass that short, and handing the pass out costs more than it saves.
constexpr int ParallelThreshold = ForcePass::ParallelThreshold;

// Each chunk takes a run of consecutive rows. Every thread claims the next
// chunk in order, and the chunks shrink towards the end (ChunkShares), so
// the last to run are the smallest and the threads finish within a small
// chunk of each other on any thread count up to 16; where a worker is
// stopped by the system while it holds a chunk, the caller runs that chunk
// again, and a small chunk makes that cheap. A chunk's results go into its
// own sums, which the threads then add up a range of particles each, every
// particle's chunks in chunk order, so the result depends on the particles
// alone: not on which thread runs which chunk, nor on how many threads there
// are, nor on whether a chunk ran twice. A chunk of rows from r on touches
// only the sums of particles r and later: the later chunks' sums are short,
// and so is what the threads hand each other through their caches.
constexpr int Chunks = ForcePass::Chunks;
// Each chunk's share of the pass's work, in 256ths, largest first: shares
// found by simulating T equal threads that each take the next chunk as it
// comes free, the workers starting a little late, so that every T up to 16
// stays within a tenth of T-fold (StepThreadCount.ChunksKeepSixteenThreadsBusy
// holds the layout to it).
constexpr std::array<int, Chunks> ChunkShares = {16, 16, 16, 15, 14, 13, 13, 12, 12, 10, 10, 10, 9, 9, 8, 8,
                                                 8,  8,  7,  7,  6,  5,  5,  4,  4,  3,  2,  2,  1, 1, 1, 1};
static_assert(std::accumulate(ChunkShares.begin(), ChunkShares.end(), 0) == 256);
static_assert(Chunks <= ParallelThreshold, "every chunk of a shared pass has a row");
// A row costs the kernel its set-up and the reduction of its sums besides
// its pairs: counted as this many pairs when the work is shared out. A chunk
// costs the clearing of its sums besides its rows, lines that the last
// reduction left in other CPUs' caches: counted as this many pairs per
// particle it touches, so that the caller, which measures its own chunks,
// expects a small chunk to take a worker as long as it really does.
constexpr std::uint64_t RowCostInPairs = 32;
constexpr std::uint64_t ChunkCostInPairsPerParticle = 2;
constexpr int LayOutRounds = 8;

// The sums are added up in Parts ranges of particles, each a whole number
// of cache lines, so that two threads never write the same line. A later
// particle has more chunks to add (every chunk that begins at or before
// it): the parts are claimed from the last particles down, largest first.
constexpr int Parts = WorkPool::MaxParts;
constexpr int DoublesPerLine = 8;

} // namespace

// A pass's input: the particles as columns, and how its rows and sums are
// shared out.
struct ForcePass::Input {
    force_kernel::Columns columns;
    int chunks = 1;
    int parts = 1;
    int partWidth = 0; // particles per part
    // The chunks' rows for `laidOutFor` particles: chunk c takes rows
    // firstRow[c] to firstRow[c + 1] - 1; work[c] is its cost in pairs.
    int laidOutFor = -1;
    std::array<int, Chunks + 1> firstRow{};
    std::array<std::uint32_t, Chunks> work{};
    std::array<std::uint32_t, Parts> partWork{};
};

// The sums of each chunk of a pass, and their totals.
struct ForcePass::Sums {
    alignas(64) double x[Chunks][Capacity];
    alignas(64) double y[Chunks][Capacity];
    alignas(64) double totalX[Capacity];
    alignas(64) double totalY[Capacity];
};

namespace {

// A pool slot's input is inputs[slot], its sums sums[2 slot] and its rerun
// sums sums[2 slot + 1]; the caller's own for a pass it runs alone follow.
constexpr int OwnInput = WorkPool::Slots;
constexpr int OwnSums = 2 * WorkPool::Slots;

// Deals n particles' rows into chunks of consecutive rows whose work
// follows ChunkShares.
void LayOut(int n, std::array<int, Chunks + 1>& first, std::array<std::uint32_t, Chunks>& work)
{
    // The work of the rows before row i: each row has a pair for every later row.
    std::array<std::uint64_t, MaxParticles + 1> before{};
    for (int i = 0; i < n; ++i)
        before[i + 1] = before[i] + std::uint64_t(n - 1 - i) + RowCostInPairs;
    const auto cost = [n](int row) { return ChunkCostInPairsPerParticle * std::uint64_t(n - row); };
    // Each chunk's share of the whole, its own cost included; that cost
    // depends on where the chunk begins, taken from the round before, until
    // the rounds agree.
    std::uint64_t costs = 0;
    for (int round = 0; round < LayOutRounds; ++round) {
        const std::uint64_t total = before[n] + costs;
        std::uint64_t share = 0;
        std::uint64_t costsSoFar = 0;
        first[0] = 0;
        for (int chunk = 0, row = 0; chunk < Chunks - 1; ++chunk) {
            share += std::uint64_t(ChunkShares[chunk]);
            costsSoFar += cost(first[chunk]);
            // The row boundary nearest to the share's end.
            const std::uint64_t shareEnd = total * share / 256;
            const std::uint64_t target = shareEnd > costsSoFar ? shareEnd - costsSoFar : 0;
            while (row < n && before[row] + (before[row + 1] - before[row]) / 2 < target)
                ++row;
            // Every chunk at least one row.
            row = std::clamp(row, first[chunk] + 1, n - (Chunks - 1 - chunk));
            first[chunk + 1] = row;
        }
        first[Chunks] = n;
        const std::uint64_t previous = costs;
        costs = 0;
        for (int chunk = 0; chunk < Chunks; ++chunk)
            costs += cost(first[chunk]);
        if (costs == previous)
            break;
    }
    for (int chunk = 0; chunk < Chunks; ++chunk)
        work[chunk] = std::uint32_t(before[first[chunk + 1]] - before[first[chunk]] + cost(first[chunk]));
}

// The particles of a part: [begin, end).
struct Range {
    int begin;
    int end;
};
Range PartRange(int n, int partWidth, int parts, int part)
{
    const int fromTheEnd = parts - 1 - part;
    return {std::min(n, fromTheEnd * partWidth), std::min(n, (fromTheEnd + 1) * partWidth)};
}

// Each part's work: a particle for every chunk that reaches it.
void WeighParts(int n, int partWidth, int parts, const std::array<int, Chunks + 1>& first,
                std::array<std::uint32_t, Parts>& work)
{
    for (int part = 0; part < parts; ++part) {
        const auto [begin, end] = PartRange(n, partWidth, parts, part);
        std::uint32_t sum = 0;
        for (int chunk = 0; chunk < Chunks && first[chunk] < end; ++chunk)
            sum += std::uint32_t(end - std::max(begin, first[chunk]));
        work[part] = sum;
    }
}

} // namespace

ForcePass::ForcePass(int threads, WorkPool::Options poolOptions)
    : inputs(std::make_unique<Input[]>(WorkPool::Slots + 1)),
      sums(std::make_unique<Sums[]>(2 * WorkPool::Slots + 1)),
      pool(std::make_unique<WorkPool>((threads > 0 ? std::min(threads, MaxThreads) : UsableThreads(MaxThreads)) - 1,
                                      poolOptions))
{
}

ForcePass::~ForcePass() = default;

int ForcePass::Threads() const { return pool->Workers() + 1; }

std::array<std::uint32_t, ForcePass::Chunks> ForcePass::ChunkWork(int n)
{
    std::array<int, Chunks + 1> first{};
    std::array<std::uint32_t, Chunks> work{};
    LayOut(n, first, work);
    return work;
}

std::uint64_t ForcePass::Reruns() const { return pool->RerunCount(); }

void ForcePass::RunChunk(const void* input, int chunk, void* sums) noexcept
{
    const Input& in = *static_cast<const Input*>(input);
    Sums& out = *static_cast<Sums*>(sums);
    const int n = in.columns.n;
    // The chunk's pairs reach the sums of its first row and later ones; the
    // kernel may touch the whole vector that holds that row.
    const int begin = in.chunks == 1 ? 0 : in.firstRow[chunk];
    const int from = begin / force_kernel::MaxLanes * force_kernel::MaxLanes;
    const int end = force_kernel::PaddedCount(n);
    double* x = out.x[chunk];
    double* y = out.y[chunk];
    std::fill(x + from, x + end, 0.0);
    std::fill(y + from, y + end, 0.0);
    if (in.chunks == 1) {
        force_kernel::AddPairForces(in.columns, 0, 1, x, y);
        return;
    }
    for (int row = begin; row < in.firstRow[chunk + 1]; ++row)
        force_kernel::AddPairForces(in.columns, row, n, x, y);
}

// Adds the chunks' sums of one part's particles, every particle's chunks in
// chunk order (chunk 0 starts them), of the chunks whose rows reach it (from
// its first row on). A line of particles at a time, with every chunk's line
// of it loaded in one go: the lines lie in the caches of the CPUs that ran
// the chunks, and asking for them together keeps many in flight instead of
// waiting for one chunk's few lines before the next chunk's.
void ForcePass::ReducePart(const void* input, int part, const WorkPool::ChunkResults& chunks, void* into) noexcept
{
    const Input& in = *static_cast<const Input*>(input);
    Sums& to = *static_cast<Sums*>(into);
    const auto [begin, end] = PartRange(in.columns.n, in.partWidth, in.parts, part);
    const auto from = [&](int chunk) -> const Sums& {
        return *static_cast<const Sums*>(chunks.rerunChunks >> chunk & 1 ? chunks.rerunOutput : chunks.output);
    };
    for (int line = begin; line < end; line += DoublesPerLine) {
        const int lineEnd = std::min(end, line + DoublesPerLine);
        double x[DoublesPerLine];
        double y[DoublesPerLine];
        for (int k = 0; k < DoublesPerLine; ++k) {
            x[k] = from(0).x[0][line + k];
            y[k] = from(0).y[0][line + k];
        }
        for (int chunk = 1; chunk < in.chunks && in.firstRow[chunk] < lineEnd; ++chunk) {
            const double* chunkX = from(chunk).x[chunk] + line;
            const double* chunkY = from(chunk).y[chunk] + line;
            // Particles before the chunk's first row take nothing from it.
            const int first = std::max(0, in.firstRow[chunk] - line);
            for (int k = first; k < DoublesPerLine; ++k) {
                x[k] += chunkX[k];
                y[k] += chunkY[k];
            }
        }
        std::copy(x, x + (lineEnd - line), to.totalX + line);
        std::copy(y, y + (lineEnd - line), to.totalY + line);
    }
}

void ForcePass::Run(const Particle* particles, int n, Vector* forces) noexcept
{
    [[maybe_unused]] const bool wasRunning = running.exchange(true, std::memory_order_acquire);
    assert(!wasRunning && "a ForcePass serves one caller at a time");
    assert(n >= 0 && n <= MaxParticles && "more particles than the scratch holds");
    if (n >= 0 && n <= MaxParticles) {
        const bool shared = n >= ParallelThreshold;
        const int slot = shared ? pool->Acquire() : -1;
        // With no slot (one thread, or every slot still held by a worker
        // that has not come back from an earlier pass) the caller runs it
        // all alone, in its own input and sums.
        assert(slot < 0 || pool->CallerMayWrite(slot));
        Input& input = inputs[slot < 0 ? OwnInput : slot];
        force_kernel::FillColumns(input.columns, particles, n);
        input.chunks = shared ? Chunks : 1;
        // Whole cache lines each, and none empty.
        input.partWidth = shared ? force_kernel::RoundUpToVectors((n + Parts - 1) / Parts, DoublesPerLine) : n;
        input.parts = shared ? (n + input.partWidth - 1) / input.partWidth : 1;
        if (shared && input.laidOutFor != n) {
            LayOut(n, input.firstRow, input.work);
            WeighParts(n, input.partWidth, input.parts, input.firstRow, input.partWork);
            input.laidOutFor = n;
        }
        Sums* output = &sums[slot < 0 ? OwnSums : 2 * slot];
        Sums* rerunOutput = slot < 0 ? output : &sums[2 * slot + 1];
        WorkPool::Reruns rerun;
        if (slot < 0) {
            for (int chunk = 0; chunk < input.chunks; ++chunk)
                RunChunk(&input, chunk, output);
            const WorkPool::ChunkResults results{output, output, 0};
            for (int part = 0; part < input.parts; ++part)
                ReducePart(&input, part, results, output);
        } else {
            WorkPool::Job job;
            job.runChunk = RunChunk;
            job.chunks = input.chunks;
            job.chunkWork = input.work.data();
            job.reducePart = ReducePart;
            job.parts = input.parts;
            job.partWork = input.partWork.data();
            job.input = &input;
            job.output = output;
            job.rerunOutput = rerunOutput;
            rerun = pool->Run(slot, job);
        }
        // forces[b] = b's response times the sum over every chunk.
        for (int part = 0; part < input.parts; ++part) {
            const Sums& totals = rerun.parts >> part & 1 ? *rerunOutput : *output;
            const auto [begin, end] = PartRange(n, input.partWidth, input.parts, part);
            for (int b = begin; b < end; ++b)
                forces[b] = Vector(totals.totalX[b], totals.totalY[b]) * LawOf(particles[b]).response;
        }
    }
    running.store(false, std::memory_order_release);
}
