// Every effect, at its defaults and at random settings, at several rates and block sizes:
// the output stays finite and bounded, and reset makes two runs identical.
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// A 220 Hz sine of amplitude 0.5 with noise of up to 0.9 on top, so peaks can approach 1.4. The
// same seed gives the same signal, which lets a failure be repeated.
juce::AudioBuffer<float> testSignal (int samples, double rate, juce::uint32 seed)
{
    juce::AudioBuffer<float> buffer (2, samples);
    juce::Random random ((juce::int64) seed);
    for (int i = 0; i < samples; ++i)
    {
        const float tone = 0.5f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * (float) i / (float) rate);
        // The noise is on for 2048 samples and off for the next 4096, so effects meet both sudden
        // onsets and releases.
        const float burst = (i / 2048) % 3 == 0 ? 0.9f * (2.0f * random.nextFloat() - 1.0f) : 0.0f;
        buffer.setSample (0, i, tone + burst);
        // The noise has opposite signs left and right while the tone is the same on both, which
        // excites the sum and the difference of the channels.
        buffer.setSample (1, i, tone - burst);
    }
    return buffer;
}

// Values are drawn in the normalised range from 0 to 1, so each parameter maps them to its own
// limits. The generator is shared by all calls, and the outcome therefore depends on their order.
void randomise (ruvo::RuvoProcessor& processor, int effect, juce::Random& random)
{
    for (const auto& id : processor.effectSwitcher.effects[(size_t) effect]->paramIds)
        processor.apvts.getParameter (id)->setValueNotifyingHost (random.nextFloat());
}

// Runs the effect alone (as the switcher drives it) over `input` in blocks of `blockSize`.
juce::AudioBuffer<float> runEffect (ruvo::EffectBase& effect, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> output (input);
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 22050 samples in blocks of 64 end with one of 34.
        const int n = std::min (blockSize, output.getNumSamples() - start);
        // The view refers to the memory of `output`, so the effect writes its result straight into
        // it.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, n);
        ruvo::ProcessContext ctx { &view, nullptr, 120.0 };
        effect.process (ctx);
    }
    return output;
}
} // namespace

TEST (EffectRobustness, FiniteBoundedAndRepeatableAfterReset)
{
    struct Setting
    {
        double rate;
        int block;
    };
    const Setting settings[] = { { 44100.0, 64 }, { 48000.0, 512 }, { 96000.0, 1024 } };
    juce::Random random (2024);

    for (int effectIndex = 0; effectIndex < ruvo::numEffects; ++effectIndex)
    {
        for (const auto& s : settings)
        {
            for (int round = 0; round < 3; ++round)
            {
                // A new processor for each round keeps random settings from reaching the next one.
                // Round 0 runs at the defaults.
                ruvo::RuvoProcessor processor;
                if (round > 0)
                    randomise (processor, effectIndex, random);
                auto& effect = *processor.effectSwitcher.effects[(size_t) effectIndex];
                effect.prepare ({ s.rate, (juce::uint32) s.block, 2 });
                effect.reset();

                const auto input = testSignal ((int) s.rate / 2, s.rate, (juce::uint32) (effectIndex * 7 + round));
                const auto first = runEffect (effect, input, s.block);
                // The second run starts from this reset with unchanged settings, so the exact
                // comparison below fails if any state survives it.
                effect.reset();
                const auto second = runEffect (effect, input, s.block);
                effect.releaseResources();

                const auto where = juce::String (ruvo::getEffectInfo (effectIndex).key.data()) + " at " + juce::String (s.rate)
                                   + " Hz, block " + juce::String (s.block) + ", round " + juce::String (round);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < first.getNumSamples(); ++i)
                    {
                        const float y = first.getSample (c, i);
                        ASSERT_TRUE (std::isfinite (y)) << where << " sample " << i;
                        // A limit of 64 is about 36 dB above full scale: it leaves room for high
                        // gains and resonances but catches a runaway loop.
                        ASSERT_LE (std::abs (y), 64.0f) << where << " sample " << i;
                        ASSERT_EQ (y, second.getSample (c, i)) << where << " sample " << i;
                    }
            }
        }
    }
}
