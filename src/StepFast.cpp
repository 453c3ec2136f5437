// The fast force pass. It agrees with ForcesReference to within 1e-13 of the
// sum of the magnitudes of each particle's terms (a few 1e-15 in practice).
//
// SIMD. Google Highway compiles the kernel below once per instruction set
// (foreach_target.h) into one portable binary, and HWY_DYNAMIC_DISPATCH runs
// the best one the CPU has. The kernel is tuned for AVX-512 (HWY_AVX3); the
// other targets use portable equivalents of its few AVX-512 operations.
//
// Layout. The particles are copied into columns (x, y, charge * size, -size),
// padded with inert lanes up to a whole number of the widest vectors. Each
// unordered pair {i, j}, i < j, is visited once: row i holds particle i in
// broadcast registers and runs over the columns j > i a vector at a time.
// The pair's distance and, when the sizes are equal, its exponential serve
// both directions: the force on i is summed in registers for the row, the
// opposite force on j goes into a column of partial sums. Whether all sizes
// are equal (always so for particles that AddPair makes) is checked once per
// call; if any differ, every pair evaluates both exponentials,
// exp(-size_i / r) and exp(-size_j / r).
//
// Threads. The rows are dealt to a fixed number of chunks, each with its own
// partial sums, which are added in chunk order at the end; the threads take
// the chunks as they come free. Work and summation order depend only on the
// particles, never on timing or on the number of threads: a result repeats
// bit for bit, with any thread count.
//
// Accuracy. 1 / r comes from the hardware estimate of 1/sqrt and one
// refinement step, not from divisions; exp from a reduction by ln 2 and a
// polynomial. Both are within an ulp or two, so each term is within a few
// ulps of the reference's, except for one effect: exp magnifies an error of
// its argument -size / r by size / r. For nearly all pairs that factor is
// small (see NearArgument); for close pairs the argument is rounded exactly
// as the reference rounds it (see ExactArgument).
//
// Degenerate pairs. A lane whose r^2 is not a normal finite double counts as
// zero: r = 0 (coincident particles), r not finite (a particle at infinity or
// NaN, or a difference that overflows), r^2 subnormal, and the padding lanes,
// whose positions are NaN. Whatever inf or NaN such a lane computes, the
// masked multiply-adds that accumulate the forces leave it out, so it adds
// nothing, not even a NaN. Dropping a subnormal r^2 (r < 1.5e-154) is exact
// for every size above 1.2e-151: exp(-size / r) is already 0 there, as in the
// reference.
//
// Sizes are taken to be non-negative, so that exp(-size / r) <= 1; the
// multiplications are ordered so that no intermediate overflows unless the
// reference's term does as well.

// This file is compiled without multiply-add contraction, like the
// reference: the squared distance must be rounded exactly as there (see
// ExactArgument). The fused operations this pass wants are written out as
// MulAdd / NegMulAdd. It is also compiled with GCC's first instruction
// scheduling pass, which interleaves the long dependency chains of the
// kernel (about 4% faster here); see src/CMakeLists.txt.

#include "Step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "StepFast.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

