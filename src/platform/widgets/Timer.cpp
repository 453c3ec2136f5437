/*
 * Relays a QTimer's timeout as OnTimer and turns a failed start into an exception.
 */
#include "platform/widgets/Timer.h"

#include "platform/gui/Exceptions.h"

TTimer::TTimer(QObject* parent) : QObject(parent)
{
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &TTimer::OnTimer);
}

void TTimer::SetEnabled(bool value)
{
    if (value == timer.isActive())
        return;
    if (!value) {
        timer.stop();
        return;
    }
    timer.start();
    // start() returns nothing, so failure shows only here.
    if (!timer.isActive())
        throw Exception(QStringLiteral("Not enough timers available"));
}
