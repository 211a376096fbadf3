/*
 * Checks preset files on disk from both sides: the exact bytes, names and places that saving
 * produces, and what loading and listing do with files the tests write themselves. The helpers
 * build those files from a common valid text with one thing changed, and numberText works out the
 * expected number form independently of the store. Each test acts through the fixture's store and
 * then compares parameters, files or a snapshot taken earlier. Values are moved away from the
 * expected result before a load, so a load that does nothing can't pass. Failure tests demand that
 * the snapshot stays equal.
 */
#include "PresetTestFixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace ruvo::test
{
namespace
{
    using UserPresetFiles = PresetStoreFixture;

    // The attribute text of a number: whole numbers with one decimal, others in fixed notation
    // with 16 significant digits; zero and magnitudes outside 1e-5..1e6 in scientific notation.
    std::string numberText (float value)
    {
        // Widening first makes the digits those of the stored float, not of the decimal that was
        // typed: 0.1f prints as 0.1000000014901161.
        const double v = value;
        const double a = std::abs (v);
        char buffer[64];

        // Both bounds are exclusive. 1.0e6f equals the upper one, and 1.0e-5f widens to slightly
        // less than the lower one, so both take the scientific form.
        if (a > 1.0e-5 && a < 1.0e6)
        {
            if (v == std::trunc (v))
            {
                std::snprintf (buffer, sizeof (buffer), "%.1f", v);
                return buffer;
            }
            // Finds the decimal exponent by comparing powers of ten. For 33.3f it is 1, which
            // leaves 15 - 1 = 14 decimals and gives 33.29999923706055, 16 significant digits in
            // all. For 0.1f it is -1, which gives 16 decimals.
            int exponent = 0;
            while (std::pow (10.0, exponent + 1) <= a)
                ++exponent;
            while (std::pow (10.0, exponent) > a)
                --exponent;
            std::snprintf (buffer, sizeof (buffer), "%.*f", 15 - exponent, v);
            std::string s (buffer);
            // Trailing zeros go, but one digit always stays after the point.
            while (s.back() == '0' && s[s.size() - 2] != '.')
                s.pop_back();
            return s;
        }

        // One digit before the point and 15 after it are again 16 significant digits. 1.0e6f
        // becomes 1.000000000000000e+06 here and is cut down to 1.0e6 below.
        std::snprintf (buffer, sizeof (buffer), "%.15e", v);
        std::string s (buffer);
        const auto e = s.find ('e');
        auto mantissa = s.substr (0, e);
        while (mantissa.back() == '0' && mantissa[mantissa.size() - 2] != '.')
            mantissa.pop_back();
        // stoi accepts the plus sign and the leading zero that printf writes, so "+06" becomes 6.
        const int exponent = std::stoi (s.substr (e + 1));
        // Of the finite values that get here only zero has exponent 0, and it is written as 0.0
        // without an exponent.
        return exponent == 0 ? mantissa : mantissa + "e" + std::to_string (exponent);
    }

    // Nothing is escaped: params and nameAttribute go in as raw XML, and nameAttribute has to
    // bring its own leading space. An empty effect leaves the whole attribute out instead of
    // writing an empty one.
    juce::String presetText (const juce::String& effect, const juce::String& params, const juce::String& rootTag = "RuvoPreset",
                             const juce::String& nameAttribute = " name=\"File name\"")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + rootTag + " version=\"1\"" +
               (effect.isEmpty() ? juce::String() : " effect=\"" + effect + "\"") + nameAttribute + ">\n" + params + "</" +
               rootTag + ">\n";
    }

    juce::String mixParam (const juce::String& value) { return "  <Param id=\"mix\" value=\"" + value + "\"/>\n"; }

    // Content of a neighbouring text file. If it turns up in a preset's name, a parser has opened
    // that file.
    const juce::String secret = "TOPSECRET-4711";

    // A chorus preset whose name is an entity. The parameter entity "leak" stands for the content
    // of systemId, and "n" is defined through it, so a parser that resolves external entities puts
    // that file's text into the name attribute.
    juce::String leakingPreset (const juce::String& systemId)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE RuvoPreset [ <!ENTITY % leak SYSTEM \"" +
               systemId +
               "\"> <!ENTITY n %leak; > ]>\n"
               "<RuvoPreset version=\"1\" effect=\"chorus\" name=\"&n;\">\n" +
               mixParam ("50.0") + "</RuvoPreset>\n";
    }

    // A valid chorus preset padded with white space inside the root to exactly `size` bytes.
    juce::String paddedPreset (size_t size)
    {
        // The closing tag is taken off so that the padding lands inside the root element, where
        // white space is allowed.
        const auto head = presetText ("chorus", mixParam ("50.0")).upToLastOccurrenceOf ("</RuvoPreset>", false, false);
        const juce::String tail ("</RuvoPreset>\n");
        // Counted in UTF-8 bytes, the unit of the file size; each added space is one byte. The
        // requested size must not be below this sum, because the unsigned subtraction would wrap.
        const auto used = head.getNumBytesAsUTF8() + tail.getNumBytesAsUTF8();
        return head + juce::String::repeatedString (" ", (int) (size - used)) + tail;
    }

    // Ids in file order, taken from every child whatever its tag. A file that can't be parsed
    // gives an empty list.
    std::vector<juce::String> paramIdsInFile (const juce::File& file)
    {
        std::vector<juce::String> ids;
        if (auto xml = juce::XmlDocument::parse (file))
            for (auto* child : xml->getChildIterator())
                ids.push_back (child->getStringAttribute ("id"));
        return ids;
    }
} // namespace

