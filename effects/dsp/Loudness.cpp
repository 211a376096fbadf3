#include "effects/dsp/Loudness.h"
#include "effects/dsp/VectorMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if RUVO_SSE2 && defined(__GNUC__) && defined(__x86_64__)
    #include <immintrin.h>
#endif

namespace ruvo
{

namespace
{
    // The half-sample interpolator's first half, designed offline (numpy): least squares
    // reweighted toward minimax over 0..0.495 fs, weighted 30 to 1 below 0.44 fs, on a target
    // that rises by 0.05 dB from 0.44 to 0.48 fs, so that its gain stays within 0.003 dB of
    // unity up to 0.44 fs and between -0.07 and +0.13 dB from there to 0.495 fs.
    constexpr float halfBandDesign[TruePeakDetector::halfBandTaps / 2] = {
        -2.155634199e-04f, 1.883030592e-04f, -2.593853076e-04f, 3.384083126e-04f,
        -4.224279637e-04f, 5.079331373e-04f, -5.910131604e-04f, 6.677114623e-04f,
        -7.342957303e-04f, 7.876417315e-04f, -8.254708927e-04f, 8.466397559e-04f,
        -8.512276724e-04f, 8.406330055e-04f, -8.174413641e-04f, 7.852967396e-04f,
        -7.485610786e-04f, 7.120143310e-04f, -6.803985823e-04f, 6.580712944e-04f,
        -6.485776423e-04f, 6.544058925e-04f, -6.767271930e-04f, 7.153682762e-04f,
        -7.687976458e-04f, 8.343496540e-04f, -9.084421108e-04f, 9.869886560e-04f,
        -1.065742560e-03f, 1.140760446e-03f, -1.208717485e-03f, 1.267265663e-03f,
        -1.315177717e-03f, 1.352486201e-03f, -1.380383090e-03f, 1.401114710e-03f,
        -1.417662608e-03f, 1.433467519e-03f, -1.452004205e-03f, 1.476474507e-03f,
        -1.509428463e-03f, 1.552574695e-03f, -1.606576288e-03f, 1.671073709e-03f,
        -1.744707543e-03f, 1.825357976e-03f, -1.910350607e-03f, 1.996826332e-03f,
        -2.082011779e-03f, 2.163582287e-03f, -2.239856154e-03f, 2.310021965e-03f,
        -2.374153931e-03f, 2.433237800e-03f, -2.488985120e-03f, 2.543680820e-03f,
        -2.599861376e-03f, 2.660082869e-03f, -2.726583965e-03f, 2.801103491e-03f,
        -2.884650651e-03f, 2.977474223e-03f, -3.079010608e-03f, 3.188036281e-03f,
        -3.302783494e-03f, 3.421225926e-03f, -3.541278584e-03f, 3.661110001e-03f,
        -3.779309163e-03f, 3.895110248e-03f, -4.008428858e-03f, 4.119928838e-03f,
        -4.230892265e-03f, 4.343131244e-03f, -4.458731943e-03f, 4.579883666e-03f,
        -4.708592290e-03f, 4.846533438e-03f, -4.994840901e-03f, 5.154075931e-03f,
        -5.324158489e-03f, 5.504488793e-03f, -5.694022109e-03f, 5.891508369e-03f,
        -6.095646098e-03f, 6.305353657e-03f, -6.519904547e-03f, 6.739133095e-03f,
        -6.963466229e-03f, 7.194001102e-03f, -7.432400525e-03f, 7.680843070e-03f,
        -7.941815716e-03f, 8.217998667e-03f, -8.512038420e-03f, 8.826461341e-03f,
        -9.163520675e-03f, 9.525220803e-03f, -9.913298981e-03f, 1.032939316e-02f,
        -1.077516032e-02f, 1.125255965e-02f, -1.176405431e-02f, 1.231294039e-02f,
        -1.290355759e-02f, 1.354159790e-02f, -1.423428100e-02f, 1.499063388e-02f,
        -1.582167032e-02f, 1.674074020e-02f, -1.776388360e-02f, 1.891050773e-02f,
        -2.020428504e-02f, 2.167468197e-02f, -2.335915976e-02f, 2.530669728e-02f,
        -2.758310339e-02f, 3.027955796e-02f, -3.352637633e-02f, 3.751654347e-02f,
        -4.254772864e-02f, 4.910297893e-02f, -5.801892466e-02f, 7.087806223e-02f,
        -9.107292014e-02f, 1.274241538e-01f, -2.122705918e-01f, 6.366417722e-01f
    };
} // namespace

namespace
{
    // An estimate from the largest interpolated point, the largest exact input sample among
    // the points and the newest sample's magnitude (or 0), with the interpolated point's
    // allowance. NaN-safe: a non-finite history makes the comparisons false and the newest
    // sample's own magnitude wins.
    inline float combine (float interpolated, float samples, float own, float allowance) noexcept
    {
        const float exact = samples > own ? samples : own;
        const float raised = interpolated + allowance;
        return raised > exact ? raised : exact;
    }

