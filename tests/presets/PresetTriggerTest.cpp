// The one-shot triggers (the limiter's gain learning, the mastering assistant): a user preset
// saves them as off, and applying any preset leaves them as they are.
#include "PresetTestFixture.h"

using namespace ruvo;
using namespace ruvo::test;

namespace
{
class PresetTriggers : public PresetStoreFixture
{
};

// Pairs a trigger with an ordinary parameter of the same effect. The ordinary one is the control:
// its value has to travel through the file, so an unchanged trigger can't be the result of a save
// or load that did nothing.
struct Trigger
{
    int effectIndex;
    const char* id;
    const char* setting; // another parameter of the same effect, saved as it is
};
const Trigger triggers[] = { { 11, "limitteri.learn", "limitteri.gain" }, { 2, "masteri.assistant", "masteri.loudness" } };

// The value a preset file gives a parameter, or NaN.
double savedValue (const juce::File& file, const juce::String& id)
{
    const auto xml = juce::XmlDocument::parse (file);
    if (xml != nullptr)
        for (const auto* p : xml->getChildIterator())
            if (p->getStringAttribute ("id") == id)
                return p->getDoubleAttribute ("value");
    // A file that can't be parsed or has no such id ends here as well. NaN is unequal to every
    // number, so a missing entry can't pass for the 0.0 that is expected of a trigger.
    return std::numeric_limits<double>::quiet_NaN();
}
} // namespace

TEST_F (PresetTriggers, SavedAsOffWhileRunning)
{
    for (const auto& t : triggers)
    {
        selectEffect (t.effectIndex);
        setPlain (t.setting, 7.0f);
        setPlain (t.id, 1.0f);
        ASSERT_TRUE (store().saveUserPreset (t.effectIndex, "While running"));
        const auto file = effectFolder (t.effectIndex).getChildFile ("While running.ruvopreset");
        EXPECT_EQ (savedValue (file, t.id), 0.0) << t.id;
        EXPECT_EQ (savedValue (file, t.setting), 7.0) << t.setting;
        // Saving stops nothing.
        EXPECT_EQ (plain (t.id), 1.0f) << t.id;
    }
}

TEST_F (PresetTriggers, ApplyingAnyPresetLeavesThemAlone)
{
    for (const auto& t : triggers)
    {
        // A file that says "on", written by an older version or by hand.
        const auto file =
            writeFile (effectFolder (t.effectIndex).getChildFile ("Says on.ruvopreset"),
                       juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RuvoPreset version=\"1\" effect=\"") +
                           getEffectKey (t.effectIndex) + "\" name=\"Says on\"><Param id=\"" + t.id +
                           "\" value=\"1\"/><Param id=\"" + t.setting + "\" value=\"5\"/></RuvoPreset>");
        // Index of the effect's first factory preset, or -1, which the assertion below catches
        // before the index is used.
        const int factory = [&]
        {
            const auto& table = getFactoryPresets();
            for (size_t i = 0; i < table.size(); ++i)
                if (table[i].effectIndex == t.effectIndex)
                    return (int) i;
            return -1;
        }();
        ASSERT_GE (factory, 0);

        // Both states are needed. With the trigger off, a load that obeyed the file's 1 would
        // show; with it on, a load that reset it to 0 would.
        for (bool running : { false, true })
            for (const auto& entry : { userEntry (file, "Says on"), factoryEntry (factory), defaultEntry() })
            {
                // Selection and trigger are set anew for each entry, so no entry depends on what
                // the previous load left behind.
                selectEffect (t.effectIndex);
                setPlain (t.id, running ? 1.0f : 0.0f);
                ASSERT_TRUE (store().loadPreset (entry)) << entry.name;
                EXPECT_EQ (plain (t.id), running ? 1.0f : 0.0f) << t.id << " " << entry.name;
                if (entry.kind == PresetEntry::Kind::User)
                {
                    // The 5 comes only from the file, so it proves that the user preset was really
                    // applied.
                    EXPECT_EQ (plain (t.setting), 5.0f) << t.setting;
                }
            }
    }
}

TEST_F (PresetTriggers, SaveAndLoadRoundTripKeepsEveryOtherValue)
{
    for (const auto& t : triggers)
    {
        selectEffect (t.effectIndex);
        scatterAllParameters (t.effectIndex);
        selectEffect (t.effectIndex);
        setPlain (t.id, 1.0f);
        std::vector<float> before;
        for (auto* p : effectParams (t.effectIndex))
            before.push_back (p->getValue());
        ASSERT_TRUE (store().saveUserPreset (t.effectIndex, "Round trip"));

        // Moves the parameters away from the saved values; otherwise a load that restores nothing
        // would pass the comparison below.
        scatterAllParameters (t.effectIndex + 100);
        selectEffect (t.effectIndex);
        setPlain (t.id, 0.0f);
        ASSERT_TRUE (store().loadPreset (userEntry (effectFolder (t.effectIndex).getChildFile ("Round trip.ruvopreset"))));
        const auto params = effectParams (t.effectIndex);
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i]->paramID != t.id)
            {
                // These are normalised values that went out as plain numbers and came back through
                // the parameter's range, hence the small tolerance.
                EXPECT_NEAR (params[i]->getValue(), before[i], 1e-6f) << params[i]->paramID;
            }
        // Saved while on and loaded while off: the load must not bring the running state back.
        EXPECT_EQ (plain (t.id), 0.0f) << t.id;
    }
}
