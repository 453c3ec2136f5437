// One step of the world with the reference and with the fast force pass, the
// program's frame tick (100 steps and a drawing) and the drawing alone, on
// worlds made from a fixed seed. Exits with 1 when the fast step at full
// capacity is not FastStepLeastSpeedup times as fast as the reference.

#include "BenchWorld.h"
#include "engine/ForceKernel.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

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

// The spread world of n particles, with the vector state cleared after it.
void Populate(World& world, int n)
{
    ClearVectorState();
    FillSpreadWorld(world, n);
}

// The core clock in cycles per second, measured rather than taken from the
// processor's name: turbo and power states move it far from the nominal
// figure. A chain of dependent register additions runs at one addition per
// cycle on every x86 core, so its length over the shortest of many timings
// (the runs that no other process interrupted) is the clock. 0 where unknown.
double CoreClockHz()
{
#if defined(__x86_64__)
    constexpr int AddsPerLoop = 8;
    constexpr long Loops = 1 << 18;
    double shortest = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 100; ++run) {
        std::uint64_t sum = 0;
        const std::uint64_t step = std::uint64_t(run) | 1;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < Loops; ++i)
            asm volatile("add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
                         "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
                         : "+r"(sum)
                         : "r"(step));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        shortest = std::min(shortest, elapsed.count());
    }
    return double(Loops) * AddsPerLoop / shortest;
#else
    return 0.0;
#endif
}

const double CoreHz = CoreClockHz();

// Unordered pairs of n particles per block of 8, the unit of the kernel's loop
// on AVX-512: 8 lanes of doubles, each a pair.
double BlocksOfEightPairs(int n) { return double(n) * (n - 1) / 2.0 / 8.0; }

// Times one step from the same state each iteration: the particles are
// restored from a copy first (a few ns per particle, in both variants alike).
template <void (World::*StepFunction)()>
void BM_Step(benchmark::State& state, int threads = 0)
{
    World world(AreaWidth, AreaHeight);
    world.SetStepThreads(threads);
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

// Dispatch held to one SIMD target (one that this CPU has) while it lives,
// as the tests hold it (tests/support/SimdTargets.h).
class HeldTarget {
public:
    explicit HeldTarget(std::int64_t target)
    {
        hwy::SetSupportedTargetsForTest(target);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    ~HeldTarget()
    {
        hwy::SetSupportedTargetsForTest(0);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    HeldTarget(const HeldTarget&) = delete;
    HeldTarget& operator=(const HeldTarget&) = delete;
};

// The fast step on one thread with dispatch held to one SIMD target (one
// that this CPU has): how each kind of desktop CPU fares, core for core.
void BM_StepOneThreadOnTarget(benchmark::State& state, std::int64_t target)
{
    const HeldTarget held(target);
    BM_Step<&World::Step>(state, 1);
    state.counters["threads"] = 1;
}

// The fast step in core cycles per 8 unordered pairs: the CPU time of all the
// process's threads (time the system gave to other programs is not counted)
// times the measured clock. Run on one CPU (taskset -c 0) it is the
// kernel's cost per block of 8 lanes, plus about 1% of work per particle.
void BM_StepFastCycles(benchmark::State& state)
{
    BM_Step<&World::Step>(state);
    if (CoreHz > 0.0)
        state.counters["cycles_per_8_pairs"] = benchmark::Counter(
            BlocksOfEightPairs(int(state.range(0))) / CoreHz,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The kernel alone on one target: the pair forces of the spread world of n
// particles, its rows dealt into range(1) classes by row mod range(1) as the
// pass deals them (1: every row in one call), in core cycles per 8 pairs.
// Over several n, the cycles per row and per block of pairs part.
void BM_KernelOnTarget(benchmark::State& state, std::int64_t target)
{
    const HeldTarget held(target);
    const int n = int(state.range(0));
    const int classes = int(state.range(1));
    // Aligned as the pass's own sums are.
    struct Scratch {
        force_kernel::Columns columns;
        alignas(64) double x[force_kernel::Capacity];
        alignas(64) double y[force_kernel::Capacity];
    };
    const auto scratch = std::make_unique<Scratch>();
    ClearVectorState();
    force_kernel::FillColumns(scratch->columns, FullWorldParticles().data(), n);
    for (auto _ : state) {
        std::fill_n(scratch->x, force_kernel::Capacity, 0.0);
        std::fill_n(scratch->y, force_kernel::Capacity, 0.0);
        for (int rowClass = 0; rowClass < classes; ++rowClass)
            force_kernel::AddPairForces(scratch->columns, rowClass, classes, scratch->x, scratch->y);
        benchmark::DoNotOptimize(scratch->x);
        benchmark::DoNotOptimize(scratch->y);
        benchmark::ClobberMemory();
    }
    if (CoreHz > 0.0)
        state.counters["cycles_per_8_pairs"] =
            benchmark::Counter(BlocksOfEightPairs(n) / CoreHz,
                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The share of blocks that took the far pairs' shortcut, once more
    // outside the timing.
    force_kernel::PathCounts counts;
    for (int rowClass = 0; rowClass < classes; ++rowClass) {
        const force_kernel::PathCounts some =
            force_kernel::AddPairForcesCounted(scratch->columns, rowClass, classes, scratch->x, scratch->y);
        counts.exact += some.exact;
        counts.far += some.far;
    }
    state.counters["far_share"] = double(counts.far) / double(counts.far + counts.exact);
}

// What the program's timer does on each tick at the fastest setting: 100
// steps, then the frame drawn and copied onto a target of the same size.
void BM_Tick(benchmark::State& state)
{
    World world(AreaWidth, AreaHeight);
    Populate(world, int(state.range(0)));
    const std::array<Particle, MaxParticles> start = world.particles;
    DrawingTarget target;
    for (auto _ : state) {
        std::copy_n(start.begin(), world.count, world.particles.begin());
        Tick(world, target);
        benchmark::ClobberMemory();
    }
}

void BM_Draw(benchmark::State& state)
{
    World world(AreaWidth, AreaHeight);
    Populate(world, int(state.range(0)));
    DrawingTarget target;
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
    benchmark::AddCustomContext("core_clock_ghz", std::to_string(CoreHz * 1e-9));
}

// The speed the fast pass exists for: if it fell back to the reference, or
// lost its vectorisation, every agreement test would still pass.
constexpr int FastStepCheckedSize = 1000;
constexpr double FastStepLeastSpeedup = 5.0;

// Passes every report on to the chosen display reporter and keeps the
// shortest time per iteration of each step benchmark at the checked size.
class StepTimes : public benchmark::BenchmarkReporter {
public:
    explicit StepTimes(std::unique_ptr<benchmark::BenchmarkReporter> display) : display(std::move(display)) {}

    bool ReportContext(const Context& context) override
    {
        display->SetOutputStream(&GetOutputStream());
        display->SetErrorStream(&GetErrorStream());
        return display->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0 ||
                run.run_name.args != std::to_string(FastStepCheckedSize))
                continue;
            const double perIteration = run.real_accumulated_time / double(run.iterations);
            auto [entry, added] = shortest.emplace(run.run_name.function_name, perIteration);
            if (!added)
                entry->second = std::min(entry->second, perIteration);
        }
        display->ReportRuns(runs);
    }
    void Finalize() override { display->Finalize(); }

    // The reference's time over the named benchmark's; 0 when either did not run.
    double Speedup(const std::string& name = "BM_StepFast") const
    {
        const auto reference = shortest.find("BM_StepReference");
        const auto fast = shortest.find(name);
        if (reference == shortest.end() || fast == shortest.end() || !(fast->second > 0.0))
            return 0.0;
        return reference->second / fast->second;
    }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> display;
    std::map<std::string, double> shortest;
};

// The display reporter that --benchmark_format asks for, console or JSON;
// the console in colour on a terminal unless --benchmark_color=false.
std::unique_ptr<benchmark::BenchmarkReporter> DisplayReporter(int argc, char** argv)
{
    bool colour = isatty(STDOUT_FILENO);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--benchmark_format=json") == 0)
            return std::make_unique<benchmark::JSONReporter>();
        if (std::strcmp(argv[i], "--benchmark_color=false") == 0)
            colour = false;
    }
    return std::make_unique<benchmark::ConsoleReporter>(colour ? benchmark::ConsoleReporter::OO_ColorTabular
                                                               : benchmark::ConsoleReporter::OO_Tabular);
}

} // namespace

// Threads are at work: wall-clock time.
BENCHMARK(BM_StepReference)->Arg(2)->Arg(10)->Arg(50)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StepFast)->Arg(2)->Arg(10)->Arg(50)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StepFastCycles)->Arg(1000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Tick)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Draw)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* OneThreadOnTarget = "BM_StepOneThreadOnTarget/";

