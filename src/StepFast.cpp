// The fast force pass, ForcesFast (Step.h). A map of this file:
//   StepFast-inl.h        the per-target arithmetic: 1 / r, exp, masked sums
//   Columns               the particles copied into padded columns
//   Prepare, Finish       the two stages of one block of pairs
//   PairRows, PairPass    the rows of one chunk, compiled per SIMD target
//   after HWY_ONCE        dispatch, chunks and threads, the final sums
// Google Highway compiles the part between HWY_BEFORE_NAMESPACE and
// HWY_AFTER_NAMESPACE once per instruction set (foreach_target.h), and
// HWY_DYNAMIC_DISPATCH runs the best one the CPU has. The core is compiled
// without multiply-add contraction (src/CMakeLists.txt): ExactArgument needs
// r^2 rounded as the reference rounds it.

#include "Step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "StepFast.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "StepFast-inl.h"

// Declarations shared by every target's copy of the kernel.
#ifndef ZARVENA_STEP_FAST_SHARED
#define ZARVENA_STEP_FAST_SHARED
namespace zarvena_fast {

// n rounded up to a whole number of vectors of `lanes` lanes.
constexpr int RoundUpToVectors(int n, int lanes) { return (n + lanes - 1) / lanes * lanes; }

// The widest vector of doubles among the compiled targets (AVX-512: 8 lanes).
// Columns are padded to a multiple of it, so any target's vectors fit.
inline constexpr int MaxLanes = 8;
inline constexpr int Capacity = RoundUpToVectors(MaxParticles, MaxLanes);

// Where every coordinate lies within +-PositionBound, no squared distance
// overflows: it is below 8 PositionBound^2.
inline constexpr double PositionBound = 0x1p500;

// The padding lanes sit at (PaddingCoordinate, PaddingCoordinate) with no
// charge and no size, within the bound: a term with them is finite and, with
// no charge, 0 on the particle; the partial sums of the padding columns are
// never read.
inline constexpr double PaddingCoordinate = PositionBound;

// The particles as columns: x, y, charge * size, -size.
struct Columns {
    alignas(64) double x[Capacity];
    alignas(64) double y[Capacity];
    alignas(64) double chargeSize[Capacity];
    alignas(64) double negSize[Capacity];
    bool positionsBounded; // every |x| and |y| at most PositionBound (none NaN)
};

} // namespace zarvena_fast
#endif

