// Hostile bytes through both roads by which outside XML reaches Ruvo: a saved state block
// handed over by a host, and a user preset file in the presets folder. Each input is either
// refused, changing nothing, or read to a defined result that survives save and restore.
#include "fuzz/FuzzChecks.h"
#include "presets/PresetTestFixture.h"
#include "processor/Parameters.h"
#include "processor/SavedState.h"

#include <chrono>
#include <functional>
#include <string>

namespace ruvo::test
{
namespace
{
    // The result a case must have, measured against two references: the state read from the
    // untouched document and the state set just before the case is loaded. The last two differ
    // from the untouched reading in one parameter alone, so damage that leaks into a neighbouring
    // value still fails.
    enum class Outcome
    {
        Refused,     // nothing already set changes
        SameAsValid, // reads exactly as the untouched document
        MixDefault,  // as the untouched document, with "mix" at its default
        MixZero      // as the untouched document, with "mix" at 0
    };

    struct Case
    {
        const char* what;
        // Builds the hostile bytes from a document the processor itself saved and from the name of
        // its root element, "RUVO" for a state and "RuvoPreset" for a preset file, so one entry
        // can serve both roads.
        std::function<std::string (const std::string& valid, const std::string& root)> make;
        Outcome outcome;
        // Both roads are on unless an entry says otherwise. The three entries that turn the preset
        // road off depend on the EXTRAS element, on state-style PARAM entries or on the state's
        // size limit.
        bool throughState = true;
        bool throughPreset = true;
    };

    // Index of the first character after the root's start tag. It takes the first '>' that follows
    // the root's name, so a raw '>' inside one of the root's attributes would end the search too
    // early.
    size_t rootStartEnd (const std::string& doc, const std::string& root) { return doc.find ('>', doc.find ("<" + root)) + 1; }

    std::string insertAfterRootStart (const std::string& doc, const std::string& root, const std::string& what)
    {
        auto s = doc;
        return s.insert (rootStartEnd (doc, root), what);
    }

    // Searches from the end, so the addition comes after all existing children and is the later
    // one of any duplicate. The root must have a separate end tag: without one rfind gives npos
    // and insert throws.
    std::string insertBeforeRootEnd (const std::string& doc, const std::string& root, const std::string& what)
    {
        auto s = doc;
        return s.insert (doc.rfind ("</" + root + ">"), what);
    }

    // Swaps the text between the quotes of mix's value and leaves the rest alone: id="mix"
    // value="50" with "nan" becomes id="mix" value="nan". It needs value to follow id directly,
    // with one space between them.
    std::string withMixValue (const std::string& doc, const std::string& value)
    {
        const std::string key = "id=\"mix\" value=\"";
        const auto start = doc.find (key) + key.size();
        return doc.substr (0, start) + value + doc.substr (doc.find ('"', start));
    }

    std::string repeated (const std::string& s, size_t times)
    {
        std::string r;
        r.reserve (s.size() * times);
        for (size_t i = 0; i < times; ++i)
            r += s;
        return r;
    }

    // Puts the document type right before the root element, after any XML declaration, where XML
    // allows it. An empty subset gives <!DOCTYPE RUVO []>.
    std::string withDoctype (const std::string& doc, const std::string& root, const std::string& subset)
    {
        auto s = doc;
        return s.insert (doc.find ("<" + root), "<!DOCTYPE " + root + " [" + subset + "]>");
    }

