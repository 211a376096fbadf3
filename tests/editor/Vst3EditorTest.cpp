// The editor inside the built Ruvo.vst3, opened through JUCE's VST3 hosting as a host would.
#include "EditorTestSupport.h"

namespace ruvo::test
{
namespace
{
    // Loads the built plug-in once and then opens, resizes and closes its editor fifty times on
    // that same instance, so anything a close leaves behind meets the next round. The host side
    // addresses parameters by number, so the text ID is hashed first and the matching hosted
    // parameter is looked up. Each round pumps the message loop after a change before it checks
    // the result.
    juce::uint32 vst3ParamId (const juce::String& id)
    {
        juce::uint32 h = 0;
        for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
            h = 31u * h + (juce::uint32) *p;
        // Clearing the top bit keeps the ID within 31 bits; the unsigned sum before it may wrap
        // freely. "ab" gives 31 x 97 + 98 = 3105.
        return h & 0x7FFFFFFFu;
    }

    juce::AudioProcessorParameter* findHosted (juce::AudioPluginInstance& plugin, const juce::String& id)
    {
        // The hosted ID is the number as decimal text, hence the string comparison. No match gives
        // null, which the caller must check.
        for (auto* p : plugin.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (hosted->getParameterID() == juce::String (vst3ParamId (id)))
                    return p;
        return nullptr;
    }
} // namespace

TEST (Vst3Editor, OpensAndClosesFiftyTimesAtSeveralSizes)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    const juce::File bundle (RUVO_VST3_PATH);
    format.findAllTypesForFile (types, bundle.getFullPathName());
    ASSERT_EQ (types.size(), 1);
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (plugin->hasEditor());
    auto* effect = findHosted (*plugin, "effect");
    ASSERT_NE (effect, nullptr);

    const std::pair<int, int> sizes[] { { 900, 600 }, { 675, 450 }, { 1800, 1200 }, { 1350, 900 } };
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int round = 0; round < 50; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
        ASSERT_NE (window, nullptr) << round;
        window->addToDesktop (0);
        window->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        // The plug-in's own editor opens at its design size.
        if (round == 0)
        {
            EXPECT_EQ (window->getWidth(), 900);
            EXPECT_EQ (window->getHeight(), 600);
        }

        // These sizes are all 3:2 and within the limits, so they must come back unchanged.
        const auto [w, h] = sizes[round % 4];
        window->setSize (w, h);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (window->getWidth(), w) << round;
        EXPECT_EQ (window->getHeight(), h) << round;

        // A size off 3:2 or past the limits is corrected by the plug-in's constrainer.
        if (round % 10 == 5)
        {
            // Rounds 5, 25 and 45 ask for 1000 x 900, rounds 15 and 35 for 2400 x 1700.
            window->setSize (round % 20 == 5 ? 1000 : 2400, round % 20 == 5 ? 900 : 1700);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            EXPECT_LE (window->getWidth(), 1800) << round;
            EXPECT_GE (window->getWidth(), 675) << round;
            EXPECT_NEAR ((double) window->getWidth() / window->getHeight(), 1.5, 0.01) << round;
        }

        // An effect switch while open, with audio running; the editor follows on its timer.
        effect->setValueNotifyingHost ((float) (round % 14) / 13.0f);
        buffer.clear();
        plugin->processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
        EXPECT_EQ (plugin->getActiveEditor(), window.get());

        window.reset();
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
    }
    // The last round is 49, and 49 % 14 = 7, so about 0.538 must have survived the closed editor.
    EXPECT_NEAR (effect->getValue(), (float) (49 % 14) / 13.0f, 1.0e-3f);
    plugin->releaseResources();
}

} // namespace ruvo::test
