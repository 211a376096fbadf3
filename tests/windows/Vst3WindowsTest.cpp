// The Windows Ruvo.vst3 through JUCE's own VST3 hosting under Wine: identity, parameters,
// audio, state (its own and one saved by the Linux build) and the editor.
#include "WindowsTestSupport.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

using namespace ruvo::wintest;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::uint32 vst3ParamId (const juce::String& id) { return hashId (id) & 0x7FFFFFFFu; }

class Vst3Windows : public testing::Test
{
protected:
    void SetUp() override
    {
        // JUCE 7.0.5 finds nothing when handed the bundle folder on Windows: it gets the
        // library inside.
        const auto library = deliverable ("Ruvo.vst3/Contents/x86_64-win/Ruvo.vst3");
        ASSERT_TRUE (library.existsAsFile()) << library.getFullPathName();
        format.findAllTypesForFile (types, library.getFullPathName());
        ASSERT_EQ (types.size(), 1);
        instance = create();
        ASSERT_NE (instance, nullptr);
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto plugin = format.createInstanceFromDescription (*types[0], rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        if (plugin != nullptr)
        {
            plugin->enableAllBuses();
            plugin->disableNonMainBuses();
            plugin->prepareToPlay (rate, block);
        }
        return plugin;
    }

    static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& plugin, const juce::String& id)
    {
        for (auto* p : plugin.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (hosted->getParameterID() == juce::String (vst3ParamId (id)))
                    return p;
        return nullptr;
    }

    static juce::AudioBuffer<float> settle (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input, int blocks = 16)
    {
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            buffer.makeCopyOf (input);
            plugin.processBlock (buffer, midi);
        }
        return buffer;
    }

    static juce::AudioBuffer<float> noise()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::Random random (11);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        return buffer;
    }

    static float ratioOf (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in)
    {
        return out.getRMSLevel (0, 0, out.getNumSamples()) / in.getRMSLevel (0, 0, in.getNumSamples());
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

TEST_F (Vst3Windows, PublishesItsIdentity)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Ruvo");
    EXPECT_EQ (d.manufacturerName, "Ruvo Audio");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_EQ (instance->getName(), "Ruvo");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

TEST_F (Vst3Windows, ParametersCarryTheirHashedIdsNamesAndOrder)
{
    ruvo::RuvoProcessor reference;
    const auto& expected = reference.getParameters();
    const auto& hosted = instance->getParameters();
    ASSERT_EQ (hosted.size(), expected.size());
    EXPECT_EQ (hosted.size(), 219);
    for (int i = 0; i < expected.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (expected[i]);
        auto* host = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosted[i]);
        ASSERT_NE (withId, nullptr);
        ASSERT_NE (host, nullptr);
        EXPECT_EQ (host->getParameterID(), juce::String (vst3ParamId (withId->paramID))) << withId->paramID;
        EXPECT_EQ (hosted[i]->getName (128), expected[i]->getName (128));
        EXPECT_NEAR (hosted[i]->getDefaultValue(), expected[i]->getDefaultValue(), 1.0e-6f) << withId->paramID;
    }
    ASSERT_NE (instance->getBypassParameter(), nullptr);
    EXPECT_EQ (instance->getBypassParameter(), find (*instance, "bypass"));
}

TEST_F (Vst3Windows, AudioPassesAndFollowsGainAndBypass)
{
    const auto input = noise();
    EXPECT_NEAR (ratioOf (settle (*instance, input), input), 1.0f, 1.0e-4f);

    auto* inGain = find (*instance, "in_gain");
    ASSERT_NE (inGain, nullptr);
    inGain->setValueNotifyingHost (0.625f); // +6 dB on -24..24
    EXPECT_NEAR (ratioOf (settle (*instance, input), input), std::pow (10.0f, 6.0f / 20.0f), 1.0e-3f);

    instance->getBypassParameter()->setValueNotifyingHost (1.0f);
    EXPECT_NEAR (ratioOf (settle (*instance, input), input), 1.0f, 1.0e-3f);
}

TEST_F (Vst3Windows, StateRoundTripsThroughTheHost)
{
    auto* mix = find (*instance, "mix");
    auto* effect = find (*instance, "effect");
    ASSERT_NE (mix, nullptr);
    ASSERT_NE (effect, nullptr);
    mix->setValueNotifyingHost (0.37f);
    effect->setValueNotifyingHost (5.0f / 13.0f);
    settle (*instance, noise(), 2);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);

    auto second = create();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (find (*second, "mix")->getValue(), 0.37f, 1.0e-3f);
    EXPECT_NEAR (find (*second, "effect")->getValue(), 5.0f / 13.0f, 1.0e-3f);
}

TEST_F (Vst3Windows, StateSavedByTheLinuxVst3Loads)
{
    // Written by the Linux suite's Vst3Host.SavesAStateForOtherPlatforms: the host's state
    // of the Linux Ruvo.vst3 with mix 0.37, effect 5 of 13 and the input gain at +6 dB.
    const juce::File file (juce::SystemStats::getEnvironmentVariable ("RUVO_LINUX_VST3_STATE", {}));
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    juce::MemoryBlock state;
    ASSERT_TRUE (file.loadFileAsData (state));
    instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (find (*instance, "mix")->getValue(), 0.37f, 1.0e-3f);
    EXPECT_NEAR (find (*instance, "effect")->getValue(), 5.0f / 13.0f, 1.0e-3f);
    EXPECT_NEAR (find (*instance, "in_gain")->getValue(), 0.625f, 1.0e-3f);
}

TEST_F (Vst3Windows, EditorOpensInsideTheHostsWindowAndCloses)
{
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);
        // In a window of the host's, as a host shows a plug-in's editor.
        juce::DocumentWindow window ("Ruvo", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.addToDesktop();
        window.setVisible (true);
        pumpMessages (300);
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        // The plug-in's view is a window inside the host's.
        EXPECT_GE (descendantWindowCount (peer->getNativeHandle()), 2);
        window.clearContentComponent();
        editor.reset();
        pumpMessages (100);
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }
}
