// The arithmetic of the fast force pass, one vector at a time: which pairs
// count, 1 / r, the exponential's argument rounded as the plain pass rounds
// it, and the exponential. No division and no square root: the divider
// would bound the loop. Included once per SIMD target (hwy/foreach_target.h)
// by ForceKernel-inl.h and by the tests of these helpers.
//
// Every target runs the same algorithms, written once below with Highway's
// portable operations. What differs between targets sits in one section,
// "This target's operations": the traits that choose (the exponential's
// table and polynomials, whether there are fused multiply-adds) and the few
// operations that AVX-512 does with an instruction of its own, each behind
// one name with one #if.

// Target-independent constants, compiled once.
#ifndef ZARVENA_KERNEL_MATH_CONSTANTS
#define ZARVENA_KERNEL_MATH_CONSTANTS

#include "ExpTable.h"

#include <cstdint>

namespace force_kernel {

// The exponential's constants, from scripts/exp_coefficients.py: 1 / ln 2;
// ln 2 split so that k * Ln2High is exact for every multiple k of 1/256
// that the reduction makes (at most 19 significant bits). AVX-512 looks up
// a table of 2^(j/16) with one two-table permutation and approximates e^t -
// 1 = t + t^2 (c2 + c3 t + ... + c6 t^4) on |t| <= ln(2) / 32
// (exp_coefficients.py 16 4); the other targets look up 2^(j/256)
// (ExpTable.h), which leaves e^t - 1 = t + t^2 (c2 + c3 t + c4 t^2) on |t|
// <= ln(2) / 512, and, for the exponential of base 2, 2^s - 1 = s (q0 + q1
// s + q2 s^2 + q3 s^3) on |s| <= 1/512 (exp_coefficients.py 256 2).
// Relative error of each polynomial: below 3e-17.
inline constexpr double InverseLn2 = 1.4426950408889634;
inline constexpr double Ln2 = 0.6931471805599453;
inline constexpr double Ln2High = 0.6931471806019545;
inline constexpr double Ln2Low = -4.2009150726810846e-11;
inline constexpr double RemainderAfter16ths[5] = {0.5, 0.1666666666530169, 0.04166666666496045,
                                                  0.008333449701253456, 0.0013889034348599464};
inline constexpr double RemainderAfter256ths[3] = {0.5, 0.16666667812155952, 0.04166666857581546};
inline constexpr double Exp2QuotientAfter256ths[4] = {0.6931471805599428, 0.24022650695910044,
                                                      0.05550411375117056, 0.009618129695226546};
alignas(64) inline constexpr double TwoToThe16ths[16] = {
    1.0, 1.0442737824274138, 1.0905077326652577, 1.1387886347566916,
    1.189207115002721, 1.241857812073484, 1.2968395546510096, 1.3542555469368927,
    1.4142135623730951, 1.4768261459394993, 1.5422108254079407, 1.6104903319492543,
    1.681792830507429, 1.7562521603732995, 1.8340080864093424, 1.9152065613971474,
};

// A first guess at 1 / sqrt(x) from x's bits alone (relative error below
// 3.5%): halving the exponent field halves the logarithm.
inline constexpr std::uint64_t InverseSqrtMagic = 0x5FE6EB50C7B537A9;

// The series of (1 - h)^(-1/2) - 1 over h: 1/2, 3/8, 5/16, 35/128, 63/256.
// Refining an estimate y of 1 / sqrt(x) with h = 1 - x y^2 takes as many
// terms as its error needs.
inline constexpr double InverseSqrtSeries[5] = {0.5, 3.0 / 8.0, 5.0 / 16.0, 35.0 / 128.0, 63.0 / 256.0};

// An exponential's table of 2^(j/n), n = 2^Bits, and the polynomials that
// go with it: e^t - 1 = t + t^2 r(t) on |t| <= ln(2) / 2n, r's
// coefficients in Remainder; for the exponential of base 2 either 2^s - 1 =
// s q(s) on |s| <= 1 / 2n, q's in Exp2Quotient, or (Exp2ByRemainder) e^t -
// 1 with t = s ln 2.
struct ExpTableOf16 {
    static constexpr int Bits = 4;
    static constexpr const auto& Entries = TwoToThe16ths;
    static constexpr const auto& Remainder = RemainderAfter16ths;
    static constexpr bool Exp2ByRemainder = true;
};
struct ExpTableOf256 {
    static constexpr int Bits = 8;
    static constexpr const auto& Entries = TwoToThe256ths;
    static constexpr const auto& Remainder = RemainderAfter256ths;
    static constexpr bool Exp2ByRemainder = false;
    static constexpr const auto& Exp2Quotient = Exp2QuotientAfter256ths;
};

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
#include <cstddef>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace force_kernel {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// ---- This target's operations ----------------------------------------------
//
// AVX-512 (HWY_AVX3 and the x86 targets above it, which have lower numbers)
// has three instructions that Debian 12's Highway (1.0.3) does not wrap: the
// 14-bit estimate of 1 / sqrt, scalef and a permutation of two vectors that
// looks up a table of 16. Next to each is the Highway operation that
// replaces it in later versions.

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
#define ZARVENA_KERNEL_AVX512 1
#else
#define ZARVENA_KERNEL_AVX512 0
#endif

// Whether this target is AVX-512: it scales by 2^floor(k) and looks up 16
// entries in one instruction each.
inline constexpr bool IsAvx512 = ZARVENA_KERNEL_AVX512;
// Whether multiply-adds round once; NegMulAddOnce makes up for it where not.
inline constexpr bool HasFusedMulAdd = HWY_NATIVE_FMA;
// Whether far pairs start 1 / r from the single-precision hardware estimate
// (x86 below AVX-512, with vectors): their squares are within float's range.
inline constexpr bool FarPairsTakeFloatEstimate =
    HWY_ARCH_X86 && !IsAvx512 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128;
// The exponential's table: AVX-512 looks up 16 entries with one permutation
// (shorter than 8 entries and a polynomial one degree higher,
// docs/performance.md); the other targets 256 (ExpTable.h), a load per lane,
// which shortens the polynomial by two multiply-adds more.
using ExpTable = std::conditional_t<IsAvx512, ExpTableOf16, ExpTableOf256>;

// Adding 1.5 * 2^(52 - ExpTable::Bits) to x / ln 2 (at most 1083 in
// magnitude) rounds it to a multiple k of 1 / n, n = 2^ExpTable::Bits, and
// leaves nk in the low bits of the sum: bits(sum) - bits(ExpShifter) = nk.
// Offsetting that by 2048n makes it non-negative, so logical shifts take it
// apart.
inline constexpr double ExpShifter = 1.5 * double(std::uint64_t(1) << (52 - ExpTable::Bits));
inline constexpr std::uint64_t ExpStepsOffset =
    std::bit_cast<std::uint64_t>(ExpShifter) - (std::uint64_t(2048) << ExpTable::Bits);

// The squared distances that 1 / r serves: any normal finite double (the
// close pairs, whose argument is rounded exactly), and the far pairs' 2^-120
// to 2^124, within float's range.
enum class Squares { Normal, FarPairs };

// The largest relative error of InverseDistanceEstimate's first guess, as the
// hardware's documentation bounds it (not as this CPU happens to round): the
// refinement must hold 1 ulp on every CPU of the target.
template <Squares S>
inline constexpr double InverseDistanceEstimateError =
    S == Squares::FarPairs && FarPairsTakeFloatEstimate ? 1.5 * 0x1p-12 // rsqrtps
    : IsAvx512                                          ? 0x1p-14       // vrsqrt14pd
                                                        : 4.7e-6;       // two Newton steps from the bits

// A first guess at 1 / sqrt(r2), r2 in S's range, within
// InverseDistanceEstimateError<S>.
template <Squares S, class D>
HWY_INLINE hn::Vec<D> InverseDistanceEstimate(D d, hn::Vec<D> r2)
{
    using V = hn::Vec<D>;
    if constexpr (S == Squares::FarPairs && FarPairsTakeFloatEstimate) {
        const hn::Rebind<float, D> df;
        return hn::PromoteTo(d, hn::ApproximateReciprocalSqrt(hn::DemoteTo(df, r2)));
    } else {
#if ZARVENA_KERNEL_AVX512
        // Later Highway: hn::ApproximateReciprocalSqrt for doubles.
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
}

// The entries of a table of 256 at the low eight bits of each lane of
// bits. The processors the targets below AVX-512 run on gather slowly: a
// vector of two or four takes its entries one plain load at a time, which
// is faster than their gather.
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

// The table's entry 2^(j/n), with j from the bits of shifted (see
// ExpShifter).
template <class D>
HWY_INLINE hn::Vec<D> ExpTableEntry(D d, hn::Vec<D> shifted)
{
#if ZARVENA_KERNEL_AVX512
    // The permutation reads only the low four bits of each lane, which are
    // j: the fourth chooses between the table's two halves. Later Highway:
    // hn::IndicesFromVec and hn::TwoTablesLookupLanes.
    return hn::Vec<D>{_mm512_permutex2var_pd(hn::Load(d, ExpTable::Entries).raw, _mm512_castpd_si512(shifted.raw),
                                             hn::Load(d, ExpTable::Entries + 8).raw)};
#else
    return LookUp256(d, ExpTable::Entries, hn::BitCast(hn::RebindToUnsigned<D>(), shifted));
#endif
}

// v 2^floor(k), rounded once (only where the result is subnormal), with
// shifted = k + ExpShifter; v in [1, 2).
template <class D>
HWY_INLINE hn::Vec<D> TimesTwoToTheIntegerPart(D d, hn::Vec<D> v, hn::Vec<D> k, hn::Vec<D> shifted)
{
#if ZARVENA_KERNEL_AVX512
    // Later Highway: hn::MulByFloorPow2.
    (void)d;
    (void)shifted;
    return hn::Vec<D>{_mm512_scalef_pd(v.raw, k.raw)};
#else
    // As two normal factors 2^n1 2^n2 with n1 = floor(floor(k) / 2): the
    // first product is exact, the second rounds once. The steps nk +
    // 2048n, shifted right by ExpTable::Bits, are N = floor(k) + 2048; the
    // biased exponents n1 + 1023 = N1 - 1 and n2 + 1023 = N2 - 1, where N1 =
    // N / 2 and N2 = N - N1.
    (void)k;
    const hn::RebindToUnsigned<D> du;
    const auto steps = hn::Sub(hn::BitCast(du, shifted), hn::Set(du, ExpStepsOffset));
    const auto whole = hn::ShiftRight<ExpTable::Bits>(steps);
    const auto half = hn::ShiftRight<1>(whole);
    const auto one = hn::Set(du, 1);
    const auto first = hn::BitCast(d, hn::ShiftLeft<52>(hn::Sub(half, one)));
    const auto second = hn::BitCast(d, hn::ShiftLeft<52>(hn::Sub(hn::Sub(whole, half), one)));
    return hn::Mul(hn::Mul(v, first), second);
#endif
}

#undef ZARVENA_KERNEL_AVX512

// ---- The arithmetic, the same on every target -------------------------------

// C[From] + C[From + 1] x + ... + C[To - 1] x^(To - 1 - From), at least two
// terms, in Horner's scheme: the fewest operations. The coefficients are
// template arguments, so that they are constants from the start.
template <const auto& C, std::size_t From, std::size_t To, class D>
HWY_INLINE hn::Vec<D> Horner(D d, hn::Vec<D> x)
{
    static_assert(To - From >= 2 && To <= std::size(C));
    if constexpr (To - From == 2)
        return hn::MulAdd(x, hn::Set(d, C[From + 1]), hn::Set(d, C[From]));
    else
        return hn::MulAdd(Horner<C, From + 1, To>(d, x), x, hn::Set(d, C[From]));
}

// C[From] + C[From + 1] x + ... + C[N - 1] x^(N - 1 - From) in Estrin's
// scheme, with x2 = x^2: the pairs C[i] + C[i + 1] x, then Horner's scheme in
// x^2 over them. Half as long a chain.
template <const auto& C, std::size_t From, class D>
HWY_INLINE hn::Vec<D> Estrin(D d, hn::Vec<D> x, hn::Vec<D> x2)
{
    constexpr std::size_t N = std::size(C);
    if constexpr (From + 1 == N)
        return hn::Set(d, C[From]);
    else if constexpr (From + 2 == N)
        return hn::MulAdd(x, hn::Set(d, C[From + 1]), hn::Set(d, C[From]));
    else
        return hn::MulAdd(x2, Estrin<C, From + 2>(d, x, x2),
                          hn::MulAdd(x, hn::Set(d, C[From + 1]), hn::Set(d, C[From])));
}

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
    using V = hn::Vec<D>;
    if constexpr (HasFusedMulAdd) {
        return hn::NegMulAdd(a, b, c);
    } else {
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
    }
}

// The terms of the series of (1 - h)^(-1/2) after 1 that the refinement
// takes, h = 1 - r2 y^2 from an estimate y within InverseDistanceEstimateError:
// as few as hold 1 ulp for every y within that error (the tests feed it
// estimates off by the whole error). The float estimate's h reaches 1.5 *
// 2^-11: five terms where a multiply-add rounds twice, four where it rounds
// once. The others' h stays below 2^-13: three.
template <Squares S>
inline constexpr std::size_t InverseSqrtTerms =
    S == Squares::FarPairs && FarPairsTakeFloatEstimate ? (HasFusedMulAdd ? 4 : 5) : 3;

// 1 / sqrt(r2) from an estimate y of it, within one ulp where r2 is in S's
// range and y within InverseDistanceEstimateError<S>: 1 / sqrt(r2) = y (1 -
// h)^(-1/2) = y (1 + h/2 + 3h^2/8 + ...), InverseSqrtTerms<S> terms after 1.
template <Squares S, class D>
HWY_INLINE hn::Vec<D> RefineInverseDistance(D d, hn::Vec<D> r2, hn::Vec<D> y)
{
    const hn::Vec<D> h = hn::NegMulAdd(r2, hn::Mul(y, y), hn::Set(d, 1.0));
    const hn::Vec<D> p = Horner<InverseSqrtSeries, 0, InverseSqrtTerms<S>>(d, h);
    return hn::MulAdd(hn::Mul(y, h), p, y);
}

// 1 / sqrt(r2) within one ulp where r2 is in S's range; whatever elsewhere.
template <Squares S, class D>
HWY_INLINE hn::Vec<D> InverseDistance(D d, hn::Vec<D> r2)
{
    return RefineInverseDistance<S>(d, r2, InverseDistanceEstimate<S>(d, r2));
}

// exponent / r with r and the quotient rounded as std::sqrt and the division
// round them (barring near-ties); rinv from InverseDistance<Squares::Normal>. r2 * rinv is a
// few ulps off sqrt(r2); a Newton step with the exact residual r2 - r^2
// leaves an error far below rounding. The same with the quotient and its
// exact remainder.
template <class D>
HWY_INLINE hn::Vec<D> ExactArgument(D d, hn::Vec<D> r2, hn::Vec<D> rinv, hn::Vec<D> exponent)
{
    using V = hn::Vec<D>;
    V r = hn::Mul(r2, rinv);
    r = hn::MulAdd(NegMulAddOnce(d, r, r, r2), hn::Mul(hn::Set(d, 0.5), rinv), r);
    const V q = hn::Mul(exponent, rinv);
    return hn::MulAdd(NegMulAddOnce(d, q, r, exponent), rinv, q);
}

// e^t - 1 = t + t^2 r(t) for |t| <= ln(2) / 2n, r in Estrin's scheme.
template <class D>
HWY_INLINE hn::Vec<D> ExpOfRemainderMinusOne(D d, hn::Vec<D> t)
{
    const hn::Vec<D> t2 = hn::Mul(t, t);
    return hn::MulAdd(t2, Estrin<ExpTable::Remainder, 0>(d, t, t2), t);
}

// 2^s - 1 for |s| <= 1 / 2n. As s q(s): no multiplication by ln 2 first;
// Horner's scheme where there are fused multiply-adds (one operation
// fewer), Estrin's where there are not (Horner's chain would be twice as
// long, and the chain bounds the loop).
template <class Table, class D>
HWY_INLINE hn::Vec<D> TwoToTheFractionMinusOne(D d, hn::Vec<D> s)
{
    if constexpr (Table::Exp2ByRemainder) {
        return ExpOfRemainderMinusOne(d, hn::Mul(s, hn::Set(d, Ln2)));
    } else if constexpr (HasFusedMulAdd) {
        return hn::Mul(Horner<Table::Exp2Quotient, 0, std::size(Table::Exp2Quotient)>(d, s), s);
    } else {
        return hn::Mul(Estrin<Table::Exp2Quotient, 0>(d, s, hn::Mul(s, s)), s);
    }
}

// The bits of 2^(j/n) less (j + bits(ExpShifter)) 2^(52 - ExpTable::Bits):
// adding bits(shifted) 2^(52 - ExpTable::Bits) = (bits(ExpShifter) + n
// floor(k) + j) 2^(52 - ExpTable::Bits) to the entry at j (modulo 2^64)
// gives the bits of 2^floor(k) 2^(j/n) in two operations, where that is
// normal.
inline constexpr int EntryShift = 52 - ExpTable::Bits;
inline constexpr auto ScaledPowerBits = [] {
    std::array<std::uint64_t, std::size(ExpTable::Entries)> bits{};
    for (std::uint64_t j = 0; j < bits.size(); ++j)
        bits[j] = std::bit_cast<std::uint64_t>(ExpTable::Entries[j]) - (j << EntryShift) -
                  (std::bit_cast<std::uint64_t>(ExpShifter) << EntryShift);
    return bits;
}();

static_assert(IsAvx512 || std::size(ExpTable::Entries) == 256, "ScaleTimesTwoToTheK looks up a table of 256");

// scale 2^floor(k) 2^(j/n), rounded once, where it is normal and finite;
// shifted = k + ExpShifter. AVX-512 scales the product of the entry and
// scale; elsewhere 2^floor(k) 2^(j/n) comes from the entry's bits.
template <class D>
HWY_INLINE hn::Vec<D> ScaleTimesTwoToTheK(D d, hn::Vec<D> k, hn::Vec<D> shifted, hn::Vec<D> scale)
{
    if constexpr (IsAvx512) {
        return TimesTwoToTheIntegerPart(d, hn::Mul(ExpTableEntry(d, shifted), scale), k, shifted);
    } else {
        const hn::RebindToUnsigned<D> du;
        const auto shiftedBits = hn::BitCast(du, shifted);
        const auto powerBits = hn::Add(LookUp256(du, ScaledPowerBits.data(), shiftedBits),
                                       hn::ShiftLeft<EntryShift>(shiftedBits));
        return hn::Mul(hn::BitCast(d, powerBits), scale);
    }
}

// e^x for LowestExpArgument <= x <= 0 within two ulps of std::exp,
// subnormal results included; 0 where e^x rounds to 0. Our own rather than
// Highway's hn::Exp, which is slower on every target at the same accuracy
// (docs/performance.md). e^x = 2^floor(k)
// 2^(j/n) e^t with k = x / ln 2 rounded to a multiple of 1/n, j = nk mod n
// and |t| <= ln(2) / 2n.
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
    const V power = ExpTableEntry(d, shifted);
    // 2^(j/n) e^t as 2^(j/n) + 2^(j/n) (e^t - 1), rounded once; then times
    // 2^floor(k), rounded once more only where the result is subnormal.
    return TimesTwoToTheIntegerPart(d, hn::MulAdd(power, expm1, power), k, shifted);
}

