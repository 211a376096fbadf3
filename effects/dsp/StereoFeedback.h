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
#include "effects/dsp/simd/Lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace ruvo
{

// Two Svf sections in series over two channels, each section's left and right states in the
// two low lanes of a vector, with Svf::processSample's operations.
struct SvfSeriesLanes
{
    using Vector = simd::Float<simd::Baseline>;

    struct Section
    {
        explicit Section (const Svf& f) noexcept
            : a1 (2.0f * f.a1),
              a2 (2.0f * f.a2),
              a3 (2.0f * f.a3),
              m0 (f.m0),
              m1 (0.5f * f.m1),
              m2 (0.5f * f.m2),
              ic1 (simd::makePair<simd::Baseline> (f.state[0].ic1eq, f.state[1].ic1eq)),
              ic2 (simd::makePair<simd::Baseline> (f.state[0].ic2eq, f.state[1].ic2eq))
        {
        }

        Vector step (Vector x) noexcept
        {
            const Vector d = x - ic2;
            const Vector band2 = a1 * ic1 + a2 * d;
            const Vector low2 = ((ic2 + ic2) + a2 * ic1) + a3 * d;
            ic1 = band2 - ic1;
            ic2 = low2 - ic2;
            return (m0 * x + m1 * band2) + m2 * low2;
        }

        // Back into the section; a state left non-finite is cleared.
        void store (Svf& f) const noexcept
        {
            float s1[2], s2[2];
            simd::storePair (s1, ic1);
            simd::storePair (s2, ic2);
            for (int c = 0; c < 2; ++c)
                f.state[c] = bothFinite (s1[c], s2[c]) ? Svf::ChannelState { s1[c], s2[c] } : Svf::ChannelState {};
        }

        Vector a1, a2, a3, m0, m1, m2, ic1, ic2;
    };

    SvfSeriesLanes (const Svf& first, const Svf& second) noexcept : one (first), two (second) {}

    // One frame through both sections; the left output in lane 0, the right in lane 1.
    Vector step (const float* l, const float* r) noexcept { return two.step (one.step (simd::loadPair<simd::Baseline> (l, r))); }

    static float left (Vector y) noexcept { return simd::firstLane (y); }
    static float right (Vector y) noexcept { return simd::lane<1> (y); }

    void store (Svf& first, Svf& second) const noexcept
    {
        one.store (first);
        two.store (second);
    }

    Section one, two;
};

// Two Svf sections in series (`first`, then `second`) over two channels: then (i, left, right)
// receives frame i's output, frames in order, the same values as first.processSample then
// second.processSample per sample and channel, with `then` inside the loop, where its work
// overlaps the filters' recursion. States left non-finite by the run are cleared at its end.
template <typename Then>
inline void processSvfSeriesStereo (Svf& first, Svf& second, const float* left, const float* right, int numSamples, Then&& then) noexcept
{
    SvfSeriesLanes lanes (first, second);
    for (int i = 0; i < numSamples; ++i)
    {
        const SvfSeriesLanes::Vector y = lanes.step (left + i, right + i);
        then (i, SvfSeriesLanes::left (y), SvfSeriesLanes::right (y));
    }
    lanes.store (first, second);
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
    // x = process (gainIn * x) * gainOut. Each channel a vector of frames at a time, as wide as
    // the processor has, with the same results.
    void processBlock (float* left, float* right, int n, float gainIn, float gainOut) noexcept;

    adaa::D2 x1 = adaa::d2 (0.0), F1 = adaa::d2 (0.0);
    float prev[2] = {};
};

// A delay's feedback path over a run of frames, in place: `first` then `second` (Svf sections in
// series), then x = saturator.process (gainIn * x) * gainOut; beside it, the peak envelope of the
// dry input, env following max(|dryLeft|, |dryRight|) with `times`, frame by frame into
// `envelope`. The same values as processSvfSeriesStereo, StereoTanhAdaa::processBlock and
// EnvelopeTimes::follow one after the other.
void processFilteredSaturationStereo (Svf& first, Svf& second, StereoTanhAdaa& saturator, float* left, float* right, int n,
                                      float gainIn, float gainOut, const EnvelopeTimes& times, float& env, const float* dryLeft,
                                      const float* dryRight, float* envelope) noexcept;

namespace stereofeedback
{
    // The smallest and the largest of a vector's four lanes: the lower half against the upper,
    // then lane 0 against lane 1 (which lane a NaN gives way to follows from that order).
    inline float smallestLane (simd::Float<simd::Baseline> v) noexcept
    {
        return simd::min (simd::min (simd::lane<0> (v), simd::lane<2> (v)), simd::min (simd::lane<1> (v), simd::lane<3> (v)));
    }
    inline float largestLane (simd::Float<simd::Baseline> v) noexcept
    {
        return simd::max (simd::max (simd::lane<0> (v), simd::lane<2> (v)), simd::max (simd::lane<1> (v), simd::lane<3> (v)));
    }
} // namespace stereofeedback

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
    {
        using V = simd::Float<simd::Baseline>;
        constexpr int w = simd::width<simd::Baseline>;
        const V one (1.0f), topV (top);
        V lowest = topV, highest = one;
        for (; i + w <= m; i += w)
        {
            // A NaN delay takes the shortest, 1.
            const V c = simd::min (simd::max (simd::loadu<simd::Baseline> (delays + i), one), topV);
            simd::storeu (d + i, c);
            lowest = simd::min (lowest, c);
            highest = simd::max (highest, c);
        }
        shortest = stereofeedback::smallestLane (lowest);
        longest = stereofeedback::largestLane (highest);
    }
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
    using A = simd::Baseline;
    using V = simd::Float<A>;
    const V limit (1.0e5f), largest (std::numeric_limits<float>::max());
    const V sign = simd::fromBits<A> (simd::Int<A> (std::numeric_limits<int32_t>::min()));
    int i = 0;
    for (; i + simd::width<A> <= n; i += simd::width<A>)
    {
        const V x = simd::loadu<A> (in + i);
        const V a = simd::abs (x);
        // Comparisons with NaN are false: a NaN goes to 0 with the infinities.
        const V held = (x & sign) | limit;
        simd::storeu (out + i, simd::select (a <= limit, x, simd::keepWhere (a <= largest, held)));
    }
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
    using A = simd::Baseline;
    using V = simd::Float<A>;
    using I = simd::Int<A>;
    int i = 0;
    for (; i + simd::width<A> <= n; i += simd::width<A>)
    {
        const I bits = simd::bitsOf (simd::loadu<A> (envelope + i));
        V exponent = simd::toFloat<A> ((simd::shiftRightLogical<23> (bits) & I (255)) - I (127));
        V mantissa = simd::fromBits<A> ((bits & I (0x007fffff)) | I (0x3f800000));
        const auto high = mantissa > V (1.41421356f);
        mantissa = simd::select (high, mantissa * V (0.5f), mantissa);
        exponent = exponent + simd::keepWhere (high, V (1.0f));
        const V t = (mantissa - V (1.0f)) / (mantissa + V (1.0f));
        const V t2 = t * t;
        const V series = V (1.0f) + t2 * (V (1.0f / 3.0f) + t2 * (V (0.2f) + t2 * V (1.0f / 7.0f)));
        const V lnMantissa = (V (2.0f) * t) * series;
        const V db = V (8.68588964f) * (exponent * V (0.693147181f) + lnMantissa);
        const V x = (db + V (40.0f)) / V (34.0f);
        simd::storeu (share + i, simd::min (simd::max (x, V (0.0f)), V (1.0f)));
    }
    for (; i < n; ++i)
        share[i] = duckShareOfLevel (envelope[i]);
}

// The smallest of n > 0 values.
inline float smallestOf (const float* x, int n) noexcept
{
    float s = x[0];
    int i = 1;
    using A = simd::Baseline;
    constexpr int w = simd::width<A>;
    if (n >= w)
    {
        simd::Float<A> v = simd::loadu<A> (x);
        for (i = w; i + w <= n; i += w)
            v = simd::min (v, simd::loadu<A> (x + i));
        s = stereofeedback::smallestLane (v);
    }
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
