#pragma once

// Stereo forms of the blocks in the delay's and reverb's paths, both channels side by side in
// vector lanes, and the runs of reads and writes they need: the same arithmetic as the
// per-channel blocks, so the output is the same to the bit (duckShares aside, which stays
// within 3e-7 of duckShare).
#include "effects/dsp/Clippers.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/LazyDelay.h"
#include "effects/dsp/RandomLfo.h"
#include "effects/dsp/VectorMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    #include <emmintrin.h>
    #define RUVO_STEREO_FEEDBACK_SSE2 1
#else
    #define RUVO_STEREO_FEEDBACK_SSE2 0
#endif

namespace ruvo
{

#if RUVO_STEREO_FEEDBACK_SSE2
// Two Svf sections in series over two channels, each section's left and right states in the
// two low lanes of a vector, with Svf::processSample's operations.
struct SvfSeriesLanes
{
    struct Section
    {
        explicit Section (const Svf& f) noexcept
            : a1 (_mm_set1_ps (2.0f * f.a1)),
              a2 (_mm_set1_ps (2.0f * f.a2)),
              a3 (_mm_set1_ps (2.0f * f.a3)),
              m0 (_mm_set1_ps (f.m0)),
              m1 (_mm_set1_ps (0.5f * f.m1)),
              m2 (_mm_set1_ps (0.5f * f.m2)),
              ic1 (_mm_setr_ps (f.state[0].ic1eq, f.state[1].ic1eq, 0.0f, 0.0f)),
              ic2 (_mm_setr_ps (f.state[0].ic2eq, f.state[1].ic2eq, 0.0f, 0.0f))
        {
        }

        __m128 step (__m128 x) noexcept
        {
            const __m128 d = _mm_sub_ps (x, ic2);
            const __m128 band2 = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, d));
            const __m128 low2 = _mm_add_ps (_mm_add_ps (_mm_add_ps (ic2, ic2), _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, d));
            ic1 = _mm_sub_ps (band2, ic1);
            ic2 = _mm_sub_ps (low2, ic2);
            return _mm_add_ps (_mm_add_ps (_mm_mul_ps (m0, x), _mm_mul_ps (m1, band2)), _mm_mul_ps (m2, low2));
        }

        // Back into the section; a state left non-finite is cleared.
        void store (Svf& f) const noexcept
        {
            alignas (16) float s1[4], s2[4];
            _mm_store_ps (s1, ic1);
            _mm_store_ps (s2, ic2);
            for (int c = 0; c < 2; ++c)
                f.state[c] = bothFinite (s1[c], s2[c]) ? Svf::ChannelState { s1[c], s2[c] } : Svf::ChannelState {};
        }

        __m128 a1, a2, a3, m0, m1, m2, ic1, ic2;
    };

    SvfSeriesLanes (const Svf& first, const Svf& second) noexcept : one (first), two (second) {}

    // One frame through both sections; the left output in lane 0, the right in lane 1.
    __m128 step (const float* l, const float* r) noexcept
    {
        return two.step (one.step (_mm_unpacklo_ps (_mm_load_ss (l), _mm_load_ss (r))));
    }

    static float left (__m128 y) noexcept { return _mm_cvtss_f32 (y); }
    static float right (__m128 y) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1)); }

    void store (Svf& first, Svf& second) const noexcept
    {
        one.store (first);
        two.store (second);
    }

    Section one, two;
};
#endif

// Two Svf sections in series (`first`, then `second`) over two channels: then (i, left, right)
// receives frame i's output, frames in order, the same values as first.processSample then
// second.processSample per sample and channel, with `then` inside the loop, where its work
// overlaps the filters' recursion. States left non-finite by the run are cleared at its end.
template <typename Then>
inline void processSvfSeriesStereo (Svf& first, Svf& second, const float* left, const float* right, int numSamples, Then&& then) noexcept
{
#if RUVO_STEREO_FEEDBACK_SSE2
    SvfSeriesLanes lanes (first, second);
    for (int i = 0; i < numSamples; ++i)
    {
        const __m128 y = lanes.step (left + i, right + i);
        then (i, SvfSeriesLanes::left (y), SvfSeriesLanes::right (y));
    }
    lanes.store (first, second);
#else
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = second.processSample (first.processSample (left[i], 0), 0);
        const float r = second.processSample (first.processSample (right[i], 1), 1);
        then (i, l, r);
    }
