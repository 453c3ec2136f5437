#pragma once

#include <sys/types.h>

#include <vector>

// Busy processes that compete with the benchmark for the CPUs, as other
// programs do on a desktop. Each spins until it is stopped, or at most
// MaxSeconds, or until the benchmark's process ends.
class CompetingLoad {
public:
    static constexpr unsigned MaxSeconds = 900;

    CompetingLoad() = default;
    ~CompetingLoad() { Set(0); }
    CompetingLoad(const CompetingLoad&) = delete;
    CompetingLoad& operator=(const CompetingLoad&) = delete;

    // Runs exactly `count` busy processes from now on.
    void Set(int count);
    int Count() const { return int(busy.size()); }

private:
    std::vector<pid_t> busy;
};

// The value that `fraction` of the values lie below (0.5: the median, 0.9:
// the 90th percentile), interpolated between the two nearest; 0 for none.
double Percentile(std::vector<double> values, double fraction);
