// The fast force pass: SIMD over pairs with Google Highway (one portable
// binary, the widest instruction set the CPU has chosen at run time), threads
// with OpenMP, and one evaluation per unordered pair of particles.
//
// Layout. The particles are copied into columns (x, y, charge * size, -size),
// padded with inert lanes up to a whole number of the widest vectors. Each
// unordered pair {i, j}, i < j, is visited once: row i holds particle i in
// broadcast registers and runs over the columns j > i a vector at a time. The
// pair's distance, and its exponential when the two sizes are equal, serve
// both directions: the force on i is summed in registers for the row, the
// opposite force on j goes into a per-thread column of partial sums. Rows are
// dealt to the threads in turn (row i to thread i mod T); after the pass the
// partial sums of each particle are added in thread order and multiplied by
// its charge. Work and summation order depend only on n and the thread count,
// never on timing, so a result repeats bit for bit.
//
// Degenerate pairs. A lane whose r^2 is not a normal finite double counts as
// zero: r = 0 (coincident particles), r not finite (a particle at infinity or
// NaN, or a difference that overflows), r^2 subnormal, and the padding lanes,
// whose positions are NaN. Such lanes get r^2 = 1 and a zero separation, so
// everything computed for them stays finite and adds exactly zero. Dropping a
// subnormal r^2 (r < 1.5e-154) is exact for every size above 1.2e-151:
// exp(-size / r) is already 0 there, as in the reference.
//
// Sizes are taken to be non-negative, so that exp(-size / r) <= 1; the
// multiplications below are ordered so that no intermediate overflows unless
// the reference's term does as well.

// Multiply-add contraction is off for this file, like for the reference: the
// squared distance must be rounded exactly as there (see ExpArgument). The
// fused operations this pass wants are written out as MulAdd / NegMulAdd.
#pragma GCC optimize("fp-contract=off")

#include "Step.h"

#include <omp.h>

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
// Thread counts above this are clamped; the scratch below is sized for it.
inline constexpr int MaxThreads = 64;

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

struct Distance {
    V r;    // sqrt(r2), rounded as std::sqrt rounds it (barring near-ties)
    V rinv; // 1 / sqrt(r2), within about one ulp
};

// r2 must be a normal, finite double in every lane.
HWY_INLINE Distance Distances(D d, V r2)
{
    const V half = hn::Set(d, 0.5);
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    // The hardware estimate of 1/sqrt (relative error below 2^-14) and two
    // Newton steps y += y (1/2 - r2/2 y^2), each squaring the error: 2^-28,
    // then below the final rounding. No divider is used.
    const V halfR2 = hn::Mul(half, r2);
    V y{_mm512_rsqrt14_pd(r2.raw)};
    y = hn::MulAdd(y, hn::NegMulAdd(halfR2, hn::Mul(y, y), half), y);
    y = hn::MulAdd(y, hn::NegMulAdd(halfR2, hn::Mul(y, y), half), y);
    // r2 * y is within about an ulp of sqrt(r2); one more step with the
    // exact residual r2 - r^2 (one FMA) gives the rounded square root.
    V r = hn::Mul(r2, y);
    r = hn::MulAdd(hn::NegMulAdd(r, r, r2), hn::Mul(half, y), r);
    return {r, y};
#else
    // Targets without a double-precision estimate: the exact square root and
    // one division. Slower, equally accurate.
    (void)half;
    const V r = hn::Sqrt(r2);
    return {r, hn::Div(hn::Set(d, 1.0), r)};
#endif
}

// -size / r rounded as the division rounds it (barring near-ties): the
// product with 1/r, then one correction with the exact remainder.
// Why it matters: exp turns an error of delta in its argument x into a
// relative error of |x| delta, and |x| reaches 745 for close pairs; one ulp
// of x would then be 1.6e-13 of the term. Reproducing the reference's
// rounding of r^2, r and size / r keeps the agreement at a few ulps of each
// term, whatever the distance.
HWY_INLINE V ExpArgument(V negSize, const Distance& dist)
{
    const V q = hn::Mul(negSize, dist.rinv);
    return hn::MulAdd(hn::NegMulAdd(q, dist.r, negSize), dist.rinv, q);
}

