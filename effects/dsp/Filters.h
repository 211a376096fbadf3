#pragma once

#include <cmath>

namespace ruvo
{

// True when both values are finite (inf * 0 and NaN * 0 are NaN).
inline bool bothFinite (float a, float b) noexcept { return a * 0.0f + b * 0.0f == 0.0f; }

// Second-order state-variable filter section in the topology-preserving (trapezoidal
// integrator) form, eight responses, state for two channels. setup() keeps the state, so a
// section can be redesigned every block without a click.
struct Svf
{
    enum Type : int
    {
        LowPass = 0,
        HighPass = 1,
        BandPass = 2,
        Notch = 3,
        Bell = 4,
        LowShelf = 5,
        HighShelf = 6,
        AllPass = 7
    };

    void setup (Type type, double sampleRate, float frequency, float q, float gainDb) noexcept;

    // One tick. The doubled coefficients give the same bits as doubling band and low (a
    // product scaled by two rounds the same), with a shorter chain from one sample to the next.
    // A state that turns non-finite starts again from silence.
    float processSample (float x, int channel) noexcept
    {
        auto& s = state[channel];
        const float d = x - s.ic2eq;
        const float band2 = (2.0f * a1) * s.ic1eq + (2.0f * a2) * d;
        const float low2 = (2.0f * s.ic2eq + (2.0f * a2) * s.ic1eq) + (2.0f * a3) * d;
        s.ic1eq = band2 - s.ic1eq;
        s.ic2eq = low2 - s.ic2eq;
        if (! bothFinite (s.ic1eq, s.ic2eq))
            s = {};
        return m0 * x + (0.5f * m1) * band2 + (0.5f * m2) * low2;
    }

    // Block form: numChannels (1 or 2) channels of numSamples in place, both channels in the
    // same loop; the same output as processSample. A state left non-finite by the block is
    // cleared at its end.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    void reset() noexcept { state[0] = state[1] = {}; }

    // Another section's design, keeping this one's state.
    void takeCoefficientsOf (const Svf& other) noexcept
    {
        a1 = other.a1;
        a2 = other.a2;
        a3 = other.a3;
        m0 = other.m0;
        m1 = other.m1;
        m2 = other.m2;
    }

    struct ChannelState
    {
        float ic1eq = 0.0f;
        float ic2eq = 0.0f;
    };

    float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;
    ChannelState state[2];
};

// Up to four Svf sections in series, designed as a Butterworth low- or high-pass of order
// 2, 4, 6 or 8.
struct SvfCascade
{
    void setup (bool highPass, double sampleRate, float frequency, int order) noexcept;

    float processSample (float x, int channel) noexcept
    {
        for (int i = 0; i < numSections; ++i)
            x = sections[i].processSample (x, channel);
        return x;
    }

    // Block form: every running section over the block, both channels in the same loop; the
    // same output as processSample.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // True while every section's state is finite.
    bool isFinite() const noexcept
    {
        for (const auto& s : sections)
            for (const auto& c : s.state)
                if (! (std::isfinite (c.ic1eq) && std::isfinite (c.ic2eq)))
                    return false;
        return true;
    }

    void reset() noexcept
    {
        for (auto& s : sections)
            s.reset();
    }

    Svf sections[4];
    int numSections = 1;
};

// One-pole coefficient G = g / (1 + g), g = tan(pi fc / fs), with fc clamped to 1 Hz..0.49 fs.
// Also written through `coefficient` when it is not null.
float onePoleCoefficient (float* coefficient, double sampleRate, float frequency) noexcept;

// One-pole low-/high-pass step in the trapezoidal form, on a state the caller holds or on the
// two channel states of an instance.
struct OnePole
{
    // A state that turns non-finite starts again from silence.
    static float lowPass (float x, float& s, float G) noexcept
    {
        const float v = (x - s) * G;
        const float low = s + v;
        s = low + v;
        if (! (s * 0.0f == 0.0f))
            s = 0.0f;
        return low;
    }

    static float highPass (float x, float& s, float G) noexcept { return x - lowPass (x, s, G); }

    void setup (double sampleRate, float frequency) noexcept { onePoleCoefficient (&coefficient, sampleRate, frequency); }
    float processLowPass (float x, int channel) noexcept { return lowPass (x, state[channel], coefficient); }
    float processHighPass (float x, int channel) noexcept { return highPass (x, state[channel], coefficient); }

    // Block forms over numChannels (1 or 2) channels in place, both in the same loop; the same
    // output as the per-sample steps.
    void processLowPass (float* const* channels, int numChannels, int numSamples) noexcept;
    void processHighPass (float* const* channels, int numChannels, int numSamples) noexcept;
    void reset() noexcept { state[0] = state[1] = 0.0f; }

    float coefficient = 0.0f;
    float state[2] = {};
};

} // namespace ruvo
