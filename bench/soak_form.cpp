// A soak of the main window: many cycles of "Reset, then 500 x Dodaj pare"
// on Qt's offscreen platform. As under a real window system, the clicks
// arrive from another thread (the window system's reader) faster than the
// frames are drawn, so they queue up, allocated on that thread and freed on
// the GUI thread. Prints the resident memory and the heap (all arenas) once the
// first cycle has settled and at the end, each time after a pause with
// nothing to do; resident memory that ends far above where it started is a
// leak or a heap that keeps what it no longer uses. Not a timed benchmark:
// only the memory figures matter.
//
//   zarvena_soak [cycles]   (default 100)

#include "platform/widgets/Application.h"
#include "support/Offscreen.h"
#include "zv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

namespace {

double ResidentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void PrintMemory(const char* when, int cycle)
{
    const struct mallinfo2 heap = mallinfo2();
    std::printf("%-6s cycle %4d: resident %6.1f MB, heap in use %6.1f MB, heap held %6.1f MB, mapped %6.1f MB\n", when,
                cycle, ResidentMegabytes(), double(heap.uordblks) / 1048576.0, double(heap.arena) / 1048576.0,
                double(heap.hblkhd) / 1048576.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    OffscreenUnlessAsked();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    TApplication application(QStringLiteral("zarvena_soak"));
    application.ReportSink = [](const QString&, const QString& text) {
        std::fprintf(stderr, "report: %s\n", qPrintable(text));
    };

    TMainForm form;
    form.show();
    QApplication::processEvents();

    // A click as it arrives from the reader thread: a queued call, allocated
    // there and freed on the GUI thread once handled. (Mouse events cannot be
    // made off the GUI thread: their constructor updates the shared device.)
    const auto click = [](QAbstractButton* button) {
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    };
    const auto burst = [&](int cycles) {
        for (int c = 0; c < cycles; ++c) {
            click(form.ResetButton);
            for (int i = 0; i < MaxParticles / 2; ++i)
                click(form.AddButton);
        }
    };
    // Runs the cycles with the reader thread queueing all their clicks at
    // once, as a user or a tool does who does not wait for each frame, until
    // the GUI thread has handled the last click.
    const auto run = [&](int cycles) {
        std::atomic<bool> handled = false;
        std::thread reader([&] {
            burst(cycles);
            QMetaObject::invokeMethod(&app, [&] { handled = true; }, Qt::QueuedConnection);
        });
        while (!handled)
            QApplication::processEvents();
        reader.join();
    };
    // Before each report the program idles, as a user's would between bursts.
    const auto settle = [] {
        QEventLoop idle;
        QTimer::singleShot(1500, &idle, &QEventLoop::quit);
        idle.exec();
    };

    run(1); // the first cycle allocates what every later one reuses
    settle();
    PrintMemory("start", 1);
    // One burst per cycle: the queue fills with 501 clicks and drains.
    for (int c = 2; c <= cycles; ++c)
        run(1);
    if (form.GetWorld().count != MaxParticles)
        std::fprintf(stderr, "zarvena_soak: the world holds %d particles, not %d\n", form.GetWorld().count, MaxParticles);
    settle();
    PrintMemory("end", cycles);
    return 0;
}
