// The kernel compiled for every SIMD target that Highway offers on this
// architecture (hwy/foreach_target.h includes this file once per target),
// and the entry point that runs the best one the CPU has. The core is
// compiled without multiply-add contraction (src/CMakeLists.txt): the
// kernel's fused operations are written out, and the squared distance must
// be rounded as the plain pass rounds it.

#include "ForceKernel.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ForceKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "ForceKernel-inl.h"

#if HWY_ONCE

#include <bit>
#include <cmath>
#include <cstdint>

namespace force_kernel {

HWY_EXPORT(AddPairForcesOnTarget);

namespace {
// Charges and sizes seldom change from one pass to the next, and a store to
// a line that other CPUs read last pass must first take it from their
// caches: the step on two CPUs is 1.5% shorter when the unchanged ones are
// left alone (compared bit for bit, so -0 and NaN are written as they are).
void WriteIfChanged(double& to, double value)
{
    if (std::bit_cast<std::uint64_t>(to) != std::bit_cast<std::uint64_t>(value))
        to = value;
}
} // namespace

void FillColumns(Columns& columns, const Particle* particles, int n)
{
    bool equalSizes = true;
    bool bounded = true;
    for (int i = 0; i < n; ++i) {
        const Particle& p = particles[i];
        columns.x[i] = p.position.x;
        columns.y[i] = p.position.y;
        WriteIfChanged(columns.chargeSize[i], p.charge * p.size);
        WriteIfChanged(columns.negSize[i], -p.size);
        equalSizes = equalSizes && p.size == particles[0].size;
        bounded = bounded && std::fabs(p.position.x) <= PositionBound && std::fabs(p.position.y) <= PositionBound;
    }
    for (int i = n; i < PaddedCount(n); ++i) {
        columns.x[i] = PositionBound;
        columns.y[i] = PositionBound;
        columns.chargeSize[i] = 0.0;
        columns.negSize[i] = 0.0;
    }
    columns.n = n;
    columns.equalSizes = equalSizes;
    columns.positionsBounded = bounded;
}

void AddPairForces(const Columns& columns, int firstRow, int rowStride, double* sumX, double* sumY)
{
    HWY_DYNAMIC_DISPATCH(AddPairForcesOnTarget)(columns, firstRow, rowStride, sumX, sumY);
}

} // namespace force_kernel

#endif // HWY_ONCE
