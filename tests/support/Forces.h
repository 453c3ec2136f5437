#pragma once

// Forces of a list of particles by either pass, and their comparison bit
// for bit.

#include "engine/ForcePass.h"
#include "Step.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

inline std::vector<Vector> Reference(const std::vector<Particle>& particles)
{
    std::vector<Vector> forces(particles.size());
    ForcesReference(particles.data(), int(particles.size()), forces.data());
    return forces;
}

// Every force starts as NaN, so that one the pass leaves out shows.
inline std::vector<Vector> Fast(ForcePass& pass, const std::vector<Particle>& particles)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<Vector> forces(particles.size(), Vector(NaN, NaN));
    ForcesFast(pass, particles.data(), int(particles.size()), forces.data());
    return forces;
}

// The same bits in every force; else the first that differs.
inline ::testing::AssertionResult SameBits(const std::vector<Vector>& actual, const std::vector<Vector>& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " forces, expected " << expected.size();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::memcmp(&actual[i], &expected[i], sizeof(Vector)) != 0)
            return ::testing::AssertionFailure()
                   << "force " << i << " of " << actual.size() << " is (" << actual[i].x << ", " << actual[i].y
                   << "), expected the bits of (" << expected[i].x << ", " << expected[i].y << ")";
    }
    return ::testing::AssertionSuccess();
}
