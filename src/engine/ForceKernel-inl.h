// The fast force pass's kernel for one SIMD target: the pair forces of a
// set of rows (ForceKernel.h). Included once per target through
// hwy/foreach_target.h by ForceKernel.cpp.
//
// Each unordered pair {i, j}, i < j, is visited once: row i holds particle i
// in broadcast registers and runs over the columns j > i a vector at a time.
// The pair's distance and, when all exponents are equal (always so for
// particles that AddPair makes), its exponential serve both directions: the
// force on i is summed in registers for the row, the opposite force on j goes
// into the column of sums. With unequal exponents a pair evaluates both
// exponentials, exp(exponent_i / r) and exp(exponent_j / r).
//
// The law is ForceLaw.h's: the coefficient of the separation on i from j,
// e_j s_j / r^3 (s = strength, e = exp(exponent / r)), is formed as
// (e_j / r^2) (s_j / r). Exponents are taken to be non-positive, so e <= 1 and,
// with r^2 >= DBL_MIN, the first factor is finite: a term overflows only if
// its exact value does. Far pairs (r^2 >= 2^-120) form it as (e_j / r^3)
// s_j, one multiplication fewer, for the same reason.

#if defined(ZARVENA_FORCE_KERNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZARVENA_FORCE_KERNEL_INL_H_
#undef ZARVENA_FORCE_KERNEL_INL_H_
#else
#define ZARVENA_FORCE_KERNEL_INL_H_
#endif

#include "ForceKernel.h"
#include "ForceLaw.h"
#include "KernelMath-inl.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cfloat>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace force_kernel {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

static_assert(HWY_MAX_BYTES / sizeof(double) <= MaxLanes, "columns are padded for at most MaxLanes lanes");

// Particle i of the row, and the squared distance from which the row's
// pairs may take the plain argument.
struct RowParticle {
    int i;
    double x, y, strength, exponent;
    double farR2;
    double exponentInLog2; // exponent / ln 2: the far pairs' argument is that over r
};

// A row runs over its columns a strip of StripBlocks vectors at a time, in
// two stages: the separations, 1 / r and the exponential's argument of the
// whole strip, kept here; then the exponentials and the sums. Each stage of
// a block is a long chain of dependent operations; with no branch between
// the blocks of a stage, the processor runs several chains at once. The
// far pairs' first stage and the second stage take their blocks two at a
// time (#pragma GCC unroll 2) so that two chains lie side by side in the
// instruction stream: on narrow targets (SSE4, AVX2) the processor's window
// holds too few blocks otherwise.
inline constexpr int StripLanes = StripBlocks * int(HWY_LANES(double));
struct Strip {
    HWY_ALIGN double dx[StripLanes];
    HWY_ALIGN double dy[StripLanes];
    HWY_ALIGN double rinv[StripLanes];                 // 1 / r (far strips: its estimate)
    HWY_ALIGN double r2[StripLanes];                   // r^2: far strips only
    HWY_ALIGN double inverseCube[StripLanes];          // 1 / r^3: far strips only
    HWY_ALIGN double weight[StripLanes];               // e / r^3: far strips, where WeightsApart
    HWY_ALIGN double towardRowArgument[StripLanes];    // exponent_j / r (far strips: / ln 2): on i
    HWY_ALIGN double towardColumnArgument[StripLanes]; // exponent_i / r: on j (unequal exponents only)
};

// With equal exponents, pairs whose r^2 is at least this take the plain
// argument exponent * (1 / r), |argument| <= -NearArgument. Within bounded
// positions their r^2 is a normal finite double, so every lane of a strip
// of such pairs counts. NaN (no pair is far) where positions are unbounded,
// exponents differ or the exponent is not finite.
inline double FarSquare(const Columns& columns)
{
    if (!columns.positionsBounded || !columns.equalExponents)
        return std::numeric_limits<double>::quiet_NaN();
    const double nearestFar = columns.exponent[0] / NearArgument;
    // Raised by far more than the few ulps of its own rounding; at least
    // the least square that 1 / r of far pairs takes (Squares::FarPairs).
    return std::max(nearestFar * nearestFar * (1.0 + 0x1p-40), 0x1p-120);
}

// The separation position_i - position_j of the block of columns from j on.
template <class D>
HWY_INLINE void Separation(D d, const Columns& columns, const RowParticle& row, int j, hn::Vec<D>& dx,
                           hn::Vec<D>& dy)
{
    dx = hn::Sub(hn::Set(d, row.x), hn::Load(d, columns.x + j));
    dy = hn::Sub(hn::Set(d, row.y), hn::Load(d, columns.y + j));
}

// Whether the far pairs' estimate of 1 / r takes a loop of its own: where
// it is more than one instruction (all but AVX-512).
inline constexpr bool EstimateApart = !(HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3);

