#include "ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's struct sched_attr as of its first version (48 bytes), which
// every kernel since 3.14 takes. glibc 2.36 has no wrapper, and the
// kernel's own header clashes with <sched.h>.
struct SchedAttr {
    std::uint32_t size = sizeof(SchedAttr);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
static_assert(sizeof(SchedAttr) == 48);

bool GetAttr(SchedAttr& attr) { return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0; }

} // namespace

bool LeaveCpu(int cpu)
{
    if (cpu < 0 || sched_getcpu() != cpu)
        return false;
    // Allowed everywhere else for a moment, the thread is moved at once;
    // given back the mask it had, it stays where it was moved to until the
    // system places it again. The mask is read each time: the user may
    // change the process's CPUs while it runs.
    cpu_set_t allowed;
    if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0 || !CPU_ISSET(cpu, &allowed) ||
        CPU_COUNT(&allowed) < 2)
        return false;
    cpu_set_t elsewhere = allowed;
    CPU_CLR(cpu, &elsewhere);
    if (pthread_setaffinity_np(pthread_self(), sizeof elsewhere, &elsewhere) != 0)
        return false;
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    return true;
}

bool AskForSlice(std::int64_t nanoseconds)
{
    SchedAttr attr;
    if (nanoseconds <= 0 || !GetAttr(attr) || (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH))
        return false;
    // Everything else as it was: the policy, the nice value, the flags.
    attr.size = sizeof attr;
    attr.runtime = std::uint64_t(nanoseconds);
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

std::int64_t SliceOfThisThread()
{
    SchedAttr attr;
    return GetAttr(attr) ? std::int64_t(attr.runtime) : -1;
}
