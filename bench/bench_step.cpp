// One step of the world with the reference and the fast force pass, one
// frame tick of the program (100 steps and a drawing) and the drawing alone,
// on a world made from a fixed seed.

#include "Model.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

namespace {

constexpr int Width = 457;
constexpr int Height = 361;
constexpr int StepsPerTick = 100;

// n particles (n / 2 pairs) with random velocities, spread apart by a few
// reference steps so that no pair still coincides.
void Populate(World& world, int n)
{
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
// restored from a copy first (a copy of n particles, a few ns per particle,
// included in both variants alike).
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

// What the program's timer does on each tick at the fastest setting.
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

} // namespace

BENCHMARK(BM_StepReference)->Arg(2)->Arg(10)->Arg(50)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StepFast)->Arg(2)->Arg(10)->Arg(50)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Tick)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Draw)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
