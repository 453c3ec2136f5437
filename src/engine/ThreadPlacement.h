#pragma once

#include <cstdint>

// How the system runs a pool's workers beside the thread that hands out the
// jobs, on a machine whose CPUs other programs want too. Each asks the
// system for the calling thread alone, needs no privilege, and leaves the
// thread as it was where the system refuses or does not know the request.

// Moves the calling thread off CPU `cpu` when it runs there and may run on
// another CPU: it stays allowed on every CPU it was allowed on, `cpu`
// included. Whether it was moved.
bool LeaveCpu(int cpu);

// Asks for time slices of `nanoseconds` for the calling thread, when it is
// scheduled as normal programs are (SCHED_OTHER or SCHED_BATCH; a thread
// the user started at idle or real-time priority keeps its policy, its
// priority and its slices). A short slice gives no larger share of a CPU:
// the thread gets its turn sooner when it wakes, and for a shorter time.
// Linux takes the request from 6.12 on and clamps it to 0.1-100 ms; an
// earlier kernel accepts it and keeps its own slices. Whether the system
// took it.
bool AskForSlice(std::int64_t nanoseconds);

// The calling thread's requested slice in nanoseconds as the system reports
// it (its own slice where none was asked for), -1 where it does not tell.
std::int64_t SliceOfThisThread();
