#pragma once

#include <QByteArray>
#include <QtGlobal>

// The window tests, benchmarks and tools run on Qt's offscreen platform unless
// another one is asked for: call before the QApplication is made.
inline void OffscreenUnlessAsked()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
