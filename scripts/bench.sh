#!/usr/bin/env bash
# Runs every benchmark of the release build and keeps its JSON output under
# bench/results/MACHINE/, where MACHINE names the processor and the number of
# CPUs this process may use. Run it on a quiet machine (the load benchmarks
# start their own competing processes). Usage: scripts/bench.sh [MACHINE]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/release/bench
[ -x "$bench/zarvena_bench" ] || { echo "bench: build the release preset first (scripts/test.sh)" >&2; exit 1; }
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1 | tr 'A-Z' 'a-z' | tr -cs 'a-z0-9' '-' | sed 's/-$//')
machine=${1:-${model:-unknown}-$(nproc)cpu}
out=bench/results/$machine
mkdir -p "$out"
json() { echo "--benchmark_out=$out/$1.json" --benchmark_out_format=json; }

# Step, tick and drawing, on every CPU the process may use and on one
# (an affinity mask of one CPU gives the force pass one thread).
"$bench/zarvena_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true $(json step-all-cpus)
taskset -c 0 "$bench/zarvena_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    $(json step-one-cpu)
# Each SIMD target on one thread beside the reference, on one CPU; then the
# pass on every CPU beside one thread. Repetitions run in random order, so a
# machine whose speed drifts during the run slows each benchmark alike; the
# ratios (of the shortest times) go to ratios-*.txt.
taskset -c 0 "$bench/zarvena_bench" --benchmark_filter='BM_StepReference/1000|OnTarget' \
    --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true $(json step-per-target) \
    2> >(tee "$out/ratios-per-target.txt" >&2)
"$bench/zarvena_bench" --benchmark_filter='BM_StepReference/1000|BM_StepFast/1000|OnTarget' \
    --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true $(json step-two-cpus) \
    2> >(tee "$out/ratios-all-cpus.txt" >&2)
# The pool's share of the hardware's T-way capacity (the step on T threads
# beside T one-thread worlds stepping at once, T = 1, 2, 4, 8 and every CPU),
# the step of each size on each thread count, and where a pass's time goes;
# scripts/scaling.py prints the ratios. Then the full tick while k busy
# processes compete for 2 and for 4 CPUs, and for all of them.
"$bench/zarvena_load_bench" --benchmark_filter='BM_StepOnThreads|BM_IndependentSteps' \
    --benchmark_enable_random_interleaving=true $(json scaling-all-cpus)
"$bench/zarvena_load_bench" --benchmark_filter='BM_StepThreadsBySize|BM_PassPhases' \
    --benchmark_enable_random_interleaving=true $(json threads-by-size)
taskset -c 0,1 "$bench/zarvena_load_bench" --benchmark_filter=BM_LoadedTick --benchmark_enable_random_interleaving=true \
    $(json tick-under-load-2-cpus)
taskset -c 0-3 "$bench/zarvena_load_bench" --benchmark_filter=BM_LoadedTick --benchmark_enable_random_interleaving=true \
    $(json tick-under-load-4-cpus)
"$bench/zarvena_load_bench" --benchmark_filter=BM_LoadedTick --benchmark_enable_random_interleaving=true $(json tick-under-load)
python3 scripts/scaling.py "$out"/scaling-all-cpus.json "$out"/threads-by-size.json "$out"/tick-under-load*.json \
    | tee "$out/ratios-threads.txt"
"$bench/zarvena_form_bench" $(json form-under-load)
echo "bench: results in $out"