    const std::vector<Case>& cases()
    {
        using S = const std::string&;
        // Built once and shared by the tests. Order matters in the truncating entries: the first
        // "&#x" is inserted after the root's start tag and the text cut 3 characters later, so the
        // input ends exactly with it. In the attribute variant 16 is the length of id="mix"
        // value=", which makes "&#x" the start of an unclosed value. The duplicate entries are
        // added behind the originals, and SameAsValid then means that the first one wins.
        static const std::vector<Case> table {
            { "processing instruction followed by text inside the root",
              [] (S d, S r) { return insertAfterRootStart (d, r, "<?x y?>text"); }, Outcome::SameAsValid },
            { "predefined entities and character references as text",
              [] (S d, S r) { return insertAfterRootStart (d, r, "&amp;&lt;&gt;&quot;&apos;&#65;&#x42;"); }, Outcome::SameAsValid },
            { "unterminated &#x at the end",
              [] (S d, S r) { return insertAfterRootStart (d, r, "&#x").substr (0, rootStartEnd (d, r) + 3); }, Outcome::Refused },
            { "unterminated &#x at the end of an attribute",
              [] (S d, S) { return d.substr (0, d.find ("id=\"mix\" value=\"") + 16) + "&#x"; }, Outcome::Refused },
            { "invalid UTF-8 in an attribute", [] (S d, S r) { return insertAfterRootStart (d, r, "<PARAM id=\"\xc3\"/>"); },
              Outcome::Refused },
            { "overlong UTF-8 as text", [] (S d, S r) { return insertAfterRootStart (d, r, "\xc0\xaf"); }, Outcome::Refused },
            { "a lone continuation byte at the very end", [] (S d, S) { return d + "\x80"; }, Outcome::Refused },
            { "only a UTF-8 byte-order mark", [] (S, S) { return std::string ("\xef\xbb\xbf"); }, Outcome::Refused },
            { "only a UTF-16 byte-order mark", [] (S, S) { return std::string ("\xff\xfe"); }, Outcome::Refused },
            { "self-referencing entity",
              [] (S d, S r) { return withDoctype (d, r, "<!ENTITY a \"&a;\">"); }, Outcome::Refused },
            { "nested entities (billion laughs)",
              [] (S d, S r)
              {
                  // l0 is 3 bytes and each further level refers ten times to the one before, so l9
                  // would expand to 3 * 10^9 bytes. Nothing in the document refers to these
                  // entities: the declaration alone has to be refused, like the harmless document
                  // type below.
                  std::string subset = "<!ENTITY l0 \"lol\">";
                  for (int i = 1; i < 10; ++i)
                      subset += "<!ENTITY l" + std::to_string (i) + " \"" + repeated ("&l" + std::to_string (i - 1) + ";", 10) + "\">";
                  return withDoctype (d, r, subset);
              },
              Outcome::Refused },
            { "harmless document type", [] (S d, S r) { return withDoctype (d, r, ""); }, Outcome::Refused },
            { "undefined entity", [] (S d, S r) { return insertAfterRootStart (d, r, "&nope;"); }, Outcome::Refused },
            { "character reference to NUL", [] (S d, S r) { return insertAfterRootStart (d, r, "&#0;"); }, Outcome::Refused },
            { "a NUL byte inside the root", [] (S d, S r) { return insertAfterRootStart (d, r, std::string (1, '\0')); },
              Outcome::Refused },
            { "100000 nested elements inside the root",
              [] (S d, S r) { return insertAfterRootStart (d, r, repeated ("<a>", 100000) + repeated ("</a>", 100000)); },
              Outcome::Refused },
            { "cut in the middle", [] (S d, S) { return d.substr (0, d.size() / 2); }, Outcome::Refused },
            { "repeated attribute", [] (S d, S)
              {
                  auto s = d;
                  // 8 is the length of id="mix", so the second id lands right behind the first
                  // one's closing quote, inside the same tag.
                  return s.insert (s.find ("id=\"mix\"") + 8, " id=\"in_gain\"");
              },
              Outcome::Refused },
            { "1e9999999999 as a value", [] (S d, S) { return withMixValue (d, "1e9999999999"); }, Outcome::MixDefault },
            { "-1e9999999999 as a value", [] (S d, S) { return withMixValue (d, "-1e9999999999"); }, Outcome::MixDefault },
            { "1e-9999999999 as a value", [] (S d, S) { return withMixValue (d, "1e-9999999999"); }, Outcome::MixZero },
            { "a hundred thousand digits as a value", [] (S d, S) { return withMixValue (d, "1" + std::string (100000, '0')); },
              Outcome::MixDefault },
            { "nan as a value", [] (S d, S) { return withMixValue (d, "nan"); }, Outcome::MixDefault },
            { "text that is no number as a value", [] (S d, S) { return withMixValue (d, "loud"); }, Outcome::MixZero },
            { "second mix entry after the first",
              [] (S d, S r) { return insertBeforeRootEnd (d, r, r == "RUVO" ? "<PARAM id=\"mix\" value=\"3\"/>" : "<Param id=\"mix\" value=\"3\"/>"); },
              Outcome::SameAsValid },
            { "second EXTRAS after the first",
              [] (S d, S r) { return insertBeforeRootEnd (d, r, "<EXTRAS uiAdvanced=\"0\" preset=\"Second\"><LINES active=\"3\"/></EXTRAS>"); },
              Outcome::SameAsValid, true, false },
            { "unknown parameter id and element",
              [] (S d, S r) { return insertBeforeRootEnd (d, r, "<PARAM id=\"nosuch\" value=\"1\"/><OTHER id=\"mix\" value=\"7\"/>"); },
              Outcome::SameAsValid, true, false },
            { "state over the size limit",
              [] (S d, S r) { return insertAfterRootStart (d, r, std::string (maxStateXmlBytes, ' ')); }, Outcome::Refused, true, false },
        };
        return table;
    }

