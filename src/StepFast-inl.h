// The per-target arithmetic of the fast force pass: the lane classification,
// the masked multiply-adds, 1 / r, the exponential's argument and the
// exponential itself. Included once per SIMD target through
// hwy/foreach_target.h, by StepFast.cpp and by the tests of these helpers.
//
// AVX-512 (HWY_AVX3 and the x86 targets above it, which have lower numbers),
// the target the pass is tuned for, has its own versions built on a few raw
// intrinsics that Debian 12's Highway (1.0.3) does not wrap; next to each is
// the Highway operation that replaces it in later versions. The other targets
// use Highway's portable operations.

// Target-independent constants, compiled once.
#ifndef ZARVENA_STEP_FAST_INL_CONSTANTS
#define ZARVENA_STEP_FAST_INL_CONSTANTS

#include <cfloat>

namespace zarvena_fast {

// Below this, e^x rounds to 0 (the smallest subnormal is e^-744.4), so a
// pair's term is exactly 0; the pass leaves such lanes out, which also covers
// an argument that is NaN because size / r overflowed. ExpNonPositive takes
// arguments from here to 0.
inline constexpr double LowestExpArgument = -750.0;

// exp turns an error of delta in its argument x = -size / r into a relative
// error of |x| delta. Where |x| <= -NearArgument, the plain product
// -size * (1 / r), a few ulps off the reference's rounding of -size / r,
// costs at most 32 * 4 ulps, 3e-14 of the term. Closer pairs get the argument
// rounded as the reference rounds it (ExactArgument).
inline constexpr double NearArgument = -32.0;

// The exponential's constants, from scripts/exp_coefficients.py: 1 / ln 2;
// ln 2 split so that k * Ln2High is exact for every multiple k of 1/8 that
// the reduction makes (at most 14 significant bits); the table of 2^(j/8)
// rounded to doubles; the coefficients c2 ... c7 of e^t - 1 = t + t^2 (c2 +
// c3 t + ... + c7 t^5) on |t| <= ln(2) / 16, relative error 1e-17.
inline constexpr double InverseLn2 = 1.4426950408889634;
inline constexpr double Ln2High = 0.6931471806019545;
inline constexpr double Ln2Low = -4.2009150726810846e-11;
alignas(64) inline constexpr double TwoToTheEighths[8] = {
    1.0, 1.0905077326652577, 1.189207115002721, 1.2968395546510096,
    1.4142135623730951, 1.5422108254079407, 1.681792830507429, 1.8340080864093424};
inline constexpr double ExpRemainder[6] = {0.5000000000000051,    0.16666666666666724,
                                           0.04166666661752646,   0.00833333332787334,
                                           0.0013889587108239542, 0.00019842045637239258};

} // namespace zarvena_fast
#endif

// Per-target part: the guard is toggled for every target that
// foreach_target.h compiles.
#if defined(ZARVENA_STEP_FAST_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZARVENA_STEP_FAST_INL_H_
#undef ZARVENA_STEP_FAST_INL_H_
#else
#define ZARVENA_STEP_FAST_INL_H_
#endif

#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