    // The half-sample point: mirrored taps summed first, then weighted.
    float halfBandDotSse2 (const float* oldestFirst, const float* newestFirst, const float* taps) noexcept
    {
        constexpr int n = TruePeakDetector::halfBandTaps / 2;
#if RUVO_SSE2
        __m128 acc[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
        for (int k = 0; k < n; k += 16)
            for (int j = 0; j < 4; ++j)
            {
                const __m128 s = _mm_add_ps (_mm_loadu_ps (oldestFirst + k + 4 * j), _mm_loadu_ps (newestFirst + k + 4 * j));
                acc[j] = _mm_add_ps (acc[j], _mm_mul_ps (s, _mm_load_ps (taps + k + 4 * j)));
            }
        __m128 sum = _mm_add_ps (_mm_add_ps (acc[0], acc[1]), _mm_add_ps (acc[2], acc[3]));
        sum = _mm_add_ps (sum, _mm_movehl_ps (sum, sum));
        sum = _mm_add_ss (sum, _mm_shuffle_ps (sum, sum, 1));
        return _mm_cvtss_f32 (sum);
#else
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += taps[k] * (oldestFirst[k] + newestFirst[k]);
        return sum;
#endif
    }

#if RUVO_SSE2 && defined(__GNUC__) && defined(__x86_64__)
    // The half-sample points of a whole part, eight outputs to a vector: lane j of a group works
    // on the window that ends at the part's j-th sample, so every output sums its taps in the
    // same order whatever the part's length (lanes past the part read older ring slots and are
    // dropped). oldestFirst points at the oldest sample of the first output's window.
    __attribute__ ((target ("avx2,fma"))) void halfBandPartAvx2 (const float* oldestFirst, const float* taps, float* out,
                                                                 int numSamples) noexcept
    {
        constexpr int n = TruePeakDetector::halfBandTaps;
        for (int g = 0; g < numSamples; g += 32)
        {
            const float* p = oldestFirst + g;
            __m256 acc[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
            for (int k = 0; k < n / 2; ++k)
            {
                const __m256 c = _mm256_broadcast_ss (taps + k);
                for (int v = 0; v < 4; ++v)
                {
                    const __m256 s = _mm256_add_ps (_mm256_loadu_ps (p + 8 * v + k), _mm256_loadu_ps (p + 8 * v + (n - 1) - k));
                    acc[v] = _mm256_fmadd_ps (s, c, acc[v]);
                }
            }
            alignas (32) float lanes[32];
            for (int v = 0; v < 4; ++v)
                _mm256_store_ps (lanes + 8 * v, acc[v]);
            const int count = std::min (32, numSamples - g);
            for (int j = 0; j < count; ++j)
                out[g + j] = lanes[j];
        }
    }

    // The same points sixteen outputs to a vector, with the same operations per output as the
    // AVX2 form (so both give the same values); groups of 64, the last 32 or fewer by the AVX2 form.
    __attribute__ ((target ("avx512f"))) void halfBandPartAvx512 (const float* oldestFirst, const float* taps, float* out,
                                                                   int numSamples) noexcept
    {
        constexpr int n = TruePeakDetector::halfBandTaps;
        int g = 0;
        for (; numSamples - g > 32; g += 64)
        {
            const float* p = oldestFirst + g;
            __m512 acc[4] = { _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps() };
            for (int k = 0; k < n / 2; ++k)
            {
                const __m512 c = _mm512_set1_ps (taps[k]);
                for (int v = 0; v < 4; ++v)
                {
                    const __m512 s = _mm512_add_ps (_mm512_loadu_ps (p + 16 * v + k), _mm512_loadu_ps (p + 16 * v + (n - 1) - k));
                    acc[v] = _mm512_fmadd_ps (s, c, acc[v]);
                }
            }
            alignas (64) float lanes[64];
            for (int v = 0; v < 4; ++v)
                _mm512_store_ps (lanes + 16 * v, acc[v]);
            const int count = std::min (64, numSamples - g);
            for (int j = 0; j < count; ++j)
                out[g + j] = lanes[j];
        }
        if (g < numSamples)
            halfBandPartAvx2 (oldestFirst + g, taps, out + g, numSamples - g);
    }

    // The fine stage over a part, four input samples (eight doubled-rate positions) to a
    // vector, the points of the SSE2 form with fused multiply-adds. Lanes past the part read
    // older ring slots and are dropped.
    __attribute__ ((target ("avx2,fma"))) void fineStageAvx2 (const float* fineRing, int fineFirst, const float* input,
                                                          const float* allowances, float* estimates, int numSamples,
                                                          const float (*even4)[4], const float (*odd4)[4]) noexcept
    {
        constexpr int taps = TruePeakDetector::fineTaps;
        constexpr int ringMask = TruePeakDetector::fineRingSize - 1;
        const __m256 absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        __m256 evenTaps[taps / 2][4], oddTaps[taps / 2][4];
        for (int k = 0; k < taps / 2; ++k)
            for (int lane = 0; lane < 4; ++lane)
            {
                evenTaps[k][lane] = _mm256_set1_ps (even4[k][lane]);
                oddTaps[k][lane] = _mm256_set1_ps (odd4[k][lane]);
            }
        for (int i = 0; i < numSamples; i += 4)
        {
            const int newest = (fineFirst + 2 * i) & ringMask;
            const float* p = fineRing + ((newest - (taps - 1)) & ringMask);
            __m256 P[taps];
            for (int k = 0; k < taps; ++k)
                P[k] = _mm256_loadu_ps (p + k);
            __m256 s[taps / 2], d[taps / 2];
            for (int k = 0; k < taps / 2; ++k)
            {
                s[k] = _mm256_add_ps (P[k], P[taps - 1 - k]);
                d[k] = _mm256_sub_ps (P[k], P[taps - 1 - k]);
            }
            // Of the four doubled-rate samples, the input samples (taps 0 and 2 in the even lanes,
            // whose windows end on a half-sample point; 1 and 3 in the odd lanes) are exact.
            const __m256 evenK = _mm256_max_ps (_mm256_and_ps (P[0], absMask), _mm256_and_ps (P[2], absMask));
            const __m256 oddK = _mm256_max_ps (_mm256_and_ps (P[1], absMask), _mm256_and_ps (P[3], absMask));
            const __m256 samples = _mm256_blend_ps (evenK, oddK, 0xaa);
            __m256 peaks = _mm256_blend_ps (oddK, evenK, 0xaa);
            for (int lane = 0; lane < 4; ++lane)
            {
                __m256 even = _mm256_mul_ps (evenTaps[0][lane], s[0]);
                __m256 odd = _mm256_mul_ps (oddTaps[0][lane], d[0]);
                for (int k = 1; k < taps / 2; ++k)
                {
                    even = _mm256_fmadd_ps (evenTaps[k][lane], s[k], even);
                    odd = _mm256_fmadd_ps (oddTaps[k][lane], d[k], odd);
                }
                peaks = _mm256_max_ps (peaks, _mm256_and_ps (_mm256_add_ps (even, odd), absMask));
                peaks = _mm256_max_ps (peaks, _mm256_and_ps (_mm256_sub_ps (even, odd), absMask));
            }
            const __m256 pairs = _mm256_max_ps (peaks, _mm256_shuffle_ps (peaks, peaks, _MM_SHUFFLE (2, 3, 0, 1)));
            const __m256 samplePairs = _mm256_max_ps (samples, _mm256_shuffle_ps (samples, samples, _MM_SHUFFLE (2, 3, 0, 1)));
            alignas (32) float lanes[8], sampleLanes[8];
            _mm256_store_ps (lanes, pairs);
            _mm256_store_ps (sampleLanes, samplePairs);
            const int count = std::min (4, numSamples - i);
            for (int t = 0; t < count; ++t)
                estimates[i + t] = combine (lanes[2 * t], sampleLanes[2 * t], std::abs (input[i + t]), allowances[i + t]);
        }
    }

    // The fine stage eight input samples to a vector, with the same operations per point as the
    // AVX2 form (so both give the same estimates); fewer than eight left go the AVX2 way. The
    // maxima use the masked form: GCC 12 warns of an uninitialised operand in the plain one.
    __attribute__ ((target ("avx512f"))) void fineStageAvx512 (const float* fineRing, int fineFirst, const float* input,
                                                                const float* allowances, float* estimates, int numSamples,
                                                                const float (*even4)[4], const float (*odd4)[4]) noexcept
    {
        constexpr int taps = TruePeakDetector::fineTaps;
        constexpr int ringMask = TruePeakDetector::fineRingSize - 1;
        __m512 evenTaps[taps / 2][4], oddTaps[taps / 2][4];
        for (int k = 0; k < taps / 2; ++k)
            for (int lane = 0; lane < 4; ++lane)
            {
                evenTaps[k][lane] = _mm512_set1_ps (even4[k][lane]);
                oddTaps[k][lane] = _mm512_set1_ps (odd4[k][lane]);
            }
        const __m512i absMask = _mm512_set1_epi32 (0x7fffffff);
        int i = 0;
        for (; i + 8 <= numSamples; i += 8)
        {
            const int newest = (fineFirst + 2 * i) & ringMask;
            const float* p = fineRing + ((newest - (taps - 1)) & ringMask);
            __m512 P[taps];
            for (int k = 0; k < taps; ++k)
                P[k] = _mm512_loadu_ps (p + k);
            __m512 s[taps / 2], d[taps / 2];
            for (int k = 0; k < taps / 2; ++k)
            {
                s[k] = _mm512_add_ps (P[k], P[taps - 1 - k]);
                d[k] = _mm512_sub_ps (P[k], P[taps - 1 - k]);
            }
            __m512 A[4];
            for (int k = 0; k < 4; ++k)
                A[k] = _mm512_castsi512_ps (_mm512_and_epi32 (_mm512_castps_si512 (P[k]), absMask));
            const __m512 evenK = _mm512_mask_max_ps (A[0], 0xffff, A[0], A[2]);
            const __m512 oddK = _mm512_mask_max_ps (A[1], 0xffff, A[1], A[3]);
            const __m512 samples = _mm512_mask_blend_ps (0xaaaa, evenK, oddK);
            __m512 peaks = _mm512_mask_blend_ps (0xaaaa, oddK, evenK);
            for (int lane = 0; lane < 4; ++lane)
            {
                __m512 even = _mm512_mul_ps (evenTaps[0][lane], s[0]);
                __m512 odd = _mm512_mul_ps (oddTaps[0][lane], d[0]);
                for (int k = 1; k < taps / 2; ++k)
                {
                    even = _mm512_fmadd_ps (evenTaps[k][lane], s[k], even);
                    odd = _mm512_fmadd_ps (oddTaps[k][lane], d[k], odd);
                }
                peaks = _mm512_mask_max_ps (peaks, 0xffff, peaks, _mm512_castsi512_ps (_mm512_and_epi32 (_mm512_castps_si512 (_mm512_add_ps (even, odd)), absMask)));
                peaks = _mm512_mask_max_ps (peaks, 0xffff, peaks, _mm512_castsi512_ps (_mm512_and_epi32 (_mm512_castps_si512 (_mm512_sub_ps (even, odd)), absMask)));
            }
            const __m512 pairs = _mm512_mask_max_ps (peaks, 0xffff, peaks, _mm512_shuffle_ps (peaks, peaks, _MM_SHUFFLE (2, 3, 0, 1)));
            const __m512 samplePairs = _mm512_mask_max_ps (samples, 0xffff, samples, _mm512_shuffle_ps (samples, samples, _MM_SHUFFLE (2, 3, 0, 1)));
            alignas (64) float lanes[16], sampleLanes[16];
            _mm512_store_ps (lanes, pairs);
            _mm512_store_ps (sampleLanes, samplePairs);
            for (int t = 0; t < 8; ++t)
                estimates[i + t] = combine (lanes[2 * t], sampleLanes[2 * t], std::abs (input[i + t]), allowances[i + t]);
        }
        if (i < numSamples)
            fineStageAvx2 (fineRing, (fineFirst + 2 * i) & ringMask, input + i, allowances + i, estimates + i, numSamples - i, even4,
                           odd4);
    }

    // The Nyquist allowances' bounds of a part, eight outputs to a vector: per segment j, in
    // order, its weight times the sum that segments[j] + i holds for output i. Lanes past the
    // part read further ring slots and are dropped.
    __attribute__ ((target ("avx2,fma"))) void nyquistBoundsAvx2 (const float* const* segments, const float* weights,
                                                                  float* bounds, int numSamples) noexcept
    {
        constexpr int n = TruePeakDetector::nyquistSegments;
        for (int i = 0; i < numSamples; i += 8)
        {
            __m256 acc = _mm256_mul_ps (_mm256_set1_ps (weights[0]), _mm256_loadu_ps (segments[0] + i));
            for (int j = 1; j < n; ++j)
                acc = _mm256_fmadd_ps (_mm256_set1_ps (weights[j]), _mm256_loadu_ps (segments[j] + i), acc);
            _mm256_storeu_ps (bounds + i, acc);
        }
    }

    // The same sixteen outputs to a vector, with the same operations per output as the AVX2 form.
    __attribute__ ((target ("avx512f"))) void nyquistBoundsAvx512 (const float* const* segments, const float* weights,
                                                                    float* bounds, int numSamples) noexcept
    {
        constexpr int n = TruePeakDetector::nyquistSegments;
        for (int i = 0; i < numSamples; i += 16)
        {
            __m512 acc = _mm512_mul_ps (_mm512_set1_ps (weights[0]), _mm512_loadu_ps (segments[0] + i));
            for (int j = 1; j < n; ++j)
                acc = _mm512_fmadd_ps (_mm512_set1_ps (weights[j]), _mm512_loadu_ps (segments[j] + i), acc);
            _mm512_storeu_ps (bounds + i, acc);
        }
    }

    const bool hasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }();
    const bool hasAvx512 = hasAvx2 && __builtin_cpu_supports ("avx512f");
#else
    constexpr bool hasAvx2 = false, hasAvx512 = false;
#endif
} // namespace

void TruePeakDetector::reset() noexcept
{
    std::copy (std::begin (halfBandDesign), std::end (halfBandDesign), halfBand);

    const double pi = 3.14159265358979323846;
    const double beta = 6.0;
    auto besselI0 = [] (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    double gain = 0.0;
    for (int lane = 0; lane < 4; ++lane)
    {
        // The point (lane + 1) / 8 after tap 3 of the eight newest doubled-rate samples.
        const double position = 3.0 + (lane + 1) / 8.0;
        double taps[fineTaps], sum = 0.0;
        for (int k = 0; k < fineTaps; ++k)
        {
            const double t = k - position;
            const double r = t / (fineTaps / 2.0);
            const double window = std::abs (r) < 1.0 ? besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta) : 0.0;
            taps[k] = window * std::sin (pi * t) / (pi * t);
            sum += taps[k];
        }
        for (int k = 0; k < fineTaps / 2; ++k)
        {
            const double a = taps[k] / sum, b = taps[fineTaps - 1 - k] / sum;
            fineEven[k][lane] = (float) (0.5 * (a + b));
            fineOdd[k][lane] = (float) (0.5 * (a - b));
        }
        // Half-sample points sit on every other tap, the even or the odd ones by the point's place.
        double evenTaps = 0.0, oddTaps = 0.0;
        for (int k = 0; k < fineTaps; ++k)
            (k % 2 == 0 ? evenTaps : oddTaps) += std::abs (taps[k] / sum);
        gain = std::max ({ gain, evenTaps, oddTaps });
    }
    allowanceGain = (float) gain;

    // The half-sample interpolator's shortfall against the ideal one, sin (pi t) / (pi t) at
    // the taps' offsets t = k - 127.5, averaged per segment; before the window, all of it.
    for (int j = 0; j < nyquistSegments; ++j)
    {
        double shortfall = 0.0;
        for (int k = j * nyquistSegment - nyquistPast; k < (j + 1) * nyquistSegment - nyquistPast; ++k)
        {
            const double t = k - (halfBandTaps - 1) / 2.0;
            const double tap = k < 0 ? 0.0 : halfBand[k < halfBandTaps / 2 ? k : halfBandTaps - 1 - k];
            shortfall += std::abs (std::sin (pi * t) / (pi * t) - tap);
        }
        nyquistWeights[j] = (float) (shortfall / nyquistSegment);
    }
    clearHistory();
}

void TruePeakDetector::clearHistory() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (std::begin (forward[c]), std::end (forward[c]), 0.0f);
        std::fill (std::begin (backward[c]), std::end (backward[c]), 0.0f);
        std::fill (std::begin (fine[c]), std::end (fine[c]), 0.0f);
        std::fill (std::begin (nyquistSums[c]), std::end (nyquistSums[c]), 0.0f);
        std::fill (std::begin (recentBounds[c]), std::end (recentBounds[c]), 0.0f);
        nyquistPositions[c] = 0;
        positions[c] = 0;
        finePositions[c] = 0;
    }
}

