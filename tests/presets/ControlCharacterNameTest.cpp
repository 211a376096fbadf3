// Preset names with control characters: whatever is saved (a preset file, a state) reads back
// whole, the name without its control characters; files and states that earlier builds wrote
// with such characters (as "&#1;" references, which XML 1.0 refuses) read back too, while the
// reader refuses everything else it refused before.
#include "PresetTestFixture.h"
#include "processor/SafeXml.h"

#include <algorithm>
#include <cstring>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
// Adds nothing to the fixture but a name for the suite. gtest builds a new fixture for each test,
// so tests share no processor or folder; the rounds of a loop inside one test do share them, so
// each round sets up afresh and deletes the preset file it made.
class ControlCharacterNames : public PresetStoreFixture
{
};

// Has to stay the index of the effect whose key is "chorus": the hand-written file in
// EarlierBuildsFilesAndStatesReadBack names its effect by that key and is put in this index's
// folder.
constexpr int chorus = 13;

// Every C0 control character that a juce::String can hold, and DEL.
std::vector<juce::juce_wchar> controlCharacters()
{
    std::vector<juce::juce_wchar> characters;
    // Starts at 1 because a zero character would end the string. With DEL the list has 32 entries:
    // 1 to 31, then 127.
    for (juce::juce_wchar c = 1; c < 32; ++c)
        characters.push_back (c);
    characters.push_back (0x7f);
    return characters;
}

// The character sits between letters, so trimming the ends of a name could not be what removes it.
juce::String nameWith (juce::juce_wchar c) { return "ctrl" + juce::String::charToString (c) + "char"; }

// Tabs and line breaks part words; the other control characters are left out.
juce::String cleanNameWith (juce::juce_wchar c) { return c == '\t' || c == '\n' || c == '\r' ? "ctrl char" : "ctrlchar"; }

juce::String describe (juce::juce_wchar c) { return "character " + juce::String ((int) c); }

bool strictReaderAccepts (const juce::MemoryBlock& bytes)
{
    return readXmlSafely (bytes.getData(), bytes.getSize(), XmlLimits {}).has_value();
}

// Normalised values in the processor's own order, so the lists of two processors can be compared
// index by index.
std::vector<float> valuesOf (RuvoProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

// Every parameter as expected, within the float steps of a plain-value round trip.
void expectSameValues (RuvoProcessor& processor, const std::vector<float>& expected, const juce::String& what)
{
    const auto values = valuesOf (processor);
    // Guards the indexing below. A failed ASSERT leaves only this helper; the calling test goes on
    // with its next check.
    ASSERT_EQ (values.size(), expected.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], expected[i], 1.0e-6f) << what << ", parameter " << i;
}

void expectSameValues (RuvoProcessor& processor, RuvoProcessor& expected, const juce::String& what)
{
    expectSameValues (processor, valuesOf (expected), what);
}
} // namespace

TEST_F (ControlCharacterNames, EveryOneSavedAsAPresetFileReadsBack)
{
    for (const auto c : controlCharacters())
    {
        selectEffect (chorus);
        // The seed is the character's code, so each round has its own values and a failure can be
        // repeated exactly. "effect" is not scattered.
        scatterAllParameters (c);
        selectEffect (chorus);
        std::vector<float> saved;
        for (auto* p : effectParams (chorus))
            saved.push_back (p->getValue());

        ASSERT_TRUE (store().saveUserPreset (chorus, nameWith (c))) << describe (c);
        EXPECT_EQ (store().getCurrentName(), cleanNameWith (c)) << describe (c);
        // The path is asked for with the raw name, so this lookup has to clean names just as
        // saving does; if the two differed, the file would not be found on loading. Code 9 gives
        // "ctrl char.ruvopreset", code 27 "ctrlchar.ruvopreset".
        const auto file = store().getUserPresetFile (chorus, nameWith (c));
        EXPECT_EQ (file.getFileName(), cleanNameWith (c) + ".ruvopreset") << describe (c);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << describe (c);
        EXPECT_TRUE (strictReaderAccepts (bytes)) << describe (c);

        // Moves the parameters off the saved values, with a seed no round used before saving; a
        // load that wrote nothing would then fail the comparison below.
        scatterAllParameters (c + 1000);
        const auto entries = store().listPresets (chorus);
        // Matched by file and not by name, since the name is what is being checked next.
        const auto found = std::find_if (entries.begin(), entries.end(), [&] (const PresetEntry& e) { return e.file == file; });
        // Has to be an ASSERT: the iterator is dereferenced below.
        ASSERT_NE (found, entries.end()) << describe (c);
        EXPECT_EQ (found->name, cleanNameWith (c)) << describe (c);
        ASSERT_TRUE (store().loadPreset (*found)) << describe (c);
        const auto params = effectParams (chorus);
        // effectParams walks the processor's fixed order, so index i here is the parameter that
        // gave saved[i].
        for (size_t i = 0; i < params.size(); ++i)
            EXPECT_NEAR (params[i]->getValue(), saved[i], 1.0e-6f) << describe (c) << " " << params[i]->paramID;
        EXPECT_EQ (store().getCurrentName(), cleanNameWith (c)) << describe (c);
        // 29 of the characters clean to the same name and the other three to "ctrl char", so
        // without this a round could find the file of the round before.
        file.deleteFile();
    }
}

