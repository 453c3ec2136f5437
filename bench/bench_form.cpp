// The real main window on Qt's offscreen platform at full load (1000
// particles, slider at the maximum, clock running), while k busy processes
// of the benchmark's own compete for the CPUs: ticks per second, and the
// time from a click on "gora" (pan up) to the repaint of the drawing area
// that shows the moved view; with the force pass on all the threads the
// process may use and on one thread.
//
//   build/release/bench/zarvena_form_bench

#include "CompetingLoad.h"
#include "WindowBenchMain.h"
#include "BenchWorld.h"
#include "support/Offscreen.h"
#include "platform/widgets/Application.h"
#include "zv.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int RunMilliseconds = 6000;

CompetingLoad load;

using Clock = std::chrono::steady_clock;

// Clicks "gora" at random moments, from a thread of its own as the window
// system does: the press and the release wait in the event queue behind
// whatever runs. Times each click from its posting to the first repaint of
// the drawing area after its handler ran; the next click comes a random
// while after that.
class Clicker : public QObject {
public:
    explicit Clicker(TMainForm& form)
        : form(form), centre(QRectF(form.goraButton->rect()).center()), global(form.goraButton->mapToGlobal(centre))
    {
        form.WorldBox->installEventFilter(this);
        // Connected after the form's own handler: runs once it has drawn.
        connect(form.goraButton, &QPushButton::clicked, this, [this] { handled = true; });
        poster = std::thread([this] { Post(); });
    }
    ~Clicker() override
    {
        stopping = true;
        poster.join();
    }
    std::vector<double> latencies; // milliseconds

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == form.WorldBox && event->type() == QEvent::Paint && handled) {
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - postedAt.load()).count());
            handled = false;
            pending = false;
        }
        return false;
    }

private:
    void Post()
    {
        std::mt19937 random(20240611);
        std::uniform_int_distribution<int> pause(80, 240);
        while (!stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            if (pending || stopping)
                continue;
            pending = true;
            postedAt = Clock::now();
            QWidget* button = form.goraButton;
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        }
    }

    TMainForm& form;
    const QPointF centre, global;
    std::atomic<Clock::time_point> postedAt{};
    std::atomic<bool> pending{false}, stopping{false};
    bool handled = false;
    std::thread poster;
};

// Args: busy processes, threads (0: as many as the process may use).
void BM_FormAtFullLoad(benchmark::State& state)
{
    load.Set(int(state.range(0)));
    int threads = 0;
    for (auto _ : state) {
        TApplication application(QCoreApplication::applicationFilePath());
        TMainForm form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) {
            state.SkipWithError("the window was not shown");
            return;
        }
        World& world = form.GetWorld();
        world.SetStepThreads(int(state.range(1)));
        threads = world.StepThreads();
        const auto& particles = FullWorldParticles();
        std::copy(particles.begin(), particles.end(), world.particles.begin());
        world.count = MaxParticles;
        form.TrackBar1->setValue(form.TrackBar1->maximum());

        int ticks = 0;
        QObject::connect(form.Ticker, &TTimer::OnTimer, &form, [&] { ++ticks; });
        const Clock::time_point start = Clock::now();
        Clicker clicks(form);
        QTest::mouseClick(form.StartButton, Qt::LeftButton);
        QEventLoop loop;
        QTimer::singleShot(RunMilliseconds, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        QTest::mouseClick(form.stopButton, Qt::LeftButton);
        state.SetIterationTime(seconds);

        state.counters["ticks_per_s"] = double(ticks) / seconds;
        state.counters["clicks"] = double(clicks.latencies.size());
        state.counters["click_ms_median"] = Percentile(clicks.latencies, 0.5);
        state.counters["click_ms_p90"] = Percentile(clicks.latencies, 0.9);
        state.counters["click_ms_max"] = Percentile(clicks.latencies, 1.0);
    }
    state.counters["busy"] = double(load.Count());
    state.counters["threads"] = double(threads);
}

} // namespace

BENCHMARK(BM_FormAtFullLoad)
    ->ArgNames({"busy", "threads"})
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv, load); }