void TruePeakDetector::process (const float* input, float* estimates, int numSamples, int channel) noexcept
{
    for (int done = 0; done < numSamples; done += maxChunk)
        processChunk (input + done, estimates + done, std::min (maxChunk, numSamples - done), channel);
}

// The sums are plain loops over the part, the same in every form; the bounds sum their
// segments in a fixed order, with fused multiply-adds in the AVX2 and AVX-512 forms (the same
// values) and without in the SSE2 one.
void TruePeakDetector::nyquistAllowances (int first, int numSamples, int channel, float* allowances) noexcept
{
    constexpr int mask = ringSize - 1, segment = nyquistSegment;
    const float* fw = forward[channel];
    float* sums = nyquistSums[channel];

    // Alternating sums over 16 samples, for the part and the 15 samples before it: x[r + 30]
    // is the part's r-th sample (the doubled ring keeps the span contiguous).
    const float* x = fw + ((first - 2 * (segment - 1)) & mask);
    static_assert (segment == 16, "the sums below are written out for 16 samples");
    float boxes[maxChunk + segment - 1];
    for (int r = 0; r < numSamples + segment - 1; ++r)
    {
        const float* y = x + r;
        boxes[r] = (y[15] - y[14]) + (y[13] - y[12]) + (y[11] - y[10]) + (y[9] - y[8]) + (y[7] - y[6]) + (y[5] - y[4])
                   + (y[3] - y[2]) + (y[1] - y[0]);
    }
    // Alternating sums of those: a triangular window over the 31 samples up to each new one,
    // whose sidelobes keep content below about 0.44 fs out. Scaled to the box's gain.
    alignas (32) float triangles[maxChunk];
    for (int i = 0; i < numSamples; ++i)
    {
        const float* y = boxes + i;
        triangles[i] = (y[15] - y[14]) + (y[13] - y[12]) + (y[11] - y[10]) + (y[9] - y[8]) + (y[7] - y[6]) + (y[5] - y[4])
                       + (y[3] - y[2]) + (y[1] - y[0]);
    }
    // Into the sums' ring (each twice), in the runs before and after its end.
    constexpr int sumsMask = nyquistRingSize - 1;
    const int sumsFirst = nyquistPositions[channel];
    const int run = std::min (numSamples, nyquistRingSize - sumsFirst);
    for (int i = 0; i < run; ++i)
        sums[sumsFirst + i] = sums[sumsFirst + i + nyquistRingSize] = std::abs (triangles[i]) * (1.0f / segment);
    for (int i = run; i < numSamples; ++i)
        sums[i - run] = sums[i - run + nyquistRingSize] = std::abs (triangles[i]) * (1.0f / segment);
    nyquistPositions[channel] = (sumsFirst + numSamples) & sumsMask;

    // Each half-sample point's bound over its window's segments and the 128 samples before
    // it: the triangle centred on segment j (the newest one ending at the newest sample)
    // ends 255 - end samples back.
    // Its estimate takes the largest of the four points that its fine interpolation reads
    // (three of them from before the part).
    // (The ring's doubled copy covers whole vectors read past the part.)
    alignas (64) float bound[maxChunk + 3 + 16];
    float* recent = recentBounds[channel];
    for (int i = 0; i < 3; ++i)
        bound[i] = recent[i];
    const float* segments[nyquistSegments];
    for (int j = 0; j < nyquistSegments; ++j)
    {
        const int end = std::min (segment * j - nyquistPast + segment / 2 + segment - 2, halfBandTaps - 1);
        segments[j] = sums + ((sumsFirst - (halfBandTaps - 1) + end) & sumsMask);
    }
    float* const bounds = bound + 3;
#if RUVO_SSE2 && defined(__GNUC__) && defined(__x86_64__)
    if (hasAvx512)
        nyquistBoundsAvx512 (segments, nyquistWeights, bounds, numSamples);
    else if (hasAvx2)
        nyquistBoundsAvx2 (segments, nyquistWeights, bounds, numSamples);
    else
#endif
    {
        int k = 0;
#if RUVO_SSE2
        for (; k < numSamples; k += 4)
        {
            __m128 acc = _mm_mul_ps (_mm_set1_ps (nyquistWeights[0]), _mm_loadu_ps (segments[0] + k));
            for (int j = 1; j < nyquistSegments; ++j)
                acc = _mm_add_ps (acc, _mm_mul_ps (_mm_set1_ps (nyquistWeights[j]), _mm_loadu_ps (segments[j] + k)));
            _mm_storeu_ps (bounds + k, acc);
        }
#endif
        for (; k < numSamples; ++k)
        {
            float acc = nyquistWeights[0] * segments[0][k];
            for (int j = 1; j < nyquistSegments; ++j)
                acc += nyquistWeights[j] * segments[j][k];
            bounds[k] = acc;
        }
    }
    int i = 0;
#if RUVO_SSE2
    const __m128 gain = _mm_set1_ps (allowanceGain);
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 a = _mm_max_ps (_mm_loadu_ps (bound + i), _mm_loadu_ps (bound + i + 1));
        const __m128 b = _mm_max_ps (_mm_loadu_ps (bound + i + 2), _mm_loadu_ps (bound + i + 3));
        _mm_storeu_ps (allowances + i, _mm_mul_ps (gain, _mm_max_ps (a, b)));
    }