TEST_F (ControlCharacterNames, NamesMadeOnlyOfControlCharactersAreBlank)
{
    // Both characters are dropped, which leaves an empty name; in the next case the tab and line
    // break count as spaces, which leaves a blank one. Either way the save is refused.
    EXPECT_FALSE (store().saveUserPreset (chorus, juce::String::charToString (1) + juce::String::charToString (2)));
    EXPECT_FALSE (store().saveUserPreset (chorus, " \t\n "));
    EXPECT_EQ (store().getUserPresetFile (chorus, juce::String::charToString (0x1b)), juce::File());
    // A refused save leaves no trace: no effect folder is created and the current name stays as it
    // was.
    EXPECT_FALSE (effectFolder (chorus).isDirectory());
    EXPECT_EQ (store().getCurrentName(), "Default");
}

TEST_F (ControlCharacterNames, EveryOneAsTheCurrentNameSurvivesAStateRoundTrip)
{
    for (const auto c : controlCharacters())
    {
        selectEffect (chorus);
        scatterAllParameters (c);
        processor.lines.switchTo (2);
        scatterAllParameters (c + 500);
        processor.uiAdvanced = true;
        // (no state restores the one-shot triggers)
        setPlain ("limitteri.learn", 0.0f);
        // Zeroed after the last scatter, which would have left them at random values;
        // expectSameValues compares every parameter, these included.
        setPlain ("masteri.assistant", 0.0f);
        // Sets the name without saving a preset, so the cleaning has to happen in the setter too.
        store().setCurrentName (nameWith (c));
        EXPECT_EQ (store().getCurrentName(), cleanNameWith (c)) << describe (c);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        // The text begins after an eight-byte header, as in JUCE's copyXmlToBinary, and a closing
        // zero follows it. Nine bytes would be an empty text, and the size passed below must not
        // underflow.
        ASSERT_GT (state.getSize(), 9u);
        EXPECT_TRUE (readXmlSafely (static_cast<const char*> (state.getData()) + 8, state.getSize() - 8, XmlLimits { 4 << 20, 16, 1 << 16, 64 })
                         .has_value())
            << describe (c);

        // A second processor, so that nothing still held by the first can pass for restored.
        RuvoProcessor restored;
        restored.setStateInformation (state.getData(), (int) state.getSize());
        expectSameValues (restored, processor, describe (c));
        EXPECT_EQ (restored.presetStore.getCurrentName(), cleanNameWith (c)) << describe (c);
        EXPECT_TRUE (restored.uiAdvanced.load()) << describe (c);
        EXPECT_EQ (restored.lines.toValueTree().toXmlString(), processor.lines.toValueTree().toXmlString()) << describe (c);
    }
}

