#pragma once

// The double-precision kernels of the anti-aliased clippers (Clippers.h), written once over the
// vector layer's double lanes: ln cosh, atan, ln(1 + y), and each curve's antiderivative and
// centred mean. Clippers.h runs them on two lanes at the baseline; the stereo forms
// (StereoAdaa.h) on four AVX2 lanes, two samples of each channel. Every lane goes through the
// same operations in the same order, so the results are the same bits on every width. Nothing
// here but templates over the instruction set: the units built for AVX2 include this header.
#include "effects/dsp/simd/DoubleBits.h"

#include <cmath>

namespace ruvo::adaa
{

// Tables of the kernels, filled once at start-up: 2^(j / 64) for j = 0..63, and ln c and
// 1 / c for c = 1 + j / 64, j = -32..64.
struct KernelTables
{
    double powers[64];
    double logs[97];
    double inverses[97];
};
extern const KernelTables kernelTables;

// Per step k of exp(-2|x|) = E (1 + p), E = 2^(-k / 16), k = 0..693: ln((1 + E) / 2) and
// E / (1 + E), for ln cosh. Filled once at start-up.
struct LnCoshTable
{
    static constexpr int size = 694;
    double logHalfSum[size];
    double weight[size];
};
extern const LnCoshTable lnCoshTable;

// The centres tan(j pi / 16) of the arctangent's reduction, j = 0..7, and 1 for the centre at
// infinity (j = 8, with unit 0), their angles in two parts.
struct AtanTable
{
    double units[9];
    double centres[9];
    double angleHigh[9];
    double angleLow[9];
};
extern const AtanTable atanTable;

namespace lanes
{
    template <class A> using D = simd::Double<A>;
    template <class A> using Bits = simd::DoubleBits<A>;

    template <class A> RUVO_SIMD_INLINE D<A> c (double v) noexcept { return D<A> (v); }

    // Nearest integer (|x| < 2^31), as a double and in the low word of each lane's bits:
    // adding 1.5 2^52 rounds x and leaves it in the low bits.
    template <class A> RUVO_SIMD_INLINE D<A> nearestInteger (const D<A>& x, Bits<A>& i) noexcept
    {
        const D<A> shift (6755399441055744.0);
        const D<A> y = x + shift;
        i = simd::bitsOf (y);
        return y - shift;
    }

    // 2^floor(k / 64), k in the low word of each lane, for k / 64 within the normal exponents:
    // only the low twelve bits of the shifted sum reach the exponent field.
    template <class A> RUVO_SIMD_INLINE D<A> powerOfTwoOf64ths (const Bits<A>& k) noexcept
    {
        return simd::doublesFromBits<A> (simd::shiftLeft<52> (simd::shiftRightLogical<6> (k) + Bits<A> (1023)));
    }

    // w = m 2^k with m in [1, 2), for positive normal w; k from its exponent field as
    // (2^52 + e) - (2^52 + 1023), exact.
    template <class A> RUVO_SIMD_INLINE void splitExponent (const D<A>& w, D<A>& m, D<A>& k) noexcept
    {
        const Bits<A> bits = simd::bitsOf (w);
        k = simd::doublesFromBits<A> (simd::shiftRightLogical<52> (bits) | Bits<A> (INT64_C (0x4330000000000000))) - c<A> (4503599627371519.0);
        m = simd::doublesFromBits<A> ((bits & Bits<A> (INT64_C (0x000FFFFFFFFFFFFF))) | Bits<A> (INT64_C (0x3FF0000000000000)));
    }

    // exp(t) for t in [-700, 0] as scale (1 + p), scale = 2^(k / 64) from a table of the 64
    // fractional powers, p = exp(r) - 1 with |r| <= ln 2 / 128.
    template <class A> RUVO_SIMD_INLINE void expParts (const D<A>& t, D<A>& scale, D<A>& p) noexcept
    {
        Bits<A> ki;
        const D<A> k = nearestInteger<A> (t * c<A> (92.33248261689366), ki);
        // ln 2 / 64 in two parts; k times the first is exact.
        const D<A> r = (t - k * c<A> (0.010830417275428772)) - k * c<A> (7.420820373487167e-09);
        const D<A> r2 = r * r;
        // Taylor series to r^5: the remainder is below 4e-17.
        p = r + r2 * ((c<A> (0.5) + r * c<A> (1.0 / 6.0)) + r2 * (c<A> (1.0 / 24.0) + r * c<A> (1.0 / 120.0)));
        scale = powerOfTwoOf64ths<A> (ki) * simd::gatherByLowWords<A> (kernelTables.powers, ki & Bits<A> (63));
    }

