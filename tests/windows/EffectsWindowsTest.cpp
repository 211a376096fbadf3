// Every factory preset run through the Windows build of the processor under Wine: the
// compiler's Windows ABI (its stack alignment for wide vector spills among it) meets every
// effect's vector paths here, including those chosen at run time for the host's processor.
#include "tests/effects/FactoryPresetRun.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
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
        ruvo::test::applyFactoryPreset (processor, preset);

        float peak = 0.0f;
        bool finite = true;
        for (int b = 0; b < 8; ++b)
        {
            auto block = ruvo::test::hardTestBlock (b, blockSize);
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
