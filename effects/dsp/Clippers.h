#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define RUVO_CLIPPERS_SSE2 1
#include <emmintrin.h>
#else
#define RUVO_CLIPPERS_SSE2 0
#endif

namespace ruvo
{

// Saturating curves made alias-poor by first-order antiderivative anti-aliasing (ADAA): the
// output is the mean of the curve over the straight line from the previous input to the current
// one, the difference quotient of the antiderivative F. One record per channel and stage.
//
// process() is that classic form. Its mean over [x1, x] also averages the linear region, a
// two-tap low-pass (-17 dB at 20 kHz at 44.1 kHz), which is right only where the stage runs
// oversampled. processFlat() takes the mean over a segment of the same slope centred on the
// current input, [x - d/2, x + d/2] with d = x - x1: a linear curve comes out exactly, so the
// small-signal response is flat, the output stays within the curve's range, and the non-linear
// part is still averaged over one sample. Stages that run at the base rate use processFlat().
// Both keep the record as {x, F(x)}, so a stage may switch between them. processBlock() and
// processFlatBlock() are the same steps over a block, two samples at a time, with the same
// results as the per-sample forms.
//
// F and the quotient are evaluated in double: in single precision F loses the digits that the
// quotient of two close values needs (ln cosh x near 0, any F at large |x|), which comes out
// as grit on quiet or slowly moving signals. The library's double ln, cosh and atan would cost
// most of an effect's time, so F uses the polynomial kernels below, good to a few units in the
// last place of a double, on two values at once.

// Antiderivative of 0.6366198 atan(1.5707963 x), the arctangent curve with slope 1 at 0 and limits +-1.
inline float atanAntiderivative (float x) noexcept
{
    const float u = 1.5707963f * x;
    return (x * std::atan (u) - std::log1p (u * u) / 3.1415926f) * 0.6366198f;
}

// Antiderivative of the cubic curve 1.5 (w - w^3 / 3), w = clamp(x, -1, 1).
inline float cubicAntiderivative (float x) noexcept
{
    const float a = std::abs (x);
    if (a > 1.0f)
        return a - 1.0f + 0.625f;
    const float x2 = x * x;
    return 1.5f * (x2 * 0.5f - x2 * x2 * (1.0f / 12.0f));
}

namespace adaa
{
    // Two doubles side by side, one SSE2 register where there is one, and the few operations
    // the antiderivative kernels need. Lane 0 comes first in memory.
#if RUVO_CLIPPERS_SSE2
    struct D2
    {
        __m128d v;
    };
    struct M2
    {
        __m128d v;
    };
    // Two integers, in the low halves of the two 64-bit lanes.
    struct I2
    {
        __m128i v;
    };

