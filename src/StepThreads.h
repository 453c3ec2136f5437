#pragma once

// The threads of the fast force pass: the GUI thread and the workers of its
// pool. They start with the program, as many as the CPUs that the process
// may use (its affinity mask, and the CPU quota of its control group), at
// most as many as the pass has chunks.
int StepThreads();

// Replaces the pool with one of `threads` threads (the GUI thread included),
// or, for 0, as many as at start. For tests and benchmarks; not while a pass
// runs.
void SetStepThreads(int threads);