// scale 2^y for -1022 <= y <= 0, where 2^y is normal, and a scale that
// keeps scale 2^floor(y) normal and finite (the far pairs' 1 / r^3 with y
// >= NearArgument / ln 2 does). The far pairs take their argument in
// powers of two, which spares the reduction's multiply-adds: k is y rounded
// to a multiple of 1/n and s = y - k is exact. 2^s - 1 is below 1/360
// (n = 256) or 1/45 (n = 16), so an ulp or two of error in it is a fraction
// of an ulp in the result. scale 2^floor(k) 2^(j/n) is one rounded product,
// and adding it times 2^s - 1 rounds once more.
template <class D>
HWY_INLINE hn::Vec<D> ScaledExp2OfNormal(D d, hn::Vec<D> y, hn::Vec<D> scale)
{
    using V = hn::Vec<D>;
    const V shifter = hn::Set(d, ExpShifter);
    const V shifted = hn::Add(y, shifter);
    const V k = hn::Sub(shifted, shifter);
    const V expm1 = TwoToTheFractionMinusOne<ExpTable>(d, hn::Sub(y, k));
    const V scaledPower = ScaleTimesTwoToTheK(d, k, shifted, scale);
    return hn::MulAdd(scaledPower, expm1, scaledPower);
}

} // namespace HWY_NAMESPACE
} // namespace force_kernel
HWY_AFTER_NAMESPACE();

#endif // per-target guard
