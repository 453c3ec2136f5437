#include "platform/widgets/Termination.h"

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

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

// Whether a SIGTERM starts a deadline (see EndProcessAfterTermination), and
// whether one runs. Lock-free, as the handler needs. deadlineWanted's
// releasing store pairs with the handler's acquiring load: a handler that
// sees it set also sees the SIGALRM disposition installed before it.
// deadlineRunning is only exchanged, by the handler itself; the exchange
// alone makes one signal the first, so it needs no order.
std::atomic<bool> deadlineWanted{false};
std::atomic<bool> deadlineRunning{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

// The deadline passed and the program is still there: its GUI thread busy
// elsewhere (connecting to a display that does not answer, say) or its
// shutdown waiting for a thread of Qt's that never ends. Nothing is kept
// that could be lost, so the program ends here, as it would have.
void OnTerminationDeadline(int) { ::_exit(0); }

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
    // Only the first signal starts the deadline: a stream of them must not
    // keep putting it off.
    if (deadlineWanted.load(std::memory_order_acquire) &&
        !deadlineRunning.exchange(true, std::memory_order_relaxed))
        ::alarm(TerminationGraceSeconds);
    errno = savedErrno;
}

} // namespace

TerminationCloses::TerminationCloses()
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

TerminationCloses::~TerminationCloses() = default;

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
        struct sigaction deadline {};
        deadline.sa_handler = OnTerminationDeadline;
        sigemptyset(&deadline.sa_mask);
        if (::sigaction(SIGALRM, &deadline, nullptr) != 0)
            return false;
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return ::sigaction(SIGTERM, &action, nullptr) == 0;
    }();
    (void)installed;
}

void EndProcessAfterTermination()
{
    InstallTerminationHandler();
    deadlineWanted.store(true, std::memory_order_release);
}
