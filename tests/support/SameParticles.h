#pragma once

// Bit-for-bit comparison of particles that says what differs.

#include "Particle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iomanip>

// Whether the n particles hold the same bits in every field (so -0.0 differs
// from 0.0, and a NaN equals itself); names every field that differs,
// printed to 17 digits.
inline ::testing::AssertionResult SameParticles(const Particle* actual, const Particle* expected, int n)
{
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    const auto compare = [&](int i, const char* field, double a, double e) {
        if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(e))
            return;
        if (result)
            result = ::testing::AssertionFailure();
        result << "\nparticle " << i << " " << field << ": " << std::setprecision(17) << a << ", expected " << e;
    };
    for (int i = 0; i < n; ++i) {
        const Particle& a = actual[i];
        const Particle& e = expected[i];
        compare(i, "position.x", a.position.x, e.position.x);
        compare(i, "position.y", a.position.y, e.position.y);
        compare(i, "velocity.x", a.velocity.x, e.velocity.x);
        compare(i, "velocity.y", a.velocity.y, e.velocity.y);
        compare(i, "charge", a.charge, e.charge);
        compare(i, "size", a.size, e.size);
    }
    return result;
}
