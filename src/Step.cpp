/*
 * Advances a world by one time step: positions move with the old velocities, forces are computed
 * at the new positions, and those forces then change the velocities. The fast and the reference
 * step differ only in the force routine.
 */
#include "Step.h"

#include "ForceLaw.h"
#include "Model.h"

void ForcesReference(const Particle* particles, int n, Vector* forces)
{
    for (int b = 0; b < n; ++b) {
        forces[b] = Vector(0.0, 0.0);
        for (int p = 0; p < n; ++p) {
            if (p == b)
                continue;
            // Points from p to b, so a positive coefficient pushes b away from p.
            const Vector d = particles[b].position - particles[p].position;
            const double r = d.Length();
            if (HasTerm(r))
                forces[b] += d * PairCoefficient(particles[p], r);
        }
        forces[b] = forces[b] * LawOf(particles[b]).response;
    }
}

namespace {

// Below this many particles the reference's plain loop is quicker than one
// trip through the vector pipeline, whose latency alone is about 60 ns.
constexpr int SmallWorld = 4;

} // namespace

void ForcesFast(ForcePass& pass, const Particle* particles, int n, Vector* forces)
{
    // Three particles take the plain loop, 4 to 1000 the pass.
    if (n < SmallWorld || n > MaxParticles)
        ForcesReference(particles, n, forces);
    else
        pass.Run(particles, n, forces);
}

void World::Move()
{
    for (int i = 0; i < count; ++i)
        particles[i].position += particles[i].velocity * TimeStep;
}

void World::Accelerate()
{
    for (int i = 0; i < count; ++i)
        particles[i].velocity += forces[i] * TimeStep;
}

void World::Step()
{
    Move();
    ForcesFast(*forcePass, particles.data(), count, forces.data());
    Accelerate();
}

void World::StepReference()
{
    Move();
    ForcesReference(particles.data(), count, forces.data());
    Accelerate();
}

// The new pass is built before the old one is destroyed, so an exception while building leaves the
// old one in place.
void World::SetStepThreads(int threads) { forcePass = std::make_unique<ForcePass>(threads); }

int World::StepThreads() const { return forcePass->Threads(); }
