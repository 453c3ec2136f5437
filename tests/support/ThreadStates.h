#pragma once

// The scheduler's state of this process's threads, from /proc: a thread that
// sleeps in the kernel (a futex wait, an event loop's poll) is 'S'; one that
// spins is 'R' whenever it runs or waits for a CPU.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// Waits until every one of tids sleeps ('S'), at most `patience`; the threads
// that were not asleep at the end, with their states.
inline std::string ThreadsNotAsleep(const std::vector<pid_t>& tids, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::string awake;
        for (pid_t tid : tids) {
            const char state = ThreadState(tid);
            if (state != 'S' && state != '?')
                awake += " thread " + std::to_string(tid) + " in state " + state;
        }
        if (awake.empty() || std::chrono::steady_clock::now() >= deadline)
            return awake;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
