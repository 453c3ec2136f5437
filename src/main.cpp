#include "platform/widgets/Application.h"
#include "platform/widgets/DisplayFailure.h"
#include "platform/widgets/Termination.h"
#include "zv.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QTimer>

namespace {

// The name under which the window system and the desktop know the program:
// the class of WM_CLASS (the desktop entry's StartupWMClass) and, under
// Wayland, the application id that finds zarvena.desktop and its icon.
constexpr char DesktopName[] = "zarvena";

QIcon ApplicationIcon()
{
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString& file : icons.entryList(QDir::Files))
        icon.addFile(icons.filePath(file));
    return icon;
}

// Ends the start-up watch after the window's first paint, its controls' included.
class FirstPaintEndsStartUp : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] { EndStartUpWatch(); });
            deleteLater();
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The program takes nothing from its command line. Qt reads its own
    // options (-reverse, -qwindowgeometry, -qwindowtitle, ...) from the
    // arguments it is given, so it is given the program's name alone. It keeps
    // references to both, which therefore live until main returns.
    char fallbackName[] = "zarvena";
    char* programName = argc > 0 && argv[0] && *argv[0] ? argv[0] : fallbackName;
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};

    // Before anything that takes time: a SIGTERM from here on ends the
    // program with exit code 0, within a second whatever it is doing.
    InstallTerminationHandler();
    EndProcessAfterTermination();
    QCoreApplication::setApplicationName(QString::fromLatin1(DesktopName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopName));
    InstallDisplayFailureHandler(DesktopName);
    QApplication app(qtArgc, qtArgv);
    RemoveDisplayFailureHandler();
    QApplication::setWindowIcon(ApplicationIcon());

    // The title is the name the program was started under, as the user typed
    // or linked it: applicationFilePath() would follow a symbolic link to the
    // executable's own name.
    TApplication application(QString::fromLocal8Bit(programName));
    return application.Run([] {
        MainForm = new TMainForm();
        MainForm->setAttribute(Qt::WA_DeleteOnClose);
        // Start-up is over once the window has been drawn (a failed
        // start-up's report is still part of it).
        MainForm->installEventFilter(new FirstPaintEndsStartUp(MainForm));
        return MainForm;
    });
}
