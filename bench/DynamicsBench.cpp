// The compressor, multiband compressor and de-esser through the whole processor: 48 kHz stereo,
// 512-sample blocks, on pink noise loud enough to keep each one reducing, and on a block of
// 1e-30 samples (a denormal slow-down would show there). Prints ns per stereo frame.
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;

// Pink noise (Paul Kellet's filter on white noise), scaled to the given RMS.
juce::AudioBuffer<float> pinkNoise (int numSamples, float rms)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    std::minstd_rand rng (77);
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
    return buffer;
}

int effectIndexOf (const char* key)
{
    for (int i = 0; i < ruvo::numEffects; ++i)
        if (ruvo::getEffectInfo (i).key == key)
            return i;
    return 0;
}

void setParam (ruvo::RuvoProcessor& processor, const juce::String& id, float plainValue)
{
    if (auto* p = processor.apvts.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

// range(0): 0 compressor, 1 multiband, 2 de-esser; range(1): 0 pink noise, 1 a block of 1e-30.
void dynamicsBlockPath (benchmark::State& state)
{
    const char* keys[] = { "presoori", "moltibandi", "diiassari" };
    const char* key = keys[state.range (0)];
    const bool tiny = state.range (1) != 0;
    const int effectIndex = effectIndexOf (key);

    ruvo::RuvoProcessor processor;
    processor.effectParam->setValueNotifyingHost (processor.effectParam->convertTo0to1 ((float) effectIndex));
    // Thresholds low enough that pink noise at -14 dBFS RMS keeps every effect reducing.
    if (state.range (0) == 0)
        setParam (processor, "presoori.threshold", -30.0f);
    if (state.range (0) == 2)
        setParam (processor, "diiassari.threshold", -30.0f);
    processor.setRateAndBufferSizeDetails (benchRate, benchBlock);
    processor.prepareToPlay (benchRate, benchBlock);
    processor.effectSwitcher.select (effectIndex);

    const int numBlocks = 64;
    auto source = pinkNoise (benchBlock * numBlocks, 0.2f);
    if (tiny)
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (source.getWritePointer (c), 1.0e-30f, source.getNumSamples());

    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer midi;
    auto runBlock = [&] (int index)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, (index % numBlocks) * benchBlock, benchBlock);
        processor.processBlock (buffer, midi);
    };

    // Let the switch and its crossfade finish, and the detectors settle, before timing.
    for (int i = 0; i < 200; ++i)
        runBlock (i);

    double processingNs = 0.0;
    int index = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, (index % numBlocks) * benchBlock, benchBlock);
        ++index;
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        processingNs += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["ns_per_frame"] = processingNs / ((double) state.iterations() * benchBlock);
    state.counters["reduction_db"] = processor.effectSwitcher.getActiveEffect().getGainReductionDb();
    state.SetLabel (std::string (key) + (tiny ? ", 1e-30 input" : ", pink noise"));
}
} // namespace

BENCHMARK (dynamicsBlockPath)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
