#pragma once

#include "Model.h"
#include "support/SeededWorld.h"

#include <array>

// The full world of the frame-tick benchmarks: MaxParticles particles of the
// shared seeded recipe, spread apart by a few reference steps so that no pair
// still coincides.
inline const std::array<Particle, MaxParticles>& FullWorldParticles(int width, int height)
{
    static const std::array<Particle, MaxParticles> particles = [&] {
        World world(width, height);
        FillSeededWorld(world, MaxParticles, 5);
        return world.particles;
    }();
    return particles;
}
