#include "platform/widgets/DisplayFailure.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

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
