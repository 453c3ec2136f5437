#pragma once

#include "engine/ForcePass.h"
#include "Particle.h"

// The force pass of the time step: forces[b], for each of the first n
// particles b, becomes charge_b times the sum over p != b of the terms of
// ForceLaw.h's PairCoefficient. The term of a pair whose distance is zero
// or not finite counts as zero, so coincident particles and a particle flown
// off to infinity leave every force finite.
//
// Two ways to compute it: the plain loop below, and ForcePass (ForcePass.h),
// which World::Step uses. A ForcePass serves one caller at a time: a World
// has its own, and only one thread steps a World.

// The loop that follows the formula to the letter, sums over p in increasing
// order; the reference for the fast pass.
void ForcesReference(const Particle* particles, int n, Vector* forces);

// The fast pass where it is made to run; the plain loop for a few particles
// (quicker there) and for more than MaxParticles (more than a pass's scratch
// holds; no World has them).
void ForcesFast(ForcePass& pass, const Particle* particles, int n, Vector* forces);
