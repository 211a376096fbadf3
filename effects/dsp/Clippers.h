#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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
// Both keep the record as {x, F(x)}, so a stage may switch between them.
//
// F and the quotient are evaluated in double: in single precision F loses the digits that the
// quotient of two close values needs (ln cosh x near 0, any F at large |x|), which comes out
// as grit on quiet or slowly moving signals.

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
    // The ADAA step shared by the curves.
    template <typename Curve> struct Stage
    {
        static double antiderivative (double x) noexcept { return Curve::antiderivative (x); }

        float process (float x) noexcept
        {
            const double Fx = Curve::antiderivative (x);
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
            const float y = std::abs (d) > 1e-4
                                ? (float) ((Curve::antiderivative (xd + 0.5 * d) - Curve::antiderivative (xd - 0.5 * d)) / d)
                                : Curve::curve (x);
            prevInput = x;
            prevAntiderivative = Curve::antiderivative (xd);
            return y;
        }

        void reset() noexcept
        {
            prevInput = 0.0f;
            prevAntiderivative = Curve::antiderivative (0.0);
        }

        float prevInput = 0.0f;
        double prevAntiderivative = 0.0;
    };

    struct TanhCurve
    {
        static float curve (float x) noexcept { return std::tanh (x); }

        // ln cosh x; |x| - ln 2 above 15, where cosh would overflow.
        static double antiderivative (double x) noexcept
        {
            const double a = std::abs (x);
            return a > 15.0 ? a - 0.6931471805599453 : std::log (std::cosh (a));
        }
    };

    struct AtanCurve
    {
        static float curve (float x) noexcept { return 0.6366198f * std::atan (1.5707963f * x); }

        static double antiderivative (double x) noexcept
        {
            const double u = (double) 1.5707963f * x;
            return (x * std::atan (u) - std::log1p (u * u) / (double) 3.1415926f) * (double) 0.6366198f;
        }
    };

    struct CubicCurve
    {
        static float curve (float x) noexcept
        {
            const float w = juce::jlimit (-1.0f, 1.0f, x);
            return 1.5f * (w - w * w * w * (1.0f / 3.0f));
        }

        static double antiderivative (double x) noexcept
        {
            const double a = std::abs (x);
            if (a > 1.0)
                return a - 0.375;
            const double x2 = x * x;
            return 1.5 * (x2 * 0.5 - x2 * x2 / 12.0);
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
