// Whole block path of the processor, 48 kHz stereo, 512-sample blocks, each effect active
// in turn. Prints ns per stereo frame and the real-time factor (audio time / CPU time).
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;

void fillNoise (juce::AudioBuffer<float>& buffer)
{
    std::minstd_rand rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, dist (rng));
}

void processorBlockPath (benchmark::State& state)
{
    const int effectIndex = (int) state.range (0);
    ruvo::RuvoProcessor processor;
    processor.effectParam->setValueNotifyingHost (processor.effectParam->convertTo0to1 ((float) effectIndex));
    processor.setRateAndBufferSizeDetails (benchRate, benchBlock);
    processor.prepareToPlay (benchRate, benchBlock);

    juce::AudioBuffer<float> source (2, benchBlock), buffer (2, benchBlock);
    fillNoise (source);
    juce::MidiBuffer midi;

    // Let the switch and its crossfade finish before timing.
    processor.effectSwitcher.select (effectIndex);
    for (int i = 0; i < 20; ++i)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
    }

    double processingNs = 0.0;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        processingNs += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double frames = (double) state.iterations() * benchBlock;
    state.counters["ns_per_frame"] = processingNs / frames;
    state.counters["realtime_factor"] = (frames / benchRate) / (processingNs * 1.0e-9);
    state.SetLabel (std::string (ruvo::getEffectInfo (effectIndex).key));
}
} // namespace

BENCHMARK (processorBlockPath)->DenseRange (0, ruvo::numEffects - 1)->Unit (benchmark::kMicrosecond);