#endif
    for (; i < numSamples; ++i)
    {
        const float a = bound[i] > bound[i + 1] ? bound[i] : bound[i + 1];
        const float b = bound[i + 2] > bound[i + 3] ? bound[i + 2] : bound[i + 3];
        allowances[i] = allowanceGain * (a > b ? a : b);
    }
    for (int i = 0; i < 3; ++i)
        recent[i] = bound[numSamples + i];
}

void TruePeakDetector::processChunk (const float* input, float* estimates, int numSamples, int channel) noexcept
{
    constexpr int n1 = halfBandTaps;
    constexpr int mask = ringSize - 1;
    float* fw = forward[channel];
    float* bw = backward[channel];
    float* f = fine[channel];

    // All of the part's samples go in first; the ring keeps the 256 before them as well.
    const int first = (positions[channel] + 1) & mask;
    for (int i = 0; i < numSamples; ++i)
    {
        const int pos = (first + i) & mask;
        fw[pos] = fw[pos + ringSize] = input[i];
    }
    // The newest-first copy serves only the SSE2 form of the half-sample points.
    if (! hasAvx2)
        for (int i = 0; i < numSamples; ++i)
        {
            const int bpos = mask - ((first + i) & mask);
            bw[bpos] = bw[bpos + ringSize] = input[i];
        }
    positions[channel] = (first + numSamples - 1) & mask;

    // The doubled rate: each sample's half-sample point, then the input sample after it.
    const int fineFirst = (finePositions[channel] + 1) & (fineRingSize - 1);
    alignas (32) float halves[maxChunk];
    if (hasAvx512)
        halfBandPartAvx512 (fw + ((first - (n1 - 1)) & mask), halfBand, halves, numSamples);
    else if (hasAvx2)
        halfBandPartAvx2 (fw + ((first - (n1 - 1)) & mask), halfBand, halves, numSamples);
    else
        for (int i = 0; i < numSamples; ++i)
        {
            const int pos = (first + i) & mask;
            halves[i] = halfBandDotSse2 (fw + ((pos - (n1 - 1)) & mask), bw + (mask - pos), halfBand);
        }
    for (int i = 0; i < numSamples; ++i)
    {
        const int pos = (first + i) & mask;
        const float* oldestFirst = fw + ((pos - (n1 - 1)) & mask);
        const float half = halves[i];
        const int fp = (fineFirst + 2 * i) & (fineRingSize - 1);
        const int next = (fp + 1) & (fineRingSize - 1);
        f[fp] = f[fp + fineRingSize] = half;
        f[next] = f[next + fineRingSize] = oldestFirst[n1 / 2];
    }
    finePositions[channel] = (fineFirst + 2 * numSamples - 1) & (fineRingSize - 1);

    // The magnitudes that each estimate is at least: the newest samples, or none; and what
    // each adds for content near the Nyquist frequency, or nothing.
    static constexpr float noSamples[maxChunk] = {};
    const float* const own = includeOwnSample ? input : noSamples;
    alignas (32) float bounds[maxChunk];
    const float* allowances = noSamples;
    if (nyquistAllowance)
    {
        nyquistAllowances (first, numSamples, channel, bounds);
        allowances = bounds;
    }

#if RUVO_SSE2 && defined(__GNUC__) && defined(__x86_64__)
    if (hasAvx512)
    {
        fineStageAvx512 (f, fineFirst, own, allowances, estimates, numSamples, fineEven, fineOdd);
        return;
    }
    if (hasAvx2)
    {
        fineStageAvx2 (f, fineFirst, own, allowances, estimates, numSamples, fineEven, fineOdd);
        return;
    }
#endif
    int i = 0;
#if RUVO_SSE2
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 oddLanes = _mm_castsi128_ps (_mm_set_epi32 (-1, 0, -1, 0));
    // Two input samples at a time: their four doubled-rate positions as the four lanes, each
    // tap a vector of four consecutive samples (the same operations per point as below).
    for (; i + 2 <= numSamples; i += 2)
    {
        const int newest = (fineFirst + 2 * i) & (fineRingSize - 1);
        // Lane q of P[k]: tap k of the window of the q-th position, the oldest of which starts here.
        const float* p = f + ((newest - (fineTaps - 1)) & (fineRingSize - 1));
        __m128 P[fineTaps];
        for (int k = 0; k < fineTaps; ++k)
            P[k] = _mm_loadu_ps (p + k);
        __m128 s[fineTaps / 2], d[fineTaps / 2];
        for (int k = 0; k < fineTaps / 2; ++k)
        {
            s[k] = _mm_add_ps (P[k], P[fineTaps - 1 - k]);
            d[k] = _mm_sub_ps (P[k], P[fineTaps - 1 - k]);
        }
        // The exact input samples among the four doubled-rate ones, as in the AVX2 form.
        const __m128 evenK = _mm_max_ps (_mm_and_ps (P[0], absMask), _mm_and_ps (P[2], absMask));
        const __m128 oddK = _mm_max_ps (_mm_and_ps (P[1], absMask), _mm_and_ps (P[3], absMask));
        const __m128 samples = _mm_or_ps (_mm_andnot_ps (oddLanes, evenK), _mm_and_ps (oddLanes, oddK));
        __m128 peaks = _mm_or_ps (_mm_andnot_ps (oddLanes, oddK), _mm_and_ps (oddLanes, evenK));
        for (int lane = 0; lane < 4; ++lane)
        {
            __m128 even = _mm_mul_ps (_mm_set1_ps (fineEven[0][lane]), s[0]);
            __m128 odd = _mm_mul_ps (_mm_set1_ps (fineOdd[0][lane]), d[0]);
            for (int k = 1; k < fineTaps / 2; ++k)
            {
                even = _mm_add_ps (even, _mm_mul_ps (_mm_set1_ps (fineEven[k][lane]), s[k]));
                odd = _mm_add_ps (odd, _mm_mul_ps (_mm_set1_ps (fineOdd[k][lane]), d[k]));
            }
            peaks = _mm_max_ps (peaks, _mm_and_ps (_mm_add_ps (even, odd), absMask));
            peaks = _mm_max_ps (peaks, _mm_and_ps (_mm_sub_ps (even, odd), absMask));
        }
        // Lanes 0 and 1 belong to the first sample, 2 and 3 to the second.
        const __m128 pairs = _mm_max_ps (peaks, _mm_shuffle_ps (peaks, peaks, _MM_SHUFFLE (2, 3, 0, 1)));
        const __m128 samplePairs = _mm_max_ps (samples, _mm_shuffle_ps (samples, samples, _MM_SHUFFLE (2, 3, 0, 1)));
        alignas (16) float lanes[4], sampleLanes[4];
        _mm_store_ps (lanes, pairs);
        _mm_store_ps (sampleLanes, samplePairs);
        for (int t = 0; t < 2; ++t)
            estimates[i + t] = combine (lanes[2 * t], sampleLanes[2 * t], std::abs (own[i + t]), allowances[i + t]);
    }
#endif
    for (; i < numSamples; ++i)
    {
#if RUVO_SSE2
        __m128 peaks = _mm_setzero_ps(), samples = _mm_setzero_ps();
        for (int j = 0; j < 2; ++j)
        {
            // The input samples of the four oldest: lanes 0 and 2 of a window ending on a
            // half-sample point, 1 and 3 of one ending on an input sample.
            const __m128 exact = j == 0 ? _mm_castsi128_ps (_mm_set_epi32 (0, -1, 0, -1)) : oddLanes;
            // The eight newest doubled-rate samples up to this one, oldest first.
            const int newest = (fineFirst + 2 * i + j) & (fineRingSize - 1);
            const float* p = f + ((newest - (fineTaps - 1)) & (fineRingSize - 1));
            const __m128 lo = _mm_loadu_ps (p);
            const __m128 hi = _mm_loadu_ps (p + 4);
            const __m128 hiReversed = _mm_shuffle_ps (hi, hi, _MM_SHUFFLE (0, 1, 2, 3));
            const __m128 s = _mm_add_ps (lo, hiReversed);
            const __m128 d = _mm_sub_ps (lo, hiReversed);
            __m128 even = _mm_mul_ps (_mm_load_ps (fineEven[0]), _mm_shuffle_ps (s, s, _MM_SHUFFLE (0, 0, 0, 0)));
            __m128 odd = _mm_mul_ps (_mm_load_ps (fineOdd[0]), _mm_shuffle_ps (d, d, _MM_SHUFFLE (0, 0, 0, 0)));
            even = _mm_add_ps (even, _mm_mul_ps (_mm_load_ps (fineEven[1]), _mm_shuffle_ps (s, s, _MM_SHUFFLE (1, 1, 1, 1))));
            odd = _mm_add_ps (odd, _mm_mul_ps (_mm_load_ps (fineOdd[1]), _mm_shuffle_ps (d, d, _MM_SHUFFLE (1, 1, 1, 1))));
            even = _mm_add_ps (even, _mm_mul_ps (_mm_load_ps (fineEven[2]), _mm_shuffle_ps (s, s, _MM_SHUFFLE (2, 2, 2, 2))));
            odd = _mm_add_ps (odd, _mm_mul_ps (_mm_load_ps (fineOdd[2]), _mm_shuffle_ps (d, d, _MM_SHUFFLE (2, 2, 2, 2))));
            even = _mm_add_ps (even, _mm_mul_ps (_mm_load_ps (fineEven[3]), _mm_shuffle_ps (s, s, _MM_SHUFFLE (3, 3, 3, 3))));
            odd = _mm_add_ps (odd, _mm_mul_ps (_mm_load_ps (fineOdd[3]), _mm_shuffle_ps (d, d, _MM_SHUFFLE (3, 3, 3, 3))));
            peaks = _mm_max_ps (peaks, _mm_and_ps (_mm_add_ps (even, odd), absMask));
            peaks = _mm_max_ps (peaks, _mm_and_ps (_mm_sub_ps (even, odd), absMask));
            const __m128 magnitudes = _mm_and_ps (lo, absMask);
            peaks = _mm_max_ps (peaks, _mm_andnot_ps (exact, magnitudes));
            samples = _mm_max_ps (samples, _mm_and_ps (exact, magnitudes));
        }
        peaks = _mm_max_ps (peaks, _mm_movehl_ps (peaks, peaks));
        peaks = _mm_max_ss (peaks, _mm_shuffle_ps (peaks, peaks, 1));
        samples = _mm_max_ps (samples, _mm_movehl_ps (samples, samples));
        samples = _mm_max_ss (samples, _mm_shuffle_ps (samples, samples, 1));
        estimates[i] = combine (_mm_cvtss_f32 (peaks), _mm_cvtss_f32 (samples), std::abs (own[i]), allowances[i]);
#else
        float interpolated = 0.0f, samples = 0.0f;
        for (int j = 0; j < 2; ++j)
        {
            const int newest = (fineFirst + 2 * i + j) & (fineRingSize - 1);
            const float* p = f + ((newest - (fineTaps - 1)) & (fineRingSize - 1));
            for (int lane = 0; lane < 4; ++lane)
            {
                float even = 0.0f, odd = 0.0f;
                for (int k = 0; k < fineTaps / 2; ++k)
                {
                    even += fineEven[k][lane] * (p[k] + p[fineTaps - 1 - k]);
                    odd += fineOdd[k][lane] * (p[k] - p[fineTaps - 1 - k]);
                }
                interpolated = std::max ({ interpolated, std::abs (even + odd), std::abs (even - odd) });
                // Of the four oldest, the input samples: lanes 0 and 2 for j = 0, 1 and 3 for j = 1.
                (lane % 2 == j ? samples : interpolated) = std::max (lane % 2 == j ? samples : interpolated, std::abs (p[lane]));
            }
        }
        estimates[i] = combine (interpolated, samples, std::abs (own[i]), allowances[i]);
#endif
    }
}

