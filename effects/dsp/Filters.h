#pragma once

namespace ruvo
{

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

    float processSample (float x, int channel) noexcept
    {
        auto& s = state[channel];
        const float d = x - s.ic2eq;
        const float band = a1 * s.ic1eq + a2 * d;
        const float low = s.ic2eq + a2 * s.ic1eq + a3 * d;
        s.ic1eq = 2.0f * band - s.ic1eq;
        s.ic2eq = 2.0f * low - s.ic2eq;
        return m0 * x + m1 * band + m2 * low;
    }

    void reset() noexcept { state[0] = state[1] = {}; }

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
    static float lowPass (float x, float& s, float G) noexcept
    {
        const float v = (x - s) * G;
        const float low = s + v;
        s = low + v;
        return low;
    }

    static float highPass (float x, float& s, float G) noexcept { return x - lowPass (x, s, G); }

    void setup (double sampleRate, float frequency) noexcept { onePoleCoefficient (&coefficient, sampleRate, frequency); }
    float processLowPass (float x, int channel) noexcept { return lowPass (x, state[channel], coefficient); }
    float processHighPass (float x, int channel) noexcept { return highPass (x, state[channel], coefficient); }
    void reset() noexcept { state[0] = state[1] = 0.0f; }

    float coefficient = 0.0f;
    float state[2] = {};
};

} // namespace ruvo
