/*
 * Exercises the preset store of a real processor: what it lists, what applying or saving a preset
 * does to parameters and the current name, and which undo steps result. Each fixture test has its
 * own processor and temporary folder, so no state carries over between them. The fixture aliases
 * only split the tests into named suites. Tests of applying usually move parameters away from
 * their defaults first, because a reset or a stray write would otherwise go unseen.
 */
#include "PresetTestFixture.h"

#include <algorithm>
#include <limits>
#include <map>
#include <thread>

namespace ruvo::test
{
namespace
{
    using PresetStoreList = PresetStoreFixture;
    using PresetStoreApply = PresetStoreFixture;
    using PresetStoreUndo = PresetStoreFixture;

    // Builds the smallest useful preset, which sets only "mix". The texts go in without XML
    // escaping, so the arguments must not contain quotes, ampersands or angle brackets.
    juce::String presetXml (const juce::String& effect, const juce::String& name)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RuvoPreset version=\"1\" effect=\"" + effect + "\" name=\"" + name +
               "\">\n  <Param id=\"mix\" value=\"50.0\"/>\n</RuvoPreset>\n";
    }

    // Counts value changes and gestures on every parameter of a processor.
    struct WriteCounter : juce::AudioProcessorParameter::Listener
    {
        // Listens from construction on, so changes made before this point are not counted. The
        // processor must outlive the counter, since the destructor goes back to it to unregister.
        explicit WriteCounter (juce::AudioProcessor& p)
            : processor (p)
        {
            for (auto* parameter : processor.getParameters())
                parameter->addListener (this);
        }
        ~WriteCounter() override
        {
            for (auto* parameter : processor.getParameters())
                parameter->removeListener (this);
        }
        void parameterValueChanged (int, float) override { ++writes; }
        // Called for both the start and the end of a gesture, so one complete gesture adds 2.
        void parameterGestureChanged (int, bool) override { ++gestures; }

        juce::AudioProcessor& processor;
        int writes = 0, gestures = 0;
    };
} // namespace

TEST_F (PresetStoreList, DefaultThenFactoryRowsOfTheEffectInTableOrder)
{
    const auto& table = getFactoryPresets();
    for (int e = 0; e < numEffects; ++e)
    {
        const auto entries = store().listPresets (e);
        ASSERT_FALSE (entries.empty());
        EXPECT_EQ (entries[0].kind, PresetEntry::Kind::Default);
        EXPECT_EQ (entries[0].name, "Default");
        EXPECT_EQ (entries[0].factoryIndex, -1);
        EXPECT_EQ (entries[0].file, juce::File());

        // Entry 0 is the default, so the factory rows start at 1. The walk over the table then
        // expects each row of this effect at the next place, which checks order and completeness
        // together.
        size_t next = 1;
        for (size_t i = 0; i < table.size(); ++i)
        {
            if (table[i].effectIndex != e)
                continue;
            // Fatal, because the lines below index with next.
            ASSERT_LT (next, entries.size()) << getEffectKey (e);
            EXPECT_EQ (entries[next].kind, PresetEntry::Kind::Factory);
            EXPECT_EQ (entries[next].factoryIndex, (int) i);
            EXPECT_EQ (entries[next].name, juce::String::fromUTF8 (table[i].name));
            EXPECT_EQ (entries[next].file, juce::File());
            ++next;
        }
        // If next has reached the end, nothing follows the factory rows. The fixture names a
        // presets folder but does not create it, so there can be no user files.
        EXPECT_EQ (next, entries.size()) << getEffectKey (e) << ": no user folder, so no user entries";
    }
}

