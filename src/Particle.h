/*
 * Holds one particle's state and the constants used to create and step particles.
 */
#pragma once

#include "Mvector.h"

inline constexpr int MaxParticles = 1000;
inline constexpr double ParticleSize = 10.0;
inline constexpr double PositiveCharge = 100.0;
inline constexpr double NegativeCharge = -100.0;
// Scales velocity in Move and force in Accelerate; no mass enters, so a force acts directly as an
// acceleration.
inline constexpr double TimeStep = 0.001;

struct Particle {
    Vector velocity;
    Vector position;
    double charge = 0.0;
    double size = 0.0;

    Particle() = default;
    // The position comes first, the velocity second: not the field order.
    Particle(Vector position, Vector velocity, double charge, double size)
        : velocity(velocity), position(position), charge(charge), size(size)
    {
    }
};
