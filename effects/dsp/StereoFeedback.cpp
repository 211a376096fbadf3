#include "effects/dsp/StereoFeedback.h"

#include <array>

#if RUVO_STEREO_FEEDBACK_SSE2 && defined(__GNUC__) && defined(__x86_64__)
    #include <immintrin.h>
    #define RUVO_STEREO_FEEDBACK_AVX2 1
#else
    #define RUVO_STEREO_FEEDBACK_AVX2 0
#endif

namespace ruvo
{

namespace
{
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
        const __m256d t = _mm256_mul_pd (_mm256_set1_pd (-2.0), _mm256_min_pd (a, _mm256_set1_pd (15.0)));
        const __m256d shift = _mm256_set1_pd (6755399441055744.0);
        const __m256d shifted = _mm256_add_pd (_mm256_mul_pd (t, _mm256_set1_pd (23.083120654223414)), shift);
        const __m256d k = _mm256_sub_pd (shifted, shift);
        const __m256d r = _mm256_sub_pd (_mm256_sub_pd (t, _mm256_mul_pd (k, _mm256_set1_pd (0.04332166910171509))),
                                         _mm256_mul_pd (k, _mm256_set1_pd (2.9683281493948668e-08)));
        const __m256d r2 = _mm256_mul_pd (r, r), r4 = _mm256_mul_pd (r2, r2);
        const __m256d p = _mm256_add_pd (
            _mm256_add_pd (r, _mm256_mul_pd (r2, _mm256_add_pd (c (0.5), _mm256_mul_pd (r, c (1.0 / 6.0))))),
            _mm256_mul_pd (r4, _mm256_add_pd (_mm256_add_pd (c (1.0 / 24.0), _mm256_mul_pd (r, c (1.0 / 120.0))),
                                              _mm256_mul_pd (r2, _mm256_add_pd (c (1.0 / 720.0), _mm256_mul_pd (r, c (1.0 / 5040.0)))))));
        // The table index: minus the low 32 bits of each lane's rounded value.
        const __m256i bits = _mm256_castpd_si256 (shifted);
        const __m128i low = _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (bits, _mm256_setr_epi32 (0, 2, 4, 6, 0, 2, 4, 6)));
        alignas (16) int32_t index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), _mm_sub_epi32 (_mm_setzero_si128(), low));
        const auto gather = [&index] (const double* table)
        { return std::array<double, 4> { table[index[0]], table[index[1]], table[index[2]], table[index[3]] }; };
        const auto w = gather (adaa::lnCoshTable.weight);
        const auto h = gather (adaa::lnCoshTable.logHalfSum);
        const __m256d q = _mm256_mul_pd (p, _mm256_setr_pd (w[0], w[1], w[2], w[3]));
        const __m256d q2 = _mm256_mul_pd (q, q), q4 = _mm256_mul_pd (q2, q2);
        const __m256d l = _mm256_add_pd (
            _mm256_add_pd (q, _mm256_mul_pd (q2, _mm256_add_pd (c (-0.5), _mm256_mul_pd (q, c (1.0 / 3.0))))),
            _mm256_mul_pd (q4, _mm256_add_pd (_mm256_add_pd (c (-0.25), _mm256_mul_pd (q, c (0.2))),
                                              _mm256_mul_pd (q2, _mm256_add_pd (_mm256_add_pd (c (-1.0 / 6.0), _mm256_mul_pd (q, c (1.0 / 7.0))),
                                                                                _mm256_mul_pd (q2, c (-0.125)))))));
        const __m256d f = _mm256_add_pd (a, _mm256_add_pd (_mm256_setr_pd (h[0], h[1], h[2], h[3]), l));
        const __m256d large = _mm256_cmp_pd (a, _mm256_set1_pd (15.0), _CMP_GT_OQ);
        out = _mm256_blendv_pd (f, _mm256_sub_pd (a, _mm256_set1_pd (ln2)), large);
