// Every factory preset run through the Windows build of the processor under Wine: the
// compiler's Windows ABI (its stack alignment for wide vector spills among it) meets every
// effect's vector paths here, including those chosen at run time for the host's processor.
#include "presets/FactoryPresets.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Noise, a loud square burst and silence: enough to make every effect's detectors,
// limiters and feedback paths work.
juce::AudioBuffer<float> testBlock (int index, int numSamples)
{
    juce::AudioBuffer<float> block (2, numSamples);
    juce::Random random (index + 1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const int n = index * numSamples + i;
            const float square = ((n / 24) % 2 == 0) ? 0.99f : -0.99f;
            const float noise = 0.7f * (random.nextFloat() * 2.0f - 1.0f);
            block.setSample (c, i, index % 4 == 3 ? 0.0f : (index % 4 == 2 ? square : noise));
        }
    return block;
}
} // namespace

TEST (EffectsWindows, EveryFactoryPresetGivesFiniteBoundedAudio)
{
    constexpr int blockSize = 512;
    ruvo::RuvoProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    juce::MidiBuffer midi;

    int checked = 0;
    for (const auto& preset : ruvo::getFactoryPresets())
    {
        const auto& effect = *processor.effectSwitcher.effects[(size_t) preset.effectIndex];
        std::vector<std::pair<juce::String, float>> values;
        for (const auto& [id, v] : preset.values)
            values.emplace_back (juce::String (id) == "mix" ? juce::String ("mix") : effect.makeParamId (id), v);
        processor.presetStore.applyValues (preset.effectIndex, values, juce::String::fromUTF8 (preset.name));
        processor.effectSwitcher.select (preset.effectIndex);

        float peak = 0.0f;
        bool finite = true;
        for (int b = 0; b < 8; ++b)
        {
            auto block = testBlock (b, blockSize);
            processor.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float s = block.getSample (c, i);
                    finite = finite && std::isfinite (s);
                    peak = std::max (peak, std::abs (s));
                }
        }
        EXPECT_EQ (&processor.effectSwitcher.getActiveEffect(), &effect) << preset.name;
        EXPECT_TRUE (finite) << preset.name;
        EXPECT_LT (peak, 64.0f) << preset.name;
        ++checked;
    }
    EXPECT_EQ (checked, 773);
    processor.releaseResources();
}
