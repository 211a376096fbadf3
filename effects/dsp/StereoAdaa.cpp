/*
 * Shapes two channels with antiderivative antialiasing: an output is the mean of a curve over a
 * short input interval, taken from differences of the curve's antiderivative. With AVX2 present,
 * four doubles hold two consecutive samples of both channels; otherwise the two stages run one
 * after the other through their scalar block method. The processFlatStereo overloads pair a stage
 * type with its four-lane curve and hand both to flatStereo, which chooses the path at run time.
 * tanhFramesAvx2 is a separate entry for interleaved frames and reports how many it finished. Both
 * vector loops take the previous input from the stages and write the state back, so scalar calls
 * can continue from there.
 */
#include "effects/dsp/StereoAdaa.h"

#if RUVO_STEREO_ADAA_AVX2
#include <immintrin.h>
#endif

namespace ruvo
{
namespace
{
#if RUVO_STEREO_ADAA_AVX2
// The kernels of Clippers.h on four doubles: lanes 0 and 1 one channel's pair of samples,
// lanes 2 and 3 the other's. Every operation is the two-lane one's, in the same order and
// without fused multiply-adds, so each lane comes out bit for bit as before.
#define RUVO_WIDE inline __attribute__ ((target ("avx2"), always_inline))

    struct D4
    {
        __m256d v;
    };
    // A comparison result: a lane is all ones where true and all zeros where false. laneBits and
    // select read just the top bit of a lane.
    struct M4
    {
        __m256d v;
    };
    // Four 32-bit integers, one per lane.
    struct I4
    {
        __m128i v;
    };

