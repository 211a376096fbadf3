// The Windows Ruvo.vst3 through JUCE's own VST3 hosting under Wine: identity, parameters,
// audio, state (its own and one saved by the Linux build) and the editor.
#include "WindowsTestSupport.h"
#include "tests/host/Vst3TestHost.h"

#include <gtest/gtest.h>

using namespace ruvo::wintest;

namespace
{
class Vst3Windows : public ruvo::test::Vst3HostFixture
{
protected:
    void SetUp() override
    {
        // JUCE 7.0.5 finds nothing when handed the bundle folder on Windows: it gets the
        // library inside.
        const auto library = deliverable ("Ruvo.vst3/Contents/x86_64-win/Ruvo.vst3");
        ASSERT_TRUE (library.existsAsFile()) << library.getFullPathName();
        load (library.getFullPathName());
    }
};
} // namespace

TEST_F (Vst3Windows, PublishesItsIdentity) { expectIdentity(); }

TEST_F (Vst3Windows, ParametersCarryTheirHashedIdsNamesAndOrder) { expectParameters(); }

TEST_F (Vst3Windows, AudioPassesAndFollowsGainAndBypass) { expectAudioGainAndBypass(); }

TEST_F (Vst3Windows, StateRoundTripsThroughTheHost) { expectStateRoundTrip(); }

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
