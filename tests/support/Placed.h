#pragma once

// Particles placed by hand, so that their forces and pixels are known.

#include "Model.h"

#include <initializer_list>
#include <span>

// A particle at (x, y) with the given charge and velocity, of the size every
// particle of the program has unless another is given.
inline Particle At(double x, double y, double charge, Vector velocity = Vector(), double size = ParticleSize)
{
    return Particle(Vector(x, y), velocity, charge, size);
}

// Makes `world` hold these particles and nothing else.
inline void Place(World& world, std::span<const Particle> particles)
{
    world.count = 0;
    for (const Particle& p : particles)
        world.particles[world.count++] = p;
}
inline void Place(World& world, std::initializer_list<Particle> particles)
{
    Place(world, std::span<const Particle>(particles.begin(), particles.size()));
}
