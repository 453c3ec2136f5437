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

// The text of the error report for an exception's message: a full stop is
// appended unless the message is empty or already ends in a character up to
// and including the full stop (".", "!", ")" and the like).
QString ErrorReportText(const QString& message);

// The text with a break opportunity (an invisible zero-width space) between
// the characters of every run without spaces too long to fit a line, so
// that such a run wraps anywhere instead of widening its box. Shorter words
// are left as they are.
QString BreakableText(const QString& text);

// The error report as the user sees it: a modal box over the parent with the
// stop icon, the caption and one OK button, showing the text as plain text.
// A text too long for the screen the parent is on is shown in a view of
// bounded size that scrolls, selectable and copyable, so that the OK button
// stays on the screen.
void ShowErrorReport(const QString& caption, const QString& text, QWidget* parent);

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

    // Runs the action; an exception it throws is reported, and false returned.
    // Nothing ever escapes into Qt's event loop.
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
    // close, 1 when start-up failed (after the report). Meanwhile SIGTERM
    // closes every window as its close button does; one that came earlier
    // closes them as soon as the loop runs (see InstallTerminationHandler).
    int Run(const std::function<QWidget*()>& createMainForm);

private:
    void Report(const QString& message) noexcept;

    int openReports = 0;
    // Hands the heap's free pages back to the system a moment after a
    // guarded action; see the constructor.
    QTimer heapTrim;
};

// The one application object of the process, set while a TApplication lives.
extern TApplication* Application;

// Makes SIGTERM (sent at the end of a desktop session, or by a service
// manager) end the program normally: from this call on to the end of the
// process the signal is only noted, and Run closes every window when it
// sees it, so that the program ends with exit code 0 whenever it came, even
// before the event loop or after it. Call it first thing in main; Run calls
// it too. Idempotent.
void InstallTerminationHandler();

// Qt gives up with a fatal error and several lines of text when it cannot
// reach a display. This turns that into one clear line on standard error and
// exit code 1. Install it just before constructing the QApplication and
// remove it right after.
void InstallDisplayFailureHandler(const char* programName);
void RemoveDisplayFailureHandler();
