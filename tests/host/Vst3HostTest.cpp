// Loads the built Ruvo.vst3 through JUCE's VST3 hosting, as a VST3 host would.
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::uint32 vst3ParamId (const juce::String& id)
{
    juce::uint32 h = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (juce::uint32) *p;
    return h & 0x7FFFFFFFu;
}

class Vst3Host : public testing::Test
{
protected:
    void SetUp() override
    {
        const juce::File bundle (RUVO_VST3_PATH);
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
        ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Ruvo.so").existsAsFile());
        format.findAllTypesForFile (types, bundle.getFullPathName());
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

    juce::AudioProcessorParameter* find (juce::AudioPluginInstance& plugin, const juce::String& id)
    {
        for (auto* p : plugin.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (hosted->getParameterID() == juce::String (vst3ParamId (id)))
                    return p;
        return nullptr;
    }

    // Runs blocks of the same input until smoothers settle; returns the last block.
    juce::AudioBuffer<float> settle (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input, int blocks = 16)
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

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

float ratioOf (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in)
{
    return out.getRMSLevel (0, 0, out.getNumSamples()) / in.getRMSLevel (0, 0, in.getNumSamples());
}
} // namespace

TEST_F (Vst3Host, PublishesItsIdentity)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Ruvo");
    EXPECT_EQ (d.manufacturerName, "Ruvo Audio");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_EQ (instance->getName(), "Ruvo");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

TEST_F (Vst3Host, ParametersCarryTheirHashedIdsNamesAndOrder)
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

TEST_F (Vst3Host, AudioPassesAndFollowsGainAndBypass)
{
    const auto input = noise();
    EXPECT_NEAR (ratioOf (settle (*instance, input), input), 1.0f, 1.0e-4f);

    auto* inGain = find (*instance, "in_gain");
    ASSERT_NE (inGain, nullptr);
    inGain->setValueNotifyingHost (0.625f); // +6 dB on -24..24
    EXPECT_NEAR (ratioOf (settle (*instance, input), input), std::pow (10.0f, 6.0f / 20.0f), 1.0e-3f);

    // Bypass gives the dry signal, which is taken before the input gain.
    instance->getBypassParameter()->setValueNotifyingHost (1.0f);
    EXPECT_NEAR (ratioOf (settle (*instance, input), input), 1.0f, 1.0e-3f);
}

TEST_F (Vst3Host, StateRoundTripsThroughTheHost)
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

    // The host keeps its own binary XML; the component state inside it is the processor's
    // block followed by JUCE's trailer.
    ASSERT_GT (state.getSize(), 9u);
    auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock componentState;
    ASSERT_TRUE (componentState.fromBase64Encoding (component->getAllSubText()));
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (componentState.getData()), 4), "VC2!");
    const std::string bytes (static_cast<const char*> (componentState.getData()), componentState.getSize());
    const auto root = bytes.find ("<RUVO");
    const auto trailer = bytes.find ("JUCEPrivateData");
    EXPECT_NE (root, std::string::npos);
    EXPECT_NE (trailer, std::string::npos);
    EXPECT_GT (trailer, root);

    auto second = create();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (find (*second, "mix")->getValue(), mix->getValue(), 1.0e-3f);
    EXPECT_NEAR (find (*second, "effect")->getValue(), 5.0f / 13.0f, 1.0e-3f);
}

// Writes the host's state of the Linux Ruvo.vst3 (mix 0.37, effect 5 of 13, input gain +6 dB)
// to the file named by RUVO_VST3_STATE_OUT, for the Windows build's test to load.
TEST_F (Vst3Host, SavesAStateForOtherPlatforms)
{
    const auto out = juce::SystemStats::getEnvironmentVariable ("RUVO_VST3_STATE_OUT", {});
    if (out.isEmpty())
        GTEST_SKIP() << "RUVO_VST3_STATE_OUT names no file";
    find (*instance, "mix")->setValueNotifyingHost (0.37f);
    find (*instance, "effect")->setValueNotifyingHost (5.0f / 13.0f);
    find (*instance, "in_gain")->setValueNotifyingHost (0.625f);
    settle (*instance, noise(), 2);
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);
    ASSERT_TRUE (juce::File (out).replaceWithData (state.getData(), state.getSize()));
}
