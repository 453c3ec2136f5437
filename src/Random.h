#pragma once

#include <cstdint>

// The process's pseudo-random generator: a 64-bit linear congruential
// generator whose draws are bits 32 to 62 of the new state. Only the GUI
// thread draws from it.

inline constexpr std::uint64_t RandomMultiplier = 0x0000015A00004E35ULL; // 1486058704437
inline constexpr std::uint32_t RandomModulus = 0x70000000u;              // 1879048192

// Sets the state to the seed, zero-extended to 64 bits.
void RandomSeed(std::uint32_t seed);

// Advances the state and returns a value from 0 to 2147483647.
std::uint32_t RandomDraw();

// One draw mapped to [0, 1). The modulus is 0x70000000, not 0x80000000, so
// results below 1/7 come twice as often as the others.
double UniformRandom();