    // ln(1 + v) for v in [-0.25, 1): ln c + ln(1 + f) with c = 1 + j / 64 the nearest table point
    // and f = (v - j / 64) / c, |f| <= 1 / 96; v near 0 keeps its relative precision.
    template <class A> RUVO_SIMD_INLINE D<A> log1pNearOne (const D<A>& v) noexcept
    {
        Bits<A> ji;
        const D<A> j = nearestInteger<A> (v * c<A> (64.0), ji);
        const Bits<A> index = ji + Bits<A> (32);
        const D<A> f = (v - j * c<A> (1.0 / 64.0)) * simd::gatherByLowWords<A> (kernelTables.inverses, index);
        const D<A> f2 = f * f;
        // Taylor series to f^7: the remainder is below 5e-17.
        const D<A> high = (c<A> (1.0 / 3.0) - f * c<A> (0.25)) + f2 * ((c<A> (0.2) - f * c<A> (1.0 / 6.0)) + f2 * c<A> (1.0 / 7.0));
        return simd::gatherByLowWords<A> (kernelTables.logs, index) + (f + f2 * (c<A> (-0.5) + f * high));
    }

    // ln cosh x; |x| - ln 2 above 15, where cosh would overflow. Below that, with
    // exp(-2|x|) = E (1 + p) for the nearest step E of the table:
    // ln cosh x = |x| + ln((1 + E) / 2) + ln(1 + p E / (1 + E)), where both logarithms are small
    // or tabulated, so that the cancellation against |x| near 0 is exact.
    template <class A> RUVO_SIMD_INLINE D<A> lnCosh (const D<A>& x) noexcept
    {
        constexpr double ln2 = 0.6931471805599453;
        const D<A> a = simd::abs (x);
        const D<A> t = c<A> (-2.0) * simd::min (a, c<A> (15.0));
        Bits<A> ki;
        const D<A> k = nearestInteger<A> (t * c<A> (23.083120654223414), ki);
        // ln 2 / 16 in two parts; k times the first is exact.
        const D<A> r = (t - k * c<A> (0.04332166910171509)) - k * c<A> (2.9683281493948668e-08);
        const D<A> r2 = r * r, r4 = r2 * r2;
        // exp(r) - 1, |r| <= ln 2 / 32: Taylor series to r^7, remainder below 1e-18.
        const D<A> p = (r + r2 * (c<A> (0.5) + r * c<A> (1.0 / 6.0))) +
                       r4 * ((c<A> (1.0 / 24.0) + r * c<A> (1.0 / 120.0)) + r2 * (c<A> (1.0 / 720.0) + r * c<A> (1.0 / 5040.0)));
        const Bits<A> index = Bits<A> (0) - ki;
        const D<A> q = p * simd::gatherByLowWords<A> (lnCoshTable.weight, index);
        const D<A> q2 = q * q, q4 = q2 * q2;
        // ln(1 + q), |q| <= 0.011: Taylor series to q^8, remainder below 3e-19.
        const D<A> l = (q + q2 * (c<A> (-0.5) + q * c<A> (1.0 / 3.0))) +
                       q4 * ((c<A> (-0.25) + q * c<A> (0.2)) + q2 * ((c<A> (-1.0 / 6.0) + q * c<A> (1.0 / 7.0)) + q2 * c<A> (-0.125)));
        const D<A> f = a + (simd::gatherByLowWords<A> (lnCoshTable.logHalfSum, index) + l);
        return xsimd::select (a > c<A> (15.0), a - c<A> (ln2), f);
    }

    // atan x: the angle of the nearest of the centres tan(j pi / 16) plus atan of the rest,
    // (t - c) / (1 + t c), which is within tan(pi / 32).
    template <class A> RUVO_SIMD_INLINE D<A> atan (const D<A>& x) noexcept
    {
        // The midpoints between the centres' angles, as tangents.
        constexpr double thresholds[8] = { 0.09849140335716425, 0.3033466836073424, 0.5345111359507917, 0.8206787908286604,
                                           1.2185035255879764,  1.8708684117893895, 3.2965582089383205, 10.15317038760886 };
        const D<A> t = simd::abs (x);
        // NaN compares false everywhere and takes centre 0.
        Bits<A> count (0);
        for (double threshold : thresholds)
            count = simd::countIf (count, t > c<A> (threshold));
        const D<A> unit = simd::gatherByLowWords<A> (atanTable.units, count);
        const D<A> centre = simd::gatherByLowWords<A> (atanTable.centres, count);
        const D<A> r = (t * unit - centre) / (unit + t * centre);
        const D<A> z = r * r, z2 = z * z;
        // Taylor series to r^15 (|r| <= 0.0985): the remainder is below 1e-17 of r.
        const D<A> q = ((c<A> (-1.0 / 3.0) + z * c<A> (1.0 / 5.0)) + z2 * (c<A> (-1.0 / 7.0) + z * c<A> (1.0 / 9.0))) +
                       (z2 * z2) * ((c<A> (-1.0 / 11.0) + z * c<A> (1.0 / 13.0)) + z2 * c<A> (-1.0 / 15.0));
        const D<A> angle = simd::gatherByLowWords<A> (atanTable.angleHigh, count) + (simd::gatherByLowWords<A> (atanTable.angleLow, count) + (r + (r * z) * q));
        return simd::withSignOf (angle, x);
    }

