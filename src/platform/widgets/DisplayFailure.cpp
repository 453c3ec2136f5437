#include "platform/widgets/DisplayFailure.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char* displayProgramName = "zarvena";
// What the watches over the start-up below are told: begin, or end.
enum class Watch { Begin, End };
// What becomes of standard error written while it was held.
enum class HeldOutput { Shown, Dropped };
QtMessageHandler previousHandler = nullptr;
bool openingDisplay = false;
// While the display is being opened, standard error goes to a scratch file:
// the Wayland client library writes its complaints there directly, past
// Qt's message handler. The original descriptor is kept in savedStderr.
std::FILE* heldStderr = nullptr;
int savedStderr = -1;
// The platform plugins Qt tried and could not start, in its order.
QByteArrayList failedPlatforms;
// Of those, the ones that could not even be loaded, with the loader's reason.
QMap<QByteArray, QByteArray> loadFailures;
QByteArray pendingLoadFailure;
// Whether the loader's debug messages were asked for by the user (then
// they are shown) or only by this handler (then they are dropped).
bool userAskedForLibraryMessages = false;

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
void ReleaseStderr(HeldOutput held)
{
    if (!heldStderr)
        return;
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    savedStderr = -1;
    if (held == HeldOutput::Shown) {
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
    if (nameEnd > nameStart && !failedPlatforms.contains(name)) {
        failedPlatforms.append(name);
        if (!pendingLoadFailure.isEmpty())
            loadFailures.insert(name, pendingLoadFailure);
    }
    pendingLoadFailure.clear();
}

// What Qt's library loader said about a platform plugin it could not load,
// "Cannot load library /usr/lib/.../platforms/libqxcb.so: (libxcb-keysyms.so.1:
// failed to map segment from shared object)": the reason, kept until Qt
// names the platform that it gave up on.
void NoteLoadFailure(const QString& message)
{
    const QByteArray text = message.toUtf8();
    const qsizetype library = text.indexOf("Cannot load library ");
    if (library < 0 || !text.contains("/platforms/"))
        return;
    const qsizetype reasonStart = text.indexOf(": (", library);
    if (reasonStart < 0)
        return;
    QByteArray reason = text.mid(reasonStart + 3);
    while (reason.endsWith('"') || reason.endsWith(')') || reason.endsWith('\n'))
        reason.chop(1);
    pendingLoadFailure = reason;
}

// "; the address space is limited to 80 MiB (ulimit -v)" when it is.
QByteArray AddressSpaceLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return {};
    return "; the address space is limited to " + QByteArray::number(qulonglong(limit.rlim_cur >> 20)) +
           " MiB (ulimit -v)";
}

[[noreturn]] void FailStartUp(const QByteArray& line)
{
    ReleaseStderr(HeldOutput::Dropped);
    std::fprintf(stderr, "%s: %s\n", displayProgramName, line.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

// The one line for a display that could not be opened: a plugin that could
// not be loaded, with the loader's reason; or platforms that could not
// reach their display or compositor.
QByteArray DisplayFailureLine()
{
    QByteArray line;
    for (const auto& [platform, reason] : loadFailures.asKeyValueRange())
        line += QByteArray(line.isEmpty() ? "" : "; ") + "cannot load Qt's platform plugin " + platform + ": " + reason;
    if (!line.isEmpty()) {
        failedPlatforms.removeIf([](const QByteArray& platform) { return loadFailures.contains(platform); });
        if (!failedPlatforms.isEmpty())
            line += "; ";
    }
    if (line.isEmpty() || !failedPlatforms.isEmpty())
        line += "cannot open a display: tried " + TriedPlatforms() + "; a graphical session is needed";
    // A limited address space makes a display that is there look absent (the
    // connection's buffers cannot be mapped), so the limit is named whatever
    // failed.
    return line + AddressSpaceLimit();
}

void StartUpHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && openingDisplay)
        FailStartUp(DisplayFailureLine());
    // Qt waits for ever for a thread of its set-up that could not start.
    if (message.startsWith(QLatin1String("QThread::start: Thread creation error")))
        FailStartUp("cannot start: Qt could not create a thread (" +
                    message.mid(message.indexOf(QLatin1Char('(')) + 1).chopped(1).toUtf8() + ')' +
                    AddressSpaceLimit());
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    if (openingDisplay && category == "qt.core.library" && !userAskedForLibraryMessages) {
        NoteLoadFailure(message);
        return;
    }
    if (openingDisplay && category.startsWith("qt.qpa")) {
        NoteFailedPlatform(message);
        // Held with the rest of standard error: shown if the display opens,
        // dropped with it if not, as they only repeat the failure.
        if (!heldStderr)
            return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool CrashesAreReported = false; // the sanitizer reports them
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool CrashesAreReported = false;
#else
constexpr bool CrashesAreReported = true;
#endif
#else
constexpr bool CrashesAreReported = true;
#endif

// Made before the crash, as the handler may only write.
char crashLine[256];
std::size_t crashLineLength = 0;

void OnStartUpCrash(int)
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, crashLine, crashLineLength);
    ::_exit(1);
}

