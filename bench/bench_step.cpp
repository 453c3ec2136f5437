// One step of the world with the reference and with the fast force pass, the
// program's frame tick (100 steps and a drawing) and the drawing alone, on
// worlds made from a fixed seed.

#include "Model.h"
#include "platform/gui/Graphics.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr int Width = 457;
constexpr int Height = 361;
constexpr int StepsPerTick = 100;

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void ZeroUpperHalves() { _mm256_zeroupper(); }
#endif

// QImage::fill (the World's bitmap is filled when made) returns with the
// upper halves of the vector registers dirty. Until an AVX instruction clears
// them, each SSE instruction pays for it; glibc's exp then takes about 150 ns
// instead of 6, which would make the reference look 15 times slower than it
// is. Clearing them once before timing measures the code itself.
void ClearVectorState()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx"))
        ZeroUpperHalves();
#endif
}

// n particles (n / 2 pairs) with random velocities, spread apart by a few
// reference steps so that no pair still coincides.
void Populate(World& world, int n)
{
    ClearVectorState();
    RandomSeed(20240611);
    while (world.count < n) {
        const double vx = (UniformRandom() - 0.5) * 20.0;
        const double vy = (UniformRandom() - 0.5) * 20.0;
        world.AddPair(Vector(vx, vy));
    }
    for (int i = 0; i < 5; ++i)
        world.StepReference();
}

// Times one step from the same state each iteration: the particles are
// restored from a copy first (a few ns per particle, in both variants alike).
template <void (World::*StepFunction)()>
void BM_Step(benchmark::State& state)
{
    World world(Width, Height);
    Populate(world, int(state.range(0)));
    const std::array<Particle, MaxParticles> start = world.particles;
    for (auto _ : state) {
        std::copy_n(start.begin(), world.count, world.particles.begin());
        (world.*StepFunction)();
        benchmark::DoNotOptimize(world.particles.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * world.count * (world.count - 1));
}

void BM_StepReference(benchmark::State& state) { BM_Step<&World::StepReference>(state); }
void BM_StepFast(benchmark::State& state) { BM_Step<&World::Step>(state); }

// What the program's timer does on each tick at the fastest setting: 100
// steps, then the frame drawn and copied onto a target of the same size.
void BM_Tick(benchmark::State& state)
{
    World world(Width, Height);
    Populate(world, int(state.range(0)));
    const std::array<Particle, MaxParticles> start = world.particles;
    TBitmap target;
    target.SetWidth(Width);
    target.SetHeight(Height);
    for (auto _ : state) {
        std::copy_n(start.begin(), world.count, world.particles.begin());
        for (int i = 0; i < StepsPerTick; ++i)
            world.Step();
        world.Draw(target.Canvas);
        benchmark::ClobberMemory();
    }
}

void BM_Draw(benchmark::State& state)
{
    World world(Width, Height);
    Populate(world, int(state.range(0)));
    TBitmap target;
    target.SetWidth(Width);
    target.SetHeight(Height);
    for (auto _ : state) {
        world.Draw(target.Canvas);
        benchmark::ClobberMemory();
    }
}

// The SIMD targets compiled in (this file is built with the same flags as the
// fast pass) and the one that runtime dispatch picks on this machine: the
// best compiled target that the CPU supports.
void DescribeTargets()
{
    const auto names = [](std::int64_t targets) {
        std::string text;
        for (; targets != 0; targets &= targets - 1)
            text += std::string(text.empty() ? "" : " ") + hwy::TargetName(targets & -targets);
        return text;
    };
    const std::vector<std::int64_t> usable = hwy::SupportedAndGeneratedTargets();
    benchmark::AddCustomContext("simd_targets_compiled", names(HWY_TARGETS));
    benchmark::AddCustomContext("simd_target_dispatched", usable.empty() ? "none" : hwy::TargetName(usable.front()));
}

} // namespace

// Threads are at work: wall-clock time.
BENCHMARK(BM_StepReference)->Arg(2)->Arg(10)->Arg(50)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StepFast)->Arg(2)->Arg(10)->Arg(50)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Tick)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Draw)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    DescribeTargets();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
