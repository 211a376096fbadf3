#pragma once

// What a host is told about the tail against what the sound does: a 50 ms noise burst, then
// silence, through the whole processor; the ring-out is the time from the end of the burst
// until the output stays below -60 dB of its peak.
#include "EffectHarness.h"

#include <cmath>
#include <functional>
#include <limits>

namespace ruvo::test
{

struct RingOut
{
    double ringSeconds = 0.0;     // infinity: still above -60 dB at the end of the render
    double reportedSeconds = 0.0; // the processor's tail after the render
};

// `afterBurst` runs once the burst has gone in (to freeze what it left, for example).
inline RingOut measureRingOut (const juce::String& effectKey, const std::function<void (EffectHarness&)>& setUp,
                               double maxSeconds = 30.0, const std::function<void (EffectHarness&)>& afterBurst = {},
                               double rate = 48000.0, int blockSize = 512)
{
    EffectHarness h (effectKey);
    if (setUp)
        setUp (h);
    h.prepareProcessor (rate, blockSize);

    const int burst = (int) (0.05 * rate);
    const int total = burst + (int) (maxSeconds * rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (5);
    float peak = 0.0f;
    // The larger magnitude of the two channels at every sample, to find the last loud one.
    std::vector<float> magnitudes;
    magnitudes.reserve ((size_t) total);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        if (afterBurst && start >= burst && start < burst + blockSize)
            afterBurst (h);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, start + i < burst ? 0.5f * (2.0f * random.nextFloat() - 1.0f) : 0.0f);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), 2, 0, n);
        h.processor->processBlock (chunk, midi);
        for (int i = 0; i < n; ++i)
        {
            float m = 0.0f;
            for (int c = 0; c < 2; ++c)
            {
                const float y = std::abs (chunk.getSample (c, i));
                m = std::isfinite (y) ? juce::jmax (m, y) : 1.0e30f;
            }
            magnitudes.push_back (m);
            peak = juce::jmax (peak, m);
        }
    }

    RingOut r;
    r.reportedSeconds = h.processor->getTailLengthSeconds();
    const float threshold = peak * 1.0e-3f;
    int lastLoud = -1;
    for (int i = (int) magnitudes.size() - 1; i >= 0 && lastLoud < 0; --i)
        if (magnitudes[(size_t) i] > threshold)
            lastLoud = i;
    // Still loud in the last block: the sound does not end.
    if (lastLoud >= (int) magnitudes.size() - blockSize)
        r.ringSeconds = std::numeric_limits<double>::infinity();
    else
        r.ringSeconds = juce::jmax (0.0, (lastLoud + 1 - burst) / rate);
    return r;
}

// The reported tail covers the ring-out (to within 5 ms of slack) and is not
// absurdly longer: at most twice the ring-out and half a second. A sound that never ends
// must be reported as an infinite tail.
inline ::testing::AssertionResult tailCovers (const RingOut& r)
{
    const auto text = "rings " + juce::String (r.ringSeconds, 3) + " s, reported " + juce::String (r.reportedSeconds, 3) + " s";
    if (std::isinf (r.ringSeconds))
        return std::isinf (r.reportedSeconds) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << text;
    if (r.reportedSeconds + 0.005 < r.ringSeconds)
        return ::testing::AssertionFailure() << "tail too short: " << text;
    if (r.reportedSeconds > 2.0 * r.ringSeconds + 0.5)
        return ::testing::AssertionFailure() << "tail absurdly long: " << text;
    return ::testing::AssertionSuccess() << text;
}

} // namespace ruvo::test