// Declarations shared by every target's copy of the kernel.
#ifndef ZARVENA_STEP_FAST_SHARED
#define ZARVENA_STEP_FAST_SHARED
namespace zarvena_fast {

// The widest vector of doubles among the compiled targets (AVX-512: 8 lanes).
// Columns are padded to a multiple of it, so any target's vectors fit.
inline constexpr int MaxLanes = 8;
inline constexpr int Capacity = (MaxParticles + MaxLanes - 1) / MaxLanes * MaxLanes;

struct Columns {
    alignas(64) double x[Capacity];
    alignas(64) double y[Capacity];
    alignas(64) double chargeSize[Capacity];
    alignas(64) double negSize[Capacity];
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

// The kernel is written once over the helpers below. AVX-512 (HWY_AVX3 and
// the x86 targets above it, which have lower numbers), the target this pass
// is tuned for, has its own versions of them: a hardware estimate of
// 1/sqrt, masked fused multiply-adds, a classification instruction and
// scaling by powers of two that rounds into the subnormal range. The other
// targets use Highway's portable operations.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
#define ZARVENA_FAST_AVX512 1
#else
#define ZARVENA_FAST_AVX512 0
#endif

// The lanes whose pair counts: r^2 a normal finite double (so not 0, not
// subnormal, not infinite, not NaN).
HWY_INLINE M Counted(D d, V r2)
{
#if ZARVENA_FAST_AVX512
    (void)d;
    // fpclass: 0x01 quiet NaN, 0x02 +0, 0x04 -0, 0x08 +inf, 0x10 -inf,
    // 0x20 subnormal, 0x80 signalling NaN; r^2 is never negative.
    return M{static_cast<__mmask8>(~_mm512_fpclass_pd_mask(r2.raw, 0xBF))};
#else
    // Both comparisons are false for NaN.
    return hn::And(hn::Ge(r2, hn::Set(d, DBL_MIN)), hn::Le(r2, hn::Set(d, DBL_MAX)));
#endif
}

// c + a * b in the counted lanes, c unchanged in the others, whatever a and
// b hold there (infinities and NaNs of degenerate pairs included).
HWY_INLINE V MaskedMulAdd(M counted, V a, V b, V c)
{
#if ZARVENA_FAST_AVX512
    return V{_mm512_mask3_fmadd_pd(a.raw, b.raw, c.raw, counted.raw)};
#else
    return hn::IfThenElse(counted, hn::MulAdd(a, b, c), c);
#endif
}

// c - a * b in the counted lanes, c unchanged in the others.
HWY_INLINE V MaskedNegMulAdd(M counted, V a, V b, V c)
{
#if ZARVENA_FAST_AVX512
    return V{_mm512_mask3_fnmadd_pd(a.raw, b.raw, c.raw, counted.raw)};
#else
    return hn::IfThenElse(counted, hn::NegMulAdd(a, b, c), c);
#endif
}

// 1 / sqrt(r2) within about one ulp; meaningful where r2 is a normal finite
// double.
HWY_INLINE V InverseDistance(D d, V r2)
{
#if ZARVENA_FAST_AVX512
    // The hardware estimate y, relative error below 2^-14, refined in one
    // step of fourth order: with h = 1 - r2 y^2 (|h| < 2^-13),
    // 1 / sqrt(r2) = y (1 - h)^(-1/2) = y (1 + h/2 + 3h^2/8 + 5h^3/16 + ...),
    // and the first omitted term, 35h^4/128, is below 2^-53. No divider is
    // used.
    const V y{_mm512_rsqrt14_pd(r2.raw)};
    const V h = hn::NegMulAdd(r2, hn::Mul(y, y), hn::Set(d, 1.0));
    V p = hn::MulAdd(h, hn::Set(d, 5.0 / 16.0), hn::Set(d, 3.0 / 8.0));
    p = hn::MulAdd(p, h, hn::Set(d, 0.5));
    return hn::MulAdd(hn::Mul(y, h), p, y);
#else
    // The exact square root and one division: slower, equally accurate.
    return hn::Div(hn::Set(d, 1.0), hn::Sqrt(r2));
#endif
}

// exp turns an error of delta in its argument x = -size / r into a relative
// error of |x| delta. Where |x| <= NearArgument (pairs further apart than
// size / 32: nearly all of them), the plain product -size * (1 / r), a few
// ulps off the reference's rounding of -size / sqrt(r2), costs at most
// 32 * 4 ulps, 3e-14 of the term. Closer pairs, |x| up to 745, get the
// argument rounded exactly as the reference rounds it (ExactArgument).
constexpr double NearArgument = -32.0;

// -size / r with r and the quotient rounded as std::sqrt and the division
// round them (barring near-ties); rinv from InverseDistance.
HWY_INLINE V ExactArgument(D d, V r2, V rinv, V negSize)
{
#if ZARVENA_FAST_AVX512
    // r2 * rinv is a few ulps off sqrt(r2); a Newton step with the exact
    // residual r2 - r^2 (one FMA) leaves an error far below rounding. The
    // same with the quotient and its exact remainder.
    V r = hn::Mul(r2, rinv);
    r = hn::MulAdd(hn::NegMulAdd(r, r, r2), hn::Mul(hn::Set(d, 0.5), rinv), r);
    const V q = hn::Mul(negSize, rinv);
    return hn::MulAdd(hn::NegMulAdd(q, r, negSize), rinv, q);
#else
    (void)d;
    (void)rinv;
    return hn::Div(negSize, hn::Sqrt(r2));
#endif
}

// Below this, e^x rounds to 0 (the smallest subnormal is e^-744.4), so the
// term is exactly 0. Lanes there are left out instead of added; that also
// covers an argument that is NaN because size / r overflowed.
constexpr double LowestExpArgument = -750.0;

// e^x for LowestExpArgument <= x <= 0, within two ulps of std::exp,
// subnormal results included.
HWY_INLINE V ExpNonPositive(D d, V x)
{
#if ZARVENA_FAST_AVX512
    // e^x = 2^k e^t with k = round(x / ln 2) and |t| <= ln(2) / 2. ln 2 is
    // split in two: k ln2Hi is exact (ln2Hi has 32 significant bits, |k| <
    // 2^11), so t carries no cancellation error.
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    // Adding 1.5 * 2^52 to x / ln 2 leaves no bits below the units: the sum
    // rounds x / ln 2 to the nearest integer, and subtracting it back gives
    // k exactly.
    const V shifter = hn::Set(d, 0x1.8p52);
    const V k = hn::Sub(hn::MulAdd(x, hn::Set(d, 1.4426950408889634), shifter), shifter);
    V t = hn::NegMulAdd(k, hn::Set(d, ln2Hi), x);
    t = hn::NegMulAdd(k, hn::Set(d, ln2Lo), t);
    // e^t for |t| <= 0.3467 by the polynomial of degree 11 that
    // interpolates it at the Chebyshev nodes (close to the Taylor series,
    // 1 / k!, but with a uniform error): relative error 1.6e-17 with these
    // coefficients rounded to doubles (mpmath.chebyfit). Evaluated in
    // Estrin's scheme, pairs of coefficients joined by t^2, t^4, t^8: 5
    // dependent steps instead of 11.
    const auto pair = [&](double c0, double c1) { return hn::MulAdd(t, hn::Set(d, c1), hn::Set(d, c0)); };
    const V t2 = hn::Mul(t, t);
    const V t4 = hn::Mul(t2, t2);
    const V t8 = hn::Mul(t4, t4);
    const V p0 = hn::MulAdd(t2, pair(0.5000000000000019, 0.1666666666666668), pair(1.0, 1.0));
    const V p4 = hn::MulAdd(t2, pair(0.0013888888952381902, 0.00019841269890098735),
                            pair(0.04166666666648784, 0.008333333333319582));
    const V p8 = hn::MulAdd(t2, pair(2.7632666218665435e-07, 2.5110058045083947e-08),
                            pair(2.4801485410484433e-05, 2.7557240863332406e-06));
    const V p = hn::MulAdd(t8, p8, hn::MulAdd(t4, p4, p0));
    // p 2^k with a single rounding, into the subnormal range and down to 0.
    return V{_mm512_scalef_pd(p.raw, k.raw)};
#else
    // Highway's exp.
    return hn::Exp(d, x);
#endif
}

// Particle i of the current row, in every lane.
struct Row {
    V x, y, chargeSize, negSize, index;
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

// Each block goes through two stages: the distances and the exponential's
// argument, then the exponential and the sums. Each stage is a long chain of
// dependent operations; run one after the other, the chains fill the
// processor's scheduler with operations waiting on them before the vector
// units are busy. So the row loop runs the first stage two blocks ahead of
// the second, which then finds its inputs computed (15% faster than one
// block at a time, on AVX-512).

// First stage. kFirst: the block that holds i itself (blocks start at
// multiples of N), whose lanes j <= i belong to other rows and are masked off.
template <bool kEqualSizes, bool kFirst>
HWY_INLINE Block Prepare(D d, const Columns& c, const Row& row, int j)
{
    Block b;
    b.j = j;
    b.dx = hn::Sub(row.x, hn::Load(d, c.x + j));
    b.dy = hn::Sub(row.y, hn::Load(d, c.y + j));
    const V r2 = hn::Add(hn::Mul(b.dx, b.dx), hn::Mul(b.dy, b.dy));
    M counted = Counted(d, r2);
    if constexpr (kFirst)
        counted = hn::And(counted, hn::Gt(hn::Iota(d, double(j)), row.index));
    // Everything from here on may be inf or NaN in the lanes not counted;
    // the masked accumulation at the end leaves them out.
    b.rinv = InverseDistance(d, r2);
    if constexpr (kEqualSizes) {
        b.rowArgument = hn::Mul(row.negSize, b.rinv);
        if (HWY_LIKELY(hn::AllFalse(d, hn::AndNot(hn::Ge(b.rowArgument, hn::Set(d, NearArgument)), counted)))) {
            b.rowCounted = b.columnCounted = counted;
            return b;
        }
    }
    const V lowest = hn::Set(d, LowestExpArgument);
    const V columnNegSize = kEqualSizes ? row.negSize : hn::Load(d, c.negSize + j);
    b.rowArgument = ExactArgument(d, r2, b.rinv, columnNegSize);
    b.rowCounted = hn::And(counted, hn::Ge(b.rowArgument, lowest));
    if constexpr (kEqualSizes) {
        b.columnCounted = b.rowCounted;
    } else {
        b.columnArgument = ExactArgument(d, r2, b.rinv, row.negSize);
        b.columnCounted = hn::And(counted, hn::Ge(b.columnArgument, lowest));
    }
    return b;
}

// Second stage: adds the block's forces on i to the row's sums and its
// forces on the columns to their partial sums.
template <bool kEqualSizes>
HWY_INLINE void Finish(D d, const Columns& c, const Row& row, const Block& b, V& forceX, V& forceY,
                       double* HWY_RESTRICT partialX, double* HWY_RESTRICT partialY)
{
    // The coefficients of the separation are, on i from j, e_j qs_j / r^3,
    // and on j from i, e_i qs_i / r^3 (qs = charge * size, e = exp(-size /
    // r)), each formed as (e / r^2) (qs / r). The first factor is finite
    // (e <= 1, r^2 >= DBL_MIN), so a term overflows only if its exact value
    // does, and an e of 0 gives a term of 0, never 0 * inf.
    const int j = b.j;
    const V rinv2 = hn::Mul(b.rinv, b.rinv);
    const V rowWeight = hn::Mul(ExpNonPositive(d, b.rowArgument), rinv2);
    const V onRow = hn::Mul(rowWeight, hn::Mul(hn::Load(d, c.chargeSize + j), b.rinv));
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

template <bool kEqualSizes>
HWY_INLINE void PairRows(const Columns& c, int n, int firstRow, int rowStride, double* HWY_RESTRICT partialX,
                         double* HWY_RESTRICT partialY)
{
    const D d;
    const int lanes = int(hn::Lanes(d));
    const int end = (n + lanes - 1) / lanes * lanes;
    // The last row has no column after it.
    for (int i = firstRow; i < n - 1; i += rowStride) {
        const Row row{hn::Set(d, c.x[i]), hn::Set(d, c.y[i]), hn::Set(d, c.chargeSize[i]), hn::Set(d, c.negSize[i]),
                      hn::Set(d, double(i))};
        V forceX = hn::Zero(d);
        V forceY = hn::Zero(d);
        const auto finish = [&](const Block& b) {
            Finish<kEqualSizes>(d, c, row, b, forceX, forceY, partialX, partialY);
        };
        // The pipeline of three blocks a, b, c: prepare one, finish the one
        // prepared two steps before. The loop is unrolled three times so
        // that the blocks change roles without being copied.
        int j = (i + 1) / lanes * lanes;
        Block a = Prepare<kEqualSizes, true>(d, c, row, j);
        j += lanes;
        if (j >= end) {
            finish(a);
        } else {
            Block b = Prepare<kEqualSizes, false>(d, c, row, j);
            for (j += lanes;; j += lanes) {
                if (j >= end) {
                    finish(a);
                    finish(b);
                    break;
                }
                const Block c3 = Prepare<kEqualSizes, false>(d, c, row, j);
                finish(a);
                if ((j += lanes) >= end) {
                    finish(b);
                    finish(c3);
                    break;
                }
                a = Prepare<kEqualSizes, false>(d, c, row, j);
                finish(b);
                if ((j += lanes) >= end) {
                    finish(c3);
                    finish(a);
                    break;
                }
                b = Prepare<kEqualSizes, false>(d, c, row, j);
                finish(c3);
            }
        }
        partialX[i] += hn::GetLane(hn::SumOfLanes(d, forceX));
        partialY[i] += hn::GetLane(hn::SumOfLanes(d, forceY));
    }
}

// Adds the pair forces of rows firstRow, firstRow + rowStride, ... (before the
// final multiplication by the receiving charge) into the partial columns.
void PairPass(const Columns& c, int n, bool equalSizes, int firstRow, int rowStride, double* partialX,
              double* partialY)
{
    if (equalSizes)
        PairRows<true>(c, n, firstRow, rowStride, partialX, partialY);
    else
        PairRows<false>(c, n, firstRow, rowStride, partialX, partialY);
}

#undef ZARVENA_FAST_AVX512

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

int RoundUpToMaxLanes(int n) { return (n + MaxLanes - 1) / MaxLanes * MaxLanes; }

// Copies the first n particles into the columns of `into` and pads them with
// inert lanes: NaN positions make every pair with them degenerate. Notes
// whether all sizes are equal, so that one exponential serves both
// directions.
void Prepare(Scratch& into, const Particle* particles, int n, int chunks)
{
    Columns& columns = into.columns;
    bool equalSizes = true;
    for (int i = 0; i < n; ++i) {
        const Particle& p = particles[i];
        columns.x[i] = p.position.x;
        columns.y[i] = p.position.y;
        columns.chargeSize[i] = p.charge * p.size;
        columns.negSize[i] = -p.size;
        equalSizes = equalSizes && p.size == particles[0].size;
    }
    const int end = std::min(RoundUpToMaxLanes(n), Capacity);
    for (int i = n; i < end; ++i) {
        columns.x[i] = std::numeric_limits<double>::quiet_NaN();
        columns.y[i] = std::numeric_limits<double>::quiet_NaN();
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
    const int end = RoundUpToMaxLanes(in.n);
    std::fill_n(out.partialX[chunk], end, 0.0);
    std::fill_n(out.partialY[chunk], end, 0.0);
    HWY_DYNAMIC_DISPATCH(PairPass)(in.columns, in.n, in.equalSizes, chunk, in.chunks, out.partialX[chunk],
                                   out.partialY[chunk]);
}

// forces[b] = charge_b times the sum, in chunk order, of b's partial sums;
// chunk c's are in scratch[from[c]].
void Gather(const Particle* particles, int n, int chunks, const int* from, Vector* forces)
{
    for (int b = 0; b < n; ++b) {
        double x = scratch[from[0]].partialX[0][b];
        double y = scratch[from[0]].partialY[0][b];
        for (int c = 1; c < chunks; ++c) {
            x += scratch[from[c]].partialX[c][b];
            y += scratch[from[c]].partialY[c][b];
        }
        forces[b] = Vector(x, y) * particles[b].charge;
    }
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
    int from[Chunks];
    if (slot < 0) {
        // One thread, or every slot still held by a worker that has not
        // come back from an earlier pass: the GUI thread runs it all.
        Prepare(scratch[Own], particles, n, chunks);
        for (int c = 0; c < chunks; ++c) {
            RunChunk(Own, c, false);
            from[c] = Own;
        }
    } else {
        Prepare(scratch[slot], particles, n, chunks);
        const std::uint32_t rerun = pool->Run(slot, chunks, RunChunk);
        for (int c = 0; c < chunks; ++c)
            from[c] = rerun >> c & 1 ? Own : slot;
    }
    Gather(particles, n, chunks, from, forces);
}
#endif // HWY_ONCE
