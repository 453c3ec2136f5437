#pragma once

#include "Model.h"

#include <array>

// The full world of the frame-tick benchmarks: MaxParticles particles in
// pairs with random velocities from a fixed seed, spread apart by a few
// reference steps so that no pair still coincides.
inline const std::array<Particle, MaxParticles>& FullWorldParticles(int width, int height)
{
    static const std::array<Particle, MaxParticles> particles = [&] {
        World world(width, height);
        RandomSeed(20240611);
        while (world.count < MaxParticles) {
            const double vx = (UniformRandom() - 0.5) * 20.0;
            const double vy = (UniformRandom() - 0.5) * 20.0;
            world.AddPair(Vector(vx, vy));
        }
        for (int i = 0; i < 5; ++i)
            world.StepReference();
        return world.particles;
    }();
    return particles;
}
