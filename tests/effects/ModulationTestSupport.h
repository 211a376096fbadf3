#pragma once

// Helpers for the equaliser, flanger, phaser and chorus tests: stereo signals, responses
// measured through an effect, and the bad-input check that every one of them must pass.
#include "effects/EffectHarness.h"
#include "effects/dsp/DspTestSupport.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace ruvo::test
{

inline juce::AudioBuffer<float> stereoOf (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> b (2, (int) left.size());
    for (int i = 0; i < (int) left.size(); ++i)
    {
        b.setSample (0, i, left[(size_t) i]);
        b.setSample (1, i, right[(size_t) i]);
    }
    return b;
}

inline std::vector<float> channelOf (const juce::AudioBuffer<float>& b, int channel, int start = 0, int length = -1)
{
    if (length < 0)
        length = b.getNumSamples() - start;
    return std::vector<float> (b.getReadPointer (channel) + start, b.getReadPointer (channel) + start + length);
}

inline double rmsOf (const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / std::max (1, n));
}

// Impulse response of channel `channel` of the effect (impulse on both channels).
inline std::vector<double> effectImpulseResponse (EffectHarness& h, int length, int channel = 0)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[0] = 1.0f;
    auto y = h.runEffect (x);
    std::vector<double> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = y.getSample (channel, i);
    return out;
}

// Feeds clean noise, then a block holding NaN, +inf and -inf, then clean noise again: the
// output must be finite and bounded by `bound` from the second clean block on, and stay so.
inline void expectRecoversFromBadInput (EffectHarness& h, float bound, const juce::String& label)
{
    const int block = h.maxBlock;
    auto noise = whiteNoise (block * 40, 0.5, 17);
    auto bad = noise;
    for (int i = 0; i < block; ++i)
    {
        const int k = block * 8 + i;
        bad[(size_t) k] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                     : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    }
    auto y = h.runEffect (bad);
    for (int c = 0; c < 2; ++c)
        for (int i = block * 9; i < y.getNumSamples(); ++i)
        {
            const float v = y.getSample (c, i);
            ASSERT_TRUE (std::isfinite (v)) << label << " channel " << c << " sample " << i;
            ASSERT_LE (std::abs (v), bound) << label << " channel " << c << " sample " << i;
        }
}

// Loud noise for a few seconds: every output sample finite and below `bound`.
inline void expectBoundedOnLoudInput (EffectHarness& h, float bound, const juce::String& label, double seconds = 3.0)
{
    const auto noise = whiteNoise ((int) (h.sampleRate * seconds), 1.0, 5);
    const auto y = h.runEffect (noise);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < y.getNumSamples(); ++i)
        {
            const float v = y.getSample (c, i);
            ASSERT_TRUE (std::isfinite (v)) << label << " sample " << i;
            ASSERT_LE (std::abs (v), bound) << label << " sample " << i;
        }
}

// The frequency of the sinusoid (plus a constant) that best fits, in the least-squares sense,
// a sequence sampled every `step` seconds: a fine search of 4000 steps between lo and hi.
inline double dominantRate (const std::vector<double>& values, double step, double lo, double hi)
{
    constexpr double pi = juce::MathConstants<double>::pi;
    double mean = 0.0;
    for (double v : values)
        mean += v;
    mean /= (double) values.size();
    double bestRate = lo, bestFit = -1.0;
    for (double r = lo; r <= hi; r += (hi - lo) / 4000.0)
    {
        double cc = 0, ss = 0, cs = 0, vc = 0, vs = 0;
        for (size_t k = 0; k < values.size(); ++k)
        {
            const double c = std::cos (2.0 * pi * r * step * (double) k), s = std::sin (2.0 * pi * r * step * (double) k);
            const double v = values[k] - mean;
            cc += c * c;
            ss += s * s;
            cs += c * s;
            vc += v * c;
            vs += v * s;
        }
        const double det = cc * ss - cs * cs;
        const double a = (vc * ss - vs * cs) / det, b = (vs * cc - vc * cs) / det;
        const double explained = a * vc + b * vs;
        if (explained > bestFit)
        {
            bestFit = explained;
            bestRate = r;
        }
    }
    return bestRate;
}

// Settings moved at the starts of 16 equal segments of noise (the left channel as drawn, the right
// scaled by rightGain), the effect prepared with `setup` applied and played in the host blocks
// `block` samples long: what block-size independence tests compare bit for bit.
struct SegmentMove
{
    int at; // segment index, 0 to 15
    const char* id;
    float value;
};

template <class Setup>
juce::AudioBuffer<float> renderSegmentMoves (const char* key, Setup&& setup, const std::vector<SegmentMove>& moves, double rate,
                                             int channels, int segment, int block, double level, unsigned seed, float rightGain)
{
    EffectHarness h (key);
    setup (h);
    h.prepareEffect (rate, block, channels);
    const auto noise = whiteNoise (segment * 16, level, seed);
    juce::AudioBuffer<float> y (channels, segment * 16);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < y.getNumSamples(); ++i)
            y.setSample (c, i, (float) noise[(size_t) i] * (c == 0 ? 1.0f : rightGain));
    for (int k = 0; k < 16; ++k)
    {
        for (const auto& m : moves)
            if (m.at == k)
                h.set (m.id, m.value);
        juce::AudioBuffer<float> part (y.getArrayOfWritePointers(), channels, k * segment, segment);
        h.processEffect (part);
    }
    return y;
}

// How many samples of two renders differ in their bits.
inline int mismatchedSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    int mismatches = 0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            mismatches += std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0;
    return mismatches;
}

} // namespace ruvo::test
