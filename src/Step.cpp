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
            const Vector d = particles[b].position - particles[p].position;
            const double r = d.Length();
            if (HasTerm(r))
                forces[b] += d * PairCoefficient(particles[p], r);
        }
        forces[b] = forces[b] * particles[b].charge;
    }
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
    forcePass->Run(particles.data(), count, forces.data());
    Accelerate();
}

void World::StepReference()
{
    Move();
    ForcesReference(particles.data(), count, forces.data());
    Accelerate();
}

void World::SetStepThreads(int threads) { forcePass = std::make_unique<ForcePass>(threads); }

int World::StepThreads() const { return forcePass->Threads(); }
