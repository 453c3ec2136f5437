// The arithmetic of the fast force pass, one vector at a time: which pairs
// count, 1 / r, the exponential's argument rounded as the plain pass rounds
// it, and the exponential. No division and no square root: the divider
// would bound the loop. Included once per SIMD target (hwy/foreach_target.h)
// by ForceKernel-inl.h and by the tests of these helpers.
//
// Every target runs the same algorithms with Highway's portable operations.
// AVX-512 (HWY_AVX3 and the x86 targets above it, which have lower numbers)
// has a faster form of three steps through raw intrinsics that Debian 12's
// Highway (1.0.3) does not wrap; next to each is the Highway operation that
// replaces it in later versions. Its exponential looks up a table of 8 with
// one permutation; the other targets look up a table of 256 a load per
// lane, which shortens the polynomial by three multiply-adds.

// Target-independent constants, compiled once.
#ifndef ZARVENA_KERNEL_MATH_CONSTANTS
#define ZARVENA_KERNEL_MATH_CONSTANTS

#include "ExpTable.h"

#include <bit>
#include <cstdint>

namespace force_kernel {

// The exponential's constants, from scripts/exp_coefficients.py: 1 / ln 2;
// ln 2 split so that k * Ln2High is exact for every multiple k of 1/256
// that the reduction makes (at most 19 significant bits). AVX-512 looks up
// a table of 2^(j/8) with one permutation and approximates e^t - 1 = t +
// t^2 (c2 + c3 t + ... + c7 t^5) on |t| <= ln(2) / 16; the other targets
// look up 2^(j/256) (ExpTable.h), which leaves e^t - 1 = t + t^2 (c2 + c3 t
// + c4 t^2) on |t| <= ln(2) / 512, three multiply-adds fewer, and, for the
// exponential of base 2, 2^s - 1 = s (q0 + q1 s + q2 s^2 + q3 s^3) on |s|
// <= 1/512. Relative error of each polynomial: 1e-17.
inline constexpr double InverseLn2 = 1.4426950408889634;
inline constexpr double Ln2 = 0.6931471805599453;
inline constexpr double Ln2High = 0.6931471806019545;
inline constexpr double Ln2Low = -4.2009150726810846e-11;
inline constexpr double RemainderAfterEighths[6] = {0.5000000000000051,    0.16666666666666724,
                                                    0.04166666661752646,   0.00833333332787334,
                                                    0.0013889587108239542, 0.00019842045637239258};
inline constexpr double RemainderAfter256ths[3] = {0.5, 0.16666667812155952, 0.04166666857581546};
inline constexpr double Exp2QuotientAfter256ths[4] = {0.6931471805599428, 0.24022650695910044,
                                                      0.05550411375117056, 0.009618129695226546};
alignas(64) inline constexpr double TwoToTheEighths[8] = {
    1.0, 1.0905077326652577, 1.189207115002721, 1.2968395546510096,
    1.4142135623730951, 1.5422108254079407, 1.681792830507429, 1.8340080864093424,
};

// A first guess at 1 / sqrt(x) from x's bits alone (relative error below
// 3.5%): halving the exponent field halves the logarithm.
inline constexpr std::uint64_t InverseSqrtMagic = 0x5FE6EB50C7B537A9;

} // namespace force_kernel
#endif

// Per-target part: the guard is toggled for every target that
// foreach_target.h compiles.
#if defined(ZARVENA_KERNEL_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZARVENA_KERNEL_MATH_INL_H_
#undef ZARVENA_KERNEL_MATH_INL_H_
#else
#define ZARVENA_KERNEL_MATH_INL_H_
#endif

#include <hwy/highway.h>

#include <array>
#include <bit>
#include <cfloat>

