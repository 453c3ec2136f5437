#pragma once

#include "Particle.h"

// The force pass of the time step: forces[b], for each of the first n
// particles b, becomes
//   charge_b * sum over p != b of
//       exp(-size_p / r) * (charge_p * size_p) / r / r / r * (position_b - position_p)
// with r = |position_b - position_p|. The term of a pair whose distance is
// zero or not finite counts as zero, so coincident particles and a particle
// flown off to infinity leave every force finite.

// The loop that follows the formula to the letter, sums over p in increasing
// order; the reference for the fast pass.
void ForcesReference(const Particle* particles, int n, Vector* forces);

// Vectorised and multi-threaded; agrees with the reference to within 1e-13 of
// the sum of the magnitudes of each particle's terms (the tests print the
// worst deviation they meet). Allocates nothing. More
// than MaxParticles particles, which no World holds, go to ForcesReference.
void ForcesFast(const Particle* particles, int n, Vector* forces);
