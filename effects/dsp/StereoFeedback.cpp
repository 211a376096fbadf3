/*
 * Runs a stereo block through a tanh stage in place, either alone or after two series filters with
 * a peak envelope taken beside them. The public functions at the end choose per call between a
 * two-lane loop and an AVX2 form that packs two stereo frames into four double lanes. Both forms
 * start from the same saturator record and write it back, so runs may follow one another. The AVX2
 * form copies the record into a local struct, takes frames in fours and twos, stores the record,
 * then leaves an odd last frame to the two-lane loop.
 */
#include "effects/dsp/StereoFeedback.h"

#include <array>

#if RUVO_STEREO_FEEDBACK_SSE2 && defined(__GNUC__) && defined(__x86_64__)
    #include <immintrin.h>
    // Target attributes compile single functions for AVX2 while the rest keeps the build's
    // baseline, so those functions may be called only after the run-time check.
    #define RUVO_STEREO_FEEDBACK_AVX2 1
#else
    #define RUVO_STEREO_FEEDBACK_AVX2 0
#endif

namespace ruvo
{

namespace
{
    // One frame at a time. process() replaces a and b by its results and moves the record on, so
    // this loop can take over after any earlier run, and n = 0 leaves everything as it was.
    void tanhAdaaBlockSse2 (StereoTanhAdaa& s, float* left, float* right, int n, float gainIn, float gainOut) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            float a = gainIn * left[i], b = gainIn * right[i];
            s.process (a, b);
            left[i] = a * gainOut;
            right[i] = b * gainOut;
        }
    }

#if RUVO_STEREO_FEEDBACK_AVX2
    // adaa::lnCosh on four values: the same operations in the same order, so the same bits.
    // (In and out by reference: a vector argument would change the calling convention.)
    __attribute__ ((target ("avx2"))) inline void lnCosh4 (const __m256d& x, __m256d& out) noexcept
    {
        constexpr double ln2 = 0.6931471805599453;
#define c(v) _mm256_set1_pd (v)
        const __m256d a = _mm256_andnot_pd (_mm256_set1_pd (-0.0), x);
        // The bound of 15 keeps the table index at 692 or below (-30 * 23.083 = -692.49). For a
        // NaN the minimum gives its second operand, 15, so the index stays in range and the NaN
        // comes out through a.
        const __m256d t = _mm256_mul_pd (_mm256_set1_pd (-2.0), _mm256_min_pd (a, _mm256_set1_pd (15.0)));
        const __m256d shift = _mm256_set1_pd (6755399441055744.0);
        // Adding 1.5 * 2^52 rounds the product to a whole number in the low mantissa bits, and
        // subtracting it again gives k as a double. For x = 1, t = -2, the product is -46.17, k =
        // -46 and r is about -0.0072.
        const __m256d shifted = _mm256_add_pd (_mm256_mul_pd (t, _mm256_set1_pd (23.083120654223414)), shift);
        const __m256d k = _mm256_sub_pd (shifted, shift);
        // The step ln 2 / 16 is subtracted in a large and a small part, so that r keeps its low
        // bits after the cancellation.
        const __m256d r = _mm256_sub_pd (_mm256_sub_pd (t, _mm256_mul_pd (k, _mm256_set1_pd (0.04332166910171509))),
                                         _mm256_mul_pd (k, _mm256_set1_pd (2.9683281493948668e-08)));
        const __m256d r2 = _mm256_mul_pd (r, r), r4 = _mm256_mul_pd (r2, r2);
        // e^r - 1 as a series up to r^7. Products and sums stay separate operations: a fused
        // multiply-add would round once instead of twice and change the low bits.
        const __m256d p = _mm256_add_pd (
            _mm256_add_pd (r, _mm256_mul_pd (r2, _mm256_add_pd (c (0.5), _mm256_mul_pd (r, c (1.0 / 6.0))))),
            _mm256_mul_pd (r4, _mm256_add_pd (_mm256_add_pd (c (1.0 / 24.0), _mm256_mul_pd (r, c (1.0 / 120.0))),
                                              _mm256_mul_pd (r2, _mm256_add_pd (c (1.0 / 720.0), _mm256_mul_pd (r, c (1.0 / 5040.0)))))));
        // The table index: minus the low 32 bits of each lane's rounded value.
        const __m256i bits = _mm256_castpd_si256 (shifted);
        // Picks the even 32-bit words, the low half of each double, into the lower 128 bits. As t
        // is never positive, neither is k, and the negation below gives an index from 0 up (46 for
        // x = 1).
        const __m128i low = _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (bits, _mm256_setr_epi32 (0, 2, 4, 6, 0, 2, 4, 6)));
        alignas (16) int32_t index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), _mm_sub_epi32 (_mm_setzero_si128(), low));
        const auto gather = [&index] (const double* table)
        { return std::array<double, 4> { table[index[0]], table[index[1]], table[index[2]], table[index[3]] }; };
        // With T = 2^(k/16), ln cosh a = a + ln((1 + T) / 2) + ln(1 + q), where q = (e^r - 1) * T
        // / (1 + T). The tables supply the parts that depend on k alone.
        const auto w = gather (adaa::lnCoshTable.weight);
        const auto h = gather (adaa::lnCoshTable.logHalfSum);
        const __m256d q = _mm256_mul_pd (p, _mm256_setr_pd (w[0], w[1], w[2], w[3]));
        const __m256d q2 = _mm256_mul_pd (q, q), q4 = _mm256_mul_pd (q2, q2);
        // ln(1 + q) as a series up to q^8, enough because r is at most about 0.022 in size and q
        // about half that.
        const __m256d l = _mm256_add_pd (
            _mm256_add_pd (q, _mm256_mul_pd (q2, _mm256_add_pd (c (-0.5), _mm256_mul_pd (q, c (1.0 / 3.0))))),
            _mm256_mul_pd (q4, _mm256_add_pd (_mm256_add_pd (c (-0.25), _mm256_mul_pd (q, c (0.2))),
                                              _mm256_mul_pd (q2, _mm256_add_pd (_mm256_add_pd (c (-1.0 / 6.0), _mm256_mul_pd (q, c (1.0 / 7.0))),
                                                                                _mm256_mul_pd (q2, c (-0.125)))))));
        const __m256d f = _mm256_add_pd (a, _mm256_add_pd (_mm256_setr_pd (h[0], h[1], h[2], h[3]), l));
        // Above 15, e^(-2a) is below 1e-13 and a - ln 2 serves. The comparison is false for a NaN,
        // which keeps the first form.
        const __m256d large = _mm256_cmp_pd (a, _mm256_set1_pd (15.0), _CMP_GT_OQ);
        out = _mm256_blendv_pd (f, _mm256_sub_pd (a, _mm256_set1_pd (ln2)), large);