// An exception that Qt's own code lets escape (memory for a picture that
// could not be had, thrown through the event loop) would end the program
// through std::terminate with a line that does not say what failed.
std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void OnStartUpTermination()
{
    QByteArray what = "an unknown exception";
    try {
        if (const std::exception_ptr exception = std::current_exception())
            std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        what = "out of memory";
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    FailStartUp("cannot start: " + what + AddressSpaceLimit());
}

void CatchStartUpCrashes(Watch watch)
{
    const bool catching = watch == Watch::Begin;
    if (catching)
        previousTerminate = std::set_terminate(OnStartUpTermination);
    else
        std::set_terminate(previousTerminate);
    if (!CrashesAreReported)
        return;
    if (catching) {
        const QByteArray line = QByteArray(displayProgramName) +
                                ": cannot start: the program crashed while starting" + AddressSpaceLimit() + '\n';
        crashLineLength = std::min(sizeof crashLine, std::size_t(line.size()));
        std::memcpy(crashLine, line.constData(), crashLineLength);
    }
    struct sigaction action {};
    action.sa_handler = catching ? OnStartUpCrash : SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS})
        ::sigaction(signal, &action, nullptr);
}

// How long opening the display may wait. A display answers within
// milliseconds, a remote one within a second or two; Qt's set-up waits for
// ever for one that takes the connection and never answers, or when it has
// given up for want of memory and waits for a thread of its own to end.
// Waiting, not working: the program gives up after DisplayAnswerSeconds in
// which it used next to no processor time, so that a slow machine (or an
// emulator) that takes long to load Qt is not mistaken for a silent display.
constexpr int DisplayAnswerSeconds = 10;
constexpr int DisplayWaitChecks = 2; // per DisplayAnswerSeconds
constexpr long IdleNanoseconds = 50'000'000; // of processor time per check
int idleChecks = 0;
long long lastCpuNanoseconds = 0;

long long CpuNanoseconds()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The line for a display that did not answer in time, made before the timer
// is set, as its handler may only write.
char silenceLine[512];
std::size_t silenceLineLength = 0;
timer_t silenceTimer{};
bool silenceTimerSet = false;

void OnDisplayCheck(int)
{
    const long long cpu = CpuNanoseconds();
    idleChecks = cpu - lastCpuNanoseconds < IdleNanoseconds ? idleChecks + 1 : 0;
    lastCpuNanoseconds = cpu;
    if (idleChecks < DisplayWaitChecks)
        return;
    const int fd = savedStderr >= 0 ? savedStderr : STDERR_FILENO;
    [[maybe_unused]] const ssize_t written = ::write(fd, silenceLine, silenceLineLength);
    ::_exit(1);
}

void TimeDisplayOpening(Watch watch)
{
    if (watch == Watch::End) {
        if (silenceTimerSet)
            ::timer_delete(silenceTimer);
        silenceTimerSet = false;
        return;
    }
    const QByteArray line = QByteArray(displayProgramName) + ": cannot open a display: no answer from " +
                            TriedPlatforms() + " within " + QByteArray::number(DisplayAnswerSeconds) + " s" +
                            AddressSpaceLimit() + '\n';
    silenceLineLength = std::min(sizeof silenceLine, std::size_t(line.size()));
    std::memcpy(silenceLine, line.constData(), silenceLineLength);
    struct sigaction action {};
    action.sa_handler = OnDisplayCheck;
    sigemptyset(&action.sa_mask);
    // The check's signal may interrupt a system call of Qt's set-up: it is restarted.
    action.sa_flags = SA_RESTART;
    struct sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    idleChecks = 0;
    lastCpuNanoseconds = CpuNanoseconds();
    struct itimerspec when {};
    when.it_value.tv_sec = DisplayAnswerSeconds / DisplayWaitChecks;
    when.it_interval = when.it_value;
    silenceTimerSet = ::sigaction(SIGRTMIN, &action, nullptr) == 0 &&
                      ::timer_create(CLOCK_MONOTONIC, &event, &silenceTimer) == 0;
    if (silenceTimerSet && ::timer_settime(silenceTimer, 0, &when, nullptr) != 0) {
        ::timer_delete(silenceTimer);
        silenceTimerSet = false;
    }
}

} // namespace

void InstallDisplayFailureHandler(const char* programName)
{
    displayProgramName = programName;
    openingDisplay = true;
    failedPlatforms.clear();
    loadFailures.clear();
    // The loader says why a plugin would not load only among its debug
    // messages; they are asked for here and dropped again, unless the user
    // asked for them too.
    userAskedForLibraryMessages = qEnvironmentVariableIntValue("QT_DEBUG_PLUGINS") > 0 ||
                                  QLoggingCategory("qt.core.library").isDebugEnabled();
    if (!userAskedForLibraryMessages)
        QLoggingCategory::setFilterRules(QStringLiteral("qt.core.library.debug=true"));
    CatchStartUpCrashes(Watch::Begin);
    HoldStderr();
    TimeDisplayOpening(Watch::Begin);
    previousHandler = qInstallMessageHandler(StartUpHandler);
}

void RemoveDisplayFailureHandler()
{
    TimeDisplayOpening(Watch::End);
    openingDisplay = false;
    if (!userAskedForLibraryMessages)
        QLoggingCategory::setFilterRules(QString());
    ReleaseStderr(HeldOutput::Shown);
}

void EndStartUpWatch()
{
    CatchStartUpCrashes(Watch::End);
    qInstallMessageHandler(previousHandler);
}
