#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

// The title of an application run from this executable: the file name
// without its directory, cut before its first full stop, every letter after
// the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// The application object: its title, and the single guard that turns every
// exception escaping a handler, the clock or start-up into the error report.
class TApplication {
public:
    explicit TApplication(const QString& executablePath);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    QString Title;

    // Where reports go. By default a modal box with the stop icon, one OK
    // button and the title as caption; tests put a recorder here.
    std::function<void(const QString& caption, const QString& text)> ReportSink;

    // The window that the default report is centred on; Run sets it to the
    // main window. Without one the report is placed by the window system.
    QPointer<QWidget> MainWindow;

    // Runs the action; an exception it throws is reported, and false returned
    // (std::bad_alloc as "Out of memory"). Nothing ever escapes into Qt's
    // event loop.
    bool Guard(const std::function<void()>& action) noexcept;

    // Hands the heap's free pages back to the system (malloc_trim): what the
    // trim timer does a moment after a guarded action (see the constructor),
    // at most once per delay however often actions come. Tests count it here.
    std::function<void()> TrimHeap;
    // The moment: 1000 ms unless set.
    void SetHeapTrimDelay(int milliseconds) { heapTrim.setInterval(milliseconds); }

    // True while an error report is open.
    bool Reporting() const { return openReports > 0; }

    // Creates the main window under the guard, makes it MainWindow, shows it
    // and runs the event loop until it closes. Returns 0 after a normal
    // close, 1 when start-up failed (after the report, which the default
    // report also writes on standard error). Meanwhile SIGTERM
    // closes every window as its close button does; one that came earlier
    // closes them as soon as the loop runs (see InstallTerminationHandler).
    int Run(const std::function<QWidget*()>& createMainForm);

private:
    void Report(const QString& message) noexcept;

    int openReports = 0;
    // While Run makes the main window.
    bool startingUp = false;
    // Hands the heap's free pages back to the system a moment after a
    // guarded action; see the constructor.
    QTimer heapTrim;
};

// The one application object of the process, set while a TApplication lives.
extern TApplication* Application;