    RUVO_WIDE D4 d4 (double a) noexcept { return { _mm256_set1_pd (a) }; }
    RUVO_WIDE D4 operator+ (D4 a, D4 b) noexcept { return { _mm256_add_pd (a.v, b.v) }; }
    RUVO_WIDE D4 operator- (D4 a, D4 b) noexcept { return { _mm256_sub_pd (a.v, b.v) }; }
    RUVO_WIDE D4 operator* (D4 a, D4 b) noexcept { return { _mm256_mul_pd (a.v, b.v) }; }
    RUVO_WIDE D4 operator/ (D4 a, D4 b) noexcept { return { _mm256_div_pd (a.v, b.v) }; }
    // The ordered comparisons are false where either side is NaN. The sample loops rely on this: a
    // NaN difference counts as neither long nor steep.
    RUVO_WIDE M4 operator> (D4 a, D4 b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_GT_OS) }; }
    RUVO_WIDE M4 operator<= (D4 a, D4 b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_LE_OS) }; }
    // Bit n stands for lane n, so 15 means all four lanes are true and 0 means none.
    RUVO_WIDE int laneBits (M4 m) noexcept { return _mm256_movemask_pd (m.v); }
    // Takes a where the mask is set and b elsewhere. Both sides are already computed, so a NaN in
    // the lane not chosen does no harm.
    RUVO_WIDE D4 select (M4 m, D4 a, D4 b) noexcept { return { _mm256_blendv_pd (b.v, a.v, m.v) }; }
    RUVO_WIDE D4 abs (D4 a) noexcept { return { _mm256_andnot_pd (_mm256_set1_pd (-0.0), a.v) }; }
    RUVO_WIDE D4 withSignOf (D4 a, D4 s) noexcept
    {
        const __m256d sign = _mm256_set1_pd (-0.0);
        return { _mm256_or_pd (_mm256_andnot_pd (sign, a.v), _mm256_and_pd (sign, s.v)) };
    }
    // min(a, b) that gives b where a is NaN.
    RUVO_WIDE D4 minOr (D4 a, D4 b) noexcept { return { _mm256_min_pd (a.v, b.v) }; }
    // Within each channel's half: [a lane 1, b lane 0].
    RUVO_WIDE D4 shiftIn (D4 a, D4 b) noexcept { return { _mm256_shuffle_pd (a.v, b.v, 5) }; }
    // Packs the low 32 bits of the four 64-bit lanes into one 128-bit register. The permute has to
    // cross the 128-bit halves, which an in-half shuffle cannot do.
    RUVO_WIDE __m128i lowWords (__m256i v) noexcept
    {
        return _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (v, _mm256_setr_epi32 (0, 2, 4, 6, 0, 2, 4, 6)));
    }
    // The same for the upper 32 bits, which hold a double's sign, exponent and top 20 mantissa
    // bits.
    RUVO_WIDE __m128i highWords (__m256i v) noexcept
    {
        return _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (v, _mm256_setr_epi32 (1, 3, 5, 7, 1, 3, 5, 7)));
    }
    // Adding 1.5 * 2^52 leaves no room for fraction bits, so the sum rounds to an integer whose
    // two's complement sits in the low 32 bits; subtracting it again gives that integer as a
    // double. For -1.3 this yields i = -1 and -1.0. It needs round-to-nearest mode, |x| below 2^31
    // and the two operations kept in this order, as cancelling them would undo the rounding.
    RUVO_WIDE D4 nearestInteger (D4 x, I4& i) noexcept
    {
        const __m256d shift = _mm256_set1_pd (6755399441055744.0);
        const __m256d y = _mm256_add_pd (x.v, shift);
        i = { lowWords (_mm256_castpd_si256 (y)) };
        return { _mm256_sub_pd (y, shift) };
    }
    // 2^floor(k / 64), built directly in the exponent field. The arithmetic shift rounds down for
    // negative k too: -70 gives -2, hence 0.25, and leaves k & 63 = 58 for a table to supply. The
    // biased exponent must stay within 1 to 2046.
    RUVO_WIDE D4 powerOfTwoOf64ths (I4 k) noexcept
    {
        const __m128i e = _mm_add_epi32 (_mm_srai_epi32 (k.v, 6), _mm_set1_epi32 (1023));
        return { _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_cvtepi32_epi64 (e), 52)) };
    }
    // Splits w into m * 2^k with m in [1, 2); 6 gives m = 1.5 and k = 2. Holds for positive normal
    // w, since a sign bit would end up in k.
    RUVO_WIDE void splitExponent (D4 w, D4& m, D4& k) noexcept
    {
        const __m128i high = highWords (_mm256_castpd_si256 (w.v));
        k = { _mm256_cvtepi32_pd (_mm_sub_epi32 (_mm_srli_epi32 (high, 20), _mm_set1_epi32 (1023))) };
        const __m256d mantissa = _mm256_castsi256_pd (_mm256_set1_epi64x (0x000FFFFFFFFFFFFFLL));
        m = { _mm256_or_pd (_mm256_and_pd (w.v, mantissa), _mm256_set1_pd (1.0)) };
    }
    // Loads table[i] per lane; the scale of 8 is the size of a double. Nothing checks the range,
    // so callers must bound the index first, for NaN inputs as well.
    RUVO_WIDE D4 gather (const double* table, I4 i) noexcept
    {
        const __m256d all = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
        return { _mm256_mask_i32gather_pd (_mm256_setzero_pd(), table, i.v, all, 8) };
    }
    RUVO_WIDE I4 plus (I4 i, int k) noexcept { return { _mm_add_epi32 (i.v, _mm_set1_epi32 (k)) }; }

    // Gives e^t as scale * (1 + p), with t = k ln2 / 64 + r and p the series of e^r - 1. For t =
    // -1, k is -92: the exponent takes -2, the table entry 36, and r is about -0.0036. The parts
    // stay separate so that a caller can form e^t - 1 without losing a small p to rounding.
    RUVO_WIDE void expParts (D4 t, D4& scale, D4& p) noexcept
    {
        I4 ki;
        const D4 k = nearestInteger (t * d4 (92.33248261689366), ki);
        // ln2 / 64 is subtracted in two parts, because a single rounded constant times k would
        // cost r its last bits.
        const D4 r = (t - k * d4 (0.010830417275428772)) - k * d4 (7.420820373487167e-09);
        const D4 r2 = r * r;
        p = r + r2 * ((d4 (0.5) + r * d4 (1.0 / 6.0)) + r2 * (d4 (1.0 / 24.0) + r * d4 (1.0 / 120.0)));
        scale = powerOfTwoOf64ths (ki) * gather (adaa::kernelTables.powers, { _mm_and_si128 (ki.v, _mm_set1_epi32 (63)) });
    }

    // ln(1 + v) from the nearest sixty-fourth j / 64: a table logarithm plus the series of ln(1 +
    // f) to f^7. The offset of 32 lets j go down to -32; log1p passes v in [0, 1], so it reads
    // entries 32 to 96. For v = 0.3, j is 19 and f about 0.0024.
    RUVO_WIDE D4 log1pNearOne (D4 v) noexcept
    {
        I4 ji;
        const D4 j = nearestInteger (v * d4 (64.0), ji);
        const I4 index = plus (ji, 32);
        const D4 f = (v - j * d4 (1.0 / 64.0)) * gather (adaa::kernelTables.inverses, index);
        const D4 f2 = f * f;
        const D4 high = (d4 (1.0 / 3.0) - f * d4 (0.25)) + f2 * ((d4 (0.2) - f * d4 (1.0 / 6.0)) + f2 * d4 (1.0 / 7.0));
        return gather (adaa::kernelTables.logs, index) + (f + f2 * (d4 (-0.5) + f * high));
    }

    // ln(cosh x) as |x| + ln((1 + e^(-2|x|)) / 2), which cannot overflow as cosh would. e^t is
    // split at multiples of ln2 / 16; tables hold the part that depends on k, and q carries the
    // remainder into a series of ln(1 + q). For x = 1, k is -46 and r about -0.0072.
    RUVO_WIDE D4 lnCosh (D4 x) noexcept
    {
        constexpr double ln2 = 0.6931471805599453;
        const D4 a = abs (x);
        // The cap bounds the table index to 0 to 692. minOr turns a NaN into 15 here, so the
        // gathers stay in range, while the NaN still reaches the result through a.
        const D4 t = d4 (-2.0) * minOr (a, d4 (15.0));
        I4 ki;
        const D4 k = nearestInteger (t * d4 (23.083120654223414), ki);
        const D4 r = (t - k * d4 (0.04332166910171509)) - k * d4 (2.9683281493948668e-08);
        const D4 r2 = r * r, r4 = r2 * r2;
        const D4 p = (r + r2 * (d4 (0.5) + r * d4 (1.0 / 6.0))) +
                     r4 * ((d4 (1.0 / 24.0) + r * d4 (1.0 / 120.0)) + r2 * (d4 (1.0 / 720.0) + r * d4 (1.0 / 5040.0)));
        const I4 index = { _mm_sub_epi32 (_mm_setzero_si128(), ki.v) };
        const D4 q = p * gather (adaa::lnCoshTable.weight, index);
        const D4 q2 = q * q, q4 = q2 * q2;
        const D4 l = (q + q2 * (d4 (-0.5) + q * d4 (1.0 / 3.0))) +
                     q4 * ((d4 (-0.25) + q * d4 (0.2)) + q2 * ((d4 (-1.0 / 6.0) + q * d4 (1.0 / 7.0)) + q2 * d4 (-0.125)));
        const D4 f = a + (gather (adaa::lnCoshTable.logHalfSum, index) + l);
        // Above 15 the dropped term is below e^-30, about 1e-13, so the straight line |x| - ln2
        // serves.
        return select (a > d4 (15.0), a - d4 (ln2), f);
    }

    // The centres tan(j pi / 16) of the arctangent's reduction and their angles in two parts.
    constexpr double atanThresholds[8] = { 0.09849140335716425, 0.3033466836073424, 0.5345111359507917, 0.8206787908286604,
                                           1.2185035255879764,  1.8708684117893895, 3.2965582089383205, 10.15317038760886 };
    // The last entry switches the reduction to a reciprocal: with unit 0 and centre 1, r becomes
    // -1 / t and is added to pi / 2.
    constexpr double atanUnits[9] = { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0 };
    constexpr double atanCentres[9] = { 0.0, 0.198912367379658, 0.41421356237309503, 0.6681786379192989,
                                        1.0, 1.496605762665489, 2.414213562373095,   5.027339492125848,
                                        1.0 };
    constexpr double atanAngleHigh[9] = { 0.0,
                                          0.19634954084936207,
                                          0.39269908169872414,
                                          0.5890486225480862,
                                          0.7853981633974483,
                                          0.9817477042468103,
                                          1.1780972450961724,
                                          1.3744467859455345,
                                          1.5707963267948966 };
    constexpr double atanAngleLow[9] = { 0.0,
                                         6.844026213814747e-18,
                                         3.06287113727155e-18,
                                         -5.421010862427522e-18,
                                         3.061616997868383e-17,
                                         1.6750923564901044e-17,
                                         2.7538735181131813e-17,
                                         5.2475385148298415e-17,
                                         6.123233995736766e-17 };

    // Picks the centre c nearest in angle, reduces by r = (t - c) / (1 + t c), and adds the
    // centre's angle to the series of atan r. For t = 0.5, two thresholds are passed, so c =
    // 0.4142, r = 0.0711 and the angle is 0.3927 + 0.0709 = 0.4636. The sign comes back at the
    // end.
    RUVO_WIDE D4 atan (D4 x) noexcept
    {
        const D4 t = abs (x);
        __m256i count = _mm256_setzero_si256();
        // A true comparison reads as the integer -1, so subtracting it counts the thresholds below
        // t. The count runs from 0 to 8, matching the nine table entries; NaN counts 0.
        for (double threshold : atanThresholds)
            count = _mm256_sub_epi64 (count, _mm256_castpd_si256 ((t > d4 (threshold)).v));
        const I4 j = { lowWords (count) };
        const D4 unit = gather (atanUnits, j);
        const D4 c = gather (atanCentres, j);
        const D4 r = (t * unit - c) / (unit + t * c);
        const D4 z = r * r, z2 = z * z;
        const D4 q = ((d4 (-1.0 / 3.0) + z * d4 (1.0 / 5.0)) + z2 * (d4 (-1.0 / 7.0) + z * d4 (1.0 / 9.0))) +
                     (z2 * z2) * ((d4 (-1.0 / 11.0) + z * d4 (1.0 / 13.0)) + z2 * d4 (-1.0 / 15.0));
        // The small terms are summed first so that the low part of the angle is not rounded away
        // against the high part.
        const D4 angle = gather (atanAngleHigh, j) + (gather (atanAngleLow, j) + (r + (r * z) * q));
        return withSignOf (angle, x);
    }

    // ln(1 + y) for y >= 0. Up to w = 2, y itself goes on, as a tiny y would lose digits in 1 + y.
    // Beyond that the exponent is split off: y = 5 gives 2 ln2 + ln 1.5. A NaN takes the second
    // branch, where m - 1 stays in [0, 1) and the table index in range.
    RUVO_WIDE D4 log1p (D4 y) noexcept
    {
        const D4 w = y + d4 (1.0);
        D4 m, k;
        splitExponent (w, m, k);
        const M4 small = w <= d4 (2.0);
        return select (small, d4 (0.0), k * d4 (0.6931471805599453)) + log1pNearOne (select (small, y, m - d4 (1.0)));
    }

    // The curve types share one interface for flatStereoAvx2: the antiderivative for long steps,
    // centredMean for short ones, and the scalar curve for nearly constant input.
    struct WideTanh
    {
        static constexpr double seriesStep = adaa::TanhCurve::seriesStep;
        static float curve (float x) noexcept { return adaa::TanhCurve::curve (x); }
        RUVO_WIDE static D4 antiderivative (D4 x) noexcept { return lnCosh (x); }
        // Mean of tanh over [c - h, c + h] from its Taylor series at c, to h^6; odd terms cancel
        // by symmetry. It avoids the difference quotient, which loses digits as h shrinks. tanh
        // |c| comes from m = e^(-2|c|) - 1 as -m / (m + 2), accurate near zero; beyond 20 it is 1
        // in double precision.
        RUVO_WIDE static D4 centredMean (D4 c, D4 h) noexcept
        {
            D4 scale, p;
            expParts (d4 (-2.0) * minOr (abs (c), d4 (20.0)), scale, p);
            const D4 m = (scale - d4 (1.0)) + scale * p;
            const D4 t = withSignOf ((d4 (0.0) - m) / (m + d4 (2.0)), c);
            const D4 t2 = t * t;
            const D4 ts = t * (d4 (1.0) - t2);
            const D4 h2 = h * h;
            const D4 c2 = ts * d4 (-1.0 / 3.0);
            const D4 c4 = ts * (d4 (16.0) - d4 (24.0) * t2) * d4 (1.0 / 120.0);
            const D4 c6 = ts * (d4 (-272.0) + t2 * (d4 (960.0) - d4 (720.0) * t2)) * d4 (1.0 / 5040.0);
            return t + h2 * (c2 + h2 * (c4 + h2 * c6));
        }
    };

    struct WideAtan
    {
        static constexpr double seriesStep = adaa::AtanCurve::seriesStep;
        static float curve (float x) noexcept { return adaa::AtanCurve::curve (x); }
        RUVO_WIDE static D4 antiderivative (D4 x) noexcept
        {
            // The constants are float values widened to double. Full-precision ones would change
            // the results.
            const D4 u = d4 ((double) 1.5707963f) * x;
            return (x * atan (u) - log1p (u * u) / d4 ((double) 3.1415926f)) * d4 ((double) 0.6366198f);
        }
        // Returns the centre unshaped, so it is a mere filler: a lane may take it only where the
        // sample loop then overwrites it with curve, which requires seriesStep to be no larger
        // than the loop's 1e-4.
        RUVO_WIDE static D4 centredMean (D4 c, D4) noexcept { return c; }
    };

    struct WideCubic
    {
        static constexpr double seriesStep = adaa::CubicCurve::seriesStep;
        static float curve (float x) noexcept { return adaa::CubicCurve::curve (x); }
        RUVO_WIDE static D4 antiderivative (D4 x) noexcept
        {
            const D4 a = abs (x);
            const D4 x2 = x * x;
            // The two pieces meet at |x| = 1, where both give 0.625. A gap there would show up as
            // a spike in the difference quotient.
            return select (a > d4 (1.0), a - d4 (0.375), d4 (1.5) * (x2 * d4 (0.5) - x2 * x2 * d4 (1.0 / 12.0)));
        }
        RUVO_WIDE static D4 centredMean (D4 c, D4) noexcept { return c; }
    };

    // processFlatBlock's steps for both channels at once (numSamples >= 2).
    template <typename Wide, typename Stage>
    __attribute__ ((target ("avx2"))) void flatStereoAvx2 (Stage (&stages)[2], float* a, float* b, int numSamples) noexcept
    {
        // shiftIn reads lanes 1 and 3 of the older vector, so the previous inputs go there and the
        // zeros are never used.
        D4 x1 = { _mm256_setr_pd (0.0, (double) stages[0].prevInput, 0.0, (double) stages[1].prevInput) };
        float lastA = stages[0].prevInput, lastB = stages[1].prevInput;
        int i = 0;
        for (; i + 1 < numSamples; i += 2)
        {
            const float a0 = a[i], a1 = a[i + 1], b0 = b[i], b1 = b[i + 1];
            const D4 x = { _mm256_cvtps_pd (_mm_setr_ps (a0, a1, b0, b1)) };
            // Step from the preceding sample of the same channel: with a previous input of 0.2 and
            // samples 0.5 and 0.9, channel a's lanes hold 0.3 and 0.4.
            const D4 d = x - shiftIn (x1, x);
            const D4 half = d4 (0.5) * d;
            const M4 longStep = abs (d) > d4 (Wide::seriesStep);
            const int longSteps = laneBits (longStep);
            D4 y;
            if (longSteps == 0)
                y = Wide::centredMean (x, half);
            else
            {
                // The averaging interval is as wide as the step but centred on the current sample,
                // so the previous antiderivative is of no use here and both ends are evaluated. A
                // falling step negates numerator and divisor alike. Lanes with d = 0 give NaN,
                // which the select below drops.
                const D4 q = (Wide::antiderivative (x + half) - Wide::antiderivative (x - half)) / d;
                y = longSteps == 15 ? q : select (longStep, q, Wide::centredMean (x, half));
            }
            alignas (16) float out[4];
            _mm_store_ps (out, _mm256_cvtpd_ps (y.v));
            // Steps of at most 1e-4, and NaN steps, take the plain curve at the sample. A finite
            // sample right after a NaN therefore recovers at once.
            const int steep = laneBits (abs (d) > d4 (1e-4));
            if (steep != 15)
            {
                const float in[4] = { a0, a1, b0, b1 };
                for (int lane = 0; lane < 4; ++lane)
                    if ((steep & (1 << lane)) == 0)
                        out[lane] = Wide::curve (in[lane]);
            }
            a[i] = out[0];
            a[i + 1] = out[1];
            b[i] = out[2];
            b[i + 1] = out[3];
            x1 = x;
            lastA = a1;
            lastB = b1;
        }
        // The loop never needed the antiderivative, so it is worked out once here to match the
        // last input. This must come before the odd sample below, which runs through the scalar
        // stage and reads this state.
        stages[0].prevInput = lastA;
        stages[0].prevAntiderivative = Stage::antiderivative (lastA);
        stages[1].prevInput = lastB;
        stages[1].prevAntiderivative = Stage::antiderivative (lastB);
        if (i < numSamples)
        {
            a[i] = stages[0].processFlat (a[i]);
            b[i] = stages[1].processFlat (b[i]);
        }
    }

    template <typename Wide, typename Stage>
    void flatStereo (Stage (&stages)[2], float* a, float* b, int numSamples) noexcept
    {
        // This function is built without the AVX2 target, so the test itself runs on any
        // processor. Blocks of zero or one sample go to the scalar path.
        if (adaa::avx2Available && numSamples >= 2)
        {
            flatStereoAvx2<Wide> (stages, a, b, numSamples);
            return;
        }
        stages[0].processFlatBlock (a, a, numSamples);
        stages[1].processFlatBlock (b, b, numSamples);
    }