    // Wraps text in the frame that textOf takes apart: two 4-byte integers, the second being the
    // text's length, then the text and one zero byte. The length is the true one in every case, so
    // only the XML itself is hostile.
    juce::MemoryBlock blockOf (const std::string& xml)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.size());
        out.write (xml.data(), xml.size());
        out.writeByte (0);
        // Trims the block to the bytes written; the stream may have allocated more, and the
        // block's size is what the caller hands to setStateInformation.
        out.flush();
        return block;
    }

    // Drops the 8 bytes in front and the closing zero: a block of 100 bytes gives 91 characters. A
    // block under 9 bytes would make the unsigned length wrap round.
    std::string textOf (const juce::MemoryBlock& block) { return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9); }

    // The one-shot triggers stay off: no state restores them.
    void scramble (RuvoProcessor& processor, juce::int64 seed)
    {
        juce::Random random (seed);
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                // Going to the plain value and back snaps the random number to one the parameter
                // can hold, so that a save and restore can give it back exactly. For a range of 0
                // to 1 in steps of 1, 0.7 becomes 1.
                const float value = ranged->convertTo0to1 (ranged->convertFrom0to1 (random.nextFloat()));
                // The random number is drawn for triggers as well, so a seed gives the other
                // parameters the same values whether or not a trigger stands before them.
                p->setValueNotifyingHost (isOneShotTrigger (ranged->paramID) ? 0.0f : value);
            }
    }

    using HostileInput = PresetStoreFixture;
} // namespace

TEST_F (HostileInput, SavedStatesAreRefusedOrReadToADefinedResult)
{
    RuvoProcessor source;
    scramble (source, 11);
    source.lines.switchTo (2);
    scramble (source, 12);
    source.uiAdvanced = true;
    source.presetStore.setCurrentName ("Valid");
    juce::MemoryBlock validBlock, beforeBlock;
    source.getStateInformation (validBlock);
    // The second block differs from the first in values, line, uiAdvanced and preset name, so a
    // partly applied state shows in whichever of them it touched.
    scramble (source, 13);
    source.lines.switchTo (1);
    source.uiAdvanced = false;
    source.presetStore.setCurrentName ("Before");
    source.getStateInformation (beforeBlock);

    auto& target = processor;
    target.setStateInformation (validBlock.getData(), (int) validBlock.getSize());
    // Taken from the target after a restore, not from the source, so that each case is compared
    // with a reading made by the same processor on the same road.
    const auto valid = fuzz::StateFingerprint::of (target);
    const auto mixIndex = target.getParameters().indexOf (target.mixParam);
    const auto validText = textOf (validBlock);

    for (const auto& c : cases())
    {
        if (! c.throughState)
            continue;
        SCOPED_TRACE (c.what);
        // Every case starts from the "Before" state; otherwise a refused input would be judged by
        // what the previous case left behind.
        target.setStateInformation (beforeBlock.getData(), (int) beforeBlock.getSize());
        const auto before = fuzz::StateFingerprint::of (target);
        // If the two references were equal, a refusal could not be told from a successful read.
        ASSERT_TRUE (before != valid);

        const auto block = blockOf (c.make (validText, "RUVO"));
        const auto start = std::chrono::steady_clock::now();
        target.setStateInformation (block.getData(), (int) block.getSize());
        // A generous bound that catches work growing out of proportion to the input, as with deep
        // nesting or very long numbers.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
        const auto got = fuzz::StateFingerprint::of (target);

        // Starts from the valid reading and changes at most the mix entry. The values are
        // normalised, as getDefaultValue is; the cast reaches it through the base class, where it
        // is public, while JUCE's own parameter classes override it privately.
        auto expected = valid;
        if (c.outcome == Outcome::Refused)
            expected = before;
        else if (c.outcome == Outcome::MixDefault)
            expected.values[(size_t) mixIndex] = static_cast<juce::AudioProcessorParameter*> (target.mixParam)->getDefaultValue();
        else if (c.outcome == Outcome::MixZero)
            expected.values[(size_t) mixIndex] = 0.0f;
        EXPECT_TRUE (got == expected);

        // Restore, save, restore: the same values again.
        EXPECT_TRUE (fuzz::stateSurvivesRoundTrip (target, block.getData(), block.getSize()));
    }
}

