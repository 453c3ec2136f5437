#include "platform/widgets/Application.h"

#include "platform/gui/Exceptions.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

TApplication* Application = nullptr;

QString ApplicationTitle(const QString& executablePath)
{
    QString name = executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorReportText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString BreakableText(const QString& text)
{
    // A run this long no longer fits the report's line comfortably.
    constexpr qsizetype LongRun = 40;
    const QChar breakHere(0x200B);
    QString result;
    result.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace())
            continue;
        const QStringView run = QStringView(text).mid(runStart, i - runStart);
        if (run.size() < LongRun) {
            result += run;
        } else {
            for (qsizetype k = 0; k < run.size(); ++k) {
                result += run[k];
                // Never between the two halves of a surrogate pair.
                if (k + 1 < run.size() && !run[k].isHighSurrogate())
                    result += breakHere;
            }
        }
        if (i < text.size())
            result += text[i];
        runStart = i + 1;
    }
    return result;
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
        if (ReportSink) {
            ReportSink(Title, text);
        } else {
            // A child of the main window, so that it opens centred on it.
            QMessageBox box(QMessageBox::Critical, Title, BreakableText(text), QMessageBox::Ok, MainWindow);
            box.exec();
        }
    } catch (...) {
        // A report that cannot be shown must still not take the program down.
        std::fputs("zarvena: an error could not be reported\n", stderr);
    }
    --openReports;
}

int TApplication::Run(const std::function<QWidget*()>& createMainForm)
{
    QWidget* form = nullptr;
    if (!Guard([&] {
            form = createMainForm();
            MainWindow = form;
            form->show();
        }))
        return 1;
    return QApplication::exec();
}

namespace {

const char* displayProgramName = "zarvena";
QtMessageHandler previousHandler = nullptr;
bool openingDisplay = false;

void DisplayFailureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && openingDisplay) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: cannot open the display (DISPLAY=%s): a graphical session is needed\n",
                     displayProgramName, display && *display ? display : "unset");
        std::fflush(stderr);
        std::_Exit(1);
    }
    // The platform plugin's own complaints before a fatal error only repeat it.
    if (openingDisplay && context.category &&
        QByteArray(context.category).startsWith("qt.qpa"))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void InstallDisplayFailureHandler(const char* programName)
{
    displayProgramName = programName;
    openingDisplay = true;
    previousHandler = qInstallMessageHandler(DisplayFailureHandler);
}

void RemoveDisplayFailureHandler()
{
    openingDisplay = false;
    qInstallMessageHandler(previousHandler);
}
