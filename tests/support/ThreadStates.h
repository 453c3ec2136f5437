#pragma once

// The scheduler's state of this process's threads, from /proc: a thread that
// sleeps in the kernel (a futex wait, an event loop's poll) is 'S'; one that
// spins is 'R' whenever it runs or waits for a CPU, and gains CPU time.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The state letter of thread tid of this process; '?' when it is gone.
inline char ThreadState(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold spaces: the state follows it.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The name of thread tid of this process.
inline std::string ThreadName(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// This process's threads but the calling one.
inline std::vector<pid_t> OtherThreads()
{
    std::vector<pid_t> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = pid_t(std::stol(entry.path().filename().string()));
        if (tid != gettid())
            tids.push_back(tid);
    }
    return tids;
}

// The CPU time thread tid of this process has had, in clock ticks.
inline long ThreadCpuTicks(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the name: state is field 3, utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 14; ++i)
        fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// Waits until every one of tids sleeps ('S'), at most `patience`; the threads
// that were not asleep at the end, with their states. A thread that is
// runnable but gets no CPU at all (a thread on a machine kept
// busy by others) is not running either: one that stays runnable is watched
// for a further second, and counts as awake only if it has CPU time in it.
inline std::string ThreadsNotAsleep(const std::vector<pid_t>& tids, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::vector<pid_t> awake;
        for (pid_t tid : tids) {
            const char state = ThreadState(tid);
            if (state != 'S' && state != '?')
                awake.push_back(tid);
        }
        if (awake.empty())
            return "";
        if (std::chrono::steady_clock::now() >= deadline) {
            std::vector<long> before;
            for (pid_t tid : awake)
                before.push_back(ThreadCpuTicks(tid));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::string running;
            for (std::size_t i = 0; i < awake.size(); ++i) {
                const char state = ThreadState(awake[i]);
                const long ticks = ThreadCpuTicks(awake[i]) - before[i];
                if (state != 'S' && state != '?' && ticks > 0)
                    running += " thread " + std::to_string(awake[i]) + " (" + ThreadName(awake[i]) + ") in state " +
                               state + ", " + std::to_string(ticks) + " ticks of CPU in 1 s";
            }
            return running;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
