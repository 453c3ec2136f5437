#pragma once

#include <QObject>
#include <QTimer>

// A periodic clock whose ticks arrive as events on the GUI thread and never
// pile up: a tick that falls due while a handler runs comes after it, and the
// ticks missed meanwhile are dropped.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr);

    bool Enabled() const { return timer.isActive(); }
    // Setting the value the clock already has does nothing, so a second start
    // does not restart the period. Starting throws Exception("Not enough
    // timers available") when the system gives no timer.
    void SetEnabled(bool value);

    int Interval() const { return timer.interval(); }
    // Milliseconds until the next tick; -1 while stopped.
    int RemainingTime() const { return timer.remainingTime(); }
    void SetInterval(int milliseconds) { timer.setInterval(milliseconds); }

signals:
    void OnTimer();

private:
    QTimer timer;
};
