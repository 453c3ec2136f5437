#pragma once

#include <memory>

class QSocketNotifier;

// Makes SIGTERM (sent at the end of a desktop session, or by a service
// manager) end the program normally: from this call on to the end of the
// process the signal is only noted, and Run closes every window when it
// sees it, so that the program ends with exit code 0 whenever it came, even
// before the event loop or after it. Call it first thing in main; Run
// calls it too. Idempotent.
void InstallTerminationHandler();

// From this call on, the process also ends TerminationGraceSeconds after the
// first SIGTERM, with exit code 0, if it is still there: its GUI thread may
// be stuck where the news cannot reach it (Qt's set-up connecting to a
// display that does not answer) or its shutdown may wait for ever. The
// deadline is SIGALRM's, which nothing else in the program uses. The program
// calls it in main; tests, which go on after the windows have closed, do not.
void EndProcessAfterTermination();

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
