// The frame tick at full load (100 steps and one drawing at 1000 particles)
// while k busy processes of the benchmark's own compete for the CPUs, with
// the force pass on all the threads the process may use and on one thread.
// Each repetition is one tick; the median and the 90th percentile of the
// repetitions are what a user feels.
//
//   build/release/bench/zarvena_load_bench --benchmark_repetitions=41

#include "CompetingLoad.h"
#include "LoadedWorld.h"
#include "StepThreads.h"
#include "platform/gui/Graphics.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int Width = 457;
constexpr int Height = 361;
constexpr int StepsPerTick = 100;

CompetingLoad load;

// Args: busy processes, threads (0: as many as the process may use).
void BM_LoadedTick(benchmark::State& state)
{
    load.Set(int(state.range(0)));
    SetStepThreads(int(state.range(1)));
    static World world(Width, Height);
    static TBitmap target;
    target.SetWidth(Width);
    target.SetHeight(Height);
    const auto& start = FullWorldParticles(Width, Height);
    world.count = MaxParticles;
    for (auto _ : state) {
        std::copy(start.begin(), start.end(), world.particles.begin());
        for (int i = 0; i < StepsPerTick; ++i)
            world.Step();
        world.Draw(target.Canvas);
        benchmark::ClobberMemory();
    }
    state.counters["busy"] = double(load.Count());
    state.counters["threads"] = double(StepThreads());
}

} // namespace

BENCHMARK(BM_LoadedTick)
    ->ArgNames({"busy", "threads"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(31)
    ->ComputeStatistics("p90", [](const std::vector<double>& v) { return Percentile(v, 0.9); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    load.Set(0);
    SetStepThreads(0);
    return 0;
}
