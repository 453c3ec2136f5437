// The fast force pass's arithmetic on its own, on every compiled SIMD target:
// the exponential, 1 / r and the exact argument against the standard library
// over their whole ranges, and the classification of degenerate lanes. The
// force tests alone would let either drift by hundreds of ulps.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "test_kernel_math.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/KernelMath-inl.h"

#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace force_kernel {
namespace HWY_NAMESPACE {

// Each applies a helper to `count` values, count a multiple of MaxLanes (the
// widest vector of doubles any target may have).

void ApplyExp(const double* in, double* out, std::size_t count)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d))
        hn::StoreU(ExpNonPositive(d, hn::LoadU(d, in + i)), d, out + i);
}

// The far pairs' exponential (of base 2), times scale, for arguments whose
// results are normal.
void ApplyScaledExp2(const double* in, double* out, std::size_t count, double scale)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d))
        hn::StoreU(ScaledExp2OfNormal(d, hn::LoadU(d, in + i), hn::Set(d, scale)), d, out + i);
}
void ApplyExp2Normal(const double* in, double* out, std::size_t count) { ApplyScaledExp2(in, out, count, 1.0); }
// The extremes of a far pair's 1 / r^3.
void ApplyExp2TimesTwoTo180(const double* in, double* out, std::size_t count)
{
    ApplyScaledExp2(in, out, count, 0x1p180);
}
void ApplyExp2TimesTwoToMinus180(const double* in, double* out, std::size_t count)
{
    ApplyScaledExp2(in, out, count, 0x1p-180);
}

void ApplyInverseDistanceOfFarPair(const double* in, double* out, std::size_t count)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d))
        hn::StoreU(InverseDistance<Squares::FarPairs>(d, hn::LoadU(d, in + i)), d, out + i);
}

void ApplyInverseDistance(const double* in, double* out, std::size_t count)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d))
        hn::StoreU(InverseDistance<Squares::Normal>(d, hn::LoadU(d, in + i)), d, out + i);
}

// out = 1 / sqrt(r2) refined from the estimate y, for the squares of S.
template <Squares S>
void ApplyRefinement(const double* r2, const double* y, double* out, std::size_t count)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d))
        hn::StoreU(RefineInverseDistance<S>(d, hn::LoadU(d, r2 + i), hn::LoadU(d, y + i)), d, out + i);
}
void ApplyRefinementOfNormal(const double* r2, const double* y, double* out, std::size_t count)
{
    ApplyRefinement<Squares::Normal>(r2, y, out, count);
}
void ApplyRefinementOfFarPairs(const double* r2, const double* y, double* out, std::size_t count)
{
    ApplyRefinement<Squares::FarPairs>(r2, y, out, count);
}
double EstimateErrorOfNormal() { return InverseDistanceEstimateError<Squares::Normal>; }
double EstimateErrorOfFarPairs() { return InverseDistanceEstimateError<Squares::FarPairs>; }

// out = exponent / sqrt(r2) as ExactArgument computes it, from each pair of
// r2[i] and exponent[i].
void ApplyExactArgument(const double* r2, const double* exponent, double* out, std::size_t count)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d)) {
        const auto square = hn::LoadU(d, r2 + i);
        const auto rinv = InverseDistance<Squares::Normal>(d, square);
        hn::StoreU(ExactArgument(d, square, rinv, hn::LoadU(d, exponent + i)), d, out + i);
    }
}

// out = 1 where r2 is counted, 0 elsewhere.
void ApplyNormalFinite(const double* r2, double* out, std::size_t count)
{
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < count; i += hn::Lanes(d))
        hn::StoreU(hn::IfThenElseZero(NormalFinite(d, hn::LoadU(d, r2 + i)), hn::Set(d, 1.0)), d, out + i);
}

} // namespace HWY_NAMESPACE
} // namespace force_kernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "engine/ForceKernel.h"
#include "ForceLaw.h"
#include "support/SimdTargets.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace force_kernel {
HWY_EXPORT(ApplyExp);
HWY_EXPORT(ApplyInverseDistance);
HWY_EXPORT(ApplyExp2Normal);
HWY_EXPORT(ApplyExp2TimesTwoTo180);
HWY_EXPORT(ApplyExp2TimesTwoToMinus180);
HWY_EXPORT(ApplyInverseDistanceOfFarPair);
HWY_EXPORT(ApplyRefinementOfNormal);
HWY_EXPORT(ApplyRefinementOfFarPairs);
HWY_EXPORT(EstimateErrorOfNormal);
HWY_EXPORT(EstimateErrorOfFarPairs);
HWY_EXPORT(ApplyExactArgument);
HWY_EXPORT(ApplyNormalFinite);
} // namespace force_kernel

