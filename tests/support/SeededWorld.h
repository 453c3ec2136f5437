#pragma once

// The one recipe for the random worlds that the tests and the benchmark step.

#include "Model.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

inline constexpr std::uint32_t SeededWorldSeed = 20240611;

// Fills the empty `world` with n particles: (n + 1) / 2 pairs made by AddPair
// from SeededWorldSeed, each with a velocity drawn from [-10, 10) on both
// axes (the last pair cut to one particle for odd n), then runs `steps` steps
// of `step`. Throws at once if the store does not take every pair (it was not
// empty, or n exceeds its capacity) rather than leave a smaller world.
inline void FillSeededWorld(World& world, int n, int steps = 0, void (World::*step)() = &World::StepReference)
{
    RandomSeed(SeededWorldSeed);
    const int pairs = (n + 1) / 2;
    for (int i = 0; i < pairs; ++i) {
        const double vx = (UniformRandom() - 0.5) * 20.0;
        const double vy = (UniformRandom() - 0.5) * 20.0;
        world.AddPair(Vector(vx, vy));
    }
    if (world.count != 2 * pairs)
        throw std::length_error("a seeded world of " + std::to_string(n) + " particles holds " +
                                std::to_string(world.count) + ": the store was not empty or is too small");
    world.count = n;
    for (int i = 0; i < steps; ++i)
        (world.*step)();
}

// n particles at rest scattered uniformly over the default view from `seed`,
// with sizes and charges taken in turn from the lists: worlds that AddPair
// cannot make (unequal sizes, zero or odd charges, no two on one point).
inline std::vector<Particle> ScatteredParticles(int n, std::uint32_t seed,
                                                const std::vector<double>& sizes = {ParticleSize},
                                                const std::vector<double>& charges = {PositiveCharge, NegativeCharge})
{
    RandomSeed(seed);
    std::vector<Particle> particles;
    for (int i = 0; i < n; ++i) {
        const Vector position(UniformRandom() * DefaultViewRight, UniformRandom() * DefaultViewBottom);
        particles.emplace_back(position, Vector(), charges[i % charges.size()], sizes[i % sizes.size()]);
    }
    return particles;
}
