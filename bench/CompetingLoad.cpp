#include "CompetingLoad.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

[[noreturn]] void Spin()
{
    // The parent's end ends the child too; the alarm bounds it in any case.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(CompetingLoad::MaxSeconds);
    volatile unsigned long counter = 0;
    for (;;)
        counter = counter + 1;
}

} // namespace

void CompetingLoad::Set(int count)
{
    while (int(busy.size()) > std::max(count, 0)) {
        kill(busy.back(), SIGKILL);
        waitpid(busy.back(), nullptr, 0);
        busy.pop_back();
    }
    bool started = false;
    busy.reserve(std::max(count, 0));
    while (int(busy.size()) < count) {
        const pid_t pid = fork();
        if (pid == 0)
            Spin(); // touches nothing of the parent's threads: no allocation, no lock
        if (pid < 0)
            break;
        busy.push_back(pid);
        started = true;
    }
    if (started) // let the scheduler spread them
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Linear interpolation between the closest ranks.
    const double rank = fraction * double(values.size() - 1);
    const std::size_t below = std::size_t(std::floor(rank));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (rank - double(below)) * (values[above] - values[below]);
}
