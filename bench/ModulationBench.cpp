// Equaliser, flanger, phaser and chorus through the whole processor block path, 48 kHz
// stereo, 512-frame blocks, at the settings their budgets name. Prints ns per stereo frame.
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

using Settings = std::vector<std::pair<const char*, float>>;

void runEffect (benchmark::State& state, const char* key, const Settings& settings, const char* label)
{
    ruvo::RuvoProcessor processor;
    int effectIndex = 0;
    for (int i = 0; i < ruvo::numEffects; ++i)
        if (ruvo::getEffectInfo (i).key == key)
            effectIndex = i;
    processor.effectParam->setValueNotifyingHost (processor.effectParam->convertTo0to1 ((float) effectIndex));
    for (const auto& [id, value] : settings)
        if (auto* p = processor.apvts.getParameter (juce::String (key) + "." + id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
    processor.setRateAndBufferSizeDetails (benchRate, benchBlock);
    processor.prepareToPlay (benchRate, benchBlock);

    juce::AudioBuffer<float> source (2, benchBlock), buffer (2, benchBlock);
    std::minstd_rand rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < benchBlock; ++i)
            source.setSample (c, i, dist (rng));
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
    state.counters["ns_per_frame"] = processingNs / ((double) state.iterations() * benchBlock);
    state.SetLabel (label);
}

void iikuuSixBands (benchmark::State& state)
{
    runEffect (state, "iikuu",
               { { "b1freq", 40.0f }, { "b2gain", 3.0f }, { "b3gain", -4.0f }, { "b4gain", 5.0f }, { "b5gain", -3.0f },
                 { "b6freq", 16000.0f } },
               "six bands active (budget 50 ns)");
}

void flainsariDefault (benchmark::State& state)
{
    const float style = (float) state.range (0);
    static const char* const labels[] = { "jet, triangle (budget 40 ns)", "tape, triangle (budget 40 ns)",
                                          "studio 70s, triangle, noise (budget 40 ns)", "through-zero, triangle (budget 40 ns)" };
    runEffect (state, "flainsari", { { "style", style } }, labels[state.range (0)]);
}

void feisseriTwelveStages (benchmark::State& state)
{
    const float style = (float) state.range (0);
    static const char* const labels[] = { "vintage, 12 stages (budget 65 ns)", "modern, 12 stages (budget 65 ns)",
                                          "endless, 12 stages (budget 65 ns)" };
    runEffect (state, "feisseri", { { "stages", 4.0f }, { "style", style } }, labels[state.range (0)]);
}

void chorusEightVoices (benchmark::State& state)
{
    runEffect (state, "chorus", { { "voices", 7.0f }, { "style", (float) state.range (0) } },
               state.range (0) == 1 ? "ensemble, eight voices (budget 100 ns)" : "modern, eight voices (budget 100 ns)");
}
} // namespace

BENCHMARK (iikuuSixBands)->Unit (benchmark::kMicrosecond);
BENCHMARK (flainsariDefault)->Arg (0)->Arg (2)->Arg (3)->Unit (benchmark::kMicrosecond);
BENCHMARK (feisseriTwelveStages)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (chorusEightVoices)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
