// Every factory preset at the low sample rates some hosts and old projects run at: whatever
// the preset's frequencies, every effect stays finite and bounded where they pass Nyquist.
#include "tests/effects/FactoryPresetRun.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Each sample rate is one test case. A single processor is prepared once, takes the presets in
// turn and renders 16 blocks of each, with no new prepare between presets.
class LowRatePresets : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (LowRatePresets, EveryFactoryPresetStaysFiniteAndBounded)
{
    const double rate = GetParam();
    constexpr int blockSize = 256;
    ruvo::RuvoProcessor processor;
    // JUCE's getSampleRate() and getBlockSize() return what is set here; calling prepareToPlay
    // alone does not update them.
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;

    for (const auto& preset : ruvo::getFactoryPresets())
    {
        ruvo::test::applyFactoryPreset (processor, preset);

        int nonFinite = 0;
        float peak = 0.0f;
        // 4096 samples per preset: about 0.51 s at 8000 Hz, 0.19 s at 22050 Hz.
        for (int b = 0; b < 16; ++b)
        {
            auto block = ruvo::test::hardTestBlock (b, blockSize);
            processor.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float s = block.getSample (c, i);
                    nonFinite += std::isfinite (s) ? 0 : 1;
                    // std::max (peak, NaN) would keep the old peak and hide the NaN, hence the
                    // separate count.
                    peak = std::isfinite (s) ? std::max (peak, std::abs (s)) : peak;
                }
        }
        EXPECT_EQ (nonFinite, 0) << preset.name << " (" << ruvo::getEffectInfo (preset.effectIndex).key << ")";
        // 64 is about 36 dB above full scale, so this catches runaway output, not mere loudness.
        EXPECT_LT (peak, 64.0f) << preset.name << " (" << ruvo::getEffectInfo (preset.effectIndex).key << ")";
    }
    processor.releaseResources();
}

// GoogleTest names allow no dot, so the cast turns 11025.0 into "11025Hz".
INSTANTIATE_TEST_SUITE_P (At, LowRatePresets, ::testing::Values (8000.0, 11025.0, 22050.0),
                          [] (const ::testing::TestParamInfo<double>& info) { return std::to_string ((int) info.param) + "Hz"; });