HWY_BEFORE_NAMESPACE();
namespace zarvena_fast {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;

static_assert(HWY_MAX_BYTES / sizeof(double) <= MaxLanes, "columns are padded for at most MaxLanes lanes");

// Particle i of the current row, in every lane.
struct Row {
    V x, y, chargeSize, negSize, index;
    V farR2; // the squared distance from which the plain argument is exact enough
};

// The pairs of a row with one block of N columns, after the first stage.
struct Block {
    int j;              // the first column
    V dx, dy;           // the separation position_i - position_j
    V rinv;             // 1 / r
    V rowArgument;      // -size_j / r
    V columnArgument;   // -size_i / r (unequal sizes only)
    M rowCounted;       // the lanes whose force on i counts
    M columnCounted;    // the lanes whose force on j counts
};

// With equal sizes, pairs whose r^2 is at least FarR2 take the plain
// argument -size * (1 / r), |x| <= -NearArgument: within bounded positions
// their r^2 is a normal finite double, so every lane of such a block counts.
// NaN or infinite (no pair is far) where positions are unbounded or the size
// is not finite.
inline double FarR2(const Columns& columns)
{
    if (!columns.positionsBounded)
        return std::numeric_limits<double>::quiet_NaN();
    const double nearestFar = -columns.negSize[0] / -NearArgument;
    // Raised by far more than the few ulps of its own rounding.
    return std::max(nearestFar * nearestFar * (1.0 + 0x1p-40), DBL_MIN);
}

// In the first block of row i (blocks start at multiples of N), the lanes
// j > i; the others belong to earlier rows.
HWY_INLINE M AfterRow(D d, const Row& row, int j) { return hn::Gt(hn::Iota(d, double(j)), row.index); }

// Each block goes through two stages: the distances and the exponential's
// argument, then the exponential and the sums. Each stage is a long chain of
// dependent operations; run one after the other, the chains fill the
// processor's scheduler with operations waiting on them before the vector
// units are busy. So the row loop runs the first stage two blocks ahead of
// the second, which then finds its inputs computed (15% faster than one
// block at a time, on AVX-512).

// First stage. kFirst: the first block of the row.
template <bool kEqualSizes, bool kFirst>
HWY_INLINE Block Prepare(D d, const Columns& columns, const Row& row, int j)
{
    Block b;
    b.j = j;
    b.dx = hn::Sub(row.x, hn::Load(d, columns.x + j));
    b.dy = hn::Sub(row.y, hn::Load(d, columns.y + j));
    const V r2 = hn::Add(hn::Mul(b.dx, b.dx), hn::Mul(b.dy, b.dy));
    b.rinv = InverseDistance(d, r2);
    if constexpr (kEqualSizes) {
        // One compare per block for nearly every block: all its pairs far.
        const M far = hn::Ge(r2, row.farR2);
        const bool allFar = kFirst ? hn::AllFalse(d, hn::AndNot(far, AfterRow(d, row, j))) : hn::AllTrue(d, far);
        if (HWY_LIKELY(allFar)) {
            b.rowArgument = hn::Mul(row.negSize, b.rinv);
            b.rowCounted = b.columnCounted = kFirst ? hn::And(far, AfterRow(d, row, j)) : far;
            return b;
        }
    }
    // A close or degenerate pair: coincident particles, a particle at
    // infinity or NaN, a difference that overflows, r^2 subnormal. Such
    // lanes count as zero. Whatever inf or NaN they compute, the masked
    // multiply-adds of Finish leave them out; their argument is set to 0,
    // within the exponential's domain. Dropping a subnormal r^2 (r <
    // 1.5e-154) is exact for every size above 1.2e-151: exp(-size / r) is
    // already 0 there, as in the reference.
    M counted = Counted(d, r2);
    if constexpr (kFirst)
        counted = hn::And(counted, AfterRow(d, row, j));
    const V lowest = hn::Set(d, LowestExpArgument);
    const V columnNegSize = kEqualSizes ? row.negSize : hn::Load(d, columns.negSize + j);
    const V rowArgument = ExactArgument(d, r2, b.rinv, columnNegSize);
    b.rowCounted = hn::And(counted, hn::Ge(rowArgument, lowest));
    b.rowArgument = hn::IfThenElseZero(b.rowCounted, rowArgument);
    if constexpr (kEqualSizes) {
        b.columnCounted = b.rowCounted;
    } else {
        const V columnArgument = ExactArgument(d, r2, b.rinv, row.negSize);
        b.columnCounted = hn::And(counted, hn::Ge(columnArgument, lowest));
        b.columnArgument = hn::IfThenElseZero(b.columnCounted, columnArgument);
    }
    return b;
}

// Second stage: adds the block's forces on i to the row's sums and its
// forces on the columns to their partial sums.
template <bool kEqualSizes>
HWY_INLINE void Finish(D d, const Columns& columns, const Row& row, const Block& b, V& forceX, V& forceY,
                       double* HWY_RESTRICT partialX, double* HWY_RESTRICT partialY)
{
    // The coefficients of the separation are, on i from j, e_j qs_j / r^3,
    // and on j from i, e_i qs_i / r^3 (qs = charge * size, e = exp(-size /
    // r)), each formed as (e / r^2) (qs / r). Sizes are taken to be
    // non-negative, so e <= 1 and, with r^2 >= DBL_MIN, the first factor is
    // finite: a term overflows only if its exact value does, and an e of 0
    // gives a term of 0, never 0 * inf.
    const int j = b.j;
    const V rinv2 = hn::Mul(b.rinv, b.rinv);
    const V rowWeight = hn::Mul(ExpNonPositive(d, b.rowArgument), rinv2);
    const V onRow = hn::Mul(rowWeight, hn::Mul(hn::Load(d, columns.chargeSize + j), b.rinv));
    const V columnWeight =
        kEqualSizes ? rowWeight // one exponential serves both directions
                    : hn::Mul(ExpNonPositive(d, b.columnArgument), rinv2);
    const V onColumn = hn::Mul(columnWeight, hn::Mul(row.chargeSize, b.rinv));

    // The separation is position_i - position_j: + on i, - on j.
    forceX = MaskedMulAdd(b.rowCounted, onRow, b.dx, forceX);
    forceY = MaskedMulAdd(b.rowCounted, onRow, b.dy, forceY);
    hn::Store(MaskedNegMulAdd(b.columnCounted, onColumn, b.dx, hn::Load(d, partialX + j)), d, partialX + j);
    hn::Store(MaskedNegMulAdd(b.columnCounted, onColumn, b.dy, hn::Load(d, partialY + j)), d, partialY + j);
}

// Each unordered pair {i, j}, i < j, is visited once: row i holds particle i
// in broadcast registers and runs over the columns j > i a vector at a time.
// The pair's distance and, when all sizes are equal (always so for particles
// that AddPair makes), its exponential serve both directions: the force on i
// is summed in registers for the row, the opposite force on j goes into a
// column of partial sums. With unequal sizes every pair evaluates both
// exponentials, exp(-size_i / r) and exp(-size_j / r).
template <bool kEqualSizes>
HWY_INLINE void PairRows(const Columns& columns, int n, int firstRow, int rowStride, double* HWY_RESTRICT partialX,
                         double* HWY_RESTRICT partialY)
{
    const D d;
    const int lanes = int(hn::Lanes(d));
    const int end = RoundUpToVectors(n, lanes);
    const V farR2 = hn::Set(d, kEqualSizes ? FarR2(columns) : std::numeric_limits<double>::quiet_NaN());
    // The last row has no column after it.
    for (int i = firstRow; i < n - 1; i += rowStride) {
        const Row row{hn::Set(d, columns.x[i]),       hn::Set(d, columns.y[i]),
                      hn::Set(d, columns.chargeSize[i]), hn::Set(d, columns.negSize[i]),
                      hn::Set(d, double(i)),           farR2};
        V forceX = hn::Zero(d);
        V forceY = hn::Zero(d);
        const auto finish = [&](const Block& block) {
            Finish<kEqualSizes>(d, columns, row, block, forceX, forceY, partialX, partialY);
        };
        // The pipeline of three blocks a, b, c: prepare one, finish the one
        // prepared two steps before. The loop is unrolled three times so
        // that the blocks change roles without being copied.
        int j = (i + 1) / lanes * lanes;
        Block a = Prepare<kEqualSizes, true>(d, columns, row, j);
        j += lanes;
        if (j >= end) {
            finish(a);
        } else {
            Block b = Prepare<kEqualSizes, false>(d, columns, row, j);
            for (j += lanes;; j += lanes) {
                if (j >= end) {
                    finish(a);
                    finish(b);
                    break;
                }
                const Block c = Prepare<kEqualSizes, false>(d, columns, row, j);
                finish(a);
                if ((j += lanes) >= end) {
                    finish(b);
                    finish(c);
                    break;
                }
                a = Prepare<kEqualSizes, false>(d, columns, row, j);
                finish(b);
                if ((j += lanes) >= end) {
                    finish(c);
                    finish(a);
                    break;
                }
                b = Prepare<kEqualSizes, false>(d, columns, row, j);
                finish(c);
            }
        }
        partialX[i] += hn::GetLane(hn::SumOfLanes(d, forceX));
        partialY[i] += hn::GetLane(hn::SumOfLanes(d, forceY));
    }
}

// Adds the pair forces of rows firstRow, firstRow + rowStride, ... (before the
// final multiplication by the receiving charge) into the partial columns.
void PairPass(const Columns& columns, int n, bool equalSizes, int firstRow, int rowStride, double* partialX,
              double* partialY)
{
    if (equalSizes)
        PairRows<true>(columns, n, firstRow, rowStride, partialX, partialY);
    else
        PairRows<false>(columns, n, firstRow, rowStride, partialX, partialY);
}

} // namespace HWY_NAMESPACE
} // namespace zarvena_fast
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "StepThreads.h"
#include "UsableCpus.h"
#include "WorkPool.h"