    inline D2 d2 (double a, double b) noexcept { return { _mm_setr_pd (a, b) }; }
    inline D2 d2 (double a) noexcept { return { _mm_set1_pd (a) }; }
    inline double lane0 (D2 x) noexcept { return _mm_cvtsd_f64 (x.v); }
    inline double lane1 (D2 x) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (x.v, x.v)); }
    inline D2 operator+ (D2 a, D2 b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    inline D2 operator- (D2 a, D2 b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    inline D2 operator* (D2 a, D2 b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    inline D2 operator/ (D2 a, D2 b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
    inline M2 operator> (D2 a, D2 b) noexcept { return { _mm_cmpgt_pd (a.v, b.v) }; }
    inline M2 operator<= (D2 a, D2 b) noexcept { return { _mm_cmple_pd (a.v, b.v) }; }
    inline int laneBits (M2 m) noexcept { return _mm_movemask_pd (m.v); }
    inline D2 select (M2 m, D2 a, D2 b) noexcept { return { _mm_or_pd (_mm_and_pd (m.v, a.v), _mm_andnot_pd (m.v, b.v)) }; }
    inline I2 noCount() noexcept { return { _mm_setzero_si128() }; }
    // count + 1 where the mask is set.
    inline I2 countIf (I2 count, M2 m) noexcept { return { _mm_sub_epi64 (count.v, _mm_castpd_si128 (m.v)) }; }
    inline int laneInt0 (I2 i) noexcept { return _mm_cvtsi128_si32 (i.v); }
    inline int laneInt1 (I2 i) noexcept { return _mm_cvtsi128_si32 (_mm_shuffle_epi32 (i.v, 2)); }
    inline D2 abs (D2 a) noexcept { return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) }; }
    // The magnitude of a with the sign of s.
    inline D2 withSignOf (D2 a, D2 s) noexcept
    {
        const __m128d sign = _mm_set1_pd (-0.0);
        return { _mm_or_pd (_mm_andnot_pd (sign, a.v), _mm_and_pd (sign, s.v)) };
    }
    // min(a, b) that gives b where a is NaN.
    inline D2 minOr (D2 a, D2 b) noexcept { return { _mm_min_pd (a.v, b.v) }; }
    // [a lane 1, b lane 0]: the values one step back in a stream of pairs.
    inline D2 shiftIn (D2 a, D2 b) noexcept { return { _mm_shuffle_pd (a.v, b.v, 1) }; }
    // Nearest integer (|x| < 2^31), as a double and as an integer: adding 1.5 2^52 rounds x and
    // leaves it in the low bits.
    inline D2 nearestInteger (D2 x, I2& i) noexcept
    {
        const __m128d shift = _mm_set1_pd (6755399441055744.0);
        const __m128d y = _mm_add_pd (x.v, shift);
        i = { _mm_castpd_si128 (y) };
        return { _mm_sub_pd (y, shift) };
    }
    // 2^floor(k / 64) for k / 64 within the normal exponents; the high halves shift out.
    inline D2 powerOfTwoOf64ths (I2 k) noexcept
    {
        const __m128i e = _mm_add_epi32 (_mm_srai_epi32 (k.v, 6), _mm_set1_epi32 (1023));
        return { _mm_castsi128_pd (_mm_slli_epi64 (e, 52)) };
    }
    // w = m 2^k with m in [1, 2), for positive normal w.
    inline void splitExponent (D2 w, D2& m, D2& k) noexcept
    {
        const __m128i bits = _mm_castpd_si128 (w.v);
        const __m128i high = _mm_shuffle_epi32 (bits, _MM_SHUFFLE (3, 1, 3, 1));
        k = { _mm_cvtepi32_pd (_mm_sub_epi32 (_mm_srli_epi32 (high, 20), _mm_set1_epi32 (1023))) };
        const __m128d mantissa = _mm_castsi128_pd (_mm_set1_epi64x (0x000FFFFFFFFFFFFFLL));
        m = { _mm_or_pd (_mm_and_pd (w.v, mantissa), _mm_set1_pd (1.0)) };
    }
    inline D2 gather (const double* table, int i0, int i1) noexcept { return { _mm_setr_pd (table[i0], table[i1]) }; }
    inline D2 loadFloats (const float* p) noexcept
    {
        return { _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)))) };
    }
    inline void storeFloats (float* p, D2 x) noexcept
    {
        _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (_mm_cvtpd_ps (x.v)));
    }