// What a far pair's second stage takes of 1 / r: 1 / r^3 and the argument.
template <class D>
HWY_INLINE void StoreInverseCubeAndArgument(D d, const RowParticle& row, hn::Vec<D> rinv, Strip& strip, int at)
{
    // At most 2^180, as r^2 >= 2^-120: finite.
    hn::Store(hn::Mul(hn::Mul(rinv, rinv), rinv), d, strip.inverseCube + at);
    hn::Store(hn::Mul(hn::Set(d, row.exponentInLog2), rinv), d, strip.towardRowArgument + at);
}

// One block of SeparateFarStrip, its columns from j + at on; nearest takes
// its least r^2. kRowsOwn: the block that holds the row's own column, whose
// lanes up to it do not count: they get zero separation, so that the second
// stage adds exactly nothing for them, and the square farR2, which keeps
// their weights finite and leaves the strip's test to the others.
template <bool kRowsOwn, class D>
HWY_INLINE void SeparateFarBlock(D d, const Columns& columns, const RowParticle& row, int j, int at, Strip& strip,
                                 hn::Vec<D>& nearest)
{
    using V = hn::Vec<D>;
    V dx, dy;
    Separation(d, columns, row, j + at, dx, dy);
    // The plain argument does not build on r^2 rounded as the plain pass
    // rounds it: one rounding fewer is as good.
    V r2 = hn::MulAdd(dx, dx, hn::Mul(dy, dy));
    if constexpr (kRowsOwn) {
        const auto after = hn::Gt(hn::Iota(d, double(j + at)), hn::Set(d, double(row.i)));
        dx = hn::IfThenElseZero(after, dx);
        dy = hn::IfThenElseZero(after, dy);
        r2 = hn::IfThenElse(after, r2, hn::Set(d, row.farR2));
    }
    nearest = hn::Min(nearest, r2);
    hn::Store(dx, d, strip.dx + at);
    hn::Store(dy, d, strip.dy + at);
    if constexpr (EstimateApart) {
        hn::Store(r2, d, strip.r2 + at);
        hn::Store(InverseDistanceEstimate<Squares::FarPairs>(d, r2), d, strip.rinv + at);
    } else {
        StoreInverseCubeAndArgument(d, row, InverseDistance<Squares::FarPairs>(d, r2), strip, at);
    }
}

// Whether a far strip's second stage also takes the strip twice: the
// weights e / r^3, then the forces; for the same reason, where the same.
inline constexpr bool WeightsApart = EstimateApart;

// The weights e / r^3 of a far strip's blocks from `first` on.
template <class D>
HWY_INLINE void StoreFarWeights(D d, int first, int blocks, Strip& strip)
{
    const int lanes = int(hn::Lanes(d));
#pragma GCC unroll 2
    for (int b = first; b < blocks; ++b) {
        const int at = b * lanes;
        const hn::Vec<D> argument = hn::Load(d, strip.towardRowArgument + at);
        hn::Store(ScaledExp2OfNormal(d, argument, hn::Load(d, strip.inverseCube + at)), d, strip.weight + at);
    }
}

// Which blocks of a strip hold far pairs alone.
enum class FarBlocks { None, AllButTheFirst, All };

// The first stage for the strip of columns from j on, for equal exponents where
// every pair of the strip is far: the plain argument. Returns which blocks
// hold far pairs alone (the results of the others are of no use): all, or
// none but where rowsOwn, the row's first strip, whose first block holds
// the row's own column, all but that block (a pair made by AddPair lies there
// and is often close); the strip is then taken from its second block on.
// Where EstimateApart, it takes the strip twice: separations, r^2 and the
// estimate of 1 / r; then 1 / r and what is made of it. Either chain is half
// as long as both in one, so the processor keeps more blocks in flight;
// AVX-512's estimate is one instruction, and there one loop is shorter.
template <class D>
HWY_INLINE FarBlocks SeparateFarStrip(D d, const Columns& columns, const RowParticle& row, int j, int blocks,
                                      bool rowsOwn, Strip& strip)
{
    using V = hn::Vec<D>;
    const int lanes = int(hn::Lanes(d));
    // Far pairs come with bounded positions, so no r^2 is NaN: the least
    // tells whether they all are far.
    const V infinity = hn::Set(d, std::numeric_limits<double>::infinity());
    V nearest = infinity, nearestInFirst = infinity;
    int b = 0;
    if (rowsOwn)
        SeparateFarBlock<true>(d, columns, row, j, b++ * lanes, strip, nearestInFirst);
#pragma GCC unroll 2
    for (; b < blocks; ++b)
        SeparateFarBlock<false>(d, columns, row, j, b * lanes, strip, nearest);
    if constexpr (EstimateApart) {
#pragma GCC unroll 2
        for (b = 0; b < blocks; ++b) {
            const int at = b * lanes;
            const V r2 = hn::Load(d, strip.r2 + at);
            const V rinv = RefineInverseDistance<Squares::FarPairs>(d, r2, hn::Load(d, strip.rinv + at));
            StoreInverseCubeAndArgument(d, row, rinv, strip, at);
        }
    }
    const V farR2 = hn::Set(d, row.farR2);
    if (!hn::AllTrue(d, hn::Ge(nearest, farR2)))
        return FarBlocks::None;
    return hn::AllTrue(d, hn::Ge(nearestInFirst, farR2)) ? FarBlocks::All : FarBlocks::AllButTheFirst;
}

