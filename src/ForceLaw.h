#pragma once

// The force law, in one place: what one particle adds to the force on
// another, and the facts about it that the fast pass builds on. The plain
// pass (ForcesReference) and the tests' oracles call PairCoefficient; the
// fast pass (ForceKernel-inl.h) evaluates the same expression a vector at a
// time. docs/architecture.md, "Changing the force law", lists what to change
// together and which tests hold it.

#include "Particle.h"

#include <cmath>

// A pair whose distance is zero or not finite (coincident particles, a
// particle flown off to infinity) has no term: its formula would give NaN.
inline bool HasTerm(double r) { return r != 0.0 && std::isfinite(r); }

// The term of source p on particle b, for a pair that has one, is
// (position_b - position_p) times this coefficient, with
// r = |position_b - position_p|:
//   exp(-size_p / r) * (charge_p * size_p) / r / r / r,
// in that order of operations. The sum over p is then multiplied by
// charge_b.
inline double PairCoefficient(const Particle& source, double r)
{
    return std::exp(-source.size / r) * (source.charge * source.size) / r / r / r;
}

// The exponential's argument -size / r below which the term is exactly 0:
// e^x rounds to 0 below -745.1 (the smallest subnormal is e^-744.4).
inline constexpr double LowestExpArgument = -750.0;

// How close a pair may come before its argument must be rounded exactly as
// the plain pass rounds -size / r: exp turns an error of delta in its
// argument x into a relative error of |x| delta, so where |x| <=
// -NearArgument the argument taken as a product, -size * (1 / r) or in
// powers of two (-size / ln 2) * (1 / r), a few ulps off, costs at most
// 32 * 4 ulps (3e-14) of the term.
inline constexpr double NearArgument = -32.0;