#else
    struct D2
    {
        double v[2];
    };
    struct M2
    {
        bool v[2];
    };
    struct I2
    {
        int v[2];
    };

    inline D2 d2 (double a, double b) noexcept { return { { a, b } }; }
    inline D2 d2 (double a) noexcept { return { { a, a } }; }
    inline double lane0 (D2 x) noexcept { return x.v[0]; }
    inline double lane1 (D2 x) noexcept { return x.v[1]; }
    inline D2 operator+ (D2 a, D2 b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
    inline D2 operator- (D2 a, D2 b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } }; }
    inline D2 operator* (D2 a, D2 b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1] } }; }
    inline D2 operator/ (D2 a, D2 b) noexcept { return { { a.v[0] / b.v[0], a.v[1] / b.v[1] } }; }
    inline M2 operator> (D2 a, D2 b) noexcept { return { { a.v[0] > b.v[0], a.v[1] > b.v[1] } }; }
    inline M2 operator<= (D2 a, D2 b) noexcept { return { { a.v[0] <= b.v[0], a.v[1] <= b.v[1] } }; }
    inline int laneBits (M2 m) noexcept { return (m.v[0] ? 1 : 0) | (m.v[1] ? 2 : 0); }
    inline D2 select (M2 m, D2 a, D2 b) noexcept { return { { m.v[0] ? a.v[0] : b.v[0], m.v[1] ? a.v[1] : b.v[1] } }; }
    inline I2 noCount() noexcept { return { { 0, 0 } }; }
    inline I2 countIf (I2 count, M2 m) noexcept { return { { count.v[0] + (m.v[0] ? 1 : 0), count.v[1] + (m.v[1] ? 1 : 0) } }; }
    inline int laneInt0 (I2 i) noexcept { return i.v[0]; }
    inline int laneInt1 (I2 i) noexcept { return i.v[1]; }
    inline D2 abs (D2 a) noexcept { return { { std::abs (a.v[0]), std::abs (a.v[1]) } }; }
    inline D2 withSignOf (D2 a, D2 s) noexcept { return { { std::copysign (a.v[0], s.v[0]), std::copysign (a.v[1], s.v[1]) } }; }
    inline D2 minOr (D2 a, D2 b) noexcept { return { { a.v[0] < b.v[0] ? a.v[0] : b.v[0], a.v[1] < b.v[1] ? a.v[1] : b.v[1] } }; }
    inline D2 shiftIn (D2 a, D2 b) noexcept { return { { a.v[1], b.v[0] } }; }
    inline D2 nearestInteger (D2 x, I2& i) noexcept
    {
        const D2 r = { { std::nearbyint (x.v[0]), std::nearbyint (x.v[1]) } };
        i = { { (int) r.v[0], (int) r.v[1] } };
        return r;
    }
    inline D2 powerOfTwoOf64ths (I2 k) noexcept
    {
        const auto floor64 = [] (int v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); };
        return { { std::ldexp (1.0, floor64 (k.v[0])), std::ldexp (1.0, floor64 (k.v[1])) } };
    }
    inline void splitExponent (D2 w, D2& m, D2& k) noexcept
    {
        for (int i = 0; i < 2; ++i)
        {
            int e = 0;
            m.v[i] = 2.0 * std::frexp (w.v[i], &e);
            k.v[i] = (double) (e - 1);
        }
    }
    inline D2 gather (const double* table, int i0, int i1) noexcept { return { { table[i0], table[i1] } }; }
    inline D2 loadFloats (const float* p) noexcept { return { { (double) p[0], (double) p[1] } }; }
    inline void storeFloats (float* p, D2 x) noexcept
    {
        p[0] = (float) x.v[0];
        p[1] = (float) x.v[1];
    }