#include <cstdint>
#include <memory>

namespace zarvena_fast {

HWY_EXPORT(PairPass);

namespace {

// Below this many particles the reference's plain loop is quicker than one
// trip through the vector pipeline, whose latency alone is about 60 ns.
constexpr int SmallWorld = 4;

// From this many particles on, the rows are split into Chunks chunks that
// the GUI thread shares with the pool's workers. Below it the GUI thread does
// it all: on a busy machine a worker rarely gets going within a step that
// short, and handing the step out costs more than it saves (measured with
// other programs running: 20% slower at 128 particles, even at 256).
constexpr int ParallelThreshold = 256;

// Chunk c holds the rows c, c + Chunks, c + 2 Chunks, ...: the same amount of
// work in each. A chunk's results go into its own partial sums, which are
// added in chunk order at the end, so the result depends on the particles
// alone: not on which thread runs which chunk, nor on how many threads
// there are, nor on whether a chunk ran twice. At most Chunks threads work.
// When a worker is stopped by the system while it holds a chunk, the GUI
// thread runs that chunk again: 16 chunks keep that loss to 1/16 of the
// step, within the 10% that a busy machine's step may cost over one thread
// alone, while adding 16 partial sums per particle costs little.
constexpr int Chunks = 16;
static_assert(Chunks <= WorkPool::MaxChunks);

// A pass's inputs and its partial sums, static so that a call allocates
// nothing.
struct Scratch {
    Columns columns;
    int n = 0;
    int chunks = 1;
    bool equalSizes = true;
    alignas(64) double partialX[Chunks][Capacity];
    alignas(64) double partialY[Chunks][Capacity];
};

// One per slot of the pool, and one that only the GUI thread touches: for a
// pass it runs alone and for the chunks it runs again.
constexpr int Own = WorkPool::Slots;
Scratch scratch[WorkPool::Slots + 1];

// The GUI thread and the workers; started with the program, so that no step
// allocates (a thread's start does).
std::unique_ptr<WorkPool> pool = std::make_unique<WorkPool>(UsableThreads(Chunks) - 1);

// Copies the first n particles into the columns of `into` and pads them with
// inert lanes (see PaddingCoordinate). Notes whether all sizes are equal, so
// that one exponential serves both directions.
void FillScratch(Scratch& into, const Particle* particles, int n, int chunks)
{
    Columns& columns = into.columns;
    bool equalSizes = true;
    bool bounded = true;
    for (int i = 0; i < n; ++i) {
        const Particle& p = particles[i];
        columns.x[i] = p.position.x;
        columns.y[i] = p.position.y;
        columns.chargeSize[i] = p.charge * p.size;
        columns.negSize[i] = -p.size;
        equalSizes = equalSizes && p.size == particles[0].size;
        bounded = bounded && std::fabs(p.position.x) <= PositionBound && std::fabs(p.position.y) <= PositionBound;
    }
    columns.positionsBounded = bounded;
    for (int i = n; i < RoundUpToVectors(n, MaxLanes); ++i) {
        columns.x[i] = PaddingCoordinate;
        columns.y[i] = PaddingCoordinate;
        columns.chargeSize[i] = 0.0;
        columns.negSize[i] = 0.0;
    }
    into.n = n;
    into.chunks = chunks;
    into.equalSizes = equalSizes;
}

// Runs the rows of one chunk of the pass in `slot` into its partial sums,
// zeroed first: the slot's own, or with `rerun` the GUI thread's.
void RunChunk(int slot, int chunk, bool rerun)
{
    const Scratch& in = scratch[slot];
    Scratch& out = scratch[rerun ? Own : slot];
    const int end = RoundUpToVectors(in.n, MaxLanes);
    std::fill_n(out.partialX[chunk], end, 0.0);
    std::fill_n(out.partialY[chunk], end, 0.0);
    HWY_DYNAMIC_DISPATCH(PairPass)(in.columns, in.n, in.equalSizes, chunk, in.chunks, out.partialX[chunk],
                                   out.partialY[chunk]);
}

// The forces' sums, added up chunk by chunk over whole columns (so the
// loops vectorise) while each particle still takes its chunks in order.
alignas(64) double totalX[Capacity];
alignas(64) double totalY[Capacity];

// forces[b] = charge_b times the sum, in chunk order, of b's partial sums;
// chunk c's are in scratch[Own] if the GUI thread ran it again (bit c of
// rerun), else in scratch[owner].
void Gather(const Particle* particles, int n, int chunks, int owner, std::uint32_t rerun, Vector* forces)
{
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const Scratch& from = scratch[rerun >> chunk & 1 ? Own : owner];
        const double* x = from.partialX[chunk];
        const double* y = from.partialY[chunk];
        if (chunk == 0) {
            std::copy_n(x, n, totalX);
            std::copy_n(y, n, totalY);
            continue;
        }
        for (int b = 0; b < n; ++b) {
            totalX[b] += x[b];
            totalY[b] += y[b];
        }
    }
    for (int b = 0; b < n; ++b)
        forces[b] = Vector(totalX[b], totalY[b]) * particles[b].charge;
}

} // namespace
} // namespace zarvena_fast