#undef c
    }

    // StereoTanhAdaa on two frames at a time, frames i and i + 1 as the four lanes
    // [left i, right i, left i + 1, right i + 1].
    struct TanhAdaaPairs
    {
        // Must come before any run. The steps read only the upper half of lastX and lastF, the
        // frame before the next one; the record fills both halves, so a store straight after a
        // load gives it back unchanged.
        __attribute__ ((target ("avx2"))) void load (const StereoTanhAdaa& s, float gainIn, float gainOut) noexcept
        {
            const double x0 = adaa::lane0 (s.x1), x1 = adaa::lane1 (s.x1), F0 = adaa::lane0 (s.F1), F1 = adaa::lane1 (s.F1);
            lastX = _mm256_setr_pd (x0, x1, x0, x1);
            lastF = _mm256_setr_pd (F0, F1, F0, F1);
            pa = s.prev[0];
            pb = s.prev[1];
            gin = gainIn;
            gout = gainOut;
        }

        // The upper half holds the latest frame, left in its low lane and right in its high one.
        __attribute__ ((target ("avx2"))) void store (StereoTanhAdaa& s) const noexcept
        {
            const __m128d highX = _mm256_extractf128_pd (lastX, 1), highF = _mm256_extractf128_pd (lastF, 1);
            s.x1 = adaa::d2 (_mm_cvtsd_f64 (highX), _mm_cvtsd_f64 (_mm_unpackhi_pd (highX, highX)));
            s.F1 = adaa::d2 (_mm_cvtsd_f64 (highF), _mm_cvtsd_f64 (_mm_unpackhi_pd (highF, highF)));
            s.prev[0] = pa;
            s.prev[1] = pb;
        }

        // Frames 0 and 1 of left and right, in place.
        __attribute__ ((target ("avx2"))) void run (float* left, float* right) noexcept
        {
            alignas (16) float in[4];
            // The gain is applied in float and the product widened afterwards, as in the two-lane
            // loop; multiplying in double would give other bits.
            _mm_store_ps (in, _mm_mul_ps (_mm_setr_ps (left[0], right[0], left[1], right[1]), _mm_set1_ps (gin)));
            const __m256d x = _mm256_cvtps_pd (_mm_load_ps (in));
            __m256d Fx;
            lnCosh4 (x, Fx);
            // 0x21 joins the upper half of the first operand to the lower half of the second:
            // [last left, last right, left 0, right 0], the predecessor of each lane of x.
            const __m256d px = _mm256_permute2f128_pd (lastX, x, 0x21);
            const __m256d pF = _mm256_permute2f128_pd (lastF, Fx, 0x21);
            const __m256d d = _mm256_sub_pd (x, px);
            alignas (16) float y[4];
            // A lane with a zero step divides by zero here; its result is replaced below.
            _mm_store_ps (y, _mm_mul_ps (_mm256_cvtpd_ps (_mm256_div_pd (_mm256_sub_pd (Fx, pF), d)), _mm_set1_ps (gout)));
            const __m256d magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), d);
            // One bit per lane, set where the step exceeds 1e-4. From 0.5 to 0.50005 the bit stays
            // clear and the output is the curve at 0.500025 times gout. A NaN step also leaves it
            // clear.
            const int steep = _mm256_movemask_pd (_mm256_cmp_pd (magnitude, _mm256_set1_pd (1e-4), _CMP_GT_OQ));
            if (steep != 15)
            {
                // Steps too short for the quotient take the curve at the midpoint.
                const float before[4] = { pa, pb, in[0], in[1] };
                for (int lane = 0; lane < 4; ++lane)
                    if ((steep & (1 << lane)) == 0)
                        y[lane] = adaa::TanhCurve::curve ((in[lane] + before[lane]) * 0.5f) * gout;
            }
            left[0] = y[0];
            right[0] = y[1];
            left[1] = y[2];
            right[1] = y[3];
            lastX = x;
            lastF = Fx;
            pa = in[2];
            pb = in[3];
        }

        // Frames 0 to 3, the two pairs' steps side by side for the longer reach of the pipeline.
        __attribute__ ((target ("avx2"))) void runFour (float* left, float* right) noexcept
        {
            // All eight inputs are read before an output is written, which in-place work needs.
            alignas (16) float in[8];
            const __m128 g = _mm_set1_ps (gin);
            _mm_store_ps (in, _mm_mul_ps (_mm_setr_ps (left[0], right[0], left[1], right[1]), g));
            _mm_store_ps (in + 4, _mm_mul_ps (_mm_setr_ps (left[2], right[2], left[3], right[3]), g));
            const __m256d xa = _mm256_cvtps_pd (_mm_load_ps (in)), xb = _mm256_cvtps_pd (_mm_load_ps (in + 4));
            __m256d Fa, Fb;
            lnCosh4 (xa, Fa);
            lnCosh4 (xb, Fb);
            const __m256d da = _mm256_sub_pd (xa, _mm256_permute2f128_pd (lastX, xa, 0x21));
            // The second pair follows the first, so its predecessors come from xa and Fa, not from
            // lastX and lastF.
            const __m256d db = _mm256_sub_pd (xb, _mm256_permute2f128_pd (xa, xb, 0x21));
            const __m256d qa = _mm256_div_pd (_mm256_sub_pd (Fa, _mm256_permute2f128_pd (lastF, Fa, 0x21)), da);
            const __m256d qb = _mm256_div_pd (_mm256_sub_pd (Fb, _mm256_permute2f128_pd (Fa, Fb, 0x21)), db);
            alignas (16) float y[8];
            const __m128 o = _mm_set1_ps (gout);
            _mm_store_ps (y, _mm_mul_ps (_mm256_cvtpd_ps (qa), o));
            _mm_store_ps (y + 4, _mm_mul_ps (_mm256_cvtpd_ps (qb), o));
            const __m256d sign = _mm256_set1_pd (-0.0), tiny = _mm256_set1_pd (1e-4);
            // Bits 0 to 3 are frames 0 and 1, bits 4 to 7 frames 2 and 3, matching the order of
            // in, before and y.
            const int steep = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (sign, da), tiny, _CMP_GT_OQ))
                              | (_mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (sign, db), tiny, _CMP_GT_OQ)) << 4);
            if (steep != 255)
            {
                // Steps too short for the quotient take the curve at the midpoint.
                const float before[8] = { pa, pb, in[0], in[1], in[2], in[3], in[4], in[5] };
                for (int lane = 0; lane < 8; ++lane)
                    if ((steep & (1 << lane)) == 0)
                        y[lane] = adaa::TanhCurve::curve ((in[lane] + before[lane]) * 0.5f) * gout;
            }
            for (int f = 0; f < 4; ++f)
            {
                left[f] = y[2 * f];
                right[f] = y[2 * f + 1];
            }
            lastX = xb;
            lastF = Fb;
            pa = in[6];
            pb = in[7];
        }

        // Frames 0 to n - 1, four, then two at a time; returns how many were taken (all but an odd last one).
        __attribute__ ((target ("avx2"))) int runAll (float* left, float* right, int n) noexcept
        {
            // For n = 7, runFour takes frames 0 to 3, run takes 4 and 5, and 6 is returned. For n
            // below 2 nothing is taken.
            int i = 0;
            for (; i + 3 < n; i += 4)
                runFour (left + i, right + i);
            for (; i + 1 < n; i += 2)
                run (left + i, right + i);
            return i;
        }

        // The inputs are kept twice: as doubles for the quotient and, in pa and pb, as floats for
        // the midpoint, which is computed in float.
        __m256d lastX, lastF;
        float pa, pb, gin, gout;
    };

    __attribute__ ((target ("avx2"))) void tanhAdaaBlockAvx2 (StereoTanhAdaa& s, float* left, float* right, int n, float gainIn,
                                                               float gainOut) noexcept
    {
        TanhAdaaPairs pairs;
        pairs.load (s, gainIn, gainOut);
        const int i = pairs.runAll (left, right, n);
        // The record must be stored before the odd frame, since the two-lane loop goes on from s.
        pairs.store (s);
        if (i < n)
            tanhAdaaBlockSse2 (s, left + i, right + i, n - i, gainIn, gainOut);
    }

    // The filters beside the envelope, then the saturation over the run.
    __attribute__ ((target ("avx2"))) void filteredSaturationAvx2 (Svf& first, Svf& second, StereoTanhAdaa& s, float* left,
                                                                    float* right, int n, float gainIn, float gainOut,
                                                                    const EnvelopeTimes& times, float& env, const float* dryLeft,
                                                                    const float* dryRight, float* envelope) noexcept
    {
        // The lanes work on copies of the filter states, which reach the sections only through the
        // store after the loop; that store also clears non-finite states.
        SvfSeriesLanes lanes (first, second);
        float e = env;
        for (int i = 0; i < n; ++i)
        {
            const __m128 y = lanes.step (left + i, right + i);
            left[i] = SvfSeriesLanes::left (y);
            right[i] = SvfSeriesLanes::right (y);
            // left[i] and right[i] already hold filtered values here, so the dry pointers must
            // refer to other buffers for the envelope to follow the unfiltered input.
            envelope[i] = times.follow (e, std::max (std::abs (dryLeft[i]), std::abs (dryRight[i])));
        }
        lanes.store (first, second);
        env = e;
        tanhAdaaBlockAvx2 (s, left, right, n, gainIn, gainOut);
    }

    // Set during static initialisation. Code that runs earlier finds false and takes the two-lane
    // path, with the same results.
    const bool hasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
