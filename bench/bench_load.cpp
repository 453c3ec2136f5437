// The frame tick at full load (100 steps and one drawing at 1000 particles)
// while k busy processes of the benchmark's own compete for the CPUs, with
// the force pass on all the threads the process may use and on one thread.
// Each repetition is one tick; the median and the 90th percentile of the
// repetitions are what a user feels.
//
// BM_LoadedStep does the same for one step of a few hundred particles, for
// the size from which sharing the pass out pays.
//
//   build/release/bench/zarvena_load_bench --benchmark_filter=BM_LoadedTick

#include "CompetingLoad.h"
#include "BenchWorld.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// Its busy processes end with it.
CompetingLoad load;

// Args: busy processes, threads (0: as many as the process may use).
void BM_LoadedTick(benchmark::State& state)
{
    load.Set(int(state.range(0)));
    static World world(AreaWidth, AreaHeight);
    world.SetStepThreads(int(state.range(1)));
    static DrawingTarget target;
    const auto& start = FullWorldParticles();
    world.count = MaxParticles;
    for (auto _ : state) {
        std::copy(start.begin(), start.end(), world.particles.begin());
        Tick(world, target);
        benchmark::ClobberMemory();
    }
    state.counters["busy"] = double(load.Count());
    state.counters["threads"] = double(world.StepThreads());
}

// One step of n particles, for the size from which the pass is shared out.
// Args: busy processes, threads, particles.
void BM_LoadedStep(benchmark::State& state)
{
    load.Set(int(state.range(0)));
    static World world(AreaWidth, AreaHeight);
    world.SetStepThreads(int(state.range(1)));
    const auto& start = FullWorldParticles();
    world.count = int(state.range(2));
    for (auto _ : state) {
        std::copy_n(start.begin(), world.count, world.particles.begin());
        world.Step();
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = double(world.StepThreads());
}

double P90(const std::vector<double>& values) { return Percentile(values, 0.9); }
double Max(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

} // namespace

BENCHMARK(BM_LoadedTick)
    ->ArgNames({"busy", "threads"})
    // Parallel and one thread side by side, so that both meet the same
    // background.
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1})
    ->Iterations(1)
    ->Repetitions(31)
    ->ComputeStatistics("p90", P90)
    ->ComputeStatistics("max", Max)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each repetition is the mean of 50 steps.
BENCHMARK(BM_LoadedStep)
    ->ArgNames({"busy", "threads", "n"})
    ->ArgsProduct({{0, 1}, {1, 2}, {64, 96, 128, 192, 256}})
    ->Iterations(50)
    ->Repetitions(21)
    ->ComputeStatistics("p90", P90)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
