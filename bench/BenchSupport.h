#pragma once

// What every block-path benchmark shares: a processor with one effect active at given
// settings, test signals, and the timed loop that turns processBlock calls into ns per frame.
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace ruvo::bench
{

constexpr double rate = 48000.0;
constexpr int block = 512;

// Parameter settings as pairs of short id (of the effect) and plain value.
using Settings = std::vector<std::pair<const char*, float>>;

inline int effectIndexOf (std::string_view key)
{
    for (int i = 0; i < numEffects; ++i)
        if (getEffectInfo (i).key == key)
            return i;
    return 0;
}

inline void setPlain (RuvoProcessor& processor, const juce::String& fullId, float value)
{
    if (auto* p = processor.apvts.getParameter (fullId))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// A prepared processor with the effect `key` active from the start, at `settings`.
inline std::unique_ptr<RuvoProcessor> processorWith (std::string_view key, const Settings& settings, double sampleRate = rate,
                                                     int blockSize = block)
{
    auto processor = std::make_unique<RuvoProcessor>();
    const int index = effectIndexOf (key);
    setPlain (*processor, "effect", (float) index);
    for (const auto& [id, value] : settings)
        setPlain (*processor, juce::String (std::string (key)) + "." + id, value);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->effectSwitcher.select (index);
    return processor;
}

// Uniform white noise in -amplitude..amplitude on both channels.
inline juce::AudioBuffer<float> whiteNoise (int numSamples, float amplitude = 0.5f, unsigned seed = 1234)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    std::minstd_rand rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}

// Pink noise (Paul Kellet's filter on white noise) at the given RMS; `spread` mixes some of
// each channel into the other (0: independent channels).
inline juce::AudioBuffer<float> pinkNoise (int numSamples, float rms, float spread = 0.0f, unsigned seed = 77)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    std::minstd_rand rng (seed);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        float b[7] = {};
        double energy = 0.0;
        auto* d = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const float w = white (rng);
            b[0] = 0.99886f * b[0] + w * 0.0555179f;
            b[1] = 0.99332f * b[1] + w * 0.0750759f;
            b[2] = 0.96900f * b[2] + w * 0.1538520f;
            b[3] = 0.86650f * b[3] + w * 0.3104856f;
            b[4] = 0.55000f * b[4] + w * 0.5329522f;
            b[5] = -0.7616f * b[5] - w * 0.0168980f;
            d[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362f;
            b[6] = w * 0.115926f;
            energy += (double) d[i] * d[i];
        }
        buffer.applyGain (c, 0, numSamples, rms / (float) std::sqrt (energy / numSamples));
    }
    for (int i = 0; i < numSamples && spread > 0.0f; ++i)
    {
        const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
        buffer.setSample (0, i, l + spread * r);
        buffer.setSample (1, i, r + spread * l);
    }
    return buffer;
}

// The same length of 1e-30 on both channels: what a denormal slow-down would show on.
inline juce::AudioBuffer<float> tinySignal (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0e-30f, numSamples);
    return buffer;
}

// Runs the processor over `source` block after block (from the start again at its end) and
// returns the time of one processBlock call in ns.
class BlockRunner
{
public:
    BlockRunner (RuvoProcessor& p, const juce::AudioBuffer<float>& s, int blockSize = block)
        : processor (p), source (s), length (blockSize), buffer (2, blockSize)
    {
    }

    double next()
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, length);
        position += length;
        if (position + length > source.getNumSamples())
            position = 0;
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto ns = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        return ns;
    }

    RuvoProcessor& processor;
    const juce::AudioBuffer<float>& source;
    const int length;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int position = 0;
};

// The timed loop: `warmUp` blocks untimed (switch, crossfade and detectors settle), then one
// block per iteration; sets the "ns_per_frame" and "realtime_factor" counters.
inline void timeBlockPath (benchmark::State& state, RuvoProcessor& processor, const juce::AudioBuffer<float>& source,
                           int warmUp = 100, int blockSize = block, double sampleRate = rate)
{
    BlockRunner runner (processor, source, blockSize);
    for (int i = 0; i < warmUp; ++i)
        runner.next();
    double ns = 0.0;
    for (auto _ : state)
        ns += runner.next();
    const double frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = ns / frames;
    state.counters["realtime_factor"] = (frames / sampleRate) / (ns * 1.0e-9);
}

} // namespace ruvo::bench