void RegisterExpBenchmarks(); // bench_exp.cpp

int main(int argc, char** argv)
{
    DescribeTargets();
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (const std::int64_t target : targets)
        benchmark::RegisterBenchmark((OneThreadOnTarget + std::string(hwy::TargetName(target))).c_str(),
                                     BM_StepOneThreadOnTarget, target)
            ->Arg(FastStepCheckedSize)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    for (const std::int64_t target : targets) {
        const std::string name = "BM_KernelOnTarget/" + std::string(hwy::TargetName(target));
        auto* kernel = benchmark::RegisterBenchmark(name.c_str(), BM_KernelOnTarget, target);
        for (const int n : {200, 400, 600, 800, 1000})
            kernel->Args({n, 32});
        kernel->Args({1000, 1})->Unit(benchmark::kMicrosecond);
    }
    RegisterExpBenchmarks();
    StepTimes times(DisplayReporter(argc, argv));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    // Each target on one thread, and what the other threads add to the best.
    for (const std::int64_t target : targets) {
        const std::string name = OneThreadOnTarget + std::string(hwy::TargetName(target));
        if (const double onTarget = times.Speedup(name); onTarget > 0.0)
            std::fprintf(stderr, "one thread, %s: %.1f times as fast as the reference\n", hwy::TargetName(target),
                         onTarget);
    }
    const double speedup = times.Speedup();
    if (!targets.empty()) {
        const double oneThread = times.Speedup(OneThreadOnTarget + std::string(hwy::TargetName(targets.front())));
        if (oneThread > 0.0 && speedup > 0.0)
            std::fprintf(stderr, "all threads over one thread: %.2f\n", speedup / oneThread);
    }
    if (speedup == 0.0)
        return 0; // a filter left out one of the two steps
    std::fprintf(stderr, "fast step at %d particles: %.1f times as fast as the reference\n", FastStepCheckedSize,
                 speedup);
    if (speedup < FastStepLeastSpeedup) {
        std::fprintf(stderr, "FAILED: the fast step must be at least %.0f times as fast as the reference\n",
                     FastStepLeastSpeedup);
        return 1;
    }
    return 0;
}
