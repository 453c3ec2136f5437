#!/usr/bin/env python3
"""Prints the ratios of the pool's benchmarks from zarvena_load_bench's JSON.

Usage: scaling.py JSON...
For BM_StepOnThreads beside BM_IndependentSteps (one run, repetitions
interleaved): per thread count T, the step's median and 90th percentile, the
speed-up over one thread, the share of the hardware's T-way capacity
(independent step / (T x step on T threads), of the medians and of the 90th
percentiles) and the CPU time per step over the independent step (what the
hardware's own slowdown explains). For BM_StepThreadsBySize: per size, each
thread count's median over the fastest. For BM_LoadedTick: per thread
setting, the tick's median and 90th percentile with k busy processes over
the tick with none."""
import json
import re
import sys


def aggregates(path):
    """{(name, aggregate): benchmark} of a JSON file's aggregates."""
    found = {}
    with open(path) as file:
        for run in json.load(file)["benchmarks"]:
            if run.get("run_type") == "aggregate":
                found[(run["run_name"], run["aggregate_name"])] = run
    return found


def scaling(runs):
    pool, independent = {}, {}
    for (name, aggregate), run in runs.items():
        if m := re.match(r"BM_StepOnThreads/n:\d+/threads:(\d+)", name):
            pool.setdefault(int(m.group(1)), {})[aggregate] = run
        elif m := re.match(r"BM_IndependentSteps/\d+/.*threads:(\d+)$", name):
            independent.setdefault(int(m.group(1)), {})[aggregate] = run
    if 1 not in pool:
        return
    one = pool[1]["median"]["step_us"]
    print("| T | step median / p90 (µs) | speed-up | one-thread worlds at once (µs) | share (median, p90) "
          "| CPU per step ÷ one-thread step | reruns per step |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for t in sorted(pool):
        step, p90 = pool[t]["median"], pool[t]["p90"]
        alone = independent.get(t)
        if not alone:
            continue
        share = alone["median"]["step_us"] / (t * step["step_us"])
        share90 = alone["p90"]["step_us"] / (t * p90["step_us"])
        print(f"| {t} | {step['step_us']:.0f} / {p90['step_us']:.0f} | {one / step['step_us']:.2f} "
              f"| {alone['median']['step_us']:.0f} | {share:.2f}, {share90:.2f} "
              f"| {step['cpu_us'] / alone['median']['step_us']:.2f} | {step['reruns_per_step']:.3f} |")


def by_size(runs):
    sizes = {}
    for (name, aggregate), run in runs.items():
        if aggregate == "median" and (m := re.match(r"BM_StepThreadsBySize/n:(\d+)/threads:(\d+)", name)):
            sizes.setdefault(int(m.group(1)), {})[int(m.group(2))] = run["step_us"]
    for n in sorted(sizes):
        fastest = min(sizes[n].values())
        cells = ", ".join(f"T={t} {us:.0f} µs ({us / fastest:.2f})" for t, us in sorted(sizes[n].items()))
        print(f"n={n}: {cells}")


def ticks(runs):
    table = {}
    for (name, aggregate), run in runs.items():
        if m := re.match(r"BM_LoadedTick/busy:(\d+)/threads:(\d+)", name):
            table.setdefault(int(m.group(2)), {}).setdefault(int(m.group(1)), {})[aggregate] = run["real_time"]
    for threads in sorted(table):
        row = table[threads]
        if 0 not in row:
            continue
        idle = row[0]
        cells = []
        for busy in sorted(row):
            cells.append(f"{busy} busy: {row[busy]['median']:.1f} / {row[busy]['p90']:.1f} ms "
                         f"({row[busy]['median'] / idle['median']:.2f}x, p90 {row[busy]['p90'] / idle['p90']:.2f}x)")
        print(f"threads {threads or 'all'}: " + "; ".join(cells))


for path in sys.argv[1:]:
    print(f"## {path}")
    runs = aggregates(path)
    scaling(runs)
    by_size(runs)
    ticks(runs)
