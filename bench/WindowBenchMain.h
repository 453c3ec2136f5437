#pragma once

#include "CompetingLoad.h"
#include "support/Offscreen.h"

#include <QApplication>
#include <benchmark/benchmark.h>

// The main of a benchmark of windows: Google Benchmark's, inside a
// QApplication on the offscreen platform unless another one is asked for;
// the competing load stopped at the end.
inline int RunWindowBenchmarks(int argc, char** argv, CompetingLoad& load)
{
    OffscreenUnlessAsked();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    load.Set(0);
    return 0;
}
