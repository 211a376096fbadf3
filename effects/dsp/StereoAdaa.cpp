#include "effects/dsp/StereoAdaa.h"

#if RUVO_STEREO_ADAA_AVX2
#include <immintrin.h>

#include <cstdint>

#define RUVO_AVX2_TARGET __attribute__ ((target ("avx2")))

namespace ruvo::adaa
{

namespace
{
    bool detectAvx2() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }

    RUVO_AVX2_TARGET inline __m256d set4 (double v) noexcept { return _mm256_set1_pd (v); }
    RUVO_AVX2_TARGET inline __m256d add (__m256d a, __m256d b) noexcept { return _mm256_add_pd (a, b); }
    RUVO_AVX2_TARGET inline __m256d sub (__m256d a, __m256d b) noexcept { return _mm256_sub_pd (a, b); }
    RUVO_AVX2_TARGET inline __m256d mul (__m256d a, __m256d b) noexcept { return _mm256_mul_pd (a, b); }

    // lnCosh() of Clippers.h on four values, operation for operation.
    RUVO_AVX2_TARGET inline __m256d lnCosh4 (__m256d x) noexcept
    {
        constexpr double ln2 = 0.6931471805599453;
        const __m256d a = _mm256_andnot_pd (set4 (-0.0), x);
        const __m256d t = mul (set4 (-2.0), _mm256_min_pd (a, set4 (15.0)));
        const __m256d shift = set4 (6755399441055744.0);
        const __m256d y = add (mul (t, set4 (23.083120654223414)), shift);
        const __m256d k = sub (y, shift);
        const __m256d r = sub (sub (t, mul (k, set4 (0.04332166910171509))), mul (k, set4 (2.9683281493948668e-08)));
        const __m256d r2 = mul (r, r), r4 = mul (r2, r2);
        const __m256d p = add (add (r, mul (r2, add (set4 (0.5), mul (r, set4 (1.0 / 6.0))))),
                               mul (r4, add (add (set4 (1.0 / 24.0), mul (r, set4 (1.0 / 120.0))),
                                             mul (r2, add (set4 (1.0 / 720.0), mul (r, set4 (1.0 / 5040.0)))))));
        alignas (32) int64_t bits[4];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (bits), _mm256_castpd_si256 (y));
        const int i0 = -(int32_t) bits[0], i1 = -(int32_t) bits[1], i2 = -(int32_t) bits[2], i3 = -(int32_t) bits[3];
        const auto& table = lnCoshTable;
        const __m256d q = mul (p, _mm256_setr_pd (table.weight[i0], table.weight[i1], table.weight[i2], table.weight[i3]));
        const __m256d q2 = mul (q, q), q4 = mul (q2, q2);
        const __m256d l = add (add (q, mul (q2, add (set4 (-0.5), mul (q, set4 (1.0 / 3.0))))),
                               mul (q4, add (add (set4 (-0.25), mul (q, set4 (0.2))),
                                             mul (q2, add (add (set4 (-1.0 / 6.0), mul (q, set4 (1.0 / 7.0))), mul (q2, set4 (-0.125)))))));
        const __m256d f = add (a, add (_mm256_setr_pd (table.logHalfSum[i0], table.logHalfSum[i1], table.logHalfSum[i2], table.logHalfSum[i3]), l));
        const __m256d beyond = _mm256_cmp_pd (a, set4 (15.0), _CMP_GT_OS);
        return _mm256_blendv_pd (f, sub (a, set4 (ln2)), beyond);
    }

    RUVO_AVX2_TARGET inline double lane (__m256d v, int i) noexcept
    {
        alignas (32) double values[4];
        _mm256_store_pd (values, v);
        return values[i];
    }
} // namespace

const bool avx2Available = detectAvx2();

RUVO_AVX2_TARGET int tanhFramesAvx2 (Stage<TanhCurve>& left, Stage<TanhCurve>& right, const float* in, float* out, int numFrames,
                                     int numChannels) noexcept
{
    const int pairs = numFrames / 2;
    if (pairs == 0)
        return 0;
    // The previous frame sits in the upper two lanes.
    __m256d x1 = _mm256_setr_pd (0.0, 0.0, (double) left.prevInput, (double) right.prevInput);
    __m256d F1 = _mm256_setr_pd (0.0, 0.0, left.prevAntiderivative, right.prevAntiderivative);
    float lastL = left.prevInput, lastR = right.prevInput;
    const __m256d threshold = set4 (1e-4);
    CurveMemo<TanhCurve> curveL, curveR;
    for (int j = 0; j < pairs; ++j)
    {
        const float* p = in + 4 * j;
        const float a0 = p[0], b0 = p[1], a1 = p[2], b1 = p[3];
        const __m256d x = _mm256_cvtps_pd (_mm_loadu_ps (p));
        const __m256d Fx = lnCosh4 (x);
        const __m256d d = sub (x, _mm256_permute2f128_pd (x1, x, 0x21));
        const __m256d numerator = sub (Fx, _mm256_permute2f128_pd (F1, Fx, 0x21));
        float* o = out + 4 * j;
        _mm_storeu_ps (o, _mm256_cvtpd_ps (_mm256_div_pd (numerator, d)));
        const int steep = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (set4 (-0.0), d), threshold, _CMP_GT_OS));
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
        F1 = Fx;
        lastL = a1;
        lastR = b1;
    }
    left.prevInput = lastL;
    left.prevAntiderivative = lane (F1, 2);
    if (numChannels > 1)
    {
        right.prevInput = lastR;
        right.prevAntiderivative = lane (F1, 3);
    }
    return 2 * pairs;
}

} // namespace ruvo::adaa
#endif
