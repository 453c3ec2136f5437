#include "Step.h"

// Placeholder until the vectorised pass lands: the reference loop.
void ForcesFast(const Particle* particles, int n, Vector* forces) { ForcesReference(particles, n, forces); }
