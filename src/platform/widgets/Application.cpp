#include "platform/widgets/Application.h"

#include "platform/gui/Exceptions.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <unistd.h>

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

namespace {

// Marks the windows of a report; see ReportAccessible.
constexpr char ReportProperty[] = "zarvenaReport";

// Both kinds of report are announced alike: as an alert named by its
// caption whose description, and value, are the text as typed. The message
// box's own interface would give the text with its break opportunities, one
// zero-width space after every character of a long run, and the scrolling
// box, a plain dialog, would not be announced as an alert at all.
class ReportAccessible : public QAccessibleWidget {
public:
    explicit ReportAccessible(QWidget* report) : QAccessibleWidget(report, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? widget()->accessibleDescription() : QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* ReportAccessibleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->isWindow() && widget->property(ReportProperty).toBool())
        return new ReportAccessible(widget);
    return nullptr;
}

// Gives the report window and the control that shows its text (a label or
// a text view) the text as typed for assistive technology. Before the
// report is shown: an accessible interface, once made, stays.
void DescribeReport(QWidget* report, QWidget* textControl, const QString& text)
{
    // Factories installed later are asked first, so this one precedes Qt's own.
    static const bool installed = (QAccessible::installFactory(ReportAccessibleFactory), true);
    (void)installed;
    report->setProperty(ReportProperty, true);
    report->setAccessibleDescription(text);
    if (textControl)
        textControl->setAccessibleName(text);
}

// The part of the screen that a report opened over the window may take.
QRect ReportArea(const QWidget* window)
{
    const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

// A report too long for a message box: the same icon, caption and single OK
// button, with the text in a read-only view of bounded size that scrolls and
// whose text can be selected and copied.
void ShowLongReport(const QString& caption, const QPixmap& icon, const QString& text, QWidget* parent,
                    const QRect& area)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(caption);
    // Before its children: a screen reader's bridge may ask for the dialog's
    // interface as soon as they are made.
    DescribeReport(&dialog, nullptr, text);
    auto* iconLabel = new QLabel(&dialog);
    iconLabel->setPixmap(icon);
    auto* view = new QPlainTextEdit(&dialog);
    view->setPlainText(text);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setFrameShape(QFrame::NoFrame);
    view->viewport()->setAutoFillBackground(false);
    view->setAccessibleName(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    auto* layout = new QGridLayout(&dialog);
    layout->addWidget(iconLabel, 0, 0, Qt::AlignTop);
    layout->addWidget(view, 0, 1);
    layout->addWidget(buttons, 1, 0, 1, 2);
    // As wide as a message box gets, at most two thirds of the screen's
    // height: the OK button stays on the screen, the text scrolls.
    dialog.resize(std::min(560, area.width() - 16), std::max(120, area.height() * 2 / 3));
    dialog.setMaximumSize(area.size());
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    dialog.exec();
}

} // namespace

void ShowErrorReport(const QString& caption, const QString& text, QWidget* parent)
{
    // A child of the main window, so that it opens centred on it (and on its screen).
    QMessageBox box(QMessageBox::Critical, caption, QString(), QMessageBox::Ok, parent);
    // The text is shown exactly as it reads: typed markup or entities stay text.
    box.setTextFormat(Qt::PlainText);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    DescribeReport(&box, label, text);
    box.setText(BreakableText(text));
    // A message box grows with its text and would leave the screen; a long
    // text makes it half the screen's width (500 pixels at most), and the
    // text wraps in what the icon and the margins leave of that. A text that
    // would take more than half the screen's height goes to a scrolling view.
    const QRect area = ReportArea(parent);
    const QFontMetrics metrics = label ? label->fontMetrics() : box.fontMetrics();
    const int besideText = label ? box.sizeHint().width() - label->sizeHint().width() : 0;
    const int wrapWidth = std::max(1, std::min(area.width() / 2, 500) - besideText);
    const int height =
        metrics.boundingRect(QRect(0, 0, wrapWidth, INT_MAX / 2), Qt::TextWordWrap, box.text()).height();
    if (height <= area.height() / 2)
        box.exec();
    else
        ShowLongReport(caption, box.iconPixmap(), text, parent, area);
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

namespace {

// The write end of the pipe through which a termination signal reaches the
// event loop: -1 until the handler is installed, then the same descriptor
// for the rest of the process. The handler may run on any thread, a pool
// worker's included, so it reads the descriptor through an atomic; its
// acquiring load pairs with the releasing store that publishes it, before
// the handler is installed.
std::atomic<int> terminationWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the descriptor");
// The read end, read only on the GUI thread.
int terminationRead = -1;

void OnTerminationSignal(int)
{
    // The write may fail and set errno, which the interrupted code may be
    // about to read; a failure itself is harmless: the pipe is full of news.
    const int savedErrno = errno;
    const char byte = 1;
    const int fd = terminationWrite.load(std::memory_order_acquire);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

// While it lives (the whole event loop), SIGTERM, whenever it came, closes
// every window as its close button does, an open report included.
class TerminationCloses {
public:
    TerminationCloses()
    {
        InstallTerminationHandler();
        if (terminationRead < 0)
            return;
        notifier = std::make_unique<QSocketNotifier>(terminationRead, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
            char bytes[64];
            while (::read(terminationRead, bytes, sizeof bytes) > 0) {
            }
            QApplication::closeAllWindows();
        });
    }
    TerminationCloses(const TerminationCloses&) = delete;
    TerminationCloses& operator=(const TerminationCloses&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace

void InstallTerminationHandler()
{
    // Once per process; the pipe is never closed, so the handler never
    // writes to a descriptor that is gone or reused.
    static const bool installed = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        // A page is plenty: one byte is news enough, and a full pipe already has it.
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        terminationRead = fds[0];
        terminationWrite.store(fds[1], std::memory_order_release);
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return ::sigaction(SIGTERM, &action, nullptr) == 0;
    }();
    (void)installed;
}

int TApplication::Run(const std::function<QWidget*()>& createMainForm)
{
    // From here on a SIGTERM, one that came before included, closes the
    // windows as soon as events are handled: a failed start-up's report, or
    // the main window once the loop runs.
    const TerminationCloses termination;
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
// While the display is being opened, standard error goes to a scratch file:
// the Wayland client library writes its complaints there directly, past
// Qt's message handler. The original descriptor is kept in savedStderr.
std::FILE* heldStderr = nullptr;
int savedStderr = -1;
// The platform plugins Qt tried and could not start, in its order.
QByteArrayList failedPlatforms;

void HoldStderr()
{
    std::fflush(stderr);
    heldStderr = std::tmpfile();
    savedStderr = heldStderr ? ::dup(STDERR_FILENO) : -1;
    if (savedStderr < 0 || ::dup2(::fileno(heldStderr), STDERR_FILENO) < 0) {
        if (savedStderr >= 0)
            ::close(savedStderr);
        if (heldStderr)
            std::fclose(heldStderr);
        heldStderr = nullptr;
        savedStderr = -1;
    }
}

// Puts standard error back; what was written meanwhile follows unless it is
// dropped.
void ReleaseStderr(bool keepHeld)
{
    if (!heldStderr)
        return;
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    savedStderr = -1;
    if (keepHeld) {
        std::rewind(heldStderr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, heldStderr)) > 0;)
            std::fwrite(buffer, 1, n, stderr);
        std::fflush(stderr);
    }
    std::fclose(heldStderr);
    heldStderr = nullptr;
}

QByteArray Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? QByteArray(value) : QByteArray();
}

// What a platform plugin connects to, as the user can check it: the X
// display, or the Wayland compositor's socket.
QByteArray PlatformTarget(const QByteArray& platform)
{
    if (platform == "xcb") {
        const QByteArray display = Variable("DISPLAY");
        return display.isEmpty() ? QByteArray("DISPLAY unset") : "DISPLAY=" + display;
    }
    if (platform.startsWith("wayland")) {
        QByteArray socket = Variable("WAYLAND_DISPLAY");
        if (socket.isEmpty())
            socket = "wayland-0";
        if (socket.startsWith('/'))
            return "socket " + socket;
        const QByteArray runtimeDir = Variable("XDG_RUNTIME_DIR");
        return runtimeDir.isEmpty() ? "socket " + socket + ", XDG_RUNTIME_DIR unset"
                                    : "socket " + runtimeDir + '/' + socket;
    }
    return {};
}

// "wayland (socket /run/user/1000/wayland-0) and xcb (DISPLAY=:0)".
QByteArray TriedPlatforms()
{
    QByteArrayList tried = failedPlatforms;
    if (tried.isEmpty()) {
        const QByteArray requested = Variable("QT_QPA_PLATFORM");
        tried = requested.isEmpty() ? QByteArrayList{"xcb"} : requested.split(';');
    }
    QByteArray text;
    for (qsizetype i = 0; i < tried.size(); ++i) {
        if (i > 0)
            text += i + 1 == tried.size() ? " and " : ", ";
        text += tried[i];
        const QByteArray target = PlatformTarget(tried[i]);
        if (!target.isEmpty())
            text += " (" + target + ')';
    }
    return text;
}

// Qt's loader names each plugin it gives up on: 'Could not load the Qt
// platform plugin "wayland" in "" even though it was found.'
void NoteFailedPlatform(const QString& message)
{
    const QByteArray text = message.toUtf8();
    const qsizetype start = text.indexOf("platform plugin \"");
    if (start < 0)
        return;
    const qsizetype nameStart = start + qsizetype(sizeof "platform plugin \"") - 1;
    const qsizetype nameEnd = text.indexOf('"', nameStart);
    const QByteArray name = text.mid(nameStart, nameEnd - nameStart);
    if (nameEnd > nameStart && !failedPlatforms.contains(name))
        failedPlatforms.append(name);
}

void DisplayFailureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && openingDisplay) {
        ReleaseStderr(false);
        std::fprintf(stderr, "%s: cannot open a display: tried %s; a graphical session is needed\n",
                     displayProgramName, TriedPlatforms().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    // The platform plugin's own complaints before a fatal error only repeat it.
    if (openingDisplay && context.category &&
        QByteArray(context.category).startsWith("qt.qpa")) {
        NoteFailedPlatform(message);
        return;
    }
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
    failedPlatforms.clear();
    HoldStderr();
    previousHandler = qInstallMessageHandler(DisplayFailureHandler);
}

void RemoveDisplayFailureHandler()
{
    openingDisplay = false;
    qInstallMessageHandler(previousHandler);
    ReleaseStderr(true);
}