HWY_BEFORE_NAMESPACE();
namespace zarvena_fast {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
#define ZARVENA_FAST_AVX512 1
#else
#define ZARVENA_FAST_AVX512 0
#endif

// The lanes whose pair counts: r^2 a normal finite double, so not 0, not
// subnormal, not infinite, not NaN (both comparisons are false for NaN).
template <class D>
HWY_INLINE hn::Mask<D> Counted(D d, hn::Vec<D> r2)
{
    return hn::And(hn::Ge(r2, hn::Set(d, DBL_MIN)), hn::Le(r2, hn::Set(d, DBL_MAX)));
}

// c + a * b in the counted lanes, c unchanged in the others, whatever a and
// b hold there (the infinities and NaNs of degenerate pairs included).
template <class M, class V>
HWY_INLINE V MaskedMulAdd(M counted, V a, V b, V c)
{
#if ZARVENA_FAST_AVX512
    // Later Highway: hn::MaskedMulAddOr(c, counted, a, b, c).
    return V{_mm512_mask3_fmadd_pd(a.raw, b.raw, c.raw, counted.raw)};
#else
    return hn::IfThenElse(counted, hn::MulAdd(a, b, c), c);
#endif
}

// c - a * b in the counted lanes, c unchanged in the others.
template <class M, class V>
HWY_INLINE V MaskedNegMulAdd(M counted, V a, V b, V c)
{
#if ZARVENA_FAST_AVX512
    // Later Highway: hn::MaskedMulAddOr(c, counted, hn::Neg(a), b, c).
    return V{_mm512_mask3_fnmadd_pd(a.raw, b.raw, c.raw, counted.raw)};
#else
    return hn::IfThenElse(counted, hn::NegMulAdd(a, b, c), c);
#endif
}

// 1 / sqrt(r2) within one ulp where r2 is a normal finite double. NaN where
// r2 is 0 or infinite on AVX-512.
template <class D>
HWY_INLINE hn::Vec<D> InverseDistance(D d, hn::Vec<D> r2)
{
#if ZARVENA_FAST_AVX512
    using V = hn::Vec<D>;
    // The hardware estimate y, relative error below 2^-14, refined in one
    // step of fourth order: with h = 1 - r2 y^2 (|h| < 2^-13),
    // 1 / sqrt(r2) = y (1 - h)^(-1/2) = y (1 + h/2 + 3h^2/8 + 5h^3/16 + ...),
    // and the first omitted term, 35h^4/128, is below 2^-53. No divider is
    // used. Later Highway: hn::ApproximateReciprocalSqrt for doubles.
    const V y{_mm512_rsqrt14_pd(r2.raw)};
    const V h = hn::NegMulAdd(r2, hn::Mul(y, y), hn::Set(d, 1.0));
    V p = hn::MulAdd(h, hn::Set(d, 5.0 / 16.0), hn::Set(d, 3.0 / 8.0));
    p = hn::MulAdd(p, h, hn::Set(d, 0.5));
    return hn::MulAdd(hn::Mul(y, h), p, y);
#else
    // The exact square root and one division: slower, equally accurate.
    return hn::Div(hn::Set(d, 1.0), hn::Sqrt(r2));
#endif
}

// -size / r with r and the quotient rounded as std::sqrt and the division
// round them (barring near-ties); rinv from InverseDistance.
template <class D>
HWY_INLINE hn::Vec<D> ExactArgument(D d, hn::Vec<D> r2, hn::Vec<D> rinv, hn::Vec<D> negSize)
{
#if ZARVENA_FAST_AVX512
    using V = hn::Vec<D>;
    // r2 * rinv is a few ulps off sqrt(r2); a Newton step with the exact
    // residual r2 - r^2 (one FMA) leaves an error far below rounding. The
    // same with the quotient and its exact remainder.
    V r = hn::Mul(r2, rinv);
    r = hn::MulAdd(hn::NegMulAdd(r, r, r2), hn::Mul(hn::Set(d, 0.5), rinv), r);
    const V q = hn::Mul(negSize, rinv);
    return hn::MulAdd(hn::NegMulAdd(q, r, negSize), rinv, q);
#else
    (void)d;
    (void)rinv;
    return hn::Div(negSize, hn::Sqrt(r2));
#endif
}

// e^x for LowestExpArgument <= x <= 0 within two ulps of std::exp, subnormal
// results included.
template <class D>
HWY_INLINE hn::Vec<D> ExpNonPositive(D d, hn::Vec<D> x)
{
#if ZARVENA_FAST_AVX512
    using V = hn::Vec<D>;
    // e^x = 2^floor(k) 2^(j/8) e^t with k = x / ln 2 rounded to a multiple
    // of 1/8, j = 8k mod 8 and |t| <= ln(2) / 16. Adding 1.5 * 2^49 leaves
    // nothing below 1/8: the sum rounds x / ln 2 to a multiple of 1/8, its
    // three lowest bits hold j, and subtracting it back gives k exactly.
    const V shifter = hn::Set(d, 0x1.8p49);
    const V shifted = hn::MulAdd(x, hn::Set(d, InverseLn2), shifter);
    const V k = hn::Sub(shifted, shifter);
    // k Ln2High is exact, so t carries no cancellation error.
    V t = hn::NegMulAdd(k, hn::Set(d, Ln2High), x);
    t = hn::NegMulAdd(k, hn::Set(d, Ln2Low), t);
    // 2^(j/8) from the table, indexed by the low three bits of each lane
    // (the permutation reads only those). Later Highway: hn::BitCast to
    // integers, hn::And with 7, hn::IndicesFromVec and hn::TableLookupLanes.
    const V table = hn::Load(d, TwoToTheEighths);
    const V power{_mm512_permutexvar_pd(_mm512_castpd_si512(shifted.raw), table.raw)};
    // e^t - 1 = t + t^2 r(t), r of degree 5 in Estrin's scheme.
    const auto pair = [&](int i) {
        return hn::MulAdd(t, hn::Set(d, ExpRemainder[i + 1]), hn::Set(d, ExpRemainder[i]));
    };
    const V t2 = hn::Mul(t, t);
    const V r = hn::MulAdd(t2, hn::MulAdd(t2, pair(4), pair(2)), pair(0));
    const V expm1 = hn::MulAdd(t2, r, t);
    // 2^(j/8) e^t as 2^(j/8) + 2^(j/8) (e^t - 1), rounded once; then times
    // 2^floor(k), rounded once more only where the result is subnormal.
    // Later Highway: hn::MulByFloorPow2.
    const V mantissa = hn::MulAdd(power, expm1, power);
    return V{_mm512_scalef_pd(mantissa.raw, k.raw)};
#else
    return hn::Exp(d, x);
#endif
}

#undef ZARVENA_FAST_AVX512

} // namespace HWY_NAMESPACE
} // namespace zarvena_fast
HWY_AFTER_NAMESPACE();

#endif // per-target guard