void LoudnessMeter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double pi = 3.14159265358979323846;

    // BS.1770 K-weighting: a high shelf near 1.7 kHz, then a high-pass near 38 Hz, designed
    // from their analogue parameters so that any rate gets the same responses.
    {
        const double f0 = 1681.974450955533, G = 3.999843853973347, Q = 0.7071752369554196;
        const double K = std::tan (pi * f0 / sampleRate);
        const double Vh = std::pow (10.0, G / 20.0);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double a0 = 1.0 + K / Q + K * K;
        shelfB0 = (Vh + Vb * K / Q + K * K) / a0;
        shelfB1 = 2.0 * (K * K - Vh) / a0;
        shelfB2 = (Vh - Vb * K / Q + K * K) / a0;
        shelfA1 = 2.0 * (K * K - 1.0) / a0;
        shelfA2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double f0 = 38.13547087602444, Q = 0.5003270373238773;
        const double K = std::tan (pi * f0 / sampleRate);
        const double d = 1.0 + K / Q + K * K;
        highPassB0 = 1.0;
        highPassB1 = -2.0;
        highPassB2 = 1.0;
        highPassA1 = 2.0 * (K * K - 1.0) / d;
        highPassA2 = (1.0 - K / Q + K * K) / d;
    }

    blockSize = std::max (1, (int32_t) std::lround (0.1 * sampleRate));
    histogram.assign (numBins, 0);
    histogramEnergy.assign (numBins, 0.0);
    storedEnergy.assign (storedBlockLimit, 0.0f);
    nextInBin.assign (storedBlockLimit, -1);
    firstInBin.assign (numBins, -1);
    reset();
}

