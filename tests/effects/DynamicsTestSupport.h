#pragma once

// Shared by the compressor, multiband and de-esser tests: test signals, level measurement, the
// impulse lag through the whole processor, and factory presets applied to a harness.
#include "effects/EffectHarness.h"
#include "effects/dsp/DspTestSupport.h"
#include "presets/FactoryPresets.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace ruvo::test
{

// Pink noise (Paul Kellet's filter on white noise) at the given RMS.
inline std::vector<float> pinkNoise (int numSamples, double rms, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> white (-1.0, 1.0);
    std::vector<float> v ((size_t) numSamples);
    double b[7] = {}, energy = 0.0;
    for (auto& x : v)
    {
        const double w = white (rng);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        const double y = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        x = (float) y;
        energy += y * y;
    }
    const double scale = rms / std::sqrt (energy / numSamples);
    for (auto& x : v)
        x = (float) (x * scale);
    return v;
}

inline std::vector<float> operator+ (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

// RMS of samples [start, end) of one channel, in dB.
inline double rmsDb (const float* x, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += (double) x[i] * x[i];
    return dbOf (std::sqrt (sum / std::max (1, end - start)));
}

// Amplitude in dB of one frequency over the last `window` samples of a channel.
inline double toneDb (const juce::AudioBuffer<float>& buffer, int channel, double frequency, double rate, int window)
{
    const int start = buffer.getNumSamples() - window;
    return dbOf (std::abs (toneOf (buffer.getReadPointer (channel) + start, window, frequency, rate)));
}

// Sends a small impulse through the whole processor (100 % mix) and returns the index of the
// first output sample that carries it; -1 when none does.
inline int impulseOnset (EffectHarness& h, int numSamples, float amplitude = 0.01f)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    const int at = numSamples / 4;
    buffer.setSample (0, at, amplitude);
    buffer.setSample (1, at, amplitude);
    h.processProcessor (buffer);
    for (int i = 0; i < numSamples; ++i)
        if (std::abs (buffer.getSample (0, i)) > amplitude * 1.0e-3f)
            return i - at;
    return -1;
}

// Lets the processor's timer run until it reports `latency` (or a second has passed).
inline void waitForReportedLatency (RuvoProcessor& processor, int latency)
{
    for (int i = 0; i < 40 && processor.getLatencySamples() != latency; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
}

// The factory presets of one effect.
inline std::vector<const FactoryPreset*> factoryPresetsOf (int effectIndex)
{
    std::vector<const FactoryPreset*> result;
    for (const auto& p : getFactoryPresets())
        if (p.effectIndex == effectIndex)
            result.push_back (&p);
    return result;
}

// Sets a preset's values on a fresh harness (everything else at its default, as applying does).
inline void applyPreset (EffectHarness& h, const FactoryPreset& preset)
{
    for (const auto& [id, value] : preset.values)
    {
        if (juce::String (id) == "mix")
            h.setGlobal ("mix", value);
        else
            h.set (id, value);
    }
}

// Every sample finite and within the bound.
inline bool finiteAndBounded (const juce::AudioBuffer<float>& buffer, float bound)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > bound)
                return false;
    return true;
}

inline juce::AudioBuffer<float> stereo (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    for (int i = 0; i < (int) left.size(); ++i)
    {
        buffer.setSample (0, i, left[(size_t) i]);
        buffer.setSample (1, i, right[(size_t) i]);
    }
    return buffer;
}

} // namespace ruvo::test

namespace ruvo::test
{

// Feeds `input` through the effect alone twice: once as it is with NaN and infinite samples
// written into block `badBlock`, once with zeros there. Non-finite input must act as silence:
// both outputs finite, and equal from the bad block on.
inline void expectNonFiniteActsAsSilence (const juce::String& key, const std::function<void (EffectHarness&)>& settings,
                                          const juce::AudioBuffer<float>& input, int blockSize, int badBlock)
{
    juce::AudioBuffer<float> outputs[2];
    for (int run = 0; run < 2; ++run)
    {
        EffectHarness h (key);
        settings (h);
        h.prepareEffect (48000.0, blockSize);
        outputs[run].makeCopyOf (input);
        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };
        for (int c = 0; c < outputs[run].getNumChannels(); ++c)
            for (int i = badBlock * blockSize; i < (badBlock + 1) * blockSize; i += 7)
                outputs[run].setSample (c, i, run == 0 ? bad[(i / 7 + c) % 3] : 0.0f);
        h.processEffect (outputs[run]);
    }
    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (outputs[0].getSample (c, i))) << key << " channel " << c << " sample " << i;
            ASSERT_EQ (outputs[0].getSample (c, i), outputs[1].getSample (c, i)) << key << " channel " << c << " sample " << i;
        }
}

} // namespace ruvo::test

namespace ruvo::test
{

// Two minutes of silence after a signal leave the effect exactly as a reset one: the same
// signal afterwards comes out identical to a fresh run (the decaying states are flushed, never
// left to crawl through the subnormal range).
inline void expectSilenceReturnsToRest (const juce::String& key, const std::function<void (EffectHarness&)>& settings,
                                        const std::vector<float>& signal)
{
    EffectHarness used (key), fresh (key);
    settings (used);
    settings (fresh);
    used.prepareEffect (48000.0, 512);
    fresh.prepareEffect (48000.0, 512);
    used.runEffect (signal);
    juce::AudioBuffer<float> silence (2, 512);
    for (int b = 0; b < 120 * 48000 / 512; ++b)
    {
        silence.clear();
        used.processEffect (silence);
    }
    const auto a = used.runEffect (signal);
    const auto b = fresh.runEffect (signal);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << key << " channel " << c << " sample " << i;
}

} // namespace ruvo::test

namespace ruvo::test
{

// One setting moved mid-play, straight through the effect, against a run that had the new
// value from the start: once the glide is over and what the different past left in the
// filters has died away, both give the same sound, so the glide ends exactly on the setting.
// Returns the largest difference after `settleSeconds` past the move.
struct SettingMove
{
    const char* id;
    float from, to;
};

inline float differenceAfterMove (const juce::String& key, const std::function<void (EffectHarness&)>& settings,
                                  const SettingMove& move, double rate, int blockSize, double settleSeconds,
                                  const std::vector<float>& left, const std::vector<float>& right)
{
    EffectHarness moved (key), settled (key);
    for (auto* h : { &moved, &settled })
        settings (*h);
    moved.set (move.id, move.from);
    settled.set (move.id, move.to);
    moved.prepareEffect (rate, blockSize);
    settled.prepareEffect (rate, blockSize);
    const int n = (int) left.size();
    juce::AudioBuffer<float> a (2, n), b (2, n);
    for (int i = 0; i < n; ++i)
    {
        a.setSample (0, i, left[(size_t) i]);
        a.setSample (1, i, right[(size_t) i]);
    }
    b.makeCopyOf (a);
    const int changeAt = (int) (0.25 * rate) / blockSize * blockSize;
    for (int start = 0; start < n; start += blockSize)
    {
        if (start == changeAt)
            moved.set (move.id, move.to);
        const int len = juce::jmin (blockSize, n - start);
        juce::AudioBuffer<float> chunkA (a.getArrayOfWritePointers(), 2, start, len);
        juce::AudioBuffer<float> chunkB (b.getArrayOfWritePointers(), 2, start, len);
        moved.processEffect (chunkA);
        settled.processEffect (chunkB);
    }
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = changeAt + (int) (settleSeconds * rate); i < n; ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

} // namespace ruvo::test