TEST_F (UserPresetFiles, SaveAndLoadRestoreEveryParameterOfEveryEffect)
{
    for (int e = 0; e < numEffects; ++e)
    {
        const auto key = getEffectKey (e);
        selectEffect (e);
        // A different number for each effect, so that effects don't share one set of values.
        scatterAllParameters (1000 + e);

        // mix is a global parameter and not among the effect's own, so it is put in front by hand
        // in both lists.
        std::vector<juce::String> expectedIds {"mix"};
        std::vector<float> saved {param ("mix").getValue()};
        for (auto* p : effectParams (e))
        {
            expectedIds.push_back (p->paramID);
            saved.push_back (p->getValue());
        }

        ASSERT_TRUE (store().saveUserPreset (e, "Round trip " + key)) << key;
        const auto file = effectFolder (e).getChildFile ("Round trip " + key + ".ruvopreset");
        ASSERT_TRUE (file.existsAsFile()) << key;
        EXPECT_EQ (paramIdsInFile (file), expectedIds) << key << ": mix first, then the effect's parameters in order";
        EXPECT_EQ (store().getCurrentName(), "Round trip " + key);

        // Wipes the saved values, and the next line moves to another effect. The load therefore
        // has to restore the values and switch the effect back as well.
        ASSERT_TRUE (store().loadPreset (defaultEntry()));
        selectEffect ((e + 1) % numEffects);

        const auto entries = store().listPresets (e);
        // Looked up by file, so that the listed name can be checked on its own. The end check
        // below must come before the iterator is used.
        const auto it = std::find_if (entries.begin(), entries.end(), [&] (const PresetEntry& x) { return x.file == file; });
        ASSERT_NE (it, entries.end()) << key;
        EXPECT_EQ (it->name, "Round trip " + key);
        ASSERT_TRUE (store().loadPreset (*it)) << key;

        EXPECT_EQ (selectedEffect(), e);
        std::vector<float> loaded {param ("mix").getValue()};
        for (auto* p : effectParams (e))
            loaded.push_back (p->getValue());
        // Compared without tolerance: the written digits have to be enough to give back exactly
        // the same floats.
        EXPECT_EQ (loaded, saved) << key;
    }
}