void LoudnessMeter::reset() noexcept
{
    runningSum = 0.0;
    sampleCount = 0;
    for (auto& s : filterState)
        s = {};
    for (auto& r : ring)
        r = 0.0;
    ringPosition = 0;
    ringFill = 0;
    std::fill (histogram.begin(), histogram.end(), 0);
    std::fill (histogramEnergy.begin(), histogramEnergy.end(), 0.0);
    std::fill (firstInBin.begin(), firstInBin.end(), -1);
    numStored = 0;
    momentaryLufs = shortTermLufs = integratedLufs = -70.0f;
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int channels = std::min (buffer.getNumChannels(), 2);
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    if (channels == 0)
        return;

    const float* data[2] = { buffer.getReadPointer (0), buffer.getReadPointer (channels - 1) };
    // A non-finite sample counts as silence; once in the recursive state it would stay there.
    auto clean = [] (float in) { return std::abs (in) <= FLT_MAX ? (double) in : 0.0; };
    // Shelf then high-pass, transposed direct form II, on one channel's state.
    auto weight = [this] (double x, ChannelState& s)
    {
        // The terms that do not wait for this sample's output are summed first, which keeps
        // the chain from one sample to the next to a multiply and two adds.
        const double y = shelfB0 * x + s.shelfZ1;
        s.shelfZ1 = (shelfB1 * x + s.shelfZ2) - shelfA1 * y;
        s.shelfZ2 = shelfB2 * x - shelfA2 * y;
        const double k = highPassB0 * y + s.highPassZ1;
        s.highPassZ1 = (highPassB1 * y + s.highPassZ2) - highPassA1 * k;
        s.highPassZ2 = highPassB2 * y - highPassA2 * k;
        return k;
    };

    for (int i = 0; i < n;)
    {
        // Up to the end of the current gating block, both channels side by side.
        const int len = std::min (n - i, std::max (1, blockSize - sampleCount));
        double sum = runningSum;
        if (channels == 2)
        {
#if RUVO_SSE2
            // Both channels in the two lanes, with the same operations in the same order as the
            // per-channel form below.
            auto pair = [] (double left, double right) { return _mm_set_pd (right, left); };
            const __m128d sb0 = _mm_set1_pd (shelfB0), sb1 = _mm_set1_pd (shelfB1), sb2 = _mm_set1_pd (shelfB2);
            const __m128d sa1 = _mm_set1_pd (shelfA1), sa2 = _mm_set1_pd (shelfA2);
            const __m128d hb0 = _mm_set1_pd (highPassB0), hb1 = _mm_set1_pd (highPassB1), hb2 = _mm_set1_pd (highPassB2);
            const __m128d ha1 = _mm_set1_pd (highPassA1), ha2 = _mm_set1_pd (highPassA2);
            __m128d z1 = pair (filterState[0].shelfZ1, filterState[1].shelfZ1);
            __m128d z2 = pair (filterState[0].shelfZ2, filterState[1].shelfZ2);
            __m128d h1 = pair (filterState[0].highPassZ1, filterState[1].highPassZ1);
            __m128d h2 = pair (filterState[0].highPassZ2, filterState[1].highPassZ2);
            for (int j = i; j < i + len; ++j)
            {
                const __m128d x = pair (clean (data[0][j]), clean (data[1][j]));
                const __m128d y = _mm_add_pd (_mm_mul_pd (sb0, x), z1);
                z1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (sb1, x), z2), _mm_mul_pd (sa1, y));
                z2 = _mm_sub_pd (_mm_mul_pd (sb2, x), _mm_mul_pd (sa2, y));
                const __m128d k = _mm_add_pd (_mm_mul_pd (hb0, y), h1);
                h1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (hb1, y), h2), _mm_mul_pd (ha1, k));
                h2 = _mm_sub_pd (_mm_mul_pd (hb2, y), _mm_mul_pd (ha2, k));
                const __m128d squares = _mm_mul_pd (k, k);
                sum += _mm_cvtsd_f64 (_mm_add_sd (squares, _mm_unpackhi_pd (squares, squares)));
            }
            double lanes[2];
            _mm_storeu_pd (lanes, z1);
            filterState[0].shelfZ1 = lanes[0];
            filterState[1].shelfZ1 = lanes[1];
            _mm_storeu_pd (lanes, z2);
            filterState[0].shelfZ2 = lanes[0];
            filterState[1].shelfZ2 = lanes[1];
            _mm_storeu_pd (lanes, h1);
            filterState[0].highPassZ1 = lanes[0];
            filterState[1].highPassZ1 = lanes[1];
            _mm_storeu_pd (lanes, h2);
            filterState[0].highPassZ2 = lanes[0];
            filterState[1].highPassZ2 = lanes[1];
