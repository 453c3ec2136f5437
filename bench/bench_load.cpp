// The frame tick at full load (100 steps and one drawing at 1000 particles)
// while k busy processes of the benchmark's own compete for the CPUs, with
// the force pass on all the threads the process may use and on one thread.
// Each repetition is one tick; the median and the 90th percentile of the
// repetitions are what a user feels.
//
// BM_LoadedStep does the same for one step of a few hundred particles, for
// the size from which sharing the pass out pays.
//
// BM_StepOnThreads and BM_IndependentSteps measure how much of the
// hardware's capacity the pool turns into speed: one world's step on T
// threads, beside T worlds of one thread each stepping at the same moment
// (what the CPUs give T-way right then, their clocks, caches and memory
// shared as they are). Run in one session with the repetitions interleaved,
// the share of that capacity is independent step / (T x step on T threads);
// scripts/scaling.py prints it from the JSON.
//
//   build/release/bench/zarvena_load_bench --benchmark_filter=BM_LoadedTick

#include "CompetingLoad.h"
#include "BenchWorld.h"

#include "engine/ForcePass.h"
#include "engine/UsableCpus.h"
#include "Step.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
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

// The thread counts of the scaling benchmarks: 1, 2, 4, 8 and every CPU the
// process may use (at most the pass's own limit), each asked for explicitly.
std::vector<int> ScalingThreads()
{
    const int all = UsableThreads(ForcePass::MaxThreads);
    std::vector<int> counts;
    for (int t : {1, 2, 4, 8, all})
        if (t <= all && std::find(counts.begin(), counts.end(), t) == counts.end())
            counts.push_back(t);
    return counts;
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// The CPU time of every thread of the process so far, in seconds.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Runs the force pass of the full world's first n particles each
// iteration (the step's whole cost but for a few ns per particle); the wall
// time per pass, in microseconds.
double TimedPasses(benchmark::State& state, ForcePass& pass, int n)
{
    const auto& particles = FullWorldParticles();
    static thread_local std::array<Vector, MaxParticles> forces;
    std::int64_t passes = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ForcesFast(pass, particles.data(), n, forces.data());
        benchmark::DoNotOptimize(forces.data());
        benchmark::ClobberMemory();
        ++passes;
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - began;
    return passes > 0 ? elapsed.count() / double(passes) : 0.0;
}

// One world's step on T threads. Args: particles, threads. Counters: the
// wall time per step and the CPU time per step of all the process's threads
// (workers spinning for the next step included), and the chunks run again.
void BM_StepOnThreads(benchmark::State& state)
{
    ForcePass pass(int(state.range(1)));
    const std::uint64_t rerunBefore = pass.Reruns();
    const double cpuBefore = ProcessCpuSeconds();
    const double step = TimedPasses(state, pass, int(state.range(0)));
    const double cpu = (ProcessCpuSeconds() - cpuBefore) * 1e6 / double(state.iterations());
    state.counters["step_us"] = step;
    state.counters["cpu_us"] = cpu;
    state.counters["reruns_per_step"] = double(pass.Reruns() - rerunBefore) / double(state.iterations());
    state.counters["threads"] = pass.Threads();
}

// T worlds of one thread each, one per benchmark thread, stepping at the
// same moment. Arg: particles. Counter: the wall time per step of each,
// averaged over the T.
void BM_IndependentSteps(benchmark::State& state)
{
    ForcePass pass(1);
    state.counters["step_us"] =
        benchmark::Counter(TimedPasses(state, pass, int(state.range(0))), benchmark::Counter::kAvgThreads);
}

// Where a pass's time goes on T threads: from the hand-out to the
// reduction's start (the chunks), and from there to the forces (the
// reduction), as the calling thread sees them through the pool's observer.
// Arg: threads.
class PhaseProbe final : public WorkPool::Observer {
public:
    std::int64_t chunks = 0;
    std::int64_t begun = 0;
    std::int64_t passes = 0;

    void On(WorkPool::Event event, int, int) override
    {
        if (std::this_thread::get_id() != caller)
            return;
        if (event == WorkPool::Event::Published)
            published = Now();
        if (event == WorkPool::Event::ReductionBegun) {
            begun = Now();
            chunks += begun - published;
            ++passes;
        }
    }

private:
    std::thread::id caller = std::this_thread::get_id();
    std::int64_t published = 0;
};

void BM_PassPhases(benchmark::State& state)
{
    PhaseProbe probe;
    ForcePass pass(int(state.range(0)), WorkPool::Options{WorkPool::TicketPeriod, &probe});
    const auto& particles = FullWorldParticles();
    static std::array<Vector, MaxParticles> forces;
    std::int64_t reduction = 0;
    for (auto _ : state) {
        ForcesFast(pass, particles.data(), MaxParticles, forces.data());
        reduction += probe.Now() - probe.begun;
        benchmark::ClobberMemory();
    }
    const double passes = double(std::max<std::int64_t>(probe.passes, 1));
    state.counters["chunks_us"] = double(probe.chunks) * 1e-3 / passes;
    state.counters["reduction_us"] = double(reduction) * 1e-3 / passes;
}

double P90(const std::vector<double>& values) { return Percentile(values, 0.9); }

// How both sides of the share are run: the step on T threads and T
// one-thread worlds at once are only comparable if measured alike.
void AsScalingRun(benchmark::internal::Benchmark* b)
{
    b->Iterations(400)
        ->Repetitions(15)
        ->ComputeStatistics("p90", P90)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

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

// Each repetition a fixed number of steps, the two kinds interleaved.
BENCHMARK(BM_StepOnThreads)
    ->ArgNames({"n", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int t : ScalingThreads())
            b->Args({MaxParticles, t});
    })
    ->Apply(AsScalingRun);
// Where more threads stop paying: each size on 1 to all threads, and on the
// pass's own choice (threads 0).
BENCHMARK(BM_StepOnThreads)
    ->Name("BM_StepThreadsBySize")
    ->ArgNames({"n", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        const int all = UsableThreads(ForcePass::MaxThreads);
        for (int n : {256, 384, 512, 768, MaxParticles})
            for (int t : {0, 1, 2, 3, 4, 6, 8, 12, 16})
                if (t <= all)
                    b->Args({n, t});
    })
    ->MinTime(0.05)
    ->Repetitions(5)
    ->ComputeStatistics("p90", P90)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_IndependentSteps)
    ->Arg(MaxParticles)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int t : ScalingThreads())
            b->Threads(t);
    })
    ->Apply(AsScalingRun);

BENCHMARK(BM_PassPhases)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int t : ScalingThreads())
            if (t > 1)
                b->Arg(t);
    })
    ->Iterations(400)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
