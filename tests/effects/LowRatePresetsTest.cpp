// Every factory preset at the low sample rates some hosts and old projects run at: whatever
// the preset's frequencies, every effect stays finite and bounded where they pass Nyquist.
#include "presets/FactoryPresets.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Noise, a loud square burst and silence, in turn per block.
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

class LowRatePresets : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (LowRatePresets, EveryFactoryPresetStaysFiniteAndBounded)
{
    const double rate = GetParam();
    constexpr int blockSize = 256;
    ruvo::RuvoProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;

    for (const auto& preset : ruvo::getFactoryPresets())
    {
        const auto& effect = *processor.effectSwitcher.effects[(size_t) preset.effectIndex];
        std::vector<std::pair<juce::String, float>> values;
        for (const auto& [id, v] : preset.values)
            values.emplace_back (juce::String (id) == "mix" ? juce::String ("mix") : effect.makeParamId (id), v);
        processor.presetStore.applyValues (preset.effectIndex, values, juce::String::fromUTF8 (preset.name));
        processor.effectSwitcher.select (preset.effectIndex);

        int nonFinite = 0;
        float peak = 0.0f;
        for (int b = 0; b < 16; ++b)
        {
            auto block = testBlock (b, blockSize);
            processor.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float s = block.getSample (c, i);
                    nonFinite += std::isfinite (s) ? 0 : 1;
                    peak = std::isfinite (s) ? std::max (peak, std::abs (s)) : peak;
                }
        }
        EXPECT_EQ (nonFinite, 0) << preset.name << " (" << ruvo::getEffectInfo (preset.effectIndex).key << ")";
        EXPECT_LT (peak, 64.0f) << preset.name << " (" << ruvo::getEffectInfo (preset.effectIndex).key << ")";
    }
    processor.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (At, LowRatePresets, ::testing::Values (8000.0, 11025.0, 22050.0),
                          [] (const ::testing::TestParamInfo<double>& info) { return std::to_string ((int) info.param) + "Hz"; });