#else
            ChannelState a = filterState[0], b = filterState[1];
            for (int j = i; j < i + len; ++j)
            {
                const double ka = weight (clean (data[0][j]), a);
                const double kb = weight (clean (data[1][j]), b);
                sum += ka * ka + kb * kb;
            }
            filterState[0] = a;
            filterState[1] = b;
#endif
        }
        else
        {
            // A mono signal counts as the same signal on both channels.
            ChannelState a = filterState[0];
            for (int j = i; j < i + len; ++j)
            {
                const double k = weight (clean (data[0][j]), a);
                sum += (k * k) * 2.0;
            }
            filterState[0] = a;
        }
        runningSum = sum;
        sampleCount += len;
        i += len;
        if (sampleCount >= blockSize)
            completeBlock();
    }
}

static float energyToLufs (double energy) noexcept
{
    return energy <= 1e-10 ? -70.0f : (float) (10.0 * std::log10 (energy) - 0.691);
}

void LoudnessMeter::completeBlock() noexcept
{
    ring[ringPosition] = runningSum / sampleCount;
    runningSum = 0.0;
    sampleCount = 0;
    ringPosition = (ringPosition + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);

    if (ringFill > 3)
    {
        const double energy = meanOfLastBlocks (4);
        momentaryLufs = energyToLufs (energy);
        if (momentaryLufs > -70.0f && !histogram.empty())
        {
            const int bin = juce::jlimit (0, numBins - 1, (int) ((momentaryLufs + 70.0f) * 10.0f));
            histogram[(size_t) bin] += 1;
            histogramEnergy[(size_t) bin] += energy;
            if (numStored < (int32_t) storedEnergy.size() && firstInBin.size() == (size_t) numBins)
            {
                storedEnergy[(size_t) numStored] = (float) energy;
                nextInBin[(size_t) numStored] = firstInBin[(size_t) bin];
                firstInBin[(size_t) bin] = numStored;
                ++numStored;
            }
            updateIntegrated();
        }
    }

    if (ringFill > 0)
        shortTermLufs = energyToLufs (meanOfLastBlocks (ringFill));
}