TEST_F (PresetStoreList, LimiterListsItsSixteenPresets)
{
    const auto entries = store().listPresets (11);
    // The default entry plus 16 factory rows. Entry i + 1 is table row 662 + i, so entry 1 is row
    // 662 and entry 16 is row 677.
    ASSERT_EQ (entries.size(), 17u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (entries[(size_t) i + 1].factoryIndex, 662 + i);
    EXPECT_EQ (entries[1].name, "Streaming: Safe -1 dBTP");
    EXPECT_EQ (entries[16].name, "Lo-Fi: Squashed Tape");
}

TEST_F (PresetStoreList, IskelmaIsDecodedAsUtf8)
{
    const auto expected = juce::String::fromUTF8 ("Pop: Iskelm\xc3\xa4");
    // The name is 13 bytes but 12 characters, because the last letter takes two bytes in UTF-8.
    // Decoding byte by byte would give 13.
    ASSERT_EQ (expected.length(), 12);

    const auto entries = store().listPresets (2);
    // Found by table index and not by name, so a wrongly decoded name fails the comparison below
    // instead of merely not being found.
    const auto it = std::find_if (entries.begin(), entries.end(), [] (const PresetEntry& e) { return e.factoryIndex == 150; });
    ASSERT_NE (it, entries.end());
    EXPECT_EQ (it->name, expected);
    // The bytes c3 a4 decode to the single code point e4.
    EXPECT_EQ (it->name.getLastCharacter(), (juce::juce_wchar) 0xe4);

    ASSERT_TRUE (store().loadPreset (*it));
    EXPECT_EQ (store().getCurrentName(), expected);
    EXPECT_EQ (undo().getUndoDescription(), "Preset: " + expected);
}

TEST_F (PresetStoreList, UserFilesFollowInCaseFoldedPathOrder)
{
    // The files cover three questions: which ones are listed, in what order, and under what name.
    // The text file, the file in a subfolder, the directory with a preset's extension and the file
    // of effect 12 must all stay out, which leaves 11.
    const auto folder = effectFolder (13);
    const auto xml = [] (const juce::String& name) { return presetXml ("chorus", name); };
    writeFile (folder.getChildFile ("b.ruvopreset"), xml ("Bravo"));
    writeFile (folder.getChildFile ("A.ruvopreset"), "<RuvoPreset effect=\"chorus\"/>"); // no name attribute
    writeFile (folder.getChildFile ("aa.RUVOPRESET"), xml ("Upper-case extension"));
    writeFile (folder.getChildFile ("_x.ruvopreset"), xml ("Underscore"));
    writeFile (folder.getChildFile (".hidden.ruvopreset"), xml ("Hidden"));
    writeFile (folder.getChildFile ("broken.ruvopreset"), "this is not XML");
    writeFile (folder.getChildFile ("other-root.ruvopreset"), "<Something name=\"Other root\"/>");
    writeFile (folder.getChildFile ("empty-name.ruvopreset"), xml (""));
    writeFile (folder.getChildFile ("Kick.ruvopreset"), xml ("Kick upper"));
    writeFile (folder.getChildFile ("kick.ruvopreset"), xml ("Kick lower"));
    writeFile (folder.getChildFile ("Kicka.ruvopreset"), xml ("Kicka"));
    writeFile (folder.getChildFile ("notes.txt"), xml ("Not a preset"));
    writeFile (folder.getChildFile ("sub").getChildFile ("deep.ruvopreset"), xml ("Too deep"));
    ASSERT_TRUE (folder.getChildFile ("folder.ruvopreset").createDirectory().wasOk());
    writeFile (effectFolder (12).getChildFile ("elsewhere.ruvopreset"), xml ("Other effect"));

    const auto entries = store().listPresets (13);
    std::vector<juce::String> names, files;
    for (const auto& entry : entries)
    {
        if (entry.kind != PresetEntry::Kind::User)
            continue;
        EXPECT_EQ (entry.factoryIndex, -1);
        EXPECT_EQ (entry.file.getParentDirectory(), folder);
        names.push_back (entry.name);
        files.push_back (entry.file.getFileName());
    }

    // Upper-case folding puts '.' before letters and '_' after them.
    ASSERT_EQ (files.size(), 11u);
    // The dot also sorts "A." before "AA.", and "KICK." before "KICKA.". Folding to lower case
    // would instead place the underscore ahead of the letters.
    const std::vector<juce::String> expectedStart {".hidden.ruvopreset", "A.ruvopreset",      "aa.RUVOPRESET",
                                                   "b.ruvopreset",       "broken.ruvopreset", "empty-name.ruvopreset"};
    EXPECT_EQ (std::vector<juce::String> (files.begin(), files.begin() + 6), expectedStart);
    // These two are equal once folded, so either order is accepted.
    EXPECT_TRUE ((files[6] == "Kick.ruvopreset" && files[7] == "kick.ruvopreset") ||
                 (files[6] == "kick.ruvopreset" && files[7] == "Kick.ruvopreset"))
        << files[6] << ", " << files[7];
    EXPECT_EQ (files[8], "Kicka.ruvopreset");
    EXPECT_EQ (files[9], "other-root.ruvopreset");
    EXPECT_EQ (files[10], "_x.ruvopreset");

    // Names line up with the files above. Without a readable name attribute the file name minus
    // its extension is used, as for "A" and "broken", whereas an attribute that is present but
    // empty stays empty.
    const std::vector<juce::String> expectedStartNames {"Hidden", "A", "Upper-case extension", "Bravo", "broken", ""};
    EXPECT_EQ (std::vector<juce::String> (names.begin(), names.begin() + 6), expectedStartNames);
    // Listing takes the name attribute even from a file whose root element is not a preset.
    EXPECT_EQ (names[9], "Other root");
    EXPECT_EQ (names[10], "Underscore");

    // Factory entries come before user entries.
    const auto firstUser =
        std::find_if (entries.begin(), entries.end(), [] (const PresetEntry& e) { return e.kind == PresetEntry::Kind::User; });
    // Everything from the first user entry on must be a user entry, so no other kind can be mixed
    // in or follow.
    EXPECT_TRUE (std::all_of (firstUser, entries.end(), [] (const PresetEntry& e) { return e.kind == PresetEntry::Kind::User; }));
}

TEST_F (PresetStoreList, OutOfRangeEffectGivesOnlyTheDefaultEntry)
{
    // Placed directly in the presets folder, where a lookup that appended the empty key of an
    // invalid effect would come upon it.
    writeFile (store().presetsFolder.getChildFile ("x.ruvopreset"), presetXml ("chorus", "Stray"));
    for (int index : {-1, numEffects, 1000, std::numeric_limits<int>::min()})
    {
        const auto entries = store().listPresets (index);
        ASSERT_EQ (entries.size(), 1u) << index;
        EXPECT_EQ (entries[0].kind, PresetEntry::Kind::Default);
        EXPECT_EQ (entries[0].name, "Default");
        EXPECT_EQ (store().getEffectFolder (index), juce::File()) << index;
    }
}

TEST_F (PresetStoreList, FoldersAndKeys)
{
    EXPECT_EQ (getEffectKey (0), "iikuu");
    EXPECT_EQ (getEffectKey (8), "dissari");
    EXPECT_EQ (getEffectKey (13), "chorus");
    EXPECT_EQ (getEffectKey (-1), juce::String());
    EXPECT_EQ (getEffectKey (14), juce::String());
    for (int e = 0; e < numEffects; ++e)
        EXPECT_EQ (store().getEffectFolder (e), store().presetsFolder.getChildFile (getEffectKey (e)));
    EXPECT_FALSE (store().presetsFolder.exists()) << "listing and naming folders creates nothing";

    // A second processor is needed to see the default folder, because the fixture has redirected
    // its own. The expected base falls back to the home folder when the system reports no
    // documents path.
    RuvoProcessor fresh;
    EXPECT_EQ (fresh.presetStore.getCurrentName(), "Default");
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto base =
        documents.getFullPathName().isEmpty() ? juce::File::getSpecialLocation (juce::File::userHomeDirectory) : documents;
    EXPECT_EQ (fresh.presetStore.presetsFolder, base.getChildFile ("Ruvo").getChildFile ("Presets"));
}

TEST_F (PresetStoreApply, Row123SetsItsFourValuesAndDefaultsTheRest)
{
    setPlain ("mix", 40.0f);
    setPlain ("in_gain", 3.0f);
    // A fixed seed gives the same values on every run. The scatter leaves "effect" alone but moves
    // all other parameters, so the values to compare with are read after it.
    scatterAllParameters (123);
    const auto inGain = param ("in_gain").getValue();
    const auto before = snapshot();

    ASSERT_TRUE (store().loadPreset (factoryEntry (123)));
    EXPECT_EQ (selectedEffect(), 2);
    EXPECT_EQ (store().getCurrentName(), "Streaming: Balanced");
    EXPECT_EQ (undo().getUndoDescription(), "Preset: Streaming: Balanced");

    // The row's values in plain units. "mix" is not among them, so it has to return to its default
    // like the effect's unnamed parameters.
    const std::map<juce::String, float> named {
        {"masteri.loudness", 4.0f}, {"masteri.intensity", 55.0f}, {"masteri.glue", 30.0f}, {"masteri.target", 1.0f}};
    for (const auto& [id, value] : named)
        EXPECT_FLOAT_EQ (plain (id), value) << id;
    EXPECT_FLOAT_EQ (plain ("mix"), 100.0f);

    const auto masteri = effectParams (2);
    EXPECT_GE (masteri.size(), named.size());
    for (auto* p : masteri)
    {
        if (named.count (p->paramID) == 0)
        {
            // A small tolerance, because a default may pass through the range conversion and come
            // back slightly rounded.
            EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1.0e-6f) << p->paramID;
        }
    }

    // Other effects and the other globals stay as they were.
    EXPECT_EQ (param ("in_gain").getValue(), inGain);
    const auto& all = processor.getParameters();
    for (int i = 0; i < all.size(); ++i)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (all[i])->paramID;
        if (!id.startsWith ("masteri.") && id != "mix" && id != "effect")
        {
            // The snapshot stores values in the processor's parameter order, so the same index
            // means the same parameter. Untouched parameters must match exactly.
            EXPECT_EQ (all[i]->getValue(), before.values[(size_t) i]) << id;
        }
    }
}