namespace {

using force_kernel::Ln2;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The number of doubles between two non-negative doubles: the distance in
// ulps, across binades and into the subnormals (0 and the smallest
// subnormal are 1 apart).
std::int64_t UlpsApart(double a, double b)
{
    std::int64_t bitsA, bitsB;
    std::memcpy(&bitsA, &a, sizeof a);
    std::memcpy(&bitsB, &b, sizeof b);
    return bitsA > bitsB ? bitsA - bitsB : bitsB - bitsA;
}

// A double uniform in [0, 1), from a fixed seed.
class Uniform {
public:
    double operator()() { return double(engine() >> 11) * 0x1p-53; }

private:
    std::mt19937_64 engine{20240611};
};

// Pads to whole vectors of the widest target (with a value from the range).
void PadToVectors(std::vector<double>& values, double filler)
{
    while (values.size() % force_kernel::MaxLanes != 0)
        values.push_back(filler);
}

// A boundary of the reduction, and the doubles either side of it.
void AddEitherSide(std::vector<double>& values, double boundary)
{
    values.push_back(boundary);
    values.push_back(std::nextafter(boundary, -Inf));
    if (boundary < 0.0)
        values.push_back(std::nextafter(boundary, 0.0));
}

std::vector<double> ExpArguments()
{
    Uniform uniform;
    std::vector<double> x;
    // The whole range, densely.
    constexpr int Dense = 1 << 20;
    for (int i = 0; i < Dense; ++i)
        x.push_back(LowestExpArgument * (i + uniform()) / Dense);
    // Subnormal results and the step down to 0: e^x < DBL_MIN from x = -708.4.
    constexpr int Subnormal = 1 << 18;
    for (int i = 0; i < Subnormal; ++i)
        x.push_back(-708.0 - 38.0 * (i + uniform()) / Subnormal);
    // Either side of every point where the reduction's multiple of ln(2) / n
    // changes, and of every multiple itself (where the table index wraps):
    // n = 256 (every table index many times over) down to -64, n = 16 (the
    // table of AVX-512) over the whole range.
    std::vector<double> boundaries;
    for (int m = 0; m <= 256 * 92; ++m)
        boundaries.insert(boundaries.end(), {-(m + 0.5) * Ln2 / 256, -m * Ln2 / 256});
    for (int m = 0; m <= 16 * 1083; ++m)
        boundaries.insert(boundaries.end(), {-(m + 0.5) * Ln2 / 16, -m * Ln2 / 16});
    for (const double boundary : boundaries)
        if (boundary >= LowestExpArgument)
            AddEitherSide(x, boundary);
    // The ends and the thresholds: 0 and the smallest arguments, the last
    // normal result, the smallest subnormal, rounding to 0 (below half the
    // smallest subnormal, ln 2 lower), the end of the plain argument, the
    // lowest argument.
    const double smallest = std::numeric_limits<double>::denorm_min();
    for (const double edge : {0.0, -0.0, -smallest, -DBL_MIN, -1e-300, -0x1p-60, -1e-10, LowestExpArgument})
        x.push_back(edge);
    for (const double edge : {std::log(DBL_MIN), std::log(smallest), std::log(smallest) - Ln2, NearArgument, -1.0})
        AddEitherSide(x, edge);
    PadToVectors(x, -1.0);
    return x;
}

// Arguments of the base-2 exponential from lowest up to 0: densely, and
// either side of every multiple of 1/512 down to -64 (the reduction's
// multiple of 1/256 changes at the odd ones, the table index wraps at the
// multiples of 1).
std::vector<double> Exp2Arguments(double lowest)
{
    Uniform uniform;
    std::vector<double> y;
    constexpr int Dense = 1 << 19;
    for (int i = 0; i < Dense; ++i)
        y.push_back(lowest * (i + uniform()) / Dense);
    for (int m = 0; m <= 512 * 64 && -m / 512.0 >= lowest; ++m)
        AddEitherSide(y, -m / 512.0);
    for (const double edge : {0.0, -0.0, -std::numeric_limits<double>::denorm_min(), -0x1p-60, -1e-10, lowest})
        y.push_back(edge);
    PadToVectors(y, -1.0);
    return y;
}

std::vector<double> NormalSquares()
{
    Uniform uniform;
    std::vector<double> r2;
    // Every binade of the normal doubles.
    for (int exponent = DBL_MIN_EXP - 1; exponent < DBL_MAX_EXP; ++exponent)
        for (int i = 0; i < 256; ++i)
            r2.push_back(std::ldexp(1.0 + uniform(), exponent));
    for (const double edge : {DBL_MIN, std::nextafter(DBL_MIN, Inf), DBL_MAX, std::nextafter(DBL_MAX, 0.0), 1.0,
                              std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 2.0, 4.0, 0.25, 1e-300, 1e300})
        r2.push_back(edge);
    PadToVectors(r2, 1.0);
    return r2;
}

struct Worst {
    std::int64_t ulps = -1;
    double argument = 0.0, value = 0.0, expected = 0.0;
    double inexact = 0.0; // the fraction of values that differ from the oracle's
};

// The largest distance in ulps of `apply` from `oracle` over the arguments.
Worst WorstUlps(const std::vector<double>& arguments, void (*apply)(const double*, double*, std::size_t),
                const std::function<double(double)>& oracle)
{
    std::vector<double> values(arguments.size());
    apply(arguments.data(), values.data(), arguments.size());
    Worst worst;
    std::size_t inexact = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const double expected = oracle(arguments[i]);
        const std::int64_t ulps = UlpsApart(values[i], expected);
        inexact += ulps != 0;
        if (ulps > worst.ulps)
            worst = {ulps, arguments[i], values[i], expected};
    }
    worst.inexact = double(inexact) / double(arguments.size());
    return worst;
}