    // ln(1 + y) for y >= 0: directly below 1, else from w = 1 + y = m 2^k, m in [1, 2), as
    // k ln 2 + ln m, where the rounding of 1 + y is below an ulp of the result.
    template <class A> RUVO_SIMD_INLINE D<A> log1p (const D<A>& y) noexcept
    {
        const D<A> w = y + c<A> (1.0);
        D<A> m, k;
        splitExponent<A> (w, m, k);
        const auto small = w <= c<A> (2.0);
        return xsimd::select (small, c<A> (0.0), k * c<A> (0.6931471805599453)) + log1pNearOne<A> (xsimd::select (small, y, m - c<A> (1.0)));
    }

    // The curves: the curve itself in float (for steps too short for the quotient), its
    // antiderivative, and the mean over [c - h, c + h] from its series where it has one (for
    // steps up to seriesStep; a negative value: never).
    template <class A> struct Tanh
    {
        static constexpr double seriesStep = 0.1;

        static RUVO_SIMD_INLINE float curve (float x) noexcept { return std::tanh (x); }
        static RUVO_SIMD_INLINE D<A> antiderivative (const D<A>& x) noexcept { return lnCosh<A> (x); }

        // Mean of tanh over [c - h, c + h], |h| <= 0.05, by its series in h: the sum of
        // h^k / (k + 1)! times the k-th derivative for k = 0, 2, 4, 6, each a polynomial in
        // t = tanh c; the remainder is below 2e-13.
        static RUVO_SIMD_INLINE D<A> centredMean (const D<A>& centre, const D<A>& h) noexcept
        {
            D<A> scale, p;
            expParts<A> (c<A> (-2.0) * simd::min (simd::abs (centre), c<A> (20.0)), scale, p);
            // exp(-2|c|) - 1, and tanh |c| = -(that) / (2 + that).
            const D<A> m = (scale - c<A> (1.0)) + scale * p;
            const D<A> t = simd::withSignOf ((c<A> (0.0) - m) / (m + c<A> (2.0)), centre);
            const D<A> t2 = t * t;
            const D<A> ts = t * (c<A> (1.0) - t2);
            const D<A> h2 = h * h;
            const D<A> c2 = ts * c<A> (-1.0 / 3.0);
            const D<A> c4 = ts * (c<A> (16.0) - c<A> (24.0) * t2) * c<A> (1.0 / 120.0);
            const D<A> c6 = ts * (c<A> (-272.0) + t2 * (c<A> (960.0) - c<A> (720.0) * t2)) * c<A> (1.0 / 5040.0);
            return t + h2 * (c2 + h2 * (c4 + h2 * c6));
        }
    };

    template <class A> struct Atan
    {
        static constexpr double seriesStep = -1.0;

        static RUVO_SIMD_INLINE float curve (float x) noexcept { return 0.6366198f * std::atan (1.5707963f * x); }

        static RUVO_SIMD_INLINE D<A> antiderivative (const D<A>& x) noexcept
        {
            const D<A> u = c<A> ((double) 1.5707963f) * x;
            return (x * lanes::atan<A> (u) - lanes::log1p<A> (u * u) / c<A> ((double) 3.1415926f)) * c<A> ((double) 0.6366198f);
        }

        static RUVO_SIMD_INLINE D<A> centredMean (const D<A>& centre, const D<A>&) noexcept { return centre; }
    };

    template <class A> struct Cubic
    {
        static constexpr double seriesStep = -1.0;

        static RUVO_SIMD_INLINE float curve (float x) noexcept
        {
            // x held within -1..1 (a NaN stays NaN).
            const float w = x < -1.0f ? -1.0f : (1.0f < x ? 1.0f : x);
            return 1.5f * (w - w * w * w * (1.0f / 3.0f));
        }

        static RUVO_SIMD_INLINE D<A> antiderivative (const D<A>& x) noexcept
        {
            const D<A> a = simd::abs (x);
            const D<A> x2 = x * x;
            return xsimd::select (a > c<A> (1.0), a - c<A> (0.375), c<A> (1.5) * (x2 * c<A> (0.5) - x2 * x2 * c<A> (1.0 / 12.0)));
        }

        static RUVO_SIMD_INLINE D<A> centredMean (const D<A>& centre, const D<A>&) noexcept { return centre; }
    };
} // namespace lanes

} // namespace ruvo::adaa