#undef c
    }

    // Frames i and i + 1 as the four lanes [left i, right i, left i + 1, right i + 1].
    __attribute__ ((target ("avx2"))) void tanhAdaaBlockAvx2 (StereoTanhAdaa& s, float* left, float* right, int n, float gainIn,
                                                               float gainOut) noexcept
    {
        const __m256d x1 = _mm256_setr_pd (adaa::lane0 (s.x1), adaa::lane1 (s.x1), adaa::lane0 (s.x1), adaa::lane1 (s.x1));
        const __m256d F1 = _mm256_setr_pd (adaa::lane0 (s.F1), adaa::lane1 (s.F1), adaa::lane0 (s.F1), adaa::lane1 (s.F1));
        __m256d lastX = x1, lastF = F1;
        float pa = s.prev[0], pb = s.prev[1];
        const __m128 gin = _mm_set1_ps (gainIn), gout = _mm_set1_ps (gainOut);
        const __m256d absMask = _mm256_set1_pd (-0.0), tiny = _mm256_set1_pd (1e-4);
        int i = 0;
        for (; i + 1 < n; i += 2)
        {
            alignas (16) float in[4];
            _mm_store_ps (in, _mm_mul_ps (_mm_setr_ps (left[i], right[i], left[i + 1], right[i + 1]), gin));
            const __m256d x = _mm256_cvtps_pd (_mm_load_ps (in));
            __m256d Fx;
            lnCosh4 (x, Fx);
            const __m256d px = _mm256_permute2f128_pd (lastX, x, 0x21);
            const __m256d pF = _mm256_permute2f128_pd (lastF, Fx, 0x21);
            const __m256d d = _mm256_sub_pd (x, px);
            alignas (16) float y[4];
            _mm_store_ps (y, _mm_mul_ps (_mm256_cvtpd_ps (_mm256_div_pd (_mm256_sub_pd (Fx, pF), d)), gout));
            const int steep = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (absMask, d), tiny, _CMP_GT_OQ));
            if (steep != 15)
            {
                // Steps too short for the quotient take the curve at the midpoint.
                const float before[4] = { pa, pb, in[0], in[1] };
                for (int lane = 0; lane < 4; ++lane)
                    if ((steep & (1 << lane)) == 0)
                        y[lane] = adaa::TanhCurve::curve ((in[lane] + before[lane]) * 0.5f) * gainOut;
            }
            left[i] = y[0];
            right[i] = y[1];
            left[i + 1] = y[2];
            right[i + 1] = y[3];
            lastX = x;
            lastF = Fx;
            pa = in[2];
            pb = in[3];
        }
        const __m128d highX = _mm256_extractf128_pd (lastX, 1), highF = _mm256_extractf128_pd (lastF, 1);
        s.x1 = adaa::d2 (_mm_cvtsd_f64 (highX), _mm_cvtsd_f64 (_mm_unpackhi_pd (highX, highX)));
        s.F1 = adaa::d2 (_mm_cvtsd_f64 (highF), _mm_cvtsd_f64 (_mm_unpackhi_pd (highF, highF)));
        s.prev[0] = pa;
        s.prev[1] = pb;
        if (i < n)
            tanhAdaaBlockSse2 (s, left + i, right + i, n - i, gainIn, gainOut);
    }

    using TanhAdaaBlock = void (*) (StereoTanhAdaa&, float*, float*, int, float, float) noexcept;
    const TanhAdaaBlock tanhAdaaBlock = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") ? &tanhAdaaBlockAvx2 : &tanhAdaaBlockSse2;
    }();
#else
    constexpr auto tanhAdaaBlock = &tanhAdaaBlockSse2;
#endif
} // namespace

void StereoTanhAdaa::processBlock (float* left, float* right, int n, float gainIn, float gainOut) noexcept
{
    tanhAdaaBlock (*this, left, right, n, gainIn, gainOut);
}

} // namespace ruvo
