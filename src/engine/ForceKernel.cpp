// The kernel compiled for every SIMD target that Highway offers on this
// architecture (hwy/foreach_target.h includes this file once per target),
// and the entry point that runs the best one the CPU has. The core is
// compiled without multiply-add contraction (src/CMakeLists.txt): the
// kernel's fused operations are written out, and the squared distance must
// be rounded as the plain pass rounds it.

#include "ForceKernel.h"
#include "ForceLaw.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/ForceKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "ForceKernel-inl.h"

#if HWY_ONCE

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace force_kernel {

HWY_EXPORT(AddPairForcesOnTarget);
HWY_EXPORT(AddPairForcesCountedOnTarget);

namespace {
// The law's parameters seldom change from one pass to the next, and a store to
// a line that other CPUs read last pass must first take it from their
// caches, so the unchanged ones are left alone (compared bit for bit, so -0
// and NaN are written as they are).
void WriteIfChanged(double& to, double value)
{
    if (std::bit_cast<std::uint64_t>(to) != std::bit_cast<std::uint64_t>(value))
        to = value;
}
} // namespace

void FillColumns(Columns& columns, const Particle* particles, int n)
{
    bool equalExponents = true;
    bool bounded = true;
    const double firstExponent = n > 0 ? LawOf(particles[0]).exponent : 0.0;
    // The positions change every pass, and the other CPUs read their lines
    // last pass: each line must be taken back from their caches before it
    // is written. Among the loads of the particles, the stores of single
    // coordinates wait for those transfers a few at a time; clearing the
    // columns first, whole lines one after another, lets many overlap.
    std::memset(columns.x, 0, sizeof(double) * PaddedCount(n));
    std::memset(columns.y, 0, sizeof(double) * PaddedCount(n));
    for (int i = 0; i < n; ++i) {
        const Particle& p = particles[i];
        const ParticleLaw law = LawOf(p);
        columns.x[i] = p.position.x;
        columns.y[i] = p.position.y;
        WriteIfChanged(columns.strength[i], law.strength);
        WriteIfChanged(columns.exponent[i], law.exponent);
        equalExponents = equalExponents && law.exponent == firstExponent;
        bounded = bounded && std::fabs(p.position.x) <= PositionBound && std::fabs(p.position.y) <= PositionBound;
    }
    for (int i = n; i < PaddedCount(n); ++i) {
        columns.x[i] = PositionBound;
        columns.y[i] = PositionBound;
        columns.strength[i] = 0.0;
        columns.exponent[i] = 0.0;
    }
    columns.n = n;
    columns.equalExponents = equalExponents;
    columns.positionsBounded = bounded;
}

void AddPairForces(const Columns& columns, int firstRow, int rowStride, double* sumX, double* sumY)
{
    HWY_DYNAMIC_DISPATCH(AddPairForcesOnTarget)(columns, firstRow, rowStride, sumX, sumY);
}

PathCounts AddPairForcesCounted(const Columns& columns, int firstRow, int rowStride, double* sumX, double* sumY)
{
    PathCounts counts;
    HWY_DYNAMIC_DISPATCH(AddPairForcesCountedOnTarget)(columns, firstRow, rowStride, sumX, sumY, &counts);
    return counts;
}

} // namespace force_kernel

#endif // HWY_ONCE
