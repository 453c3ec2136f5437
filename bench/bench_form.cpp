// The real main window on Qt's offscreen platform at full load (1000
// particles, slider at the maximum, clock running), while k busy processes
// of the benchmark's own compete for the CPUs: ticks per second, and the
// time from a click on "gora" (pan up) to the repaint of the drawing area
// that shows the moved view.
//
//   build/release/bench/zarvena_form_bench

#include "CompetingLoad.h"
#include "LoadedWorld.h"
#include "StepThreads.h"
#include "platform/widgets/Application.h"
#include "zv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int RunMilliseconds = 6000;

CompetingLoad load;

// Posts a press and a release on the button, as the window system does: they
// wait in the event queue behind whatever runs.
void PostClick(QWidget* button)
{
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

// Times each click from its posting to the first repaint of the drawing area
// after its handler ran, and posts the next one a random while later.
class ClickTimer : public QObject {
public:
    ClickTimer(TMainForm& form, QElapsedTimer& clock) : form(form), clock(clock)
    {
        form.WorldBox->installEventFilter(this);
        // Connected after the form's own handler: runs once it has drawn.
        connect(form.goraButton, &QPushButton::clicked, this, [this] { handled = true; });
        ScheduleNext();
    }
    std::vector<double> latencies; // milliseconds

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == form.WorldBox && event->type() == QEvent::Paint && handled) {
            latencies.push_back(double(clock.nsecsElapsed() - postedAt) / 1e6);
            handled = false;
            ScheduleNext();
        }
        return false;
    }

private:
    void ScheduleNext()
    {
        QTimer::singleShot(QRandomGenerator::global()->bounded(80, 240), this, [this] {
            postedAt = clock.nsecsElapsed();
            PostClick(form.goraButton);
        });
    }

    TMainForm& form;
    QElapsedTimer& clock;
    qint64 postedAt = 0;
    bool handled = false;
};

// Arg: busy processes.
void BM_FormAtFullLoad(benchmark::State& state)
{
    load.Set(int(state.range(0)));
    SetStepThreads(0);
    for (auto _ : state) {
        TApplication application(QCoreApplication::applicationFilePath());
        TMainForm form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) {
            state.SkipWithError("the window was not shown");
            return;
        }
        World& world = form.GetWorld();
        const auto& particles = FullWorldParticles(form.WorldBox->width(), form.WorldBox->height());
        std::copy(particles.begin(), particles.end(), world.particles.begin());
        world.count = MaxParticles;
        form.TrackBar1->setValue(form.TrackBar1->maximum());

        int ticks = 0;
        QObject::connect(form.Ticker, &TTimer::OnTimer, &form, [&] { ++ticks; });
        QElapsedTimer clock;
        clock.start();
        ClickTimer clicks(form, clock);
        QTest::mouseClick(form.StartButton, Qt::LeftButton);
        QEventLoop loop;
        QTimer::singleShot(RunMilliseconds, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        QTest::mouseClick(form.stopButton, Qt::LeftButton);
        state.SetIterationTime(seconds);

        state.counters["ticks_per_s"] = double(ticks) / seconds;
        state.counters["clicks"] = double(clicks.latencies.size());
        state.counters["click_ms_median"] = Percentile(clicks.latencies, 0.5);
        state.counters["click_ms_p90"] = Percentile(clicks.latencies, 0.9);
        state.counters["click_ms_max"] = Percentile(clicks.latencies, 1.0);
    }
    state.counters["busy"] = double(load.Count());
    state.counters["threads"] = double(StepThreads());
}

} // namespace

BENCHMARK(BM_FormAtFullLoad)->ArgName("busy")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    load.Set(0);
    return 0;
}
