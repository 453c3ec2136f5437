// A soak of the main window: many cycles of "Reset, then 500 x Dodaj pare"
// on Qt's offscreen platform. As under a real window system, the clicks of a
// cycle arrive in a burst from another thread (the window system's reader)
// faster than the frames are drawn, so they queue up, allocated on that
// thread and freed on the GUI thread. Prints the resident memory and the heap
// once the first cycle has settled, every tenth of the way and at the end,
// each time after a pause with nothing to do; memory that keeps growing over
// the cycles is a leak or a heap that keeps what it no longer uses. Not a
// timed benchmark: only the memory figures matter.
//
//   zarvena_soak [cycles]   (default 100)

#include "platform/widgets/Application.h"
#include "zv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    TApplication application(QStringLiteral("zarvena_soak"));
    application.ReportSink = [](const QString&, const QString& text) {
        std::fprintf(stderr, "report: %s\n", qPrintable(text));
    };

    TMainForm form;
    form.show();
    QApplication::processEvents();

    const auto click = [](QAbstractButton* button) {
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    };
    const auto cycle = [&] {
        std::thread reader([&] {
            click(form.ResetButton);
            for (int i = 0; i < MaxParticles / 2; ++i)
                click(form.AddButton);
        });
        reader.join();
        while (form.GetWorld().count < MaxParticles)
            QApplication::processEvents();
    };
    // Between reports the program idles as a user's would between bursts.
    const auto settle = [] {
        QEventLoop idle;
        QTimer::singleShot(1500, &idle, &QEventLoop::quit);
        idle.exec();
    };
    cycle(); // the first cycle allocates what every later one reuses
    settle();
    PrintMemory("start", 1);
    for (int c = 2; c <= cycles; ++c) {
        cycle();
        if (c % std::max(1, cycles / 10) == 0 && c < cycles) {
            settle();
            PrintMemory("", c);
        }
    }
    settle();
    PrintMemory("end", cycles);
    return 0;
}