// Particle i of the current row, in every lane.
struct Row {
    V x, y, chargeSize, negSize, index;
};

// The pairs of row i with the columns j .. j + N - 1. kFirst: the block that
// holds i itself (blocks start at multiples of N), whose lanes j <= i belong
// to other rows and are masked off.
template <bool kEqualSizes, bool kFirst>
HWY_INLINE void PairBlock(D d, const Columns& c, const Row& row, int j, V& forceX, V& forceY,
                          double* HWY_RESTRICT partialX, double* HWY_RESTRICT partialY)
{
    const V dx = hn::Sub(row.x, hn::Load(d, c.x + j));
    const V dy = hn::Sub(row.y, hn::Load(d, c.y + j));
    const V r2 = hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy));

    // Both comparisons are false for NaN.
    M valid = hn::And(hn::Ge(r2, hn::Set(d, DBL_MIN)), hn::Le(r2, hn::Set(d, DBL_MAX)));
    if constexpr (kFirst)
        valid = hn::And(valid, hn::Gt(hn::Iota(d, double(j)), row.index));
    const V sx = hn::IfThenElseZero(valid, dx);
    const V sy = hn::IfThenElseZero(valid, dy);
    const Distance dist = Distances(d, hn::IfThenElse(valid, r2, hn::Set(d, 1.0)));

    // Coefficients of the separation: on i from j, e_j qs_j / r^3, and on j
    // from i, e_i qs_i / r^3 (qs = charge * size, e = exp(-size / r)). The
    // product e / r^2 is always finite (e <= 1, r^2 >= DBL_MIN).
    const V rinv2 = hn::Mul(dist.rinv, dist.rinv);
    const V columnChargeSize = hn::Load(d, c.chargeSize + j);
    V onRow, onColumn;
    if constexpr (kEqualSizes) {
        const V w = hn::Mul(hn::Exp(d, ExpArgument(row.negSize, dist)), rinv2);
        onRow = hn::Mul(hn::Mul(w, columnChargeSize), dist.rinv);
        onColumn = hn::Mul(hn::Mul(w, row.chargeSize), dist.rinv);
    } else {
        const V columnNegSize = hn::Load(d, c.negSize + j);
        const V wRow = hn::Mul(hn::Exp(d, ExpArgument(columnNegSize, dist)), rinv2);
        const V wColumn = hn::Mul(hn::Exp(d, ExpArgument(row.negSize, dist)), rinv2);
        onRow = hn::Mul(hn::Mul(wRow, columnChargeSize), dist.rinv);
        onColumn = hn::Mul(hn::Mul(wColumn, row.chargeSize), dist.rinv);
    }

    // The separation is position_i - position_j: + on i, - on j.
    forceX = hn::MulAdd(onRow, sx, forceX);
    forceY = hn::MulAdd(onRow, sy, forceY);
    hn::Store(hn::NegMulAdd(onColumn, sx, hn::Load(d, partialX + j)), d, partialX + j);
    hn::Store(hn::NegMulAdd(onColumn, sy, hn::Load(d, partialY + j)), d, partialY + j);
}

