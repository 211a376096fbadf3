// Through the built Ruvo.vst3 as a VST3 host drives it: a host's reset after a reverb burst
// leaves nothing ringing, and the tail the host reads is the processor's own, infinite included.
#include "processor/EffectRegistry.h"
#include "tests/host/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Keeps two copies of the processor in step: the hosted plug-in under test and a directly built
// reference, which supplies the value ranges and the expected tail. Parameters go to both through
// setPlain; audio goes to each separately.
class Vst3ResetAndTail : public ruvo::test::Vst3HostFixture
{
protected:
    void SetUp() override
    {
        const juce::File bundle (RUVO_VST3_PATH);
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
        load (bundle.getFullPathName());
    }

    // The range of the reference's parameter turns the plain value into the 0 to 1 value that both
    // setters take. Both lookups come before either write, so an unknown id changes neither side;
    // the assertion then leaves only this helper, not the calling test.
    void setPlain (const juce::String& id, float plainValue)
    {
        auto* hosted = find (*instance, id);
        ASSERT_NE (hosted, nullptr) << id;
        auto* own = reference.apvts.getParameter (id);
        ASSERT_NE (own, nullptr) << id;
        hosted->setValueNotifyingHost (own->convertTo0to1 (plainValue));
        own->setValueNotifyingHost (own->convertTo0to1 (plainValue));
    }

    // Plays blocks while the plug-in's timer runs, so that a newly chosen effect is prepared
    // and switched to, and its crossfade is over.
    void settleWithTimer (int blocks = 24)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            // processBlock works in place, so without clearing, each block's output would be fed
            // back as the next input.
            buffer.clear();
            instance->processBlock (buffer, midi);
            // Timer callbacks run only while the message loop is dispatched. The default 24 blocks
            // give about 240 ms of it, and 24 * 512 / 48000 = 256 ms of audio.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

    static float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getMagnitude (0, buffer.getNumSamples());
    }

    ruvo::RuvoProcessor reference;
};
} // namespace

TEST_F (Vst3ResetAndTail, AResetAfterAReverbBurstGivesSilence)
{
    setPlain ("effect", 5.0f);
    setPlain ("mix", 50.0f);
    setPlain ("riiverbi.decay", 8.0f);
    settleWithTimer();

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, block);
    // The fixed seed makes the burst the same on every run.
    juce::Random random (3);
    for (int i = 0; i < 8; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < block; ++k)
                buffer.setSample (c, k, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        instance->processBlock (buffer, midi);
    }
    // Still ringing a while after the burst.
    for (int i = 0; i < 8; ++i)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
    }
    // Measures only the last of the eight silent blocks, about 85 ms after the burst. Without this
    // check, silence after the reset would prove nothing.
    EXPECT_GT (peakOf (buffer), 1.0e-3f) << "the reverb was heard";

    instance->reset();
    float after = 0.0f;
    for (int i = 0; i < 32; ++i)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        // Holds the peak over all 32 blocks, about 341 ms, so a late echo fails the exact zero
        // below too.
        after = juce::jmax (after, peakOf (buffer));
    }
    EXPECT_EQ (after, 0.0f);

    // And the effect still works afterwards.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < block; ++k)
            buffer.setSample (c, k, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    instance->processBlock (buffer, midi);
    EXPECT_GT (peakOf (buffer), 1.0e-3f);
}

TEST_F (Vst3ResetAndTail, TheHostReadsTheProcessorsTail)
{
    reference.setPlayConfigDetails (2, 2, rate, block);
    struct Setting
    {
        int effect;
        std::vector<std::pair<const char*, float>> values;
    };
    const Setting settings[] = {
        { 0, {} },
        { 5, { { "riiverbi.decay", 2.0f } } },
        { 5, { { "riiverbi.decay", 12.0f } } },
        { 5, { { "riiverbi.freeze", 1.0f } } },
        { 4, { { "diilei.time", 2000.0f }, { "diilei.feedback", 60.0f } } },
        { 4, { { "diilei.freeze", 1.0f }, { "diilei.feedback", 102.0f } } },
        { 11, { { "limitteri.lookahead", 5.0f } } },
    };
    for (const auto& s : settings)
    {
        setPlain ("effect", (float) s.effect);
        for (const auto& [id, value] : s.values)
            setPlain (id, value);
        settleWithTimer();
        // Prepared again for each setting, once its parameters are in place.
        reference.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            reference.processBlock (buffer, midi);
        }

        const double own = reference.getTailLengthSeconds();
        const double hosted = instance->getTailLengthSeconds();
        // Infinity needs its own branch: EXPECT_NEAR would subtract infinity from infinity, get
        // NaN and fail.
        if (std::isinf (own))
        {
            EXPECT_EQ (hosted, std::numeric_limits<double>::infinity()) << "effect " << s.effect;
        }
        else
        {
            // Counted in whole samples by the format.
            EXPECT_NEAR (hosted, own, 0.5 / rate + 1.0e-9) << "effect " << s.effect;
        }
        // Back to defaults, so that a freeze or long decay doesn't carry into the next setting.
        // The effect is left, as each setting chooses its own.
        for (const auto& [id, value] : s.values)
            setPlain (id, reference.apvts.getParameter (id)->convertFrom0to1 (reference.apvts.getParameter (id)->getDefaultValue()));
    }
}
