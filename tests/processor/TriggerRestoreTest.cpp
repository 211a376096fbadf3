// The one-shot triggers (the limiter's gain learning, the mastering assistant) against a host's
// restore and a line switch: neither ever switches one on, so the ticks that follow start no
// run and nothing rewrites the restored settings.
#include "ProbeEffect.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
struct Trigger
{
    int effectIndex;
    const char* id;
    const char* setting; // another parameter of the effect, that a run would rewrite
    float settingValue;
};
const Trigger triggers[] = { { 11, "limitteri.learn", "limitteri.gain", 7.0f }, { 2, "masteri.assistant", "masteri.loudness", 7.0f } };

float plain (RuvoProcessor& processor, const juce::String& id)
{
    auto* p = processor.apvts.getParameter (id);
    return p->convertFrom0to1 (p->getValue());
}

std::vector<float> valuesOf (RuvoProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

juce::XmlElement* paramElement (juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// Plays 50 ms of noise and then does what the processor's timer does, `ticks` times: a run
// that had started would have ended by then (and rewritten its settings).
void playAndTick (RuvoProcessor& processor, int ticks)
{
    const auto input = noise (2, 2400, 0.3f, 5);
    for (int i = 0; i < ticks; ++i)
    {
        run (processor, input, 480);
        processor.effectSwitcher.select (processor.getSelectedEffectIndex());
        (void) processor.effectSwitcher.tickActive (processor.apvts);
    }
}
} // namespace

TEST (TriggerRestore, AHostRestoreNeverSwitchesATriggerOn)
{
    for (const auto& t : triggers)
    {
        RuvoProcessor source;
        setPlain (source, "effect", (float) t.effectIndex);
        setPlain (source, t.setting, t.settingValue);
        setPlain (source, t.id, 1.0f);
        juce::MemoryBlock saved;
        source.getStateInformation (saved);

        // Written as off, whatever it is when saved.
        auto xml = xmlOf (saved);
        ASSERT_NE (xml, nullptr);
        auto* triggerParam = paramElement (*xml, t.id);
        ASSERT_NE (triggerParam, nullptr);
        EXPECT_EQ (triggerParam->getDoubleAttribute ("value", -1.0), 0.0) << t.id;
        EXPECT_EQ (plain (source, t.id), 1.0f) << "saving stops nothing";

        // A block that says "on", as earlier builds wrote while a run was under way.
        triggerParam->setAttribute ("value", 1.0);
        const auto saysOn = blockOf (*xml);

        RuvoProcessor restored;
        restored.setStateInformation (saysOn.getData(), (int) saysOn.getSize());
        EXPECT_EQ (plain (restored, t.id), 0.0f) << t.id;
        EXPECT_EQ (plain (restored, t.setting), t.settingValue) << t.setting;
        EXPECT_EQ (restored.getSelectedEffectIndex(), t.effectIndex);

        prepare (restored, 48000.0, 480);
        const auto before = valuesOf (restored);
        playAndTick (restored, 200);
        EXPECT_EQ (valuesOf (restored), before) << t.id << ": a run rewrote settings after the restore";

        // Nor does a restore stop a run under way: the trigger keeps its value.
        setPlain (restored, t.id, 1.0f);
        restored.setStateInformation (saysOn.getData(), (int) saysOn.getSize());
        EXPECT_EQ (plain (restored, t.id), 1.0f) << t.id;
        juce::MemoryBlock saysOff;
        source.getStateInformation (saysOff);
        restored.setStateInformation (saysOff.getData(), (int) saysOff.getSize());
        EXPECT_EQ (plain (restored, t.id), 1.0f) << t.id;

        // A block without the trigger at all leaves it as it is too.
        paramElement (*xml, t.id)->setAttribute ("id", "no.such.parameter");
        setPlain (restored, t.id, 0.0f);
        const auto without = blockOf (*xml);
        restored.setStateInformation (without.getData(), (int) without.getSize());
        EXPECT_EQ (plain (restored, t.id), 0.0f) << t.id;
    }
}

TEST (TriggerRestore, ALineSwitchNeverSwitchesATriggerOn)
{
    for (const auto& t : triggers)
    {
        // Lines hold no trigger.
        RuvoProcessor processor;
        setPlain (processor, "effect", (float) t.effectIndex);
        setPlain (processor, t.id, 1.0f);
        for (const auto& [id, value] : processor.lines.capture())
            EXPECT_FALSE (isOneShotTrigger (id)) << id;

        // A saved line of an earlier build that holds the trigger on.
        setPlain (processor, t.id, 0.0f);
        setPlain (processor, t.setting, 2.0f);
        processor.lines.switchTo (1);
        setPlain (processor, t.setting, t.settingValue);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        auto xml = xmlOf (saved);
        ASSERT_NE (xml, nullptr);
        auto* lines = xml->getChildByName ("EXTRAS")->getChildByName ("LINES");
        ASSERT_NE (lines, nullptr);
        auto* line1 = lines->getChildElement (0);
        ASSERT_NE (line1, nullptr);
        ASSERT_GT (line1->getNumChildElements(), 4);
        auto* entry = line1->createNewChildElement ("P");
        entry->setAttribute ("id", t.id);
        entry->setAttribute ("v", 1.0);
        const auto block = blockOf (*xml);

        RuvoProcessor restored;
        restored.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_EQ (restored.lines.getActive(), 1);
        prepare (restored, 48000.0, 480);
        restored.lines.switchTo (0);
        EXPECT_EQ (plain (restored, t.setting), 2.0f) << "the line was applied";
        EXPECT_EQ (plain (restored, t.id), 0.0f) << t.id;

        const auto before = valuesOf (restored);
        playAndTick (restored, 200);
        EXPECT_EQ (valuesOf (restored), before) << t.id << ": a run rewrote settings after the line switch";

        // Switching lines while a run is under way leaves the trigger as it is.
        setPlain (restored, t.id, 1.0f);
        restored.lines.switchTo (1);
        EXPECT_EQ (plain (restored, t.id), 1.0f) << t.id;
        restored.lines.switchTo (0);
        EXPECT_EQ (plain (restored, t.id), 1.0f) << t.id;
    }
}
