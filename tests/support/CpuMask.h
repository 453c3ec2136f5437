#pragma once

#include <sched.h>

#include <initializer_list>

// A CPU mask that holds exactly the given CPUs.
inline cpu_set_t CpuMask(std::initializer_list<int> cpus)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu : cpus)
        CPU_SET(cpu, &mask);
    return mask;
}