#else
    constexpr bool hasAvx2 = false;
#endif
} // namespace

void StereoTanhAdaa::processBlock (float* left, float* right, int n, float gainIn, float gainOut) noexcept
{
#if RUVO_STEREO_FEEDBACK_AVX2
    if (hasAvx2)
    {
        tanhAdaaBlockAvx2 (*this, left, right, n, gainIn, gainOut);
        return;
    }
#endif
    tanhAdaaBlockSse2 (*this, left, right, n, gainIn, gainOut);
}

void processFilteredSaturationStereo (Svf& first, Svf& second, StereoTanhAdaa& saturator, float* left, float* right, int n,
                                      float gainIn, float gainOut, const EnvelopeTimes& times, float& env, const float* dryLeft,
                                      const float* dryRight, float* envelope) noexcept
{
    // An empty run leaves filters, saturator and envelope untouched, without even the clearing of
    // non-finite states.
    if (n <= 0)
        return;
#if RUVO_STEREO_FEEDBACK_AVX2
    if (hasAvx2)
    {
        filteredSaturationAvx2 (first, second, saturator, left, right, n, gainIn, gainOut, times, env, dryLeft, dryRight, envelope);
        return;
    }
#endif
    // The callback gets frame i after both its inputs have been read, so it may overwrite them.
    // env advances through the reference at each frame, and the saturation waits until the whole
    // run is filtered.
    processSvfSeriesStereo (first, second, left, right, n,
                            [&] (int i, float l, float r) noexcept
                            {
                                left[i] = l;
                                right[i] = r;
                                envelope[i] = times.follow (env, std::max (std::abs (dryLeft[i]), std::abs (dryRight[i])));
                            });
    tanhAdaaBlockSse2 (saturator, left, right, n, gainIn, gainOut);
}

} // namespace ruvo