// The first stage for any strip: the argument rounded as the plain pass
// rounds it. A lane that does not count (a column not after the row,
// coincident particles, a particle at infinity or NaN, a difference that
// overflows, r^2 subnormal) gets zero separation, 1 / r and argument, so
// that the second stage adds exactly nothing for it. Dropping a subnormal
// r^2 (r < 1.5e-154) is exact for every exponent below -1.2e-151:
// exp(exponent / r) is already 0 there, as in the plain pass.
template <bool kEqualExponents, class D>
HWY_INLINE void SeparateStrip(D d, const Columns& columns, const RowParticle& row, int j, int blocks, Strip& strip)
{
    using V = hn::Vec<D>;
    const int lanes = int(hn::Lanes(d));
    const V lowest = hn::Set(d, LowestExpArgument);
    const V rowExponent = hn::Set(d, row.exponent);
    for (int b = 0; b < blocks; ++b) {
        const int at = b * lanes;
        V dx, dy;
        Separation(d, columns, row, j + at, dx, dy);
        // r^2 rounded as the plain pass rounds it: the exact argument builds
        // on that.
        const V r2 = hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy));
        const V rinv = InverseDistance<Squares::Normal>(d, r2);
        const auto counted =
            hn::And(NormalFinite(d, r2), hn::Gt(hn::Iota(d, double(j + at)), hn::Set(d, double(row.i))));
        const V columnExponent = kEqualExponents ? rowExponent : hn::Load(d, columns.exponent + j + at);
        const V towardRow = hn::Max(ExactArgument(d, r2, rinv, columnExponent), lowest);
        hn::Store(hn::IfThenElseZero(counted, towardRow), d, strip.towardRowArgument + at);
        if (!kEqualExponents) {
            const V towardColumn = hn::Max(ExactArgument(d, r2, rinv, rowExponent), lowest);
            hn::Store(hn::IfThenElseZero(counted, towardColumn), d, strip.towardColumnArgument + at);
        }
        hn::Store(hn::IfThenElseZero(counted, dx), d, strip.dx + at);
        hn::Store(hn::IfThenElseZero(counted, dy), d, strip.dy + at);
        hn::Store(hn::IfThenElseZero(counted, rinv), d, strip.rinv + at);
    }
}

// Second stage: adds the forces on i of the strip's blocks from `first` on
// to the row's sums and their forces on the columns to their sums. kFar: a
// strip from SeparateFarStrip, every argument in [NearArgument, 0], where
// the exponential has no subnormal results.
template <bool kEqualExponents, bool kFar, class D>
HWY_INLINE void AccumulateStrip(D d, const Columns& columns, const RowParticle& row, int j, int first, int blocks,
                                const Strip& strip,
                                hn::Vec<D>& forceX, hn::Vec<D>& forceY, double* HWY_RESTRICT sumX,
                                double* HWY_RESTRICT sumY)
{
    static_assert(kEqualExponents || !kFar, "only equal exponents have far strips");
    using V = hn::Vec<D>;
    const int lanes = int(hn::Lanes(d));
#pragma GCC unroll 2
    for (int b = first; b < blocks; ++b) {
        const int at = b * lanes;
        const V dx = hn::Load(d, strip.dx + at);
        const V dy = hn::Load(d, strip.dy + at);
        const V towardRow = hn::Load(d, strip.towardRowArgument + at);
        V onRow, onColumn;
        if (kFar) {
            // Equal exponents: one weight e / r^3 serves both directions.
            const V weight = WeightsApart ? hn::Load(d, strip.weight + at)
                                          : ScaledExp2OfNormal(d, towardRow, hn::Load(d, strip.inverseCube + at));
            onRow = hn::Mul(weight, hn::Load(d, columns.strength + j + at));
            onColumn = hn::Mul(weight, hn::Set(d, row.strength));
        } else {
            const V rinv = hn::Load(d, strip.rinv + at);
            const V rinv2 = hn::Mul(rinv, rinv);
            const V rowWeight = hn::Mul(ExpNonPositive(d, towardRow), rinv2);
            onRow = hn::Mul(rowWeight, hn::Mul(hn::Load(d, columns.strength + j + at), rinv));
            const V columnWeight =
                kEqualExponents ? rowWeight // one exponential serves both directions
                            : hn::Mul(ExpNonPositive(d, hn::Load(d, strip.towardColumnArgument + at)), rinv2);
            onColumn = hn::Mul(columnWeight, hn::Mul(hn::Set(d, row.strength), rinv));
        }
        // The separation is position_i - position_j: + on i, - on j.
        forceX = hn::MulAdd(onRow, dx, forceX);
        forceY = hn::MulAdd(onRow, dy, forceY);
        double* HWY_RESTRICT columnX = sumX + j + at;
        double* HWY_RESTRICT columnY = sumY + j + at;
        hn::Store(hn::NegMulAdd(onColumn, dx, hn::Load(d, columnX)), d, columnX);
        hn::Store(hn::NegMulAdd(onColumn, dy, hn::Load(d, columnY)), d, columnY);
    }
}

