#pragma once

#include <memory>

class QSocketNotifier;

// Makes SIGTERM (sent at the end of a desktop session, or by a service
// manager) end the program normally: from this call on to the end of the
// process the signal is only noted, and Run closes every window when it
// sees it, so that the program ends with exit code 0 whenever it came, even
// before the event loop or after it. Should the GUI thread not take the
// news within TerminationGraceSeconds (it is stuck in Qt's set-up or in a
// long computation, or the loop has not started or has ended), the process
// ends then, with exit code 0 all the same. The deadline is SIGALRM's, which
// nothing else in the program uses. Call it first thing in main; Run calls
// it too. Idempotent.
void InstallTerminationHandler();

inline constexpr unsigned TerminationGraceSeconds = 1;

// While it lives (the whole event loop), SIGTERM, whenever it came, closes
// every window as its close button does, an open report included.
class TerminationCloses {
public:
    TerminationCloses();
    ~TerminationCloses();
    TerminationCloses(const TerminationCloses&) = delete;
    TerminationCloses& operator=(const TerminationCloses&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier;
};