TEST_F (PresetStoreApply, DefaultEntryResetsTheCurrentEffectAndMix)
{
    // The default entry names no effect, so the store has to reset the selected one. Effect 5 is
    // selected for that, and the values of effect 4 are kept to show that a neighbour is left
    // alone.
    selectEffect (5);
    scatterAllParameters (5);
    const auto outGain = param ("out_gain").getValue();
    std::vector<float> delayValues;
    for (auto* p : effectParams (4))
        delayValues.push_back (p->getValue());

    ASSERT_TRUE (store().loadPreset (defaultEntry()));
    EXPECT_EQ (selectedEffect(), 5);
    EXPECT_EQ (param ("mix").getValue(), param ("mix").getDefaultValue());
    for (auto* p : effectParams (5))
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1.0e-6f) << p->paramID;
    std::vector<float> delayAfter;
    for (auto* p : effectParams (4))
        delayAfter.push_back (p->getValue());
    EXPECT_EQ (delayAfter, delayValues) << "another effect's parameters changed";
    EXPECT_EQ (param ("out_gain").getValue(), outGain);
    EXPECT_EQ (undo().getUndoDescription(), "Preset: Default");
    EXPECT_EQ (store().getCurrentName(), "Default");
}

TEST_F (PresetStoreApply, ApplyValuesTakesTheFirstOccurrenceAndIgnoresOtherIds)
{
    scatterAllParameters (7);
    const auto inGain = param ("in_gain").getValue();
    const auto bypass = param ("bypass").getValue();

    store().applyValues (
        13, {{"mix", 25.0f}, {"mix", 75.0f}, {"in_gain", 12.0f}, {"bypass", 1.0f}, {"iikuu.b1freq", 1000.0f}, {"MIX", 10.0f}},
        "Hand made");
    EXPECT_EQ (selectedEffect(), 13);
    EXPECT_FLOAT_EQ (plain ("mix"), 25.0f);
    EXPECT_EQ (param ("in_gain").getValue(), inGain);
    EXPECT_EQ (param ("bypass").getValue(), bypass);
    EXPECT_EQ (store().getCurrentName(), "Hand made");
    EXPECT_EQ (undo().getUndoDescription(), "Preset: Hand made");

    // A value that is not finite counts as absent: the parameter goes to its default.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        setPlain ("mix", 30.0f);
        // The bad first value still claims the id, so the usable 60 after it is not taken instead.
        // Starting from 30 makes the return to the default visible.
        store().applyValues (13, {{"mix", bad}, {"mix", 60.0f}}, "Bad");
        EXPECT_EQ (param ("mix").getValue(), param ("mix").getDefaultValue()) << bad;
    }
}

