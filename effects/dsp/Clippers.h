#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/dsp/AdaaKernels.h"

#include <cmath>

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
    // Two doubles side by side, the vector layer's double lanes at its baseline, and the few
    // operations the antiderivative kernels need. Lane 0 comes first in memory.
    using D2 = simd::Double<simd::Baseline>;
    using M2 = simd::DoubleMask<simd::Baseline>;
    // Two integers, in the low halves of the two 64-bit lanes.
    using I2 = simd::DoubleBits<simd::Baseline>;
    static_assert (D2::size == 2);

    inline D2 d2 (double a, double b) noexcept { return D2 { a, b }; }
    inline D2 d2 (double a) noexcept { return D2 (a); }
    inline double lane0 (D2 x) noexcept { return simd::firstLane (x); }
    inline double lane1 (D2 x) noexcept { return simd::secondLane (x); }
    inline int laneBits (M2 m) noexcept { return simd::laneBits (m); }
    inline D2 select (M2 m, D2 a, D2 b) noexcept { return xsimd::select (m, a, b); }
    inline I2 noCount() noexcept { return I2 (0); }
    // count + 1 where the mask is set.
    inline I2 countIf (I2 count, M2 m) noexcept { return simd::countIf (count, m); }
    inline int laneInt0 (I2 i) noexcept { return simd::lowWord<0> (i); }
    inline int laneInt1 (I2 i) noexcept { return simd::lowWord<1> (i); }
    inline D2 abs (D2 a) noexcept { return simd::abs (a); }
    // The magnitude of a with the sign of s.
    inline D2 withSignOf (D2 a, D2 s) noexcept { return simd::withSignOf (a, s); }
    // min(a, b) that gives b where a is NaN.
    inline D2 minOr (D2 a, D2 b) noexcept { return simd::min (a, b); }
    // [a lane 1, b lane 0]: the values one step back in a stream of pairs.
    inline D2 shiftIn (D2 a, D2 b) noexcept { return simd::shiftInPairs (a, b); }
    // Nearest integer (|x| < 2^31), as a double and as an integer.
    inline D2 nearestInteger (D2 x, I2& i) noexcept { return lanes::nearestInteger<simd::Baseline> (x, i); }
    // 2^floor(k / 64) for k / 64 within the normal exponents.
    inline D2 powerOfTwoOf64ths (I2 k) noexcept { return lanes::powerOfTwoOf64ths<simd::Baseline> (k); }
    // w = m 2^k with m in [1, 2), for positive normal w.
    inline void splitExponent (D2 w, D2& m, D2& k) noexcept { lanes::splitExponent<simd::Baseline> (w, m, k); }
    inline D2 gather (const double* table, int i0, int i1) noexcept { return D2 { table[i0], table[i1] }; }
    inline D2 loadFloats (const float* p) noexcept { return simd::floatsAsDoubles<simd::Baseline> (p); }
    inline void storeFloats (float* p, D2 x) noexcept { simd::storeAsFloats<simd::Baseline> (p, x); }

    // The kernels of AdaaKernels.h on two lanes.
    inline void expParts (D2 t, D2& scale, D2& p) noexcept { lanes::expParts<simd::Baseline> (t, scale, p); }
    inline D2 log1pNearOne (D2 v) noexcept { return lanes::log1pNearOne<simd::Baseline> (v); }
    inline D2 lnCosh (D2 x) noexcept { return lanes::lnCosh<simd::Baseline> (x); }
    inline D2 atan (D2 x) noexcept { return lanes::atan<simd::Baseline> (x); }
    inline D2 log1p (D2 y) noexcept { return lanes::log1p<simd::Baseline> (y); }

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

    // The curves of AdaaKernels.h at the baseline.
    template <template <class> class Lanes> struct CurveOf
    {
        using L = Lanes<simd::Baseline>;
        static constexpr double seriesStep = L::seriesStep;
        static float curve (float x) noexcept { return L::curve (x); }
        static D2 antiderivative (D2 x) noexcept { return L::antiderivative (x); }
        static D2 centredMean (D2 c, D2 h) noexcept { return L::centredMean (c, h); }
    };

    struct TanhCurve : CurveOf<lanes::Tanh>
    {
    };

    struct AtanCurve : CurveOf<lanes::Atan>
    {
    };

    struct CubicCurve : CurveOf<lanes::Cubic>
    {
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