class KernelMath : public EveryCompiledTarget {};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(KernelMath);

TEST_P(KernelMath, ExpIsWithinTwoUlpsOverItsWholeRangeIncludingSubnormals)
{
    const Worst worst =
        WorstUlps(ExpArguments(), HWY_DYNAMIC_DISPATCH(force_kernel::ApplyExp), [](double v) { return std::exp(v); });
    std::printf("%-6s exp: worst %lld ulps from std::exp, %.3g%% differ\n", Target().c_str(),
                static_cast<long long>(worst.ulps), 100.0 * worst.inexact);
    EXPECT_LE(worst.ulps, 2) << Target() << ": exp(" << worst.argument << ") gave " << worst.value << ", std::exp "
                             << worst.expected;
}

// The far pairs' variant, of base 2, whose results are normal: the same
// bound, also with the scales a far pair may bring (powers of two, exact in
// the oracle) over the far pairs' arguments.
TEST_P(KernelMath, ScaledExp2OfNormalResultsIsWithinTwoUlps)
{
    const std::vector<double> normal = Exp2Arguments(DBL_MIN_EXP - 1);
    const std::vector<double> far = Exp2Arguments(NearArgument / Ln2 - 1.0);
    struct Case {
        const char* name;
        void (*apply)(const double*, double*, std::size_t);
        const std::vector<double>& arguments;
        int scaleExponent;
    };
    for (const Case& c : {Case{"2^y", HWY_DYNAMIC_DISPATCH(force_kernel::ApplyExp2Normal), normal, 0},
                          Case{"2^180 2^y", HWY_DYNAMIC_DISPATCH(force_kernel::ApplyExp2TimesTwoTo180), far, 180},
                          Case{"2^-180 2^y", HWY_DYNAMIC_DISPATCH(force_kernel::ApplyExp2TimesTwoToMinus180), far,
                               -180}}) {
        const Worst worst =
            WorstUlps(c.arguments, c.apply, [&](double v) { return std::ldexp(std::exp2(v), c.scaleExponent); });
        std::printf("%-6s %s, normal results: worst %lld ulps\n", Target().c_str(), c.name,
                    static_cast<long long>(worst.ulps));
        EXPECT_LE(worst.ulps, 2) << Target() << ": " << c.name << "(" << worst.argument << ") gave " << worst.value
                                 << ", expected " << worst.expected;
    }
}