// The strip of `blocks` blocks of columns from j on for row: its forces on
// the row added to forceX and forceY, on the columns to their sums; unless
// counts is null, its blocks to the paths' counts (once a strip, so the
// test costs nothing beside the strip). rowsOwn: the row's first strip.
template <bool kEqualExponents, class D>
HWY_INLINE void AddStrip(D d, const Columns& columns, const RowParticle& row, int j, int blocks, bool rowsOwn,
                         Strip& strip, hn::Vec<D>& forceX, hn::Vec<D>& forceY, double* HWY_RESTRICT sumX,
                         double* HWY_RESTRICT sumY, PathCounts* counts)
{
    int exact = blocks;
    if constexpr (kEqualExponents) {
        const FarBlocks far = SeparateFarStrip(d, columns, row, j, blocks, rowsOwn, strip);
        if (far != FarBlocks::None) {
            exact = far == FarBlocks::All ? 0 : 1;
            if constexpr (WeightsApart)
                StoreFarWeights(d, exact, blocks, strip);
            AccumulateStrip<true, true>(d, columns, row, j, exact, blocks, strip, forceX, forceY, sumX, sumY);
            if (counts)
                counts->far += blocks - exact;
        }
    }
    if (exact > 0) {
        SeparateStrip<kEqualExponents>(d, columns, row, j, exact, strip);
        AccumulateStrip<kEqualExponents, false>(d, columns, row, j, 0, exact, strip, forceX, forceY, sumX, sumY);
        if (counts)
            counts->exact += exact;
    }
}

// counts: unless null, the blocks each path takes are added to it.
template <bool kEqualExponents>
HWY_INLINE void AddRows(const Columns& columns, int firstRow, int rowStride, double* HWY_RESTRICT sumX,
                        double* HWY_RESTRICT sumY, PathCounts* counts)
{
    const hn::ScalableTag<double> d;
    const int lanes = int(hn::Lanes(d));
    const int n = columns.n;
    const int end = RoundUpToVectors(n, lanes);
    const double farR2 = FarSquare(columns);
    Strip strip;
    // The last row has no column after it.
    for (int i = firstRow; i < n - 1; i += rowStride) {
        const RowParticle row{i, columns.x[i], columns.y[i], columns.strength[i], columns.exponent[i], farR2,
                              columns.exponent[i] * InverseLn2};
        auto forceX = hn::Zero(d);
        auto forceY = hn::Zero(d);
        // The row's columns start at the block that holds column i + 1,
        // which may hold columns up to i.
        const int rowStart = (i + 1) / lanes * lanes;
        const int step = StripBlocks * lanes;
        for (int j = rowStart; j < end; j += step)
            AddStrip<kEqualExponents>(d, columns, row, j, std::min(StripBlocks, (end - j) / lanes), j == rowStart,
                                      strip, forceX, forceY, sumX, sumY, counts);
        sumX[i] += hn::GetLane(hn::SumOfLanes(d, forceX));
        sumY[i] += hn::GetLane(hn::SumOfLanes(d, forceY));
    }
}

// The one body of both entry points: the counting one and the program's,
// which passes no counts (one body, so the program's code stays as small).
HWY_NOINLINE void AddPairForcesCountedOnTarget(const Columns& columns, int firstRow, int rowStride, double* sumX,
                                               double* sumY, PathCounts* counts)
{
    if (columns.equalExponents)
        AddRows<true>(columns, firstRow, rowStride, sumX, sumY, counts);
    else
        AddRows<false>(columns, firstRow, rowStride, sumX, sumY, counts);
}

inline void AddPairForcesOnTarget(const Columns& columns, int firstRow, int rowStride, double* sumX, double* sumY)
{
    AddPairForcesCountedOnTarget(columns, firstRow, rowStride, sumX, sumY, nullptr);
}

} // namespace HWY_NAMESPACE
} // namespace force_kernel
HWY_AFTER_NAMESPACE();

#endif // per-target guard