#endif
}

// TanhAdaa::process on both channels at once, the two antiderivatives in the two lanes of one
// pair of doubles. Loaded from and stored back to the per-channel records around a run.
struct StereoTanhAdaa
{
    void load (const TanhAdaa& l, const TanhAdaa& r) noexcept
    {
        prev[0] = l.prevInput;
        prev[1] = r.prevInput;
        x1 = adaa::d2 ((double) l.prevInput, (double) r.prevInput);
        F1 = adaa::d2 (l.prevAntiderivative, r.prevAntiderivative);
    }

    void store (TanhAdaa& l, TanhAdaa& r) const noexcept
    {
        l.prevInput = prev[0];
        r.prevInput = prev[1];
        l.prevAntiderivative = adaa::lane0 (F1);
        r.prevAntiderivative = adaa::lane1 (F1);
    }

    void process (float& a, float& b) noexcept
    {
        using namespace adaa;
        const D2 x = d2 ((double) a, (double) b);
        const D2 Fx = adaa::lnCosh (x);
        const D2 d = x - x1;
        const D2 q = (Fx - F1) / d;
        float ya = (float) lane0 (q), yb = (float) lane1 (q);
        // Steps too short for the quotient take the curve at the midpoint.
        const int steep = laneBits (adaa::abs (d) > d2 (1e-4));
        if (steep != 3)
        {
            if ((steep & 1) == 0)
                ya = adaa::TanhCurve::curve ((a + prev[0]) * 0.5f);
            if ((steep & 2) == 0)
                yb = adaa::TanhCurve::curve ((b + prev[1]) * 0.5f);
        }
        x1 = x;
        F1 = Fx;
        prev[0] = a;
        prev[1] = b;
        a = ya;
        b = yb;
    }

    // process() over n frames in place, on gainIn times the input, the output times gainOut:
    // x = process (gainIn * x) * gainOut. Four frames at a time where the processor has AVX2,
    // with the same results.
    void processBlock (float* left, float* right, int n, float gainIn, float gainOut) noexcept;

    adaa::D2 x1 = adaa::d2 (0.0), F1 = adaa::d2 (0.0);
    float prev[2] = {};
};

// A delay's feedback path over a run of frames, in place: `first` then `second` (Svf sections in
// series), then x = saturator.process (gainIn * x) * gainOut; beside it, the peak envelope of the
// dry input, env following max(|dryLeft|, |dryRight|) with `times`, frame by frame into
// `envelope`. The same values as processSvfSeriesStereo, StereoTanhAdaa::processBlock and
// EnvelopeTimes::follow one after the other; where the processor has AVX2, all in one loop.
void processFilteredSaturationStereo (Svf& first, Svf& second, StereoTanhAdaa& saturator, float* left, float* right, int n,
                                      float gainIn, float gainOut, const EnvelopeTimes& times, float& env, const float* dryLeft,
                                      const float* dryRight, float* envelope) noexcept;

// readCubicRun for stride 1, with one more case on plain pointers: a run over which the whole
// part of the delay takes two neighbouring values (a modulated delay crossing a sample), each
// frame's four slots picked from five. The arithmetic is RingRead::cubic's either way.
template <bool Lazy>
inline void readCubicSpan (const RingView& v, int32_t pos, const float* delays, float* out, int m, int64_t k) noexcept
{
    float d[32];
    const float top = (float) (v.mask - 3);
    float shortest = top, longest = 1.0f;
    int i = 0;
#if RUVO_STEREO_FEEDBACK_SSE2
    const __m128 one = _mm_set1_ps (1.0f), topV = _mm_set1_ps (top);
    __m128 lowest = topV, highest = one;
    for (; i + 4 <= m; i += 4)
    {
        const __m128 c = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (delays + i), one), topV);
        _mm_storeu_ps (d + i, c);
        lowest = _mm_min_ps (lowest, c);
        highest = _mm_max_ps (highest, c);
    }
    lowest = _mm_min_ps (lowest, _mm_movehl_ps (lowest, lowest));
    highest = _mm_max_ps (highest, _mm_movehl_ps (highest, highest));
    shortest = _mm_cvtss_f32 (_mm_min_ss (lowest, _mm_shuffle_ps (lowest, lowest, 1)));
    longest = _mm_cvtss_f32 (_mm_max_ss (highest, _mm_shuffle_ps (highest, highest, 1)));
