// The kernel's exponential against Highway's hn::Exp, per SIMD target, over
// the arguments the kernel gives it: why the kernel has its own. Each
// applies one to a block of arguments already in the cache; the counter
// worst_ulps is its largest distance from std::exp over them.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench_exp.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <hwy/contrib/math/math-inl.h>

#include "engine/KernelMath-inl.h"

#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace force_kernel {
namespace HWY_NAMESPACE {

void ApplyOwnExp(const double* HWY_RESTRICT in, double* HWY_RESTRICT out, std::size_t count)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d))
        hn::Store(ExpNonPositive(d, hn::Load(d, in + i)), d, out + i);
}

void ApplyHighwayExp(const double* HWY_RESTRICT in, double* HWY_RESTRICT out, std::size_t count)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d))
        hn::Store(hn::Exp(d, hn::Load(d, in + i)), d, out + i);
}

} // namespace HWY_NAMESPACE
} // namespace force_kernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "ForceLaw.h"
#include "engine/ForceKernel.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace force_kernel {
HWY_EXPORT(ApplyOwnExp);
HWY_EXPORT(ApplyHighwayExp);
} // namespace force_kernel

namespace {

constexpr std::size_t Arguments = 4096;

using Apply = void (*)(const double*, double*, std::size_t);

// Dispatch held to one target while it runs, as the tests hold it.
void BM_ExpOnTarget(benchmark::State& state, std::int64_t target, bool own)
{
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    const Apply apply = own ? HWY_DYNAMIC_DISPATCH(force_kernel::ApplyOwnExp)
                            : HWY_DYNAMIC_DISPATCH(force_kernel::ApplyHighwayExp);
    alignas(64) static double in[Arguments], out[Arguments];
    for (std::size_t i = 0; i < Arguments; ++i)
        in[i] = LowestExpArgument * (double(i) + 0.5) / Arguments;
    for (auto _ : state) {
        apply(in, out, Arguments);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < Arguments; ++i) {
        const double expected = std::exp(in[i]);
        std::int64_t a, b;
        std::memcpy(&a, &out[i], sizeof a);
        std::memcpy(&b, &expected, sizeof b);
        worst = std::max(worst, a > b ? a - b : b - a);
    }
    state.counters["worst_ulps"] = double(worst);
    state.SetItemsProcessed(state.iterations() * std::int64_t(Arguments));
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

} // namespace

// Registered from zarvena_bench's main, once per target this CPU has.
void RegisterExpBenchmarks()
{
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets())
        for (const bool own : {true, false})
            benchmark::RegisterBenchmark(
                ("BM_ExpOnTarget/" + std::string(hwy::TargetName(target)) + (own ? "/kernel" : "/hn::Exp")).c_str(),
                BM_ExpOnTarget, target, own);
}

#endif // HWY_ONCE
