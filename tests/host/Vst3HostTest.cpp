// Loads the built Ruvo.vst3 through JUCE's VST3 hosting, as a VST3 host would.
#include "processor/EffectRegistry.h"
#include "tests/host/Vst3TestHost.h"

#include <gtest/gtest.h>

namespace
{
class Vst3Host : public ruvo::test::Vst3HostFixture
{
protected:
    void SetUp() override
    {
        const juce::File bundle (RUVO_VST3_PATH);
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
        ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Ruvo.so").existsAsFile());
        load (bundle.getFullPathName());
    }
};
} // namespace

TEST_F (Vst3Host, PublishesItsIdentity) { expectIdentity(); }

TEST_F (Vst3Host, ParametersCarryTheirHashedIdsNamesAndOrder) { expectParameters(); }

TEST_F (Vst3Host, AudioPassesAndFollowsGainAndBypass) { expectAudioGainAndBypass(); }

TEST_F (Vst3Host, StateRoundTripsThroughTheHost)
{
    const auto state = expectStateRoundTrip();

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