#endif

    // Tables of the kernels, filled once at start-up: 2^(j / 64) for j = 0..63, and ln c and
    // 1 / c for c = 1 + j / 64, j = -32..64.
    struct KernelTables
    {
        double powers[64];
        double logs[97];
        double inverses[97];
    };
    extern const KernelTables kernelTables;

    // exp(t) for t in [-700, 0] as scale (1 + p), scale = 2^(k / 64) from a table of the 64
    // fractional powers, p = exp(r) - 1 with |r| <= ln 2 / 128.
    inline void expParts (D2 t, D2& scale, D2& p) noexcept
    {
        I2 ki;
        const D2 k = nearestInteger (t * d2 (92.33248261689366), ki);
        // ln 2 / 64 in two parts; k times the first is exact.
        const D2 r = (t - k * d2 (0.010830417275428772)) - k * d2 (7.420820373487167e-09);
        const D2 r2 = r * r;
        // Taylor series to r^5: the remainder is below 4e-17.
        p = r + r2 * ((d2 (0.5) + r * d2 (1.0 / 6.0)) + r2 * (d2 (1.0 / 24.0) + r * d2 (1.0 / 120.0)));
        scale = powerOfTwoOf64ths (ki) * gather (kernelTables.powers, laneInt0 (ki) & 63, laneInt1 (ki) & 63);
    }

    // ln(1 + v) for v in [-0.25, 1): ln c + ln(1 + f) with c = 1 + j / 64 the nearest table point
    // and f = (v - j / 64) / c, |f| <= 1 / 96; v near 0 keeps its relative precision.
    inline D2 log1pNearOne (D2 v) noexcept
    {
        I2 ji;
        const D2 j = nearestInteger (v * d2 (64.0), ji);
        const int i0 = laneInt0 (ji) + 32, i1 = laneInt1 (ji) + 32;
        const D2 f = (v - j * d2 (1.0 / 64.0)) * gather (kernelTables.inverses, i0, i1);
        const D2 f2 = f * f;
        // Taylor series to f^7: the remainder is below 5e-17.
        const D2 high = (d2 (1.0 / 3.0) - f * d2 (0.25)) + f2 * ((d2 (0.2) - f * d2 (1.0 / 6.0)) + f2 * d2 (1.0 / 7.0));
        return gather (kernelTables.logs, i0, i1) + (f + f2 * (d2 (-0.5) + f * high));
    }

    // Per step k of exp(-2|x|) = E (1 + p), E = 2^(-k / 16), k = 0..693: ln((1 + E) / 2) and
    // E / (1 + E), for ln cosh. Filled once at start-up.
    struct LnCoshTable
    {
        static constexpr int size = 694;
        double logHalfSum[size];
        double weight[size];
    };
    extern const LnCoshTable lnCoshTable;

    // ln cosh x; |x| - ln 2 above 15, where cosh would overflow. Below that, with
    // exp(-2|x|) = E (1 + p) for the nearest step E of the table:
    // ln cosh x = |x| + ln((1 + E) / 2) + ln(1 + p E / (1 + E)), where both logarithms are small
    // or tabulated, so that the cancellation against |x| near 0 is exact.
    inline D2 lnCosh (D2 x) noexcept
    {
        constexpr double ln2 = 0.6931471805599453;
        const D2 a = abs (x);
        const D2 t = d2 (-2.0) * minOr (a, d2 (15.0));
        I2 ki;
        const D2 k = nearestInteger (t * d2 (23.083120654223414), ki);
        // ln 2 / 16 in two parts; k times the first is exact.
        const D2 r = (t - k * d2 (0.04332166910171509)) - k * d2 (2.9683281493948668e-08);
        const D2 r2 = r * r, r4 = r2 * r2;
        // exp(r) - 1, |r| <= ln 2 / 32: Taylor series to r^7, remainder below 1e-18.
        const D2 p = (r + r2 * (d2 (0.5) + r * d2 (1.0 / 6.0))) +
                     r4 * ((d2 (1.0 / 24.0) + r * d2 (1.0 / 120.0)) + r2 * (d2 (1.0 / 720.0) + r * d2 (1.0 / 5040.0)));
        const int i0 = -laneInt0 (ki), i1 = -laneInt1 (ki);
        const D2 q = p * gather (lnCoshTable.weight, i0, i1);
        const D2 q2 = q * q, q4 = q2 * q2;
        // ln(1 + q), |q| <= 0.011: Taylor series to q^8, remainder below 3e-19.
        const D2 l = (q + q2 * (d2 (-0.5) + q * d2 (1.0 / 3.0))) +
                     q4 * ((d2 (-0.25) + q * d2 (0.2)) + q2 * ((d2 (-1.0 / 6.0) + q * d2 (1.0 / 7.0)) + q2 * d2 (-0.125)));
        const D2 f = a + (gather (lnCoshTable.logHalfSum, i0, i1) + l);
        return select (a > d2 (15.0), a - d2 (ln2), f);
    }

    // atan x: the angle of the nearest of the centres tan(j pi / 16) plus atan of the rest,
    // (t - c) / (1 + t c), which is within tan(pi / 32); j = 8 stands for the centre at infinity.
    inline D2 atan (D2 x) noexcept
    {
        static constexpr double thresholds[8] = {
            0.09849140335716425, 0.3033466836073424, 0.5345111359507917, 0.8206787908286604,
            1.2185035255879764,  1.8708684117893895, 3.2965582089383205, 10.15317038760886
        };
        static constexpr double unitTable[9] = { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0 };
        static constexpr double centreTable[9] = { 0.0, 0.198912367379658, 0.41421356237309503, 0.6681786379192989,
                                                   1.0, 1.496605762665489, 2.414213562373095,   5.027339492125848,
                                                   1.0 };
        // atan of each centre, in two parts.
        static constexpr double angleHigh[9] = { 0.0,
                                                 0.19634954084936207,
                                                 0.39269908169872414,
                                                 0.5890486225480862,
                                                 0.7853981633974483,
                                                 0.9817477042468103,
                                                 1.1780972450961724,
                                                 1.3744467859455345,
                                                 1.5707963267948966 };
        static constexpr double angleLow[9] = { 0.0,
                                                6.844026213814747e-18,
                                                3.06287113727155e-18,
                                                -5.421010862427522e-18,
                                                3.061616997868383e-17,
                                                1.6750923564901044e-17,
                                                2.7538735181131813e-17,
                                                5.2475385148298415e-17,
                                                6.123233995736766e-17 };
        const D2 t = abs (x);
        // NaN compares false everywhere and takes centre 0.
        I2 count = noCount();
        for (double threshold : thresholds)
            count = countIf (count, t > d2 (threshold));
        const int j0 = laneInt0 (count), j1 = laneInt1 (count);
        const D2 unit = gather (unitTable, j0, j1);
        const D2 c = gather (centreTable, j0, j1);
        const D2 r = (t * unit - c) / (unit + t * c);
        const D2 z = r * r, z2 = z * z;
        // Taylor series to r^15 (|r| <= 0.0985): the remainder is below 1e-17 of r.
        const D2 q = ((d2 (-1.0 / 3.0) + z * d2 (1.0 / 5.0)) + z2 * (d2 (-1.0 / 7.0) + z * d2 (1.0 / 9.0))) +
                     (z2 * z2) * ((d2 (-1.0 / 11.0) + z * d2 (1.0 / 13.0)) + z2 * d2 (-1.0 / 15.0));
        const D2 angle = gather (angleHigh, j0, j1) + (gather (angleLow, j0, j1) + (r + (r * z) * q));
        return withSignOf (angle, x);
    }

    // ln(1 + y) for y >= 0: directly below 1, else from w = 1 + y = m 2^k, m in [1, 2), as
    // k ln 2 + ln m, where the rounding of 1 + y is below an ulp of the result.
    inline D2 log1p (D2 y) noexcept
    {
        const D2 w = y + d2 (1.0);
        D2 m, k;
        splitExponent (w, m, k);
        const M2 small = w <= d2 (2.0);
        return select (small, d2 (0.0), k * d2 (0.6931471805599453)) + log1pNearOne (select (small, y, m - d2 (1.0)));
    }

    // The ADAA step shared by the curves.
    template <typename Curve> struct Stage
    {
        static double antiderivative (double x) noexcept { return lane0 (Curve::antiderivative (d2 (x))); }

        float process (float x) noexcept
        {
            const double Fx = antiderivative (x);
            const double d = (double) x - (double) prevInput;
            const float y = std::abs (d) > 1e-4 ? (float) ((Fx - prevAntiderivative) / d) : Curve::curve ((x + prevInput) * 0.5f);
            prevInput = x;
            prevAntiderivative = Fx;
            return y;
        }

        float processFlat (float x) noexcept
        {
            const double xd = x;
            const double d = xd - (double) prevInput;
            float y;
            if (std::abs (d) > 1e-4 && std::abs (d) <= seriesStep)
            {
                y = (float) lane0 (Curve::centredMean (d2 (xd), d2 (0.5 * d)));
            }
            else if (std::abs (d) > 1e-4)
            {
                const D2 ends = Curve::antiderivative (d2 (xd + 0.5 * d, xd - 0.5 * d));
                y = (float) ((lane0 (ends) - lane1 (ends)) / d);
            }
            else
            {
                y = Curve::curve (x);
            }
            prevInput = x;
            prevAntiderivative = antiderivative (xd);
            return y;
        }

        // process() over n samples; out may be in.
        void processBlock (const float* in, float* out, int n) noexcept
        {
            int i = 0;
            if (n >= 2)
            {
                D2 x1 = d2 (prevInput), F1 = d2 (prevAntiderivative);
                float last = prevInput;
                for (; i + 1 < n; i += 2)
                {
                    const float a = in[i], b = in[i + 1];
                    const D2 x = loadFloats (in + i);
                    const D2 Fx = Curve::antiderivative (x);
                    const D2 d = x - shiftIn (x1, x);
                    storeFloats (out + i, (Fx - shiftIn (F1, Fx)) / d);
                    const int steep = laneBits (abs (d) > d2 (1e-4));
                    if (steep != 3)
                    {
                        if ((steep & 1) == 0)
                            out[i] = Curve::curve ((a + last) * 0.5f);
                        if ((steep & 2) == 0)
                            out[i + 1] = Curve::curve ((b + a) * 0.5f);
                    }
                    x1 = x;
                    F1 = Fx;
                    last = b;
                }
                prevInput = last;
                prevAntiderivative = lane1 (F1);
            }
            if (i < n)
                out[i] = process (in[i]);
        }

        // processFlat() over n samples; out may be in.
        void processFlatBlock (const float* in, float* out, int n) noexcept
        {
            int i = 0;
            if (n >= 2)
            {
                D2 x1 = d2 (prevInput);
                float last = prevInput;
                for (; i + 1 < n; i += 2)
                {
                    const float a = in[i], b = in[i + 1];
                    const D2 x = loadFloats (in + i);
                    const D2 d = x - shiftIn (x1, x);
                    const D2 half = d2 (0.5) * d;
                    const M2 longStep = abs (d) > d2 (seriesStep);
                    const int longSteps = laneBits (longStep);
                    if (longSteps == 0)
                        storeFloats (out + i, Curve::centredMean (x, half));
                    else
                    {
                        const D2 q = (Curve::antiderivative (x + half) - Curve::antiderivative (x - half)) / d;
                        storeFloats (out + i, longSteps == 3 ? q : select (longStep, q, Curve::centredMean (x, half)));
                    }
                    const int steep = laneBits (abs (d) > d2 (1e-4));
                    if (steep != 3)
                    {
                        if ((steep & 1) == 0)
                            out[i] = Curve::curve (a);
                        if ((steep & 2) == 0)
                            out[i + 1] = Curve::curve (b);
                    }
                    x1 = x;
                    last = b;
                }
                // Only the block's last input needs its antiderivative, for the record.
                prevInput = last;
                prevAntiderivative = antiderivative (prevInput);
            }
            if (i < n)
                out[i] = processFlat (in[i]);
        }

        void reset() noexcept
        {
            prevInput = 0.0f;
            prevAntiderivative = antiderivative (0.0);
        }

        float prevInput = 0.0f;
        double prevAntiderivative = 0.0;

    private:
        // Steps up to this size take the flat form's mean from the curve's series where it has
        // one (no cancellation, and cheaper than two antiderivatives); a negative value: never.
        static constexpr double seriesStep = Curve::seriesStep;
    };

    // Curves without a series for the mean over short segments.
    struct NoSeries
    {
        static constexpr double seriesStep = -1.0;
        static D2 centredMean (D2 c, D2) noexcept { return c; }
    };

    struct TanhCurve
    {
        static float curve (float x) noexcept { return std::tanh (x); }
        static D2 antiderivative (D2 x) noexcept { return lnCosh (x); }

        static constexpr double seriesStep = 0.1;

        // Mean of tanh over [c - h, c + h], |h| <= 0.05, by its series in h: the sum of
        // h^k / (k + 1)! times the k-th derivative for k = 0, 2, 4, 6, each a polynomial in
        // t = tanh c; the remainder is below 2e-13.
        static D2 centredMean (D2 c, D2 h) noexcept
        {
            D2 scale, p;
            expParts (d2 (-2.0) * minOr (abs (c), d2 (20.0)), scale, p);
            // exp(-2|c|) - 1, and tanh |c| = -(that) / (2 + that).
            const D2 m = (scale - d2 (1.0)) + scale * p;
            const D2 t = withSignOf ((d2 (0.0) - m) / (m + d2 (2.0)), c);
            const D2 t2 = t * t;
            const D2 ts = t * (d2 (1.0) - t2);
            const D2 h2 = h * h;
            const D2 c2 = ts * d2 (-1.0 / 3.0);
            const D2 c4 = ts * (d2 (16.0) - d2 (24.0) * t2) * d2 (1.0 / 120.0);
            const D2 c6 = ts * (d2 (-272.0) + t2 * (d2 (960.0) - d2 (720.0) * t2)) * d2 (1.0 / 5040.0);
            return t + h2 * (c2 + h2 * (c4 + h2 * c6));
        }
    };

    struct AtanCurve : NoSeries
    {
        static float curve (float x) noexcept { return 0.6366198f * std::atan (1.5707963f * x); }

        static D2 antiderivative (D2 x) noexcept
        {
            const D2 u = d2 ((double) 1.5707963f) * x;
            return (x * adaa::atan (u) - adaa::log1p (u * u) / d2 ((double) 3.1415926f)) * d2 ((double) 0.6366198f);
        }
    };

    struct CubicCurve : NoSeries
    {
        static float curve (float x) noexcept
        {
            const float w = juce::jlimit (-1.0f, 1.0f, x);
            return 1.5f * (w - w * w * w * (1.0f / 3.0f));
        }

        static D2 antiderivative (D2 x) noexcept
        {
            const D2 a = abs (x);
            const D2 x2 = x * x;
            return select (a > d2 (1.0), a - d2 (0.375), d2 (1.5) * (x2 * d2 (0.5) - x2 * x2 * d2 (1.0 / 12.0)));
        }
    };
} // namespace adaa

