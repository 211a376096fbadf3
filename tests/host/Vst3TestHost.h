#pragma once

// What the VST3 test hosts (the Linux suite's and the Windows one under Wine) share: the built
// Ruvo.vst3 loaded through JUCE's own VST3 hosting, and the checks both platforms run on it.
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace ruvo::test
{

// A parameter's VST3 id: h = 31 h + c over its id's code points, top bit cleared.
inline juce::uint32 vst3ParamId (const juce::String& id)
{
    juce::uint32 h = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (juce::uint32) *p;
    return h & 0x7FFFFFFFu;
}

class Vst3HostFixture : public testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    // Finds the one plug-in type at `path` (a bundle, or on Windows the library inside it)
    // and makes the first instance.
    void load (const juce::String& path)
    {
        format.findAllTypesForFile (types, path);
        ASSERT_EQ (types.size(), 1) << path;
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

    // Runs blocks of the same input until smoothers settle; returns the last block.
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

    void expectIdentity()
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

    // 219 parameters in the processor's order, with their hashed ids, names and defaults.
    void expectParameters()
    {
        RuvoProcessor reference;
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

    void expectAudioGainAndBypass()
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

    // Mix 0.37 and effect 5 of 13 survive the host's state into a second instance; the host's
    // state block.
    juce::MemoryBlock expectStateRoundTrip()
    {
        auto* mix = find (*instance, "mix");
        auto* effect = find (*instance, "effect");
        EXPECT_NE (mix, nullptr);
        EXPECT_NE (effect, nullptr);
        juce::MemoryBlock state;
        if (mix == nullptr || effect == nullptr)
            return state;
        mix->setValueNotifyingHost (0.37f);
        effect->setValueNotifyingHost (5.0f / 13.0f);
        settle (*instance, noise(), 2);

        instance->getStateInformation (state);
        EXPECT_GT (state.getSize(), 9u);

        auto second = create();
        EXPECT_NE (second, nullptr);
        if (second != nullptr)
        {
            second->setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_NEAR (find (*second, "mix")->getValue(), 0.37f, 1.0e-3f);
            EXPECT_NEAR (find (*second, "effect")->getValue(), 5.0f / 13.0f, 1.0e-3f);
        }
        return state;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

} // namespace ruvo::test
