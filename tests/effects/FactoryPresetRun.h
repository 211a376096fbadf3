#pragma once

// What the tests that run every factory preset through a processor share: the preset's
// application as the preset bar does it, and blocks of noise, a loud square burst and
// silence in turn, enough to make every effect's detectors, limiters and feedback work.
#include "presets/FactoryPresets.h"
#include "processor/RuvoProcessor.h"

#include <utility>
#include <vector>

namespace ruvo::test
{

inline juce::AudioBuffer<float> hardTestBlock (int index, int numSamples)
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

// Applies a factory preset and makes its effect the heard one at once.
inline void applyFactoryPreset (RuvoProcessor& processor, const FactoryPreset& preset)
{
    const auto& effect = *processor.effectSwitcher.effects[(size_t) preset.effectIndex];
    std::vector<std::pair<juce::String, float>> values;
    for (const auto& [id, v] : preset.values)
        values.emplace_back (juce::String (id) == "mix" ? juce::String ("mix") : effect.makeParamId (id), v);
    processor.presetStore.applyValues (preset.effectIndex, values, juce::String::fromUTF8 (preset.name));
    processor.effectSwitcher.select (preset.effectIndex);
}

} // namespace ruvo::test
