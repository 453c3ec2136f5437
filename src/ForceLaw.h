#pragma once

// The force law, in one place: what each particle brings to it, what one
// particle adds to the force on another, and the facts about it that the
// fast pass builds on. Every pass takes the law from here: the plain pass
// (ForcesReference) and the tests' oracles through PairCoefficient, the fast
// pass through LawOf, whose parameters FillColumns (ForceKernel.cpp) puts
// into the kernel's columns. docs/architecture.md, "Changing the force law",
// says what a change of the law's shape needs besides.

#include "Particle.h"

#include <cmath>

// What a particle brings to the law.
struct ParticleLaw {
    // As a source: the term it adds to the force on another particle at
    // distance r is the separation times exp(exponent / r) * strength / r^3.
    double exponent;
    double strength;
    // As a receiver: the sum of the terms on it is multiplied by this once.
    double response;
};

// The law's parameters of a particle: the exponential softens the pull of
// a source of the given size at distances small against its size.
inline ParticleLaw LawOf(const Particle& p) { return {-p.size, p.charge * p.size, p.charge}; }

// A pair whose distance is zero or not finite (coincident particles, a
// particle flown off to infinity) has no term: its formula would give NaN.
inline bool HasTerm(double r) { return r != 0.0 && std::isfinite(r); }

// The term of a source on particle b, for a pair that has one, is
// (position_b - position_source) times this coefficient, with
// r = |position_b - position_source|:
//   exp(exponent / r) * strength / r / r / r,
// in that order of operations. The sum over the sources is then multiplied
// by b's response.
inline double PairCoefficient(const ParticleLaw& source, double r)
{
    return std::exp(source.exponent / r) * source.strength / r / r / r;
}

inline double PairCoefficient(const Particle& source, double r) { return PairCoefficient(LawOf(source), r); }

// The exponential's argument exponent / r below which the term is exactly
// 0: e^x rounds to 0 below -745.1 (the smallest subnormal is e^-744.4).
inline constexpr double LowestExpArgument = -750.0;

// How close a pair may come before its argument must be rounded exactly as
// the plain pass rounds exponent / r: exp turns an error of delta in its
// argument x into a relative error of |x| delta, so where |x| <=
// -NearArgument the argument taken as a product, exponent * (1 / r) or in
// powers of two (exponent / ln 2) * (1 / r), a few ulps off, costs at most
// 32 * 4 ulps (3e-14) of the term.
inline constexpr double NearArgument = -32.0;
