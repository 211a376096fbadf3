// Whole block path of the processor with the distortion, the bit crusher or the saturator
// active, 48 kHz stereo, 512-sample blocks. Prints ns per stereo frame against its budget.
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <utility>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;

struct DriveCase
{
    const char* label;
    const char* key;
    std::vector<std::pair<const char*, float>> values;
    double budgetNs;
};

const std::vector<DriveCase>& driveCases()
{
    static const std::vector<DriveCase> cases = {
        { "dissari 4x defaults", "dissari", { { "quality", 1.0f } }, 200.0 },
        { "dissari 4x stack and cabinet", "dissari", { { "quality", 1.0f }, { "drive", 24.0f }, { "character", 11.0f }, { "cabinet", 3.0f } }, 200.0 },
        { "dissari 2x stack and cabinet", "dissari", { { "quality", 0.0f }, { "drive", 24.0f }, { "character", 11.0f }, { "cabinet", 3.0f } }, 200.0 },
        { "bittikrassari defaults", "bittikrassari", {}, 60.0 },
        { "bittikrassari mu-law, filters", "bittikrassari", { { "bits", 6.0f }, { "rate", 11025.0f }, { "quantizer", 1.0f }, { "antialias", 1.0f }, { "smooth", 1.0f } }, 60.0 },
        { "bittikrassari broken", "bittikrassari", { { "model", 3.0f }, { "wobble", 30.0f }, { "jitter", 20.0f } }, 60.0 },
        { "nakkimuki defaults", "nakkimuki", {}, 120.0 },
        { "nakkimuki lard", "nakkimuki", { { "lard", 60.0f }, { "fat", 60.0f } }, 120.0 },
    };
    return cases;
}

void driveBlockPath (benchmark::State& state)
{
    const auto& c = driveCases()[(size_t) state.range (0)];
    ruvo::RuvoProcessor processor;
    int effectIndex = 0;
    for (int i = 0; i < ruvo::numEffects; ++i)
        if (ruvo::getEffectInfo (i).key == c.key)
            effectIndex = i;
    processor.effectParam->setValueNotifyingHost (processor.effectParam->convertTo0to1 ((float) effectIndex));
    auto& effect = *processor.effectSwitcher.effects[(size_t) effectIndex];
    for (const auto& [id, v] : c.values)
        if (auto* p = processor.apvts.getParameter (effect.makeParamId (id)))
            p->setValueNotifyingHost (p->convertTo0to1 (v));
    processor.setRateAndBufferSizeDetails (benchRate, benchBlock);
    processor.prepareToPlay (benchRate, benchBlock);

    juce::AudioBuffer<float> source (2, benchBlock), buffer (2, benchBlock);
    std::minstd_rand rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < benchBlock; ++i)
            source.setSample (ch, i, dist (rng));
    juce::MidiBuffer midi;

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
    state.counters["budget_ns"] = c.budgetNs;
    state.SetLabel (c.label);
}
} // namespace

BENCHMARK (driveBlockPath)->DenseRange (0, 7)->Unit (benchmark::kMicrosecond);