TEST_F (HostileInput, PresetFilesAreRefusedOrReadToADefinedResult)
{
    const int chorus = 13;
    selectEffect (chorus);
    scatterAllParameters (21);
    ASSERT_TRUE (store().saveUserPreset (chorus, "Valid"));
    const auto validFile = effectFolder (chorus).getChildFile ("Valid.ruvopreset");
    const auto validText = validFile.loadFileAsString().toStdString();
    // With the original gone, the case file is the one preset left in the folder, which the check
    // on the last listed entry relies on.
    validFile.deleteFile();

    const auto mixIndex = processor.getParameters().indexOf (processor.mixParam);
    const auto file = effectFolder (chorus).getChildFile ("case.ruvopreset");
    // Moves the effect, the values and the current name away from what the file holds, so that a
    // load has something to change and a refusal something to keep.
    const auto prepare = [&]
    {
        selectEffect (2);
        scatterAllParameters (77);
        store().setCurrentName ("Before");
    };

    prepare();
    file.replaceWithData (validText.data(), validText.size());
    ASSERT_TRUE (store().loadPreset (userEntry (file)));
    // The reference comes from loading the untouched text through the same file name and entry as
    // the cases, so they differ in the bytes alone.
    const auto valid = snapshot().values;

    for (const auto& c : cases())
    {
        if (! c.throughPreset)
            continue;
        SCOPED_TRACE (c.what);
        prepare();
        const auto before = snapshot();
        ASSERT_NE (before.values, valid);

        const auto bytes = c.make (validText, "RuvoPreset");
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto start = std::chrono::steady_clock::now();
        // Listing reads the file too, for its name, so it is timed together with the load.
        const auto entries = store().listPresets (chorus);
        const bool loaded = store().loadPreset (userEntry (file));
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));

        ASSERT_FALSE (entries.empty());
        EXPECT_EQ (entries.back().file, file);
        // A refused file stays in the list under its file name, "case"; a readable one is listed
        // under the name saved in it, "Valid".
        EXPECT_EQ (entries.back().name, c.outcome == Outcome::Refused ? "case" : "Valid");

        if (c.outcome == Outcome::Refused)
        {
            EXPECT_FALSE (loaded);
            // Compares the whole snapshot, not just the values, so a refusal may not leave a
            // partial change behind.
            EXPECT_TRUE (snapshot() == before);
            continue;
        }

        ASSERT_TRUE (loaded);
        auto expected = valid;
        if (c.outcome == Outcome::MixDefault)
            expected[(size_t) mixIndex] = static_cast<juce::AudioProcessorParameter*> (processor.mixParam)->getDefaultValue();
        else if (c.outcome == Outcome::MixZero)
            expected[(size_t) mixIndex] = 0.0f;
        EXPECT_EQ (snapshot().values, expected);
        EXPECT_EQ (store().getCurrentName(), "From file");
    }

    // Listing and loading, then saving and loading back, through the fuzz harness's own check.
    for (const auto& c : cases())
        if (c.throughPreset)
        {
            // Runs in a folder of its own, apart from the case file above. No trace is set in this
            // loop, so the case's name goes into the message.
            const auto bytes = c.make (validText, "RuvoPreset");
            EXPECT_TRUE (fuzz::presetFileIsHandled (processor, root.getChildFile ("Harness"), bytes.data(), bytes.size())) << c.what;
        }
}

TEST (SavedState, RestoreSaveRestoreGivesTheSameValuesAndBytes)
{
    RuvoProcessor source;
    scramble (source, 31);
    source.lines.switchTo (3);
    scramble (source, 32);
    source.lines.copyCurrentTo (0);
    source.uiAdvanced = true;
    // The name mixes non-ASCII letters with characters that XML must escape, so a fault in
    // encoding or escaping would change the text compared below.
    source.presetStore.setCurrentName (juce::String::fromUTF8 ("R\xc3\xa4j\xc3\xa4hdys & <kaiku>"));
    juce::MemoryBlock first;
    source.getStateInformation (first);

    RuvoProcessor a, b;
    a.setStateInformation (first.getData(), (int) first.getSize());
    juce::MemoryBlock second;
    a.getStateInformation (second);
    b.setStateInformation (second.getData(), (int) second.getSize());
    juce::MemoryBlock third;
    b.getStateInformation (third);

    // Equal values are checked as well as equal text: a setting lost in the first save would be
    // missing from all three blocks alike, and only the comparison with the source would show it.
    EXPECT_TRUE (fuzz::StateFingerprint::of (a) == fuzz::StateFingerprint::of (source));
    EXPECT_TRUE (fuzz::StateFingerprint::of (b) == fuzz::StateFingerprint::of (a));
    EXPECT_EQ (textOf (second), textOf (first));
    EXPECT_EQ (textOf (third), textOf (second));
}

} // namespace ruvo::test