// The oracle is 1 / sqrt in long double, rounded once to double: 1.0 /
// std::sqrt rounds twice and strays up to 1.5 ulps from the exact value
// (2.175934900176323e-258 is such a case), so within one ulp of it would
// demand the same stray roundings.
double CorrectlyRoundedInverseSqrt(double r2) { return double(1.0L / std::sqrt((long double)r2)); }

TEST_P(KernelMath, InverseDistanceIsWithinOneUlpOverTheNormalRange)
{
    const Worst worst = WorstUlps(NormalSquares(), HWY_DYNAMIC_DISPATCH(force_kernel::ApplyInverseDistance),
                                  CorrectlyRoundedInverseSqrt);
    std::printf("%-6s 1/sqrt: worst %lld ulps from 1 / sqrt, %.3g%% differ\n", Target().c_str(),
                static_cast<long long>(worst.ulps), 100.0 * worst.inexact);
    EXPECT_LE(worst.ulps, 1) << Target() << ": 1 / sqrt(" << worst.argument << ") gave " << worst.value
                             << ", expected " << worst.expected;
}

// The variant for far pairs, over the squares it is given: 2^-120 to 2^124.
TEST_P(KernelMath, InverseDistanceOfFarPairsIsWithinOneUlp)
{
    std::vector<double> r2;
    for (const double v : NormalSquares())
        if (v >= 0x1p-120 && v <= 0x1p124)
            r2.push_back(v);
    r2.push_back(0x1p-120);
    r2.push_back(0x1p124);
    PadToVectors(r2, 1.0);
    const Worst worst =
        WorstUlps(r2, HWY_DYNAMIC_DISPATCH(force_kernel::ApplyInverseDistanceOfFarPair), CorrectlyRoundedInverseSqrt);
    std::printf("%-6s 1/sqrt of far pairs: worst %lld ulps, %.3g%% differ\n", Target().c_str(),
                static_cast<long long>(worst.ulps), 100.0 * worst.inexact);
    EXPECT_LE(worst.ulps, 1) << Target() << ": 1 / sqrt(" << worst.argument << ") gave " << worst.value
                             << ", expected " << worst.expected;
}

// The refinement from estimates off by the whole relative error that the
// hardware's documentation allows its estimate, either way: this CPU's
// estimate is closer than that, so that the test of 1 / r above would pass a
// refinement that another CPU's estimate would need more terms for.
TEST_P(KernelMath, InverseDistanceHoldsOneUlpFromEstimatesAsFarOffAsDocumented)
{
    struct Case {
        const char* name;
        void (*apply)(const double*, const double*, double*, std::size_t);
        double error;
        int lowestExponent, highestExponent; // of r2
    };
    const Case cases[] = {
        {"normal squares", HWY_DYNAMIC_DISPATCH(force_kernel::ApplyRefinementOfNormal),
         HWY_DYNAMIC_DISPATCH(force_kernel::EstimateErrorOfNormal)(), DBL_MIN_EXP - 1, DBL_MAX_EXP - 1},
        {"far pairs' squares", HWY_DYNAMIC_DISPATCH(force_kernel::ApplyRefinementOfFarPairs),
         HWY_DYNAMIC_DISPATCH(force_kernel::EstimateErrorOfFarPairs)(), -120, 123},
    };
    for (const Case& c : cases) {
        Uniform uniform;
        std::vector<double> r2, y, expected;
        for (int i = 0; i < 1 << 15; ++i) {
            const int binade = c.lowestExponent + int(uniform() * (c.highestExponent - c.lowestExponent));
            const double square = std::ldexp(1.0 + uniform(), binade);
            const long double exact = 1.0L / std::sqrt((long double)square);
            for (const double off : {1.0, -1.0, 0.999, -0.999}) {
                r2.push_back(square);
                y.push_back(double(exact * (1.0L + off * c.error)));
                expected.push_back(double(exact));
            }
        }
        PadToVectors(r2, 1.0);
        PadToVectors(y, 1.0);
        PadToVectors(expected, 1.0);
        std::vector<double> refined(r2.size());
        c.apply(r2.data(), y.data(), refined.data(), r2.size());
        std::int64_t worst = -1;
        std::size_t at = 0;
        for (std::size_t i = 0; i < r2.size(); ++i)
            if (const std::int64_t ulps = UlpsApart(refined[i], expected[i]); ulps > worst)
                worst = ulps, at = i;
        EXPECT_LE(worst, 1) << Target() << ", " << c.name << ", estimates off by " << c.error << ": 1 / sqrt("
                            << r2[at] << ") from " << y[at] << " gave " << refined[at] << ", expected "
                            << expected[at] << " (" << worst << " ulps)";
    }
}