void LoudnessMeter::updateIntegrated() noexcept
{
    // Absolute gate: every block in the histogram is above -70 LUFS.
    double sum = 0.0;
    int64_t count = 0;
    for (int k = 0; k < numBins; ++k)
    {
        sum += histogramEnergy[(size_t) k];
        count += histogram[(size_t) k];
    }
    if (count == 0)
        return;
    const double absoluteMean = sum / (double) count;

    // Relative gate, 10 LU below, in energy as libebur128 takes it: a block counts when its
    // energy is at least a tenth of the mean. Bins clear of the gate count whole; the bin it
    // falls in and its two neighbours (a block's bin comes from its rounded loudness) are
    // judged block by block.
    const double threshold = absoluteMean * 0.1;
    const double thresholdLufs = 10.0 * std::log10 (threshold) - 0.691;
    const int gateBin = juce::jlimit (0, numBins - 1, (int) ((thresholdLufs + 70.0) * 10.0));
    const int firstExact = std::max (0, gateBin - 1), lastExact = std::min (numBins - 1, gateBin + 1);
    sum = 0.0;
    count = 0;
    for (int k = lastExact + 1; k < numBins; ++k)
    {
        sum += histogramEnergy[(size_t) k];
        count += histogram[(size_t) k];
    }
    for (int k = firstExact; k <= lastExact; ++k)
    {
        double storedSum = 0.0;
        int32_t storedCount = 0;
        if (firstInBin.size() == (size_t) numBins)
            for (int32_t j = firstInBin[(size_t) k]; j >= 0; j = nextInBin[(size_t) j])
            {
                const double e = storedEnergy[(size_t) j];
                storedSum += e;
                ++storedCount;
                if (e >= threshold)
                {
                    sum += e;
                    ++count;
                }
            }
        // Blocks beyond the stored ones are judged by their mean.
        const int32_t restCount = histogram[(size_t) k] - storedCount;
        const double restSum = histogramEnergy[(size_t) k] - storedSum;
        if (restCount > 0 && restSum >= threshold * restCount)
        {
            sum += restSum;
            count += restCount;
        }
    }
    if (count > 0)
        integratedLufs = energyToLufs (sum / (double) count);
}

double LoudnessMeter::meanOfLastBlocks (int count) const noexcept
{
    count = juce::jlimit (1, ringSize, count);
    double sum = 0.0;
    for (int i = 1; i <= count; ++i)
        sum += ring[(ringPosition - i + ringSize) % ringSize];
    return sum / count;
}

} // namespace ruvo