int StepThreads() { return zarvena_fast::pool->Workers() + 1; }

void SetStepThreads(int threads)
{
    using namespace zarvena_fast;
    const int count = threads > 0 ? std::min(threads, Chunks) : UsableThreads(Chunks);
    if (count == StepThreads())
        return;
    pool.reset(); // its workers finish first
    pool = std::make_unique<WorkPool>(count - 1);
}

void ForcesFast(const Particle* particles, int n, Vector* forces)
{
    using namespace zarvena_fast;
    if (n < SmallWorld || n > MaxParticles) {
        // A few particles, or more than the scratch holds (not made by World).
        ForcesReference(particles, n, forces);
        return;
    }

    const int chunks = n >= ParallelThreshold ? Chunks : 1;
    const int slot = chunks > 1 ? pool->Acquire() : -1;
    // With no slot (one thread, or every slot still held by a worker that has
    // not come back from an earlier pass) the GUI thread runs it all alone.
    const int owner = slot < 0 ? Own : slot;
    FillScratch(scratch[owner], particles, n, chunks);
    std::uint32_t rerun = 0;
    if (slot < 0) {
        for (int chunk = 0; chunk < chunks; ++chunk)
            RunChunk(Own, chunk, false);
    } else {
        rerun = pool->Run(slot, chunks, RunChunk);
    }
    Gather(particles, n, chunks, owner, rerun, forces);
}
#endif // HWY_ONCE