// The argument exponent / r of close pairs must be rounded as the plain
// pass rounds it, since exp magnifies its error by |argument| (up to
// -LowestExpArgument): the same bits as exponent / std::sqrt(r2) but for
// near-ties, on every target, fused multiply-add or not.
TEST_P(KernelMath, ExactArgumentRoundsAsSqrtAndDivision)
{
    Uniform uniform;
    std::vector<double> r2, exponent;
    for (int i = 0; i < 1 << 16; ++i) {
        // Exponents over many binades; distances that make the argument
        // anything from LowestExpArgument to NearArgument (where the pass
        // needs it) and beyond, to -1/4.
        const double e = -std::ldexp(1.0 + uniform(), int(uniform() * 40.0) - 20);
        const double magnitude = 0.25 * std::exp(uniform() * std::log(LowestExpArgument / -0.25));
        const double r = e / -magnitude;
        r2.push_back(r * r);
        exponent.push_back(e);
    }
    PadToVectors(r2, 1.0);
    PadToVectors(exponent, -1.0);
    std::vector<double> argument(r2.size());
    HWY_DYNAMIC_DISPATCH(force_kernel::ApplyExactArgument)(r2.data(), exponent.data(), argument.data(), r2.size());
    std::size_t differ = 0;
    std::int64_t worst = -1;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < r2.size(); ++i) {
        const std::int64_t ulps = UlpsApart(-argument[i], -(exponent[i] / std::sqrt(r2[i])));
        differ += ulps != 0;
        if (ulps > worst)
            worst = ulps, worstAt = i;
    }
    std::printf("%-6s exponent / r: %zu of %zu differ from exponent / sqrt(r2), worst %lld ulps\n",
                Target().c_str(), differ, r2.size(), static_cast<long long>(worst));
    EXPECT_LE(worst, 1) << Target() << ": exponent " << exponent[worstAt] << ", r2 " << r2[worstAt] << " gave "
                        << argument[worstAt] << ", expected " << exponent[worstAt] / std::sqrt(r2[worstAt]);
    EXPECT_LE(differ, r2.size() / 1000) << Target() << ": of " << r2.size() << " arguments";
}

// Only a normal finite squared distance counts: 0, subnormal, infinite and
// NaN lanes are left out.
TEST_P(KernelMath, OnlyNormalFiniteSquaresCount)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<std::pair<double, double>> lanes{
        {0.0, 0.0}, {tiny, 0.0}, {DBL_MIN / 2, 0.0}, {DBL_MIN, 1.0}, {1.0, 1.0}, {DBL_MAX, 1.0}, {Inf, 0.0}, {NaN, 0.0}};
    std::vector<double> r2;
    for (const auto& lane : lanes)
        r2.push_back(lane.first);
    PadToVectors(r2, 1.0);
    std::vector<double> counted(r2.size());
    HWY_DYNAMIC_DISPATCH(force_kernel::ApplyNormalFinite)(r2.data(), counted.data(), r2.size());
    for (std::size_t i = 0; i < lanes.size(); ++i)
        EXPECT_EQ(counted[i], lanes[i].second) << Target() << ", r2 = " << r2[i];
}

} // namespace

#endif // HWY_ONCE