TEST_F (PresetStoreApply, OutOfRangeIndicesChangeNothing)
{
    scatterAllParameters (11);
    // The snapshot covers values, the current name and the undo history, so a rejected call may
    // not rename the preset or add a step either.
    const auto before = snapshot();

    // The table has 773 rows, so 772 is the last valid index and 773 the first one past the end.
    for (int index : {-1, 773, 100000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
        EXPECT_FALSE (store().loadPreset (factoryEntry (index))) << index;
    for (int index : {-1, numEffects, std::numeric_limits<int>::max()})
        store().applyValues (index, {{"mix", 10.0f}}, "Nowhere");

    EXPECT_TRUE (snapshot() == before);
}

TEST_F (PresetStoreUndo, OneNamedStepPerApplicationAndNoneForARepeat)
{
    scatterAllParameters (99);
    // Scattering works without gestures and so adds no undo step; the count is still taken after
    // it, and later checks are relative to this number.
    const auto before = snapshot();
    const int stepsBefore = undoSteps();

    // Named after the entry, not after the file's name attribute.
    const auto file = writeFile (effectFolder (13).getChildFile ("u.ruvopreset"), presetXml ("chorus", "Attribute name"));
    const auto entry = userEntry (file, "Entry name");
    ASSERT_TRUE (store().loadPreset (entry));
    EXPECT_EQ (undoSteps(), stepsBefore + 1);
    EXPECT_EQ (undo().getUndoDescription(), "Preset: Entry name");
    EXPECT_EQ (store().getCurrentName(), "Entry name");
    const auto applied = snapshot();

    {
        // Loading the same preset again must write nothing at all, not merely write equal values.
        // The inner block unregisters the counter before undo and redo change parameters.
        WriteCounter counter (processor);
        ASSERT_TRUE (store().loadPreset (entry));
        EXPECT_EQ (counter.writes, 0);
        EXPECT_EQ (counter.gestures, 0);
    }
    EXPECT_EQ (undoSteps(), stepsBefore + 1);

    // Undo brings every parameter back in one step; redo applies the preset again.
    ASSERT_TRUE (processor.undoHistory.undo());
    EXPECT_EQ (snapshot().values, before.values);
    ASSERT_TRUE (processor.undoHistory.redo());
    EXPECT_EQ (snapshot().values, applied.values);
    EXPECT_EQ (undoSteps(), stepsBefore + 1);

    // A second, different preset is a second step.
    ASSERT_TRUE (store().loadPreset (defaultEntry()));
    EXPECT_EQ (undoSteps(), stepsBefore + 2);
    EXPECT_EQ (undo().getUndoDescription(), "Preset: Default");

    // Each changed parameter was written inside its own gesture.
    ASSERT_TRUE (processor.undoHistory.undo());
    WriteCounter counter (processor);
    ASSERT_TRUE (store().loadPreset (defaultEntry()));
    EXPECT_GT (counter.writes, 0);
    // Each write needs one gesture start and one end, so 3 changed parameters give 3 writes and 6
    // gesture calls.
    EXPECT_EQ (counter.gestures, 2 * counter.writes);
}

TEST_F (PresetStoreUndo, DefaultWhenAlreadyDefaultAddsNoStep)
{
    ASSERT_TRUE (store().loadPreset (defaultEntry()));
    // Counted after the first load, so it does not matter whether that one added a step.
    const int steps = undoSteps();
    ASSERT_TRUE (store().loadPreset (defaultEntry()));
    EXPECT_EQ (undoSteps(), steps);
    EXPECT_EQ (store().getCurrentName(), "Default");
}


TEST_F (PresetStoreUndo, SavingChangesNoParameterAndAddsNoStep)
{
    setPlain ("chorus.rate", 2.0f);
    const auto before = undoSteps();
    // Created after the rate was set, so that only writes made by saving are counted. The one
    // visible effect of saving checked here is the new current name.
    WriteCounter counter (processor);
    ASSERT_TRUE (store().saveUserPreset (13, "Wide"));
    EXPECT_EQ (counter.writes, 0);
    EXPECT_EQ (counter.gestures, 0);
    EXPECT_EQ (undoSteps(), before);
    EXPECT_EQ (store().getCurrentName(), "Wide");
}

TEST_F (PresetStoreList, AnyNameMayBeCurrentEvenEmpty)
{
    EXPECT_EQ (store().getCurrentName(), "Default");
    // An empty name is kept as given and does not fall back to "Default".
    store().setCurrentName ({});
    EXPECT_EQ (store().getCurrentName(), juce::String());
}

// Uses no fixture, so no processor is built beforehand. The calls are truly the first only in a
// process where nothing has fetched the table yet.
TEST (FactoryPresetTable, ConcurrentFirstCallsGetOneFullTable)
{
    std::vector<const std::vector<FactoryPreset>*> seen (8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector that is not resized, so no lock is needed. The
    // index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &getFactoryPresets(); });
    // All threads must be joined before the slots are read, and a std::thread destroyed while
    // joinable ends the program.
    for (auto& t : threads)
        t.join();
    for (const auto* table : seen)
    {
        // Equal addresses prove that the threads share one table, and the size shows that none of
        // them is left with a partly filled one.
        EXPECT_EQ (table, seen[0]);
        EXPECT_EQ (table->size(), 773u);
    }
}

} // namespace ruvo::test
