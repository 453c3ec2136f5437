#include "Step.h"

#include "Model.h"

#include <cmath>

void ForcesReference(const Particle* particles, int n, Vector* forces)
{
    for (int b = 0; b < n; ++b) {
        forces[b] = Vector(0.0, 0.0);
        for (int p = 0; p < n; ++p) {
            if (p == b)
                continue;
            const Vector d = particles[b].position - particles[p].position;
            const double r = d.Length();
            if (r == 0.0 || !std::isfinite(r))
                continue;
            const Particle& source = particles[p];
            const double f = std::exp(-source.size / r) * (source.charge * source.size) / r / r / r;
            forces[b] += d * f;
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
    ForcesFast(particles.data(), count, forces.data());
    Accelerate();
}

void World::StepReference()
{
    Move();
    ForcesReference(particles.data(), count, forces.data());
    Accelerate();
}