HWY_BEFORE_NAMESPACE();
namespace force_kernel {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
#define ZARVENA_KERNEL_AVX512 1
#else
#define ZARVENA_KERNEL_AVX512 0
#endif

// log2 of the exponential's table size (see the constants above).
inline constexpr int ExpTableBits = ZARVENA_KERNEL_AVX512 ? 3 : 8;

// Adding 1.5 * 2^(52 - ExpTableBits) to x / ln 2 (at most 1083 in
// magnitude) rounds it to a multiple k of 1 / 2^ExpTableBits and leaves
// 2^ExpTableBits k in the low bits of the sum: bits(sum) - bits(ExpShifter)
// = 2^ExpTableBits k. Offsetting that by 2^ExpTableBits * 2048 makes it
// non-negative, so logical shifts take it apart.
inline constexpr double ExpShifter = 1.5 * double(std::uint64_t(1) << (52 - ExpTableBits));
inline constexpr std::uint64_t ExpStepsOffset =
    std::bit_cast<std::uint64_t>(ExpShifter) - (std::uint64_t(2048) << ExpTableBits);

// The lanes whose squared distance is a normal finite double: not 0, not
// subnormal, not infinite, not NaN (both comparisons are false for NaN).
template <class D>
HWY_INLINE hn::Mask<D> NormalFinite(D d, hn::Vec<D> r2)
{
    return hn::And(hn::Ge(r2, hn::Set(d, DBL_MIN)), hn::Le(r2, hn::Set(d, DBL_MAX)));
}

// c - a * b rounded once, where a * b is close to c. With fused
// multiply-add that is one instruction; without, a * b is split into a
// rounded product and its exact error (Dekker, halves by Veltkamp's split),
// and c - product is exact because the two are close.
template <class D>
HWY_INLINE hn::Vec<D> NegMulAddOnce(D d, hn::Vec<D> a, hn::Vec<D> b, hn::Vec<D> c)
{
#if HWY_NATIVE_FMA
    (void)d;
    return hn::NegMulAdd(a, b, c);
#else
    using V = hn::Vec<D>;
    const V splitter = hn::Set(d, 134217729.0); // 2^27 + 1
    const V scaledA = hn::Mul(splitter, a);
    const V highA = hn::Sub(scaledA, hn::Sub(scaledA, a));
    const V lowA = hn::Sub(a, highA);
    const V scaledB = hn::Mul(splitter, b);
    const V highB = hn::Sub(scaledB, hn::Sub(scaledB, b));
    const V lowB = hn::Sub(b, highB);
    const V product = hn::Mul(a, b);
    V error = hn::Sub(hn::Mul(highA, highB), product);
    error = hn::Add(error, hn::Mul(highA, lowB));
    error = hn::Add(error, hn::Mul(lowA, highB));
    error = hn::Add(error, hn::Mul(lowA, lowB));
    return hn::Sub(hn::Sub(c, product), error);
#endif
}

// A first guess at 1 / sqrt(r2) for InverseDistance where r2 is a normal
// finite double.
template <class D>
HWY_INLINE hn::Vec<D> InverseDistanceEstimate(D d, hn::Vec<D> r2)
{
    using V = hn::Vec<D>;
#if ZARVENA_KERNEL_AVX512
    // The hardware estimate, relative error below 2^-14. Later Highway:
    // hn::ApproximateReciprocalSqrt for doubles.
    (void)d;
    return V{_mm512_rsqrt14_pd(r2.raw)};
#else
    // The guess from the bits (3.5%), then two Newton steps y (3 - r2 y^2) / 2
    // (relative error 1.8e-3, then 4.7e-6).
    const hn::RebindToUnsigned<D> du;
    V y = hn::BitCast(d, hn::Sub(hn::Set(du, InverseSqrtMagic), hn::ShiftRight<1>(hn::BitCast(du, r2))));
    const V halfR2 = hn::Mul(hn::Set(d, 0.5), r2);
    y = hn::Mul(y, hn::NegMulAdd(halfR2, hn::Mul(y, y), hn::Set(d, 1.5)));
    return hn::Mul(y, hn::NegMulAdd(halfR2, hn::Mul(y, y), hn::Set(d, 1.5)));
#endif
}

// 1 / sqrt(r2) from the estimate y: one step of fourth order. With h = 1 -
// r2 y^2, 1 / sqrt(r2) = y (1 - h)^(-1/2) = y (1 + h/2 + 3h^2/8 + 5h^3/16 +
// ...), and the first omitted term, 35h^4/128, is below 2^-53 for |h| <
// 2^-13.
template <class D>
HWY_INLINE hn::Vec<D> RefineInverseDistance(D d, hn::Vec<D> r2, hn::Vec<D> y)
{
    using V = hn::Vec<D>;
    const V h = hn::NegMulAdd(r2, hn::Mul(y, y), hn::Set(d, 1.0));
    V p = hn::MulAdd(h, hn::Set(d, 5.0 / 16.0), hn::Set(d, 3.0 / 8.0));
    p = hn::MulAdd(p, h, hn::Set(d, 0.5));
    return hn::MulAdd(hn::Mul(y, h), p, y);
}

// 1 / sqrt(r2) within one ulp where r2 is a normal finite double; whatever
// elsewhere.
template <class D>
HWY_INLINE hn::Vec<D> InverseDistance(D d, hn::Vec<D> r2)
{
    return RefineInverseDistance(d, r2, InverseDistanceEstimate(d, r2));
}

#if HWY_ARCH_X86 && !ZARVENA_KERNEL_AVX512 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
#define ZARVENA_KERNEL_FLOAT_ESTIMATE 1
#else
#define ZARVENA_KERNEL_FLOAT_ESTIMATE 0
#endif

// The first guess for InverseDistanceOfFarPair, 2^-120 <= r2 <= 2^124: on
// x86 below AVX-512 the single-precision hardware estimate (relative error
// below 1.5 * 2^-12); elsewhere InverseDistance's.
template <class D>
HWY_INLINE hn::Vec<D> InverseDistanceOfFarPairEstimate(D d, hn::Vec<D> r2)
{
#if ZARVENA_KERNEL_FLOAT_ESTIMATE
    const hn::Rebind<float, D> df;
    return hn::PromoteTo(d, hn::ApproximateReciprocalSqrt(hn::DemoteTo(df, r2)));
#else
    return InverseDistanceEstimate(d, r2);
#endif
}

// 1 / sqrt(r2) from InverseDistanceOfFarPairEstimate's y. The single-
// precision estimate takes one step of sixth order (the series of
// RefineInverseDistance up to h^5, remainder 231h^6/1024 < 2^-60), in
// Horner's scheme; elsewhere as RefineInverseDistance.
template <class D>
HWY_INLINE hn::Vec<D> RefineInverseDistanceOfFarPair(D d, hn::Vec<D> r2, hn::Vec<D> y)
{
#if ZARVENA_KERNEL_FLOAT_ESTIMATE
    using V = hn::Vec<D>;
    const V h = hn::NegMulAdd(r2, hn::Mul(y, y), hn::Set(d, 1.0));
    V p = hn::MulAdd(h, hn::Set(d, 63.0 / 256.0), hn::Set(d, 35.0 / 128.0));
    p = hn::MulAdd(p, h, hn::Set(d, 5.0 / 16.0));
    p = hn::MulAdd(p, h, hn::Set(d, 3.0 / 8.0));
    p = hn::MulAdd(p, h, hn::Set(d, 0.5));
    return hn::MulAdd(hn::Mul(y, h), p, y);
#else
    return RefineInverseDistance(d, r2, y);
#endif
}

// 1 / sqrt(r2) within one ulp where 2^-120 <= r2 <= 2^124, the squared
// distances of far pairs; whatever elsewhere.
template <class D>
HWY_INLINE hn::Vec<D> InverseDistanceOfFarPair(D d, hn::Vec<D> r2)
{
    return RefineInverseDistanceOfFarPair(d, r2, InverseDistanceOfFarPairEstimate(d, r2));
}

#undef ZARVENA_KERNEL_FLOAT_ESTIMATE

// -size / r with r and the quotient rounded as std::sqrt and the division
// round them (barring near-ties); rinv from InverseDistance. r2 * rinv is a
// few ulps off sqrt(r2); a Newton step with the exact residual r2 - r^2
// leaves an error far below rounding. The same with the quotient and its
// exact remainder.
template <class D>
HWY_INLINE hn::Vec<D> ExactArgument(D d, hn::Vec<D> r2, hn::Vec<D> rinv, hn::Vec<D> negSize)
{
    using V = hn::Vec<D>;
    V r = hn::Mul(r2, rinv);
    r = hn::MulAdd(NegMulAddOnce(d, r, r, r2), hn::Mul(hn::Set(d, 0.5), rinv), r);
    const V q = hn::Mul(negSize, rinv);
    return hn::MulAdd(NegMulAddOnce(d, q, r, negSize), rinv, q);
}

#if !ZARVENA_KERNEL_AVX512
// 256k + 256 * 2048 from the bits of x / ln 2 + ExpShifter: its low eight
// bits are j, the rest N = floor(k) + 2048.
template <class D>
HWY_INLINE hn::Vec<hn::RebindToUnsigned<D>> ExpSteps(D, hn::Vec<D> shifted)
{
    const hn::RebindToUnsigned<D> du;
    return hn::Sub(hn::BitCast(du, shifted), hn::Set(du, ExpStepsOffset));
}

// The entries of a table of 256 at the low eight bits of each lane of
// bits. The processors these targets run on gather slowly: a vector of two
// or four takes its entries one plain load at a time (on AVX2 3% faster
// than a gather).
template <class D, typename T>
HWY_INLINE hn::Vec<D> LookUp256(D d, const T* table, hn::Vec<hn::RebindToUnsigned<D>> bits)
{
    const hn::RebindToUnsigned<D> du;
    const size_t lanes = hn::Lanes(d);
    if (lanes == 2 || lanes == 4) {
        HWY_ALIGN std::uint64_t stored[4];
        hn::Store(bits, du, stored);
        HWY_ALIGN T entries[4] = {table[std::uint8_t(stored[0])], table[std::uint8_t(stored[1])],
                                  lanes == 4 ? table[std::uint8_t(stored[2])] : T(),
                                  lanes == 4 ? table[std::uint8_t(stored[3])] : T()};
        return hn::Load(d, entries);
    }
    return hn::GatherIndex(d, table, hn::BitCast(hn::RebindToSigned<D>(), hn::And(bits, hn::Set(du, 255))));
}

// The bits of 2^(j/256) less (j + bits(ExpShifter)) 2^44: adding
// bits(shifted) 2^44 = (bits(ExpShifter) + 256 floor(k) + j) 2^44 to the
// entry at j (modulo 2^64) gives the bits of 2^floor(k) 2^(j/256) in two
// operations, where that is normal.
static_assert(ExpTableBits == 8, "ScaledPowerBits is for the table of 256ths");
inline constexpr auto ScaledPowerBits = [] {
    std::array<std::uint64_t, 256> bits{};
    for (std::uint64_t j = 0; j < 256; ++j)
        bits[j] = std::bit_cast<std::uint64_t>(TwoToThe256ths[j]) - (j << 44) -
                  (std::bit_cast<std::uint64_t>(ExpShifter) << 44);
    return bits;
}();
#endif

// e^t - 1 for |t| <= ln(2) / 2n, n = 2^ExpTableBits.
template <class D>
HWY_INLINE hn::Vec<D> ExpOfRemainderMinusOne(D d, hn::Vec<D> t)
{
    using V = hn::Vec<D>;
    const V t2 = hn::Mul(t, t);
#if ZARVENA_KERNEL_AVX512
    // r of degree 5 in Estrin's scheme.
    const double* c = RemainderAfterEighths;
    const V c01 = hn::MulAdd(t, hn::Set(d, c[1]), hn::Set(d, c[0]));
    const V c23 = hn::MulAdd(t, hn::Set(d, c[3]), hn::Set(d, c[2]));
    const V c45 = hn::MulAdd(t, hn::Set(d, c[5]), hn::Set(d, c[4]));
    const V r = hn::MulAdd(t2, hn::MulAdd(t2, c45, c23), c01);
#else
    const double* c = RemainderAfter256ths;
    const V r = hn::MulAdd(t2, hn::Set(d, c[2]), hn::MulAdd(t, hn::Set(d, c[1]), hn::Set(d, c[0])));
#endif
    // e^t - 1 = t + t^2 r(t).
    return hn::MulAdd(t2, r, t);
}

// 2^(j/n) with j from the bits of shifted (see ExpShifter).
template <class D>
HWY_INLINE hn::Vec<D> TwoToTheFraction(D d, hn::Vec<D> shifted)
{
#if ZARVENA_KERNEL_AVX512
    // The permutation reads only the low three bits of each lane, which are
    // j. Later Highway: hn::IndicesFromVec and hn::TableLookupLanes.
    return hn::Vec<D>{_mm512_permutexvar_pd(_mm512_castpd_si512(shifted.raw), hn::Load(d, TwoToTheEighths).raw)};
#else
    return LookUp256(d, TwoToThe256ths, hn::BitCast(hn::RebindToUnsigned<D>(), shifted));
#endif
}

// e^x for LowestExpArgument <= x <= 0 within two ulps of std::exp,
// subnormal results included; 0 where e^x rounds to 0. e^x = 2^floor(k)
// 2^(j/n) e^t with n = 2^ExpTableBits, k = x / ln 2 rounded to a multiple
// of 1/n, j = nk mod n and |t| <= ln(2) / 2n.
template <class D>
HWY_INLINE hn::Vec<D> ExpNonPositive(D d, hn::Vec<D> x)
{
    using V = hn::Vec<D>;
    const V shifter = hn::Set(d, ExpShifter);
    const V shifted = hn::MulAdd(x, hn::Set(d, InverseLn2), shifter);
    const V k = hn::Sub(shifted, shifter);
    // k Ln2High is exact, so t carries no cancellation error.
    V t = hn::NegMulAdd(k, hn::Set(d, Ln2High), x);
    t = hn::NegMulAdd(k, hn::Set(d, Ln2Low), t);
    const V expm1 = ExpOfRemainderMinusOne(d, t);
    const V power = TwoToTheFraction(d, shifted);
    // 2^(j/n) e^t as 2^(j/n) + 2^(j/n) (e^t - 1), rounded once; then times
    // 2^floor(k), rounded once more only where the result is subnormal.
    const V mantissa = hn::MulAdd(power, expm1, power);
#if ZARVENA_KERNEL_AVX512
    // Later Highway: hn::MulByFloorPow2.
    return V{_mm512_scalef_pd(mantissa.raw, k.raw)};
#else
    // As two normal factors 2^n1 2^n2 with n1 = floor(floor(k) / 2): the
    // first product is exact, the second rounds once. With N = floor(k) +
    // 2048, their biased exponents are n1 + 1023 = N1 - 1 and n2 + 1023 =
    // N2 - 1, where N1 = N / 2 and N2 = N - N1.
    const hn::RebindToUnsigned<D> du;
    const auto whole = hn::ShiftRight<ExpTableBits>(ExpSteps(d, shifted));
    const auto half = hn::ShiftRight<1>(whole);
    const auto one = hn::Set(du, 1);
    const V first = hn::BitCast(d, hn::ShiftLeft<52>(hn::Sub(half, one)));
    const V second = hn::BitCast(d, hn::ShiftLeft<52>(hn::Sub(hn::Sub(whole, half), one)));
    return hn::Mul(hn::Mul(mantissa, first), second);
#endif
}

// scale 2^y for -1022 <= y <= 0, where 2^y is normal, and a scale that
// keeps scale 2^floor(y) normal and finite (the far pairs' 1 / r^3 with y
// >= NearArgument / ln 2 does). The far pairs take their argument in
// powers of two, which spares the reduction's multiply-adds: k is y rounded
// to a multiple of 1/n and s = y - k is exact. 2^s - 1 is below 1/360
// (n = 256) or 1/22 (n = 8), so an ulp or two of error in it is a fraction
// of an ulp in the result. scale 2^floor(k) 2^(j/n) is one rounded product,
// and adding it times 2^s - 1 rounds once more.
template <class D>
HWY_INLINE hn::Vec<D> ScaledExp2OfNormal(D d, hn::Vec<D> y, hn::Vec<D> scale)
{
    using V = hn::Vec<D>;
    const V shifter = hn::Set(d, ExpShifter);
    const V shifted = hn::Add(y, shifter);
    const V k = hn::Sub(shifted, shifter);
#if ZARVENA_KERNEL_AVX512
    const V expm1 = ExpOfRemainderMinusOne(d, hn::Mul(hn::Sub(y, k), hn::Set(d, Ln2)));
    const V scaledPower = hn::Mul(TwoToTheFraction(d, shifted), scale);
    return V{_mm512_scalef_pd(hn::MulAdd(scaledPower, expm1, scaledPower).raw, k.raw)};
#else
    // 2^s - 1 = s q(s) with s = y - k, |s| <= 1/512: no multiplication by
    // ln 2 first.
    const V fraction = hn::Sub(y, k);
    const double* c = Exp2QuotientAfter256ths;
#if HWY_NATIVE_FMA
    // Horner's scheme: one operation fewer.
    V q = hn::MulAdd(fraction, hn::Set(d, c[3]), hn::Set(d, c[2]));
    q = hn::MulAdd(q, fraction, hn::Set(d, c[1]));
    q = hn::MulAdd(q, fraction, hn::Set(d, c[0]));
#else
    // Estrin's scheme: without fused multiply-adds Horner's chain is twice
    // as long, and the chain bounds the loop.
    const V q = hn::MulAdd(hn::Mul(fraction, fraction), hn::MulAdd(fraction, hn::Set(d, c[3]), hn::Set(d, c[2])),
                           hn::MulAdd(fraction, hn::Set(d, c[1]), hn::Set(d, c[0])));
#endif
    const V expm1 = hn::Mul(q, fraction);
    const hn::RebindToUnsigned<D> du;
    const auto shiftedBits = hn::BitCast(du, shifted);
    const auto powerBits =
        hn::Add(LookUp256(du, ScaledPowerBits.data(), shiftedBits), hn::ShiftLeft<44>(shiftedBits));
    const V scaledPower = hn::Mul(hn::BitCast(d, powerBits), scale);
    return hn::MulAdd(scaledPower, expm1, scaledPower);
#endif
}

#undef ZARVENA_KERNEL_AVX512

} // namespace HWY_NAMESPACE
} // namespace force_kernel
HWY_AFTER_NAMESPACE();

#endif // per-target guard
