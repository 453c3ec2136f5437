#pragma once

// The vectorised kernel of the fast force pass: the particles as columns,
// and the pair forces of a set of rows. ForceKernel-inl.h holds the code,
// compiled once per SIMD target; ForceKernel.cpp dispatches to the best
// target the CPU has. Plain C++: no Qt, no threads.

#include "Particle.h"

namespace force_kernel {

// n rounded up to a whole number of vectors of `lanes` lanes.
constexpr int RoundUpToVectors(int n, int lanes) { return (n + lanes - 1) / lanes * lanes; }

// The widest vector of doubles that any target may have: SVE's 2048 bits.
inline constexpr int MaxLanes = 32;
// The kernel runs over a row's columns this many vectors at a time: long
// enough that a far strip's two loops of its first stage keep many blocks
// in flight, short enough that one near pair costs a row little.
inline constexpr int StripBlocks = 16;
// Columns are padded to whole vectors of the widest kind, so that every
// target's vectors fit, whatever length the CPU gives them.
constexpr int PaddedCount(int n) { return RoundUpToVectors(n, MaxLanes); }
inline constexpr int Capacity = PaddedCount(MaxParticles);

// Where every coordinate lies within +-PositionBound, every squared
// distance is below 8 PositionBound^2 = 2^123: far pairs may take the
// single-precision estimate of 1 / r (float's range ends at 2^128).
inline constexpr double PositionBound = 0x1p60;

// The particles as columns: x, y and each particle's law as a source
// (ForceLaw.h's ParticleLaw: exponent and strength). The padding lanes after
// the last particle sit at (PositionBound, PositionBound) with exponent and
// strength 0: a term with them is finite and 0 on the particle; their own
// sums are never read.
struct Columns {
    alignas(64) double x[Capacity];
    alignas(64) double y[Capacity];
    alignas(64) double strength[Capacity];
    alignas(64) double exponent[Capacity];
    int n = 0;
    bool equalExponents = true;   // one exponential serves both directions of a pair
    bool positionsBounded = true; // every |x| and |y| at most PositionBound (none NaN)
};

// Copies the first n <= MaxParticles particles into the columns and pads them.
void FillColumns(Columns& columns, const Particle* particles, int n);

// Adds, for the rows firstRow, firstRow + rowStride, ... below columns.n, the
// force of each pair {i, j > i} (before the multiplication by the
// receiving particle's charge) to sumX and sumY: on i at index i, the
// opposite on j at index j. Each pair is visited once, from its lower row.
void AddPairForces(const Columns& columns, int firstRow, int rowStride, double* sumX, double* sumY);

// How many blocks of pairs (a vector of columns against one row) took the
// exact argument and how many the far pairs' shortcut.
struct PathCounts {
    long exact = 0;
    long far = 0;
};

// AddPairForces, the same sums bit for bit, counting the blocks that each
// path took: for tests and benchmarks (AddPairForces counts nothing).
PathCounts AddPairForcesCounted(const Columns& columns, int firstRow, int rowStride, double* sumX, double* sumY);

} // namespace force_kernel