TEST_F (UserPresetFiles, WrittenFileLayout)
{
    const int e = 3;
    selectEffect (e);
    scatterAllParameters (3);
    // Set after the scatter, so that a value with a long fraction is certain to be in the file.
    setPlain ("mix", 33.3f);

    // One name that covers outer spaces, XML markup characters and a letter outside ASCII. The
    // attribute keeps everything except the outer spaces, while the file name also loses the angle
    // brackets and quotes.
    const juce::String name = juce::String::fromUTF8 ("  Layout & <Test> \"q\" \xc3\xa4  ");
    ASSERT_TRUE (store().saveUserPreset (e, name));

    // The writer ends lines with CR LF, leaves an empty line after the declaration and writes the
    // letter U+00E4 as the numeric reference 228.
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
        "<RuvoPreset version=\"1\" effect=\"presoori\" name=\"Layout &amp; &lt;Test&gt; &quot;q&quot; &#228;\">\r\n";
    expected += "  <Param id=\"mix\" value=\"" + numberText (plain ("mix")) + "\"/>\r\n";
    for (auto* p : effectParams (e))
        expected += "  <Param id=\"" + p->paramID.toStdString() + "\" value=\"" +
                    numberText (p->convertFrom0to1 (p->getValue())) + "\"/>\r\n";
    expected += "</RuvoPreset>\r\n";

    const auto file = effectFolder (e).getChildFile (juce::String::fromUTF8 ("Layout & Test q \xc3\xa4.ruvopreset"));
    ASSERT_TRUE (file.existsAsFile());
    // Read as raw bytes, so that line ends and escapes are compared too and not lost in parsing.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString().toStdString(), expected);

    // Nothing else is left in the folder (no temporary file).
    EXPECT_EQ (effectFolder (e).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (UserPresetFiles, NumberFormOfValues)
{
    struct Case
    {
        float mix;
        const char* text;
    };
    const Case cases[] {
        {100.0f, "100.0"},           {0.0f, "0.0"}, {50.0f, "50.0"}, {0.1f, "0.1000000014901161"}, {33.3f, "33.29999923706055"},
        {99.9f, "99.90000152587891"}};
    for (const auto& c : cases)
    {
        setPlain ("mix", c.mix);
        // Each round overwrites the same file, so this also covers saving again under an existing
        // name.
        ASSERT_TRUE (store().saveUserPreset (0, "Number"));
        const auto xml = juce::XmlDocument::parse (effectFolder (0).getChildFile ("Number.ruvopreset"));
        ASSERT_NE (xml, nullptr);
        const auto* mix = xml->getChildByAttribute ("id", "mix");
        ASSERT_NE (mix, nullptr);
        const auto text = mix->getStringAttribute ("value");
        EXPECT_EQ (text, c.text) << c.mix;
        // The literals above pin down the helper as well, which other tests rely on for their
        // expected text.
        EXPECT_EQ (text.toStdString(), numberText (c.mix));
        EXPECT_EQ ((float) text.getDoubleValue(), plain ("mix")) << "reads back to the same float";
    }

    // Goes straight to the XML attribute, since these numbers lie outside what mix can hold. They
    // sit on and around the limits between fixed and scientific form: 0.00002f is still fixed,
    // 1.0e-5f is not.
    for (float v : {1.0e6f, 1.0e-5f, 2.5e-7f, -3.0e7f, 123456.7f, 0.00002f, -0.5f})
    {
        juce::XmlElement element ("P");
        element.setAttribute ("value", (double) v);
        EXPECT_EQ (element.getStringAttribute ("value").toStdString(), numberText (v)) << v;
        EXPECT_EQ ((float) element.getStringAttribute ("value").getDoubleValue(), v);
    }
}

TEST_F (UserPresetFiles, NamesAreTrimmedAndMadeLegal)
{
    setPlain ("mix", 20.0f);
    // Spaces and tabs around the name disappear from the file name, the name attribute and the
    // current name alike.
    ASSERT_TRUE (store().saveUserPreset (6, "  Warm Pad \t "));
    const auto file = effectFolder (6).getChildFile ("Warm Pad.ruvopreset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (juce::XmlDocument::parse (file)->getStringAttribute ("name"), "Warm Pad");
    EXPECT_EQ (store().getCurrentName(), "Warm Pad");

    // A name of removed characters only gives a file that is only the extension.
    ASSERT_TRUE (store().saveUserPreset (6, "\"#@,;:<>*^|?\\/"));
    // The listed name still comes from the attribute, so the preset keeps its full name although
    // nothing of it is left in the file name.
    EXPECT_TRUE (effectFolder (6).getChildFile (".ruvopreset").existsAsFile());
    const auto entries = store().listPresets (6);
    EXPECT_TRUE (std::any_of (entries.begin(), entries.end(),
                              [] (const PresetEntry& x)
                              { return x.kind == PresetEntry::Kind::User && x.name == "\"#@,;:<>*^|?\\/"; }));

    // Two names with the same legal file name share one file; the second save replaces the first.
    ASSERT_TRUE (store().saveUserPreset (6, "A:B"));
    // Changed between the two saves, so the value tells which of them the shared file holds.
    setPlain ("mix", 80.0f);
    ASSERT_TRUE (store().saveUserPreset (6, "AB"));
    const auto shared = effectFolder (6).getChildFile ("AB.ruvopreset");
    const auto xml = juce::XmlDocument::parse (shared);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), "AB");
    EXPECT_EQ (xml->getChildByAttribute ("id", "mix")->getStringAttribute ("value"), "80.0");
    // Warm Pad, the file that is only an extension, and AB. A fourth would mean that A:B got a
    // file of its own.
    EXPECT_EQ (effectFolder (6).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3);

    // Nothing to save under an empty name.
    const auto before = snapshot();
    EXPECT_FALSE (store().saveUserPreset (7, ""));
    EXPECT_FALSE (store().saveUserPreset (7, " \t\r\n "));
    // The name is refused before anything is created, so not even the effect's folder appears.
    EXPECT_FALSE (effectFolder (7).exists());
    EXPECT_TRUE (snapshot() == before);
}

TEST_F (UserPresetFiles, NameStartingWithTildeStaysInTheEffectFolder)
{
    // An empty working directory of the test's own, in which a misplaced file would be noticed at
    // the end.
    const auto workDir = root.getChildFile ("cwd");
    ASSERT_TRUE (workDir.createDirectory().wasOk());
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (workDir.setAsCurrentWorkingDirectory());

    const bool saved = store().saveUserPreset (0, "~Warm");
    // The working directory belongs to the whole process. It is put back before any assertion can
    // leave the test, or later tests would run in this folder.
    previous.setAsCurrentWorkingDirectory();

    ASSERT_TRUE (saved);
    // JUCE takes a path that begins with a tilde as absolute, so getChildFile would step out of
    // the folder. The "./" in front keeps it relative.
    EXPECT_TRUE (effectFolder (0).getChildFile ("./~Warm.ruvopreset").existsAsFile());
    EXPECT_EQ (store().getUserPresetFile (0, " ~Warm "), effectFolder (0).getChildFile ("./~Warm.ruvopreset"));
    // A blank name and an index without an effect both give the empty File, not a path inside the
    // presets folder.
    EXPECT_EQ (store().getUserPresetFile (0, "  "), juce::File());
    EXPECT_EQ (store().getUserPresetFile (14, "x"), juce::File());
    EXPECT_EQ (workDir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    const auto entries = store().listPresets (0);
    // User presets come last in the list, which is why the only one is at the back.
    ASSERT_EQ (entries.back().kind, PresetEntry::Kind::User);
    EXPECT_EQ (entries.back().name, "~Warm");
    EXPECT_TRUE (store().loadPreset (entries.back()));
}

TEST_F (UserPresetFiles, LongUtf8NamesStillSave)
{
    struct Case
    {
        const char* what;
        juce::String name;
    };
    const juce::String euro = juce::String::fromUTF8 ("\xe2\x82\xac");
    const juce::String emoji = juce::String::fromUTF8 ("\xf0\x9f\x98\x80");
    // A file name may take 255 bytes on common file systems, and the extension uses 11 of them,
    // leaving 244. That is room for at most 81 three-byte or 61 four-byte characters, so all three
    // names have to be cut.
    const Case cases[] {{"100 three-byte characters (300 bytes)", juce::String::repeatedString (euro, 100)},
                        {"200 four-byte characters", juce::String::repeatedString (emoji, 200)},
                        {"250 ASCII characters", juce::String::repeatedString ("x", 250)}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setPlain ("mix", 42.0f);
        ASSERT_TRUE (store().saveUserPreset (13, c.name));
        // Only the file name is shortened; the current name and the name attribute keep the full
        // text.
        EXPECT_EQ (store().getCurrentName(), c.name);

        const auto entries = store().listPresets (13);
        const auto it = std::find_if (entries.begin(), entries.end(), [&] (const PresetEntry& x) { return x.name == c.name; });
        ASSERT_NE (it, entries.end());
        EXPECT_EQ (it->file, store().getUserPresetFile (13, c.name)) << "the file the editor asks about is the one written";
        const auto fileName = it->file.getFileName();
        EXPECT_LE (fileName.getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (fileName.endsWith (".ruvopreset"));
        // Removing the 11 characters of the extension must leave a true beginning of the name. A
        // character cut in half would not match.
        EXPECT_TRUE (c.name.startsWith (fileName.dropLastCharacters (11))) << "cut between whole characters";
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (fileName.toRawUTF8(), (int) fileName.getNumBytesAsUTF8()));

        setPlain ("mix", 10.0f);
        ASSERT_TRUE (store().loadPreset (*it));
        EXPECT_FLOAT_EQ (plain ("mix"), 42.0f);
        // Each case then starts without the file of the one before.
        it->file.deleteFile();
    }
}

TEST_F (UserPresetFiles, SaveFailuresWriteNothingAndKeepTheName)
{
    // A known name, so that each failed save below can be seen to leave it alone.
    store().setCurrentName ("Kept");

    // The effect folder cannot be created: a file stands where a folder would go.
    writeFile (root.getChildFile ("blocker"), "a file");
    const auto folder = store().presetsFolder;
    // The parent is a plain file, so creating the folder fails whatever rights the user has, even
    // for root.
    store().presetsFolder = root.getChildFile ("blocker").getChildFile ("Presets");
    EXPECT_FALSE (store().saveUserPreset (0, "Nowhere"));
    // Restored before the next steps, because effectFolder and the later saves need the real
    // folder.
    store().presetsFolder = folder;
    EXPECT_EQ (store().getCurrentName(), "Kept");

    // The target cannot be replaced: a non-empty folder has its name.
    const auto target = effectFolder (1).getChildFile ("Taken.ruvopreset");
    // Writing a file below the target's path turns the target itself into a folder, and a
    // non-empty folder can't be replaced by a rename.
    writeFile (target.getChildFile ("inside.txt"), "keep me");
    EXPECT_FALSE (store().saveUserPreset (1, "Taken"));
    EXPECT_TRUE (target.isDirectory());
    EXPECT_EQ (target.getChildFile ("inside.txt").loadFileAsString(), "keep me");
    // The one child is the folder named like the preset.
    EXPECT_EQ (effectFolder (1).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
    EXPECT_EQ (store().getCurrentName(), "Kept");

    // Effects outside the registry have no folder.
    for (int index : {-1, numEffects, std::numeric_limits<int>::max()})
        EXPECT_FALSE (store().saveUserPreset (index, "Stray")) << index;
    EXPECT_EQ (store().getCurrentName(), "Kept");
    // Only the folder of effect 1 exists, made by this test itself. No failed save has added
    // another.
    EXPECT_EQ (store().presetsFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (UserPresetFiles, PlainParserWouldLeakAnotherFile)
{
    // Shows that the attack used below is real: JUCE's file parser follows the entity.
    const auto folder = effectFolder (13);
    // Placed beside the preset, because a relative system id is resolved against the folder of the
    // parsed file.
    writeFile (folder.getChildFile ("secret.txt"), secret);
    const auto file = writeFile (folder.getChildFile ("leak.ruvopreset"), leakingPreset ("secret.txt"));
    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), secret);
}

TEST_F (UserPresetFiles, UnusableFilesFailAndChangeNothing)
{
    const auto folder = effectFolder (13);
    // Two copies: one outside the presets folder, reached by its absolute path, and one beside the
    // presets for the relative references.
    const auto secretFile = writeFile (root.getChildFile ("secret.txt"), secret);
    writeFile (folder.getChildFile ("secret.txt"), secret);

    struct Case
    {
        const char* what;
        // Run in the loop below, so each file comes into being only just before it is loaded,
        // after the snapshot.
        std::function<juce::File()> make;
    };
    // Returns a function that writes the file later. The content is captured by value, since the
    // string passed in is gone by then; the folder is captured by reference and outlives the list.
    const auto text = [&] (const char* fileName, const juce::String& content)
    { return [&folder, fileName, content, this] { return writeFile (folder.getChildFile (fileName), content); }; };

    const Case cases[] {
        {"missing file", [&] { return folder.getChildFile ("missing.ruvopreset"); }},
        {"empty file", text ("empty.ruvopreset", "")},
        {"not XML", text ("garbage.ruvopreset", "not xml at all <<<")},
        {"cut inside the root's start tag",
         text ("truncated.ruvopreset", presetText ("chorus", mixParam ("50.0")).upToFirstOccurrenceOf ("chorus", true, false))},
        {"wrong root", text ("root.ruvopreset", presetText ("chorus", mixParam ("50.0"), "Preset"))},
        {"unknown effect", text ("unknown.ruvopreset", presetText ("nosuch", mixParam ("50.0")))},
        {"effect key in other case", text ("case.ruvopreset", presetText ("Chorus", mixParam ("50.0")))},
        {"no effect attribute", text ("noeffect.ruvopreset", presetText ("", mixParam ("50.0")))},
        {"a folder",
         [&]
         {
             // Carries the preset extension, so that only its being a folder sets it apart.
             auto f = folder.getChildFile ("dir.ruvopreset");
             f.createDirectory();
             return f;
         }},
        {"entity reading a sibling file", text ("leak1.ruvopreset", leakingPreset ("secret.txt"))},
        {"entity reading an absolute path", text ("leak2.ruvopreset", leakingPreset (secretFile.getFullPathName()))},
        {"entity reading /dev/zero", text ("zero-entity.ruvopreset", leakingPreset ("/dev/zero"))},
        {"external DTD",
         text ("dtd.ruvopreset", "<?xml version=\"1.0\"?>\n<!DOCTYPE RuvoPreset SYSTEM \"secret.txt\">\n" +
                                     presetText ("chorus", mixParam ("50.0")).fromFirstOccurrenceOf ("?>\n", false, false))},
        {"DOCTYPE after a comment", text ("comment.ruvopreset", "<!-- x -->" + leakingPreset ("secret.txt"))},
        {"harmless DOCTYPE", text ("doctype.ruvopreset", "<!DOCTYPE RuvoPreset>\n" + presetText ("chorus", mixParam ("50.0")))},
        {"file one byte over the limit", text ("huge.ruvopreset", paddedPreset ((size_t) PresetStore::maxPresetFileBytes + 1))},
        {"FIFO",
         [&]
         {
             // Opening a FIFO for reading normally waits until someone opens it for writing, so a
             // plain read would hang here.
             auto f = folder.getChildFile ("fifo.ruvopreset");
             ::mkfifo (f.getFullPathName().toRawUTF8(), 0600);
             return f;
         }},
        {"symbolic link to /dev/zero",
         [&]
         {
             // The device never reports an end, so reading until the end of the file would never
             // finish.
             auto f = folder.getChildFile ("zero.ruvopreset");
             (void) ::symlink ("/dev/zero", f.getFullPathName().toRawUTF8());
             return f;
         }},
    };

    // Effect, values and preset name are all moved from where they started, so that a reset during
    // a failed load shows up as a difference.
    setPlain ("mix", 30.0f);
    selectEffect (2);
    scatterAllParameters (77);
    store().applyValues (2, {{"mix", 40.0f}}, "Earlier step");
    store().setCurrentName ("Before");
    const auto before = snapshot();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Made before the clock starts; only the load itself is timed.
        const auto file = c.make();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (store().loadPreset (userEntry (file)));
        // The limit is generous for a refusal, but would be exceeded by a load that reads on and
        // on from the endless device.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
        EXPECT_TRUE (snapshot() == before);
    }

    // Listing shows them under their file names (or harmless name attributes), never the secret.
    const auto start = std::chrono::steady_clock::now();
    // All files from the cases are still in the folder, including the FIFO and the device link, so
    // listing has to cope with them together.
    const auto entries = store().listPresets (13);
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
    for (const auto& entry : entries)
    {
        EXPECT_FALSE (entry.name.contains (secret)) << entry.file.getFileName();
        // An entity reference that was left unexpanded must not be shown as a name either.
        EXPECT_FALSE (entry.name.contains ("&n;")) << entry.file.getFileName();
        if (entry.file.getFileName().startsWith ("leak") || entry.file.getFileName().startsWith ("zero") ||
            entry.file.getFileName() == "fifo.ruvopreset" || entry.file.getFileName() == "huge.ruvopreset")
        {
            // For these files the name attribute is not used at all, and the list falls back to
            // the file name.
            EXPECT_EQ (entry.name, entry.file.getFileNameWithoutExtension());
        }
    }
    EXPECT_TRUE (snapshot() == before);
}

TEST_F (UserPresetFiles, SizeLimitIsInclusive)
{
    // Together with the case of one byte more, which fails, this fixes the limit exactly. The
    // padding is only white space, so mix must still arrive as 50.
    const auto file =
        writeFile (effectFolder (13).getChildFile ("big.ruvopreset"), paddedPreset ((size_t) PresetStore::maxPresetFileBytes));
    ASSERT_EQ (file.getSize(), PresetStore::maxPresetFileBytes);
    setPlain ("mix", 10.0f);
    EXPECT_TRUE (store().loadPreset (userEntry (file)));
    EXPECT_FLOAT_EQ (plain ("mix"), 50.0f);
}

TEST_F (UserPresetFiles, ParamRules)
{
    // Loading the chorus's file while the equaliser is active switches to the chorus and
    // leaves the equaliser alone.
    selectEffect (0);
    scatterAllParameters (21);
    // Kept to show at the end that loading a chorus preset didn't touch the values of the effect
    // that was active before.
    std::vector<float> equaliser;
    for (auto* p : effectParams (0))
        equaliser.push_back (p->getValue());
    const auto inGain = param ("in_gain").getValue();

    const auto chorus = effectParams (13);
    ASSERT_GE (chorus.size(), 3u) << "the chorus registers its parameters";
    const auto first = chorus[0]->paramID, second = chorus[1]->paramID, third = chorus[2]->paramID;
    const auto secondText = juce::String (chorus[1]->convertFrom0to1 (0.75f), 6);
    // Worked out from the rounded six-decimal text and not from 0.75, so the later comparison can
    // be exact.
    const auto secondExpected = chorus[1]->convertTo0to1 ((float) secondText.getDoubleValue());

    // The second chorus parameter appears twice, first with the value for 0.75 and then with that
    // for 0.25. The first chorus parameter is left out on purpose and has to go to its default.
    const auto params = "  <Param value=\"5\"/>\n"                        // no id: ignored
                        "  <Param id=\"iikuu.b1freq\" value=\"1000\"/>\n" // another effect: ignored
                        "  <Param id=\"in_gain\" value=\"12\"/>\n"        // a global other than mix: ignored
                        "  <param id=\"mix\"/>\n"                         // no value: 0; tag case ignored
                        "  <Param id=\"" +
                        second + "\" value=\"" + secondText + "\"/>\n" + "  <Param id=\"" + second + "\" value=\"" +
                        juce::String (chorus[1]->convertFrom0to1 (0.25f), 6) + "\"/>\n" + "  <Param id=\"" + third +
                        "\" value=\"not a number\"/>\n";
    // The root tag is in capitals: its case doesn't matter, unlike that of the effect key.
    const auto file =
        writeFile (effectFolder (13).getChildFile ("rules.ruvopreset"), presetText ("chorus", params, "RUVOPRESET"));
    ASSERT_TRUE (store().loadPreset (userEntry (file)));

    EXPECT_EQ (selectedEffect(), 13);
    EXPECT_EQ (plain ("mix"), 0.0f);
    EXPECT_EQ (param ("in_gain").getValue(), inGain);
    EXPECT_NEAR (chorus[0]->getValue(), chorus[0]->getDefaultValue(), 1.0e-6f) << first << " not named: default";
    EXPECT_EQ (chorus[1]->getValue(), secondExpected) << second << ": first occurrence wins";
    // The zero passes through the parameter's own range, so the expected value is whatever that
    // range makes of 0, not a normalised 0.
    EXPECT_EQ (chorus[2]->getValue(), chorus[2]->convertTo0to1 (0.0f)) << third << ": non-numeric text reads as 0";

    std::vector<float> equaliserAfter;
    for (auto* p : effectParams (0))
        equaliserAfter.push_back (p->getValue());
    EXPECT_EQ (equaliserAfter, equaliser);
}

TEST_F (UserPresetFiles, NonFiniteValuesCountAsAbsent)
{
    // A chorus parameter is checked too once the chorus registers any.
    const auto chorus = effectParams (13);
    auto* other = chorus.empty() ? nullptr : chorus[0];

    // 1e39 and 3.5e38 are finite as doubles but above the largest float, about 3.4e38, so they
    // become infinite only when narrowed. 1e400 is already too large for a double.
    for (const char* value : {"nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e39", "-1e39", "1e400", "3.5e38"})
    {
        SCOPED_TRACE (value);
        setPlain ("mix", 30.0f);
        // The valid 60.0 comes second and must not be used: the first entry counts even when its
        // value is rejected, so mix ends at its default.
        auto params = mixParam (value) + mixParam ("60.0");
        if (other != nullptr)
        {
            // Goes to the end of the range farther from the default, at least 0.5 away, so a
            // return to the default can't be missed.
            other->setValueNotifyingHost (other->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
            params << "  <Param id=\"" << other->paramID << "\" value=\"" << value << "\"/>\n";
        }
        const auto file = writeFile (effectFolder (13).getChildFile ("nonfinite.ruvopreset"), presetText ("chorus", params));
        ASSERT_TRUE (store().loadPreset (userEntry (file)));
        EXPECT_EQ (param ("mix").getValue(), param ("mix").getDefaultValue());
        if (other != nullptr)
        {
            EXPECT_NEAR (other->getValue(), other->getDefaultValue(), 1.0e-6f);
        }
    }
    // Checked last, so the mix checks run even if there is no chorus parameter to test.
    EXPECT_NE (other, nullptr) << "the chorus registers its parameters";
}

} // namespace ruvo::test
