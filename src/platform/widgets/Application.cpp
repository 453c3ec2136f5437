#include "platform/widgets/Application.h"

#include "platform/gui/Exceptions.h"
#include "platform/widgets/ErrorReport.h"
#include "platform/widgets/Termination.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <malloc.h>
#include <new>

TApplication* Application = nullptr;

QString ApplicationTitle(const QString& executablePath)
{
    QString name = executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

TApplication::TApplication(const QString& executablePath) : Title(ApplicationTitle(executablePath))
{
    Application = this;
    // Clicks that come faster than the frames can be drawn queue up in the
    // window system's reader thread, whose events live in a heap arena of
    // their own. Once the queue drains, the arena keeps its peak as free
    // pages that the C library does not return by itself, and the resident
    // size creeps up with every burst. So a second after a command or tick
    // those pages go back (at most once a second, well under a millisecond
    // each time).
    heapTrim.setSingleShot(true);
    heapTrim.setInterval(1000);
    TrimHeap = [] { malloc_trim(0); };
    QObject::connect(&heapTrim, &QTimer::timeout, [this] {
        if (TrimHeap)
            TrimHeap();
    });
}

TApplication::~TApplication()
{
    if (Application == this)
        Application = nullptr;
}

bool TApplication::Guard(const std::function<void()>& action) noexcept
{
    if (!heapTrim.isActive())
        heapTrim.start();
    try {
        action();
        return true;
    } catch (const Exception& e) {
        Report(e.Message);
    } catch (const std::bad_alloc&) {
        Report(QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        Report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Report(QStringLiteral("Unknown error"));
    }
    return false;
}

void TApplication::Report(const QString& message) noexcept
{
    ++openReports;
    try {
        const QString text = ErrorReportText(message);
        // Said on standard error as well: with too little memory for Qt the
        // box itself may not show.
        if (startingUp && !ReportSink)
            std::fprintf(stderr, "%s: cannot start: %s\n", qPrintable(QCoreApplication::applicationName()),
                         qPrintable(text));
        if (ReportSink)
            ReportSink(Title, text);
        else
            ShowErrorReport(Title, text, MainWindow);
    } catch (...) {
        // A report that cannot be shown must still not take the program down.
        std::fputs("zarvena: an error could not be reported\n", stderr);
    }
    --openReports;
}

int TApplication::Run(const std::function<QWidget*()>& createMainForm)
{
    // From here on a SIGTERM, one that came before included, closes the
    // windows as soon as events are handled: a failed start-up's report, or
    // the main window once the loop runs.
    const TerminationCloses termination;
    QWidget* form = nullptr;
    startingUp = true;
    const bool started = Guard([&] {
        form = createMainForm();
        MainWindow = form;
        form->show();
    });
    startingUp = false;
    if (!started)
        return 1;
    return QApplication::exec();
}