#endif
    for (; i < m; ++i)
    {
        d[i] = delays[i] >= 1.0f ? std::min (delays[i], top) : 1.0f;
        shortest = std::min (shortest, d[i]);
        longest = std::max (longest, d[i]);
    }
    // Truncation keeps the order of the clamped delays, which are at least 1.
    const auto lo = (int32_t) shortest, hi = (int32_t) longest;
    const bool live = ! Lazy || (k >= (int64_t) hi + 2 && lo >= 2);
    const int32_t base = (pos - hi - 2) & v.mask;
    if (! (live && hi - lo <= 1 && base + m + 3 <= v.mask))
    {
        readCubicRun<Lazy> (v, pos, delays, out, 1, m, k);
        return;
    }
    const float* p = v.ring + base;
    if (lo == hi)
    {
        const float whole = (float) hi;
        for (i = 0; i < m; ++i)
        {
            const float f = d[i] - whole;
            const float ym1 = p[i + 3], y0 = p[i + 2], y1 = p[i + 1], y2 = p[i];
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
            out[i] = ((c3 * f + c2) * f + c1) * f + y0;
        }
        return;
    }
    const float split = (float) hi;
    for (i = 0; i < m; ++i)
    {
        // A frame at the shorter whole delay reads one slot later.
        const bool nearer = d[i] < split;
        const float f = d[i] - (nearer ? (float) lo : split);
        const float s0 = p[i], s1 = p[i + 1], s2 = p[i + 2], s3 = p[i + 3], s4 = p[i + 4];
        const float y2 = nearer ? s1 : s0;
        const float y1 = nearer ? s2 : s1;
        const float y0 = nearer ? s3 : s2;
        const float ym1 = nearer ? s4 : s3;
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
        out[i] = ((c3 * f + c2) * f + c1) * f + y0;
    }
}

// SineRamp::start that remembers the sine at the phase where the run ends, where the next run
// starts: one sine per run instead of two, the same values.
struct SineRampMemo
{
    void start (SineRamp& ramp, RandomLfo& lfo, float increment, int frames) noexcept
    {
        ramp.value = lfo.phase == phase ? sine : lfo.sine();
        lfo.advance (increment * (float) frames);
        phase = lfo.phase;
        sine = lfo.sine();
        ramp.step = (sine - ramp.value) / (float) frames;
    }

    // No phase of an LFO: the next start takes its sine afresh.
    float phase = -1.0f;
    float sine = 0.0f;
};

// out[i] = saneInput (in[i]) over n samples, four at a time.
inline void saneInputs (const float* in, float* out, int n) noexcept
{
    int i = 0;
#if RUVO_STEREO_FEEDBACK_SSE2
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 limit = _mm_set1_ps (1.0e5f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (in + i);
        const __m128 a = _mm_and_ps (x, magnitude);
        // Comparisons with NaN are false: a NaN goes to 0 with the infinities.
        const __m128 within = _mm_cmple_ps (a, limit);
        const __m128 finite = _mm_cmple_ps (a, largest);
        const __m128 held = _mm_or_ps (_mm_andnot_ps (magnitude, x), limit);
        _mm_storeu_ps (out + i, _mm_or_ps (_mm_and_ps (within, x), _mm_andnot_ps (within, _mm_and_ps (finite, held))));
    }
#endif
    for (; i < n; ++i)
        out[i] = saneInput (in[i]);
}