// tanh clipper.
struct TanhAdaa : adaa::Stage<adaa::TanhCurve>
{
};

// Arctangent clipper: 0.6366198 atan(1.5707963 x), slope 1 at 0, limits +-1.
struct AtanAdaa : adaa::Stage<adaa::AtanCurve>
{
};

// Cubic clipper: 1.5 (w - w^3 / 3), w = clamp(x, -1, 1); slope 1.5 at 0, +-1 from |x| = 1 on.
struct CubicAdaa : adaa::Stage<adaa::CubicCurve>
{
};

// Level-restoring gain: the smoothed ratio of input to output energy, once per block,
// limited to -18..+18 dB; silence holds the last gain.
struct AutoGain
{
    void prepare (double sampleRate, int maxBlockSize) noexcept
    {
        coefficient = std::exp (-(float) maxBlockSize / (0.4f * (float) sampleRate));
        inputEnergy = outputEnergy = 1e-6f;
        gain = 1.0f;
    }

    float update (float rmsIn, float rmsOut) noexcept
    {
        const float in2 = rmsIn * rmsIn;
        const float out2 = rmsOut * rmsOut;
        // A non-finite measurement is skipped: it would stay in the smoothed energies for good.
        if (!(std::isfinite (in2) && std::isfinite (out2)))
            return gain;
        inputEnergy = in2 + (inputEnergy - in2) * coefficient;
        outputEnergy = out2 + (outputEnergy - out2) * coefficient;
        if (inputEnergy > 1e-7f && outputEnergy > 1e-7f)
            gain = juce::jlimit (0.125f, 8.0f, std::sqrt (inputEnergy / outputEnergy));
        return gain;
    }

    float coefficient = 0.99f;
    float inputEnergy = 1e-6f;
    float outputEnergy = 1e-6f;
    float gain = 1.0f;
};

// RMS over every channel of the first numSamples samples, summed in double.
float bufferRms (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

} // namespace ruvo
