// The error report of a rejected text of 10^4 to 10^6 characters, one run
// of letters or words, on Qt's offscreen platform while k busy processes of
// the benchmark's own compete for the CPUs: the time from the failure to the
// report on the screen with its text drawn, median and 90th percentile of
// the repetitions.
//
//   build/release/bench/zarvena_report_bench

#include "CompetingLoad.h"
#include "WindowBenchMain.h"
#include "support/Offscreen.h"
#include "platform/gui/Exceptions.h"
#include "platform/widgets/Application.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

CompetingLoad load;

using Clock = std::chrono::steady_clock;

// Args: characters typed, 0 for one run of letters or 1 for words of seven
// letters, busy processes.
void BM_ReportOfALongText(benchmark::State& state)
{
    load.Set(int(state.range(2)));
    const int length = int(state.range(0));
    const QString typed = state.range(1) == 0 ? QString(length, QLatin1Char('a'))
                                              : QStringLiteral("abcdefg ").repeated(length / 8);
    const QString message = "'" + typed + "' is not a valid floating point value";
    TApplication application(QStringLiteral("/usr/bin/zarvena"));
    QWidget window;
    window.resize(744, 470);
    window.show();
    application.MainWindow = &window;
    std::vector<double> seconds;
    for (auto _ : state) {
        Clock::time_point start, shown;
        // Polls the event loop of the report's own box: once the box shows,
        // it is drawn as the screen would get it, and closed.
        QTimer inspector;
        inspector.setInterval(0);
        QObject::connect(&inspector, &QTimer::timeout, [&] {
            auto* report = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!report || !report->isVisible())
                return;
            (void)report->grab();
            shown = Clock::now();
            report->reject();
        });
        inspector.start();
        start = Clock::now();
        application.Guard([&] { throw EConvertError(message); });
        const double s = std::chrono::duration<double>(shown - start).count();
        seconds.push_back(s);
        state.SetIterationTime(s);
    }
    state.counters["ms_median"] = Percentile(seconds, 0.5) * 1e3;
    state.counters["ms_p90"] = Percentile(seconds, 0.9) * 1e3;
    state.counters["busy"] = double(load.Count());
}

} // namespace

BENCHMARK(BM_ReportOfALongText)
    ->ArgNames({"chars", "words", "busy"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}, {0, 2}})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv, load); }
