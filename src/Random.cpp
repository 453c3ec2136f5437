/*
 * Keeps one generator state for the whole process, which seeding replaces and each draw advances.
 */
#include "Random.h"

namespace {
std::uint64_t state = 0;
}

void RandomSeed(std::uint32_t seed) { state = seed; }

std::uint32_t RandomDraw()
{
    state = state * RandomMultiplier + 1; // modulo 2^64 by unsigned wrap-around
    return static_cast<std::uint32_t>((state >> 32) & 0x7FFFFFFFu);
}

double UniformRandom()
{
    const std::uint32_t n = RandomDraw();
    // A draw of 1879048192 wraps to 0.
    return static_cast<double>(n % RandomModulus) / static_cast<double>(RandomModulus);
}
