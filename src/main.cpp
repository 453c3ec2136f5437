#include "platform/widgets/Application.h"
#include "zv.h"

#include <QApplication>

int main(int argc, char** argv)
{
    InstallDisplayFailureHandler("zarvena");
    QApplication app(argc, argv);
    RemoveDisplayFailureHandler();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zarvena.png")));

    TApplication application(QCoreApplication::applicationFilePath());
    return application.Run([] {
        MainForm = new TMainForm();
        MainForm->setAttribute(Qt::WA_DeleteOnClose);
        return MainForm;
    });
}