// duckShare over n envelope values, four at a time: the level in dB from the float's exponent
// and a series for the logarithm of its mantissa (within 1e-5 dB), no library logarithm.
inline float duckShareOfLevel (float envelope) noexcept
{
    int32_t bits;
    std::memcpy (&bits, &envelope, sizeof (bits));
    auto exponent = (float) (((bits >> 23) & 255) - 127);
    bits = (bits & 0x007fffff) | 0x3f800000;
    float mantissa;
    std::memcpy (&mantissa, &bits, sizeof (mantissa));
    if (mantissa > 1.41421356f)
    {
        mantissa *= 0.5f;
        exponent += 1.0f;
    }
    // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.1716.
    const float t = (mantissa - 1.0f) / (mantissa + 1.0f), t2 = t * t;
    const float lnMantissa = 2.0f * t * (1.0f + t2 * (1.0f / 3.0f + t2 * (0.2f + t2 * (1.0f / 7.0f))));
    const float db = 8.68588964f * (exponent * 0.693147181f + lnMantissa);
    return std::min (std::max ((db + 40.0f) / 34.0f, 0.0f), 1.0f);
}

inline void duckShares (const float* envelope, float* share, int n) noexcept
{
    int i = 0;
#if RUVO_STEREO_FEEDBACK_SSE2
    const auto c = [] (float v) { return _mm_set1_ps (v); };
    for (; i + 4 <= n; i += 4)
    {
        __m128i bits = _mm_castps_si128 (_mm_loadu_ps (envelope + i));
        __m128 exponent = _mm_cvtepi32_ps (_mm_sub_epi32 (_mm_and_si128 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (255)), _mm_set1_epi32 (127)));
        bits = _mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000));
        __m128 mantissa = _mm_castsi128_ps (bits);
        const __m128 high = _mm_cmpgt_ps (mantissa, c (1.41421356f));
        mantissa = _mm_or_ps (_mm_and_ps (high, _mm_mul_ps (mantissa, c (0.5f))), _mm_andnot_ps (high, mantissa));
        exponent = _mm_add_ps (exponent, _mm_and_ps (high, c (1.0f)));
        const __m128 t = _mm_div_ps (_mm_sub_ps (mantissa, c (1.0f)), _mm_add_ps (mantissa, c (1.0f)));
        const __m128 t2 = _mm_mul_ps (t, t);
        const __m128 series = _mm_add_ps (c (1.0f), _mm_mul_ps (t2, _mm_add_ps (c (1.0f / 3.0f), _mm_mul_ps (t2, _mm_add_ps (c (0.2f), _mm_mul_ps (t2, c (1.0f / 7.0f)))))));
        const __m128 lnMantissa = _mm_mul_ps (_mm_mul_ps (c (2.0f), t), series);
        const __m128 db = _mm_mul_ps (c (8.68588964f), _mm_add_ps (_mm_mul_ps (exponent, c (0.693147181f)), lnMantissa));
        const __m128 x = _mm_div_ps (_mm_add_ps (db, c (40.0f)), c (34.0f));
        _mm_storeu_ps (share + i, _mm_min_ps (_mm_max_ps (x, c (0.0f)), c (1.0f)));
    }
#endif
    for (; i < n; ++i)
        share[i] = duckShareOfLevel (envelope[i]);
}

// The smallest of n > 0 values.
inline float smallestOf (const float* x, int n) noexcept
{
    float s = x[0];
    int i = 1;
#if RUVO_STEREO_FEEDBACK_SSE2
    if (n >= 4)
    {
        __m128 v = _mm_loadu_ps (x);
        for (i = 4; i + 4 <= n; i += 4)
            v = _mm_min_ps (v, _mm_loadu_ps (x + i));
        v = _mm_min_ps (v, _mm_movehl_ps (v, v));
        s = _mm_cvtss_f32 (_mm_min_ss (v, _mm_shuffle_ps (v, v, 1)));
    }
#endif
    for (; i < n; ++i)
        s = std::min (s, x[i]);
    return s;
}

// Copies a run of at most 32 samples; a whole chunk of 32 with a copy of fixed size, which the
// compiler writes out inline (a library call costs more than the copy at that length).
inline void copyRun (float* dest, const float* source, int m) noexcept
{
    if (m == 32)
        std::memcpy (dest, source, 32 * sizeof (float));
    else
        std::memcpy (dest, source, (size_t) m * sizeof (float));
}

// writeRun with the copy inline.
inline void writeRunInline (const RingView& v, int32_t pos, const float* in, int m) noexcept
{
    if (pos + m <= v.mask + 1)
    {
        copyRun (v.ring + pos, in, m);
        return;
    }
    for (int i = 0; i < m; ++i)
        v.ring[(pos + i) & v.mask] = in[i];
}

} // namespace ruvo
