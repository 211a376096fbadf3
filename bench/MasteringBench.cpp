// The limiter and the mastering suite through the whole processor, 48 kHz stereo, 512-sample
// blocks, on pink noise loud enough that the limiter and the glue compressor work all the
// time; and the same on 1e-30 input, which must cost no more (no denormal slow-down).
// Prints ns per stereo frame.
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;
constexpr int sourceBlocks = 64;

// Pink noise (Voss-McCartney-like sum of octave-held white values) at about -12 dBFS RMS,
// left and right partly correlated.
juce::AudioBuffer<float> pinkNoise()
{
    juce::AudioBuffer<float> buffer (2, benchBlock * sourceBlocks);
    std::minstd_rand rng (4321);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        float rows[16] = {};
        float sum = 0.0f;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The row that changes is the number of trailing zeros of the sample counter.
            const int row = std::min (15, __builtin_ctz ((unsigned) (i + 1)));
            sum -= rows[row];
            rows[row] = dist (rng);
            sum += rows[row];
            buffer.setSample (c, i, 0.08f * (sum + dist (rng)));
        }
    }
    // Mix some of each side into the other so the image is neither mono nor fully wide.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
        buffer.setSample (0, i, 0.8f * l + 0.4f * r);
        buffer.setSample (1, i, 0.4f * l + 0.8f * r);
    }
    return buffer;
}

void setPlain (ruvo::RuvoProcessor& processor, const juce::String& id, float value)
{
    if (auto* p = processor.apvts.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

void masteringBlockPath (benchmark::State& state, const char* key, bool tiny, int limiterStyle = 0)
{
    ruvo::RuvoProcessor processor;
    int effectIndex = 0;
    for (int i = 0; i < ruvo::numEffects; ++i)
        if (ruvo::getEffectInfo (i).key == key)
            effectIndex = i;
    setPlain (processor, "effect", (float) effectIndex);
    if (effectIndex == 2)
        setPlain (processor, "masteri.loudness", 9.0f);
    if (effectIndex == 11)
    {
        setPlain (processor, "limitteri.gain", 9.0f);
        setPlain (processor, "limitteri.truepeak", 1.0f);
        setPlain (processor, "limitteri.style", (float) limiterStyle);
    }
    processor.setRateAndBufferSizeDetails (benchRate, benchBlock);
    processor.prepareToPlay (benchRate, benchBlock);

    auto source = pinkNoise();
    if (tiny)
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (source.getWritePointer (c), 1.0e-30f, source.getNumSamples());

    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer midi;
    int position = 0;
    auto nextBlock = [&]
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position * benchBlock, benchBlock);
        position = (position + 1) % sourceBlocks;
    };

    // Fill the detectors and meters before timing.
    for (int i = 0; i < 100; ++i)
    {
        nextBlock();
        processor.processBlock (buffer, midi);
    }

    double processingNs = 0.0;
    for (auto _ : state)
    {
        nextBlock();
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        processingNs +=
            (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["ns_per_frame"] = processingNs / ((double) state.iterations() * benchBlock);
    state.counters["gain_reduction_db"] = processor.effectSwitcher.getActiveEffect().getGainReductionDb();
}
} // namespace

BENCHMARK_CAPTURE (masteringBlockPath, limitteri_pink, "limitteri", false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (masteringBlockPath, limitteri_tiny, "limitteri", true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (masteringBlockPath, limitteri_loud_style_pink, "limitteri", false, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (masteringBlockPath, masteri_pink, "masteri", false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (masteringBlockPath, masteri_tiny, "masteri", true)->Unit (benchmark::kMicrosecond);