#else
    // Incomplete types are enough here: they serve as template arguments and the scalar flatStereo
    // uses none of their members.
    struct WideTanh;
    struct WideAtan;
    struct WideCubic;

    template <typename Wide, typename Stage>
    void flatStereo (Stage (&stages)[2], float* a, float* b, int numSamples) noexcept
    {
        stages[0].processFlatBlock (a, a, numSamples);
        stages[1].processFlatBlock (b, b, numSamples);
    }
#endif
} // namespace

#if RUVO_STEREO_ADAA_AVX2
namespace adaa
{
// Set during static initialisation. Until then it reads false, so an earlier call takes the scalar
// path.
const bool avx2Available = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

// Tanh on interleaved stereo, two frames a pass, averaging from the previous sample to the current
// one: (F(x) - F(previous)) / (x - previous). It returns the frames done, an even number, and the
// caller must handle an odd last one: 5 frames give 4. Both channels are read and written even
// when numChannels is 1.
__attribute__ ((target ("avx2"))) int tanhFramesAvx2 (Stage<TanhCurve>& left, Stage<TanhCurve>& right, const float* in, float* out,
                                                      int numFrames, int numChannels) noexcept
{
    const int pairs = numFrames / 2;
    if (pairs == 0)
        return 0;
    // The previous frame sits in the upper two lanes.
    __m256d x1 = _mm256_setr_pd (0.0, 0.0, (double) left.prevInput, (double) right.prevInput);
    __m256d F1 = _mm256_setr_pd (0.0, 0.0, left.prevAntiderivative, right.prevAntiderivative);
    float lastL = left.prevInput, lastR = right.prevInput;
    const __m256d threshold = _mm256_set1_pd (1e-4);
    CurveMemo<TanhCurve> curveL, curveR;
    for (int j = 0; j < pairs; ++j)
    {
        const float* p = in + 4 * j;
        // Copied out before the store to o, so the midpoints below stay right when out and in are
        // the same buffer.
        const float a0 = p[0], b0 = p[1], a1 = p[2], b1 = p[3];
        const __m256d x = _mm256_cvtps_pd (_mm_loadu_ps (p));
        const __m256d Fx = lnCosh (D4 { x }).v;
        // Lanes here run a0, b0, a1, b1, so the predecessor is the frame before: the permute joins
        // the upper half of x1 with the lower half of x.
        const __m256d d = _mm256_sub_pd (x, _mm256_permute2f128_pd (x1, x, 0x21));
        const __m256d numerator = _mm256_sub_pd (Fx, _mm256_permute2f128_pd (F1, Fx, 0x21));
        float* o = out + 4 * j;
        _mm_storeu_ps (o, _mm256_cvtpd_ps (_mm256_div_pd (numerator, d)));
        const int steep = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (_mm256_set1_pd (-0.0), d), threshold, _CMP_GT_OS));
        // For tiny steps the quotient is mostly rounding error, or NaN at d = 0, so the curve at
        // the midpoint replaces it.
        if (steep != 15)
        {
            if ((steep & 1) == 0)
                o[0] = curveL ((a0 + lastL) * 0.5f);
            if ((steep & 2) == 0)
                o[1] = curveR ((b0 + lastR) * 0.5f);
            if ((steep & 4) == 0)
                o[2] = curveL ((a1 + a0) * 0.5f);
            if ((steep & 8) == 0)
                o[3] = curveR ((b1 + b0) * 0.5f);
        }
        x1 = x;
        // Kept for the next pass, so an antiderivative is computed once per sample.
        F1 = Fx;
        lastL = a1;
        lastR = b1;
    }
    alignas (32) double last[4];
    _mm256_store_pd (last, F1);
    left.prevInput = lastL;
    left.prevAntiderivative = last[2];
    // With one channel the right stage keeps its state.
    if (numChannels > 1)
    {
        right.prevInput = lastR;
        right.prevAntiderivative = last[3];
    }
    return 2 * pairs;
}
} // namespace adaa
#endif

// Works in place on both channels. The wide curve named here must match the stage type, since the
// stage handles an odd last sample and the scalar path.
void processFlatStereo (TanhAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept
{
    flatStereo<WideTanh> (stages, a, b, numSamples);
}

void processFlatStereo (AtanAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept
{
    flatStereo<WideAtan> (stages, a, b, numSamples);
}

void processFlatStereo (CubicAdaa (&stages)[2], float* a, float* b, int numSamples) noexcept
{
    flatStereo<WideCubic> (stages, a, b, numSamples);
}

} // namespace ruvo