template <bool kEqualSizes>
HWY_INLINE void PairRows(const Columns& c, int n, int firstRow, int rowStride, double* HWY_RESTRICT partialX,
                         double* HWY_RESTRICT partialY)
{
    const D d;
    const int lanes = int(hn::Lanes(d));
    const int end = (n + lanes - 1) / lanes * lanes;
    for (int i = firstRow; i < n; i += rowStride) {
        const Row row{hn::Set(d, c.x[i]), hn::Set(d, c.y[i]), hn::Set(d, c.chargeSize[i]), hn::Set(d, c.negSize[i]),
                      hn::Set(d, double(i))};
        V forceX = hn::Zero(d);
        V forceY = hn::Zero(d);
        int j = (i + 1) / lanes * lanes;
        if (j < end) {
            PairBlock<kEqualSizes, true>(d, c, row, j, forceX, forceY, partialX, partialY);
            for (j += lanes; j < end; j += lanes)
                PairBlock<kEqualSizes, false>(d, c, row, j, forceX, forceY, partialX, partialY);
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

} // namespace HWY_NAMESPACE
} // namespace zarvena_fast
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zarvena_fast {

HWY_EXPORT(PairPass);

namespace {

// Below this many particles one thread is faster than two: waking the second
// thread and joining it costs a few microseconds (measured on 2 cores). Below
// it the pass makes no OpenMP call at all; even a parallel region that runs
// on one thread costs about 0.4 us, more than a whole pass for a few particles.
constexpr int ParallelThreshold = 150;

// Scratch of the pass, static so that a call allocates nothing.
Columns columns;
alignas(64) double partialX[MaxThreads][Capacity];
alignas(64) double partialY[MaxThreads][Capacity];

// Copies the first n particles into the columns and pads them with inert
// lanes: NaN positions make every pair with them degenerate. Returns whether
// all sizes are equal, so that one exponential serves both directions.
bool FillColumns(const Particle* particles, int n)
{
    bool equalSizes = true;
    for (int i = 0; i < n; ++i) {
        const Particle& p = particles[i];
        columns.x[i] = p.position.x;
        columns.y[i] = p.position.y;
        columns.chargeSize[i] = p.charge * p.size;
        columns.negSize[i] = -p.size;
        equalSizes = equalSizes && p.size == particles[0].size;
    }
    const int end = std::min((n + MaxLanes - 1) / MaxLanes * MaxLanes, Capacity);
    for (int i = n; i < end; ++i) {
        columns.x[i] = std::numeric_limits<double>::quiet_NaN();
        columns.y[i] = std::numeric_limits<double>::quiet_NaN();
        columns.chargeSize[i] = 0.0;
        columns.negSize[i] = 0.0;
    }
    return equalSizes;
}

// Runs the rows of one thread into its own partial columns, zeroed first.
void ThreadPass(int n, bool equalSizes, int thread, int threads)
{
    const int end = (n + MaxLanes - 1) / MaxLanes * MaxLanes;
    std::fill_n(partialX[thread], end, 0.0);
    std::fill_n(partialY[thread], end, 0.0);
    HWY_DYNAMIC_DISPATCH(PairPass)(columns, n, equalSizes, thread, threads, partialX[thread], partialY[thread]);
}

// The force on b: its charge times the sum, in thread order, of its partial sums.
Vector Gather(const Particle* particles, int b, int threads)
{
    double x = partialX[0][b];
    double y = partialY[0][b];
    for (int t = 1; t < threads; ++t) {
        x += partialX[t][b];
        y += partialY[t][b];
    }
    return Vector(x, y) * particles[b].charge;
}

} // namespace
} // namespace zarvena_fast

void ForcesFast(const Particle* particles, int n, Vector* forces)
{
    using namespace zarvena_fast;
    if (n > MaxParticles) {
        // More particles than the scratch holds: not made by World.
        ForcesReference(particles, n, forces);
        return;
    }
    if (n <= 0)
        return;

    const bool equalSizes = FillColumns(particles, n);
    const int threads = n >= ParallelThreshold ? std::min(omp_get_max_threads(), MaxThreads) : 1;
    if (threads == 1) {
        ThreadPass(n, equalSizes, 0, 1);
        for (int b = 0; b < n; ++b)
            forces[b] = Gather(particles, b, 1);
        return;
    }

#pragma omp parallel num_threads(threads)
    {
        // The team may be smaller than asked for; the rows are dealt by the
        // actual size.
        const int team = omp_get_num_threads();
        ThreadPass(n, equalSizes, omp_get_thread_num(), team);
#pragma omp barrier
#pragma omp for schedule(static)
        for (int b = 0; b < n; ++b)
            forces[b] = Gather(particles, b, team);
    }
}
#endif // HWY_ONCE