TEST_F (ControlCharacterNames, EarlierBuildsFilesAndStatesReadBack)
{
    for (const auto c : controlCharacters())
    {
        // A preset file as earlier builds wrote it: JUCE's writer with the name as typed.
        selectEffect (chorus);
        scatterAllParameters (c);
        selectEffect (chorus);
        std::vector<float> expected;
        for (auto* p : effectParams (chorus))
            expected.push_back (p->getValue());
        // "mix" has no effect prefix, so effectParams leaves it out; the file carries it as well,
        // and it goes last in both lists.
        expected.push_back (param ("mix").getValue());
        juce::XmlElement preset ("RuvoPreset");
        preset.setAttribute ("version", "1");
        preset.setAttribute ("effect", "chorus");
        preset.setAttribute ("name", nameWith (c));
        for (auto* p : effectParams (chorus))
        {
            // This local hides the fixture's param() inside the loop, which is why the "mix"
            // element is built after it.
            auto* param = preset.createNewChildElement ("Param");
            param->setAttribute ("id", p->paramID);
            // The file holds plain values, not normalised ones. Converting there and back costs
            // some float steps, hence the tolerance in the comparison.
            param->setAttribute ("value", (double) p->convertFrom0to1 (p->getValue()));
        }
        auto* mix = preset.createNewChildElement ("Param");
        mix->setAttribute ("id", "mix");
        mix->setAttribute ("value", (double) param ("mix").convertFrom0to1 (param ("mix").getValue()));
        // The file name differs from the name attribute, so the entry's name checked below can
        // only come from inside the file.
        const auto file = effectFolder (chorus).getChildFile ("Old build.ruvopreset");
        ASSERT_TRUE (effectFolder (chorus).createDirectory().wasOk());
        ASSERT_TRUE (preset.writeTo (file));
        if (c != '\t' && c != '\n' && c != '\r')
        {
            // (earlier builds' files carry the references that XML refuses)
            EXPECT_TRUE (file.loadFileAsString().contains ("&#" + juce::String ((int) c) + ";")) << describe (c);
        }

        scatterAllParameters (c + 100);
        const auto entries = store().listPresets (chorus);
        const auto found = std::find_if (entries.begin(), entries.end(), [&] (const PresetEntry& e) { return e.file == file; });
        ASSERT_NE (found, entries.end()) << describe (c);
        EXPECT_EQ (found->name, cleanNameWith (c)) << describe (c);
        ASSERT_TRUE (store().loadPreset (*found)) << describe (c);
        std::vector<float> loaded;
        for (auto* p : effectParams (chorus))
            loaded.push_back (p->getValue());
        loaded.push_back (param ("mix").getValue());
        ASSERT_EQ (loaded.size(), expected.size());
        for (size_t i = 0; i < loaded.size(); ++i)
            EXPECT_NEAR (loaded[i], expected[i], 1.0e-6f) << describe (c) << " " << i;
        EXPECT_EQ (store().getCurrentName(), cleanNameWith (c)) << describe (c);
        file.deleteFile();

        // A state as earlier builds wrote it, with the name as typed.
        processor.lines.switchTo (1);
        scatterAllParameters (c + 200);
        setPlain ("limitteri.learn", 0.0f);
        setPlain ("masteri.assistant", 0.0f);
        // Taken after the triggers are zeroed and before the state is built, so it describes just
        // what the state holds.
        const auto expectedState = valuesOf (processor);
        auto tree = processor.apvts.copyState();
        // Built by hand because setCurrentName would clean the name before it reached the state.
        // This child carries what is not a parameter: the view flag, the preset name and the
        // lines.
        juce::ValueTree extras ("EXTRAS");
        extras.setProperty ("uiAdvanced", true, nullptr);
        extras.setProperty ("preset", nameWith (c), nullptr);
        extras.appendChild (processor.lines.toValueTree(), nullptr);
        tree.appendChild (extras, nullptr);
        juce::MemoryBlock old;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), old);

        RuvoProcessor restored;
        restored.setStateInformation (old.getData(), (int) old.getSize());
        expectSameValues (restored, expectedState, describe (c));
        EXPECT_EQ (restored.presetStore.getCurrentName(), cleanNameWith (c)) << describe (c);
        EXPECT_TRUE (restored.uiAdvanced.load()) << describe (c);
        EXPECT_EQ (restored.lines.getActive(), 1) << describe (c);
        EXPECT_EQ (restored.lines.toValueTree().toXmlString(), processor.lines.toValueTree().toXmlString()) << describe (c);
        processor.lines.switchTo (0);
    }
}

TEST (StrictXmlReader, ToleratesOnlyReferencesToControlCharacters)
{
    struct Case
    {
        const char* document;
        bool accepted;
        const char* value; // the root's "v", where accepted
    };
    // References to control characters are dropped in decimal or hex, with leading zeros, in
    // attribute values and in text: "a&#31;b&#8;" gives "ab". "&amp;#1;" is decoded once only and
    // stays as text. Refused are zero, a missing semicolon or number, a capital X, a surrogate,
    // 0xFFFE, references within tags or outside the root, a DOCTYPE and an unclosed root.
    const Case cases[] = {
        { "<r v=\"a&#1;b\"/>", true, "ab" },
        { "<r v=\"a&#31;b&#8;\"/>", true, "ab" },
        { "<r v=\"a&#x1F;&#x0b;b\"/>", true, "ab" },
        { "<r v=\"a&#0001;b\"/>", true, "ab" },
        { "<r v=\"x\">text&#2;</r>", true, "x" },
        { "<r v=\"a&#9;b\"/>", true, "a\tb" },           // a tab, which XML allows
        { "<r v=\"caf&#233;\"/>", true, "caf\xc3\xa9" }, // an ordinary reference, as before
        { "<r v=\"&amp;#1;\"/>", true, "&#1;" },         // not a reference at all
        { "<r v=\"a&#0;b\"/>", false, "" },
        { "<r v=\"a&#32;b\"/>", true, "a b" },
        { "<r v=\"a&#1b\"/>", false, "" },
        { "<r v=\"a&#X1;b\"/>", false, "" },
        { "<r v=\"a&#xD800;b\"/>", false, "" },
        { "<r v=\"a&#65534;b\"/>", false, "" },
        { "<r v=\"a&#;b\"/>", false, "" },
        { "<r&#1; v=\"a\"/>", false, "" },
        { "<r v&#1;=\"a\"/>", false, "" },
        { "<r &#1;v=\"a\"/>", false, "" },
        { "&#1;<r v=\"a\"/>", false, "" },
        { "<r v=\"a\"/>&#1;", false, "" },
        { "<!DOCTYPE r><r v=\"a&#1;\"/>", false, "" },
        { "<r v=\"a&#1;\">", false, "" },
    };
    for (const auto& c : cases)
    {
        const auto xml = readXmlSafely (c.document, std::strlen (c.document), XmlLimits {});
        EXPECT_EQ (xml.has_value(), c.accepted) << c.document;
        if (xml.has_value() && c.accepted)
        {
            // The expected values are UTF-8 bytes: "\xc3\xa9" has to become the one character é.
            EXPECT_EQ (xml->getAttribute ("v"), juce::String::fromUTF8 (c.value)) << c.document;
        }
    }
}
