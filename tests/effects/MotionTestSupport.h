#pragma once

// Measures what a parameter change mid-play adds to the sound: the energy above a high-pass
// corner in a window after the change, against the same window of steady renders at the old
// and at the new value. A click is broadband; a smooth change adds nothing up there.
#include "EffectHarness.h"
#include "dsp/DspTestSupport.h"

#include <cmath>
#include <functional>
#include <vector>

namespace ruvo::test
{

// Energy of both channels of `buffer` in [from, from + length) after an 8th-order Butterworth
// high-pass at `cutoffHz`, run in double precision over the whole buffer so its own start-up
// has died out long before the window.
inline double highPassedEnergy (const juce::AudioBuffer<float>& buffer, int from, int length, double cutoffHz, double rate)
{
    struct Biquad
    {
        double b0, b1, b2, a1, a2;
    };
    // Butterworth poles of order 8 as four second-order sections (RBJ high-pass form).
    std::vector<Biquad> sections;
    const double w = 2.0 * pi * cutoffHz / rate, cw = std::cos (w), sw = std::sin (w);
    for (int k = 0; k < 4; ++k)
    {
        const double q = 1.0 / (2.0 * std::cos (pi * (2.0 * k + 1.0) / 16.0));
        const double alpha = sw / (2.0 * q), a0 = 1.0 + alpha;
        sections.push_back ({ (1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0 });
    }

    double energy = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        std::vector<double> s1 (4, 0.0), s2 (4, 0.0);
        const float* x = buffer.getReadPointer (c);
        const int end = juce::jmin (buffer.getNumSamples(), from + length);
        for (int i = 0; i < end; ++i)
        {
            double v = x[i];
            for (size_t k = 0; k < 4; ++k)
            {
                const auto& b = sections[k];
                const double y = b.b0 * v + s1[k];
                s1[k] = b.b1 * v - b.a1 * y + s2[k];
                s2[k] = b.b2 * v - b.a2 * y;
                v = y;
            }
            if (i >= from)
                energy += v * v;
        }
    }
    return energy;
}

// A stereo test programme of `seconds` at `rate`: a 220 Hz sine at -12 dBFS faded in over
// 50 ms, or pink noise at a peak of -6 dBFS (the two channels independent).
enum class MotionSignal
{
    lowSine,
    pinkNoise
};

inline juce::AudioBuffer<float> motionSignal (MotionSignal kind, double rate, double seconds)
{
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (2, n);
    const int fade = (int) (0.05 * rate);
    for (int c = 0; c < 2; ++c)
    {
        const auto noise = pinkNoise (n, 71u + (unsigned) c);
        for (int i = 0; i < n; ++i)
        {
            const float ramp = i < fade ? 0.5f - 0.5f * std::cos ((float) pi * (float) i / (float) fade) : 1.0f;
            buffer.setSample (c, i,
                              kind == MotionSignal::lowSine ? ramp * 0.25f * std::sin (2.0f * (float) pi * 220.0f * (float) i / (float) rate)
                                                            : ramp * 0.5f * noise[(size_t) i]);
        }
    }
    return buffer;
}

// One parameter move through the whole processor with `effectKey` active: the settings of
// `setUp` first, then the parameter at `from` until sample `changeAt` (a block boundary)
// and at `to` after it. With from == to the render is steady.
inline juce::AudioBuffer<float> renderMove (const juce::String& effectKey, const std::function<void (EffectHarness&)>& setUp,
                                            const juce::String& fullId, float from, float to, const juce::AudioBuffer<float>& input,
                                            int changeAt, double rate, int blockSize)
{
    EffectHarness h (effectKey);
    if (setUp)
        setUp (h);
    h.setGlobal (fullId, from);
    h.prepareProcessor (rate, blockSize);
    juce::AudioBuffer<float> buffer (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        if (start == changeAt)
            h.setGlobal (fullId, to);
        const int n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), 2, start, n);
        h.processor->processBlock (chunk, midi);
    }
    return buffer;
}

// How much more high-passed energy (in dB) the move puts into the window after it than the
// louder of the two steady renders, each taken no lower than `floorEnergy`.
struct MoveFigure
{
    double excessDb = 0.0;
    double moveEnergy = 0.0, fromEnergy = 0.0, toEnergy = 0.0;
};

inline MoveFigure measureMove (const juce::String& effectKey, const std::function<void (EffectHarness&)>& setUp,
                               const juce::String& fullId, float from, float to, MotionSignal kind, double rate = 48000.0,
                               int blockSize = 512, double cutoffHz = 5000.0)
{
    const double seconds = 1.4;
    const auto input = motionSignal (kind, rate, seconds);
    const int changeAt = ((int) rate / blockSize + 1) * blockSize;
    const int window = (int) (0.1 * rate);

    const auto moved = renderMove (effectKey, setUp, fullId, from, to, input, changeAt, rate, blockSize);
    const auto steadyFrom = renderMove (effectKey, setUp, fullId, from, from, input, changeAt, rate, blockSize);
    const auto steadyTo = renderMove (effectKey, setUp, fullId, to, to, input, changeAt, rate, blockSize);

    // What a listener could not hear in any case: 90 dB below the programme's own energy in
    // the window (the steady renders of a clean sine read far below that, at float noise).
    const double programme = highPassedEnergy (input, changeAt, window, 20.0, rate);
    const double floorEnergy = programme * 1.0e-9;

    MoveFigure f;
    f.moveEnergy = highPassedEnergy (moved, changeAt, window, cutoffHz, rate);
    f.fromEnergy = highPassedEnergy (steadyFrom, changeAt, window, cutoffHz, rate);
    f.toEnergy = highPassedEnergy (steadyTo, changeAt, window, cutoffHz, rate);
    const double reference = juce::jmax (f.fromEnergy, f.toEnergy, floorEnergy);
    f.excessDb = 10.0 * std::log10 (juce::jmax (f.moveEnergy, 1.0e-300) / reference);
    if (! std::isfinite (f.moveEnergy))
        f.excessDb = 1000.0;
    return f;
}

} // namespace ruvo::test
