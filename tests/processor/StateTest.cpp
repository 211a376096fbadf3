/*
 * Saves a processor's state, loads it into another or the same one, and compares what comes out.
 * Well-formed states come from a real save or are built from XML text wrapped in the same binary
 * header, and damaged ones are made by altering the bytes. Fingerprint gathers the parameter
 * values, view mode, preset name and lines into one comparable value, so a test can show that a
 * load restored them or left them alone.
 */
#include "ProbeEffect.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
juce::MemoryBlock saveState (RuvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Values follow the processor's parameter order, so the lists of two processors can be compared
// position by position.
std::vector<float> normalisedValues (RuvoProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

// Puts every parameter on a value of its own (snapped to its range's legal values); the
// one-shot triggers stay off, since no state restores them.
void scramble (RuvoProcessor& processor, juce::uint32 seed)
{
    juce::Random random ((juce::int64) seed);
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        // Going to the plain value and back lands on a legal step. An unsnapped random value could
        // come back from a save slightly different and fail an exact comparison.
        const float value = ranged->convertTo0to1 (ranged->convertFrom0to1 (random.nextFloat()));
        // The random number is drawn for triggers too, so they do not shift the values that later
        // parameters get.
        p->setValueNotifyingHost (isOneShotTrigger (ranged->paramID) ? 0.0f : value);
    }
}

juce::String xmlText (const juce::MemoryBlock& block)
{
    // Skips the 4-byte magic and 4-byte length, and leaves out the closing zero byte as well,
    // hence 8 and 9. The block must hold at least 9 bytes.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

juce::MemoryBlock blockFromXml (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // Written in little-endian order, this puts the characters VC2! at the front of the block, as
    // the layout test expects.
    out.writeInt (0x21324356);
    const auto utf8 = xml.toUTF8();
    // The length counts UTF-8 bytes, not characters, and leaves out the zero byte written after
    // the text.
    out.writeInt ((int) std::strlen (utf8));
    out.write (utf8, std::strlen (utf8));
    out.writeByte (0);
    // The stream may have grown the block beyond what was written; flushing trims it before it is
    // returned.
    out.flush();
    return block;
}

struct Fingerprint
{
    std::vector<float> values;
    bool advanced;
    juce::String preset;
    juce::String lines;

    static Fingerprint of (RuvoProcessor& p)
    {
        // The lines are compared as XML text because ValueTree's own equality asks whether two
        // trees are the same object, not whether their contents match.
        return { normalisedValues (p), p.uiAdvanced.load(), p.presetStore.getCurrentName(), p.lines.toValueTree().toXmlString() };
    }
    bool operator== (const Fingerprint& o) const
    {
        // Floats are compared exactly, which works because scrambled values sit on legal steps.
        return values == o.values && advanced == o.advanced && preset == o.preset && lines == o.lines;
    }
};
} // namespace

TEST (SavedState, ByteLayoutIsJuceBinaryXmlWithExtrasLast)
{
    RuvoProcessor processor;
    const auto block = saveState (processor);
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The stored length covers the text alone: the whole block less the 8 header bytes and the
    // final zero.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlText (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <RUVO"));
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "RUVO");
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "0.1.0");
    // One child for each parameter, plus the extras.
    EXPECT_EQ (xml->getNumChildElements(), processor.getParameters().size() + 1);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "PARAM");
    auto* extras = xml->getChildElement (xml->getNumChildElements() - 1);
    EXPECT_EQ (extras->getTagName(), "EXTRAS");
    EXPECT_EQ (extras->getStringAttribute ("uiAdvanced"), "0");
    EXPECT_EQ (extras->getStringAttribute ("preset"), "Default");
    ASSERT_EQ (extras->getNumChildElements(), 1);
    EXPECT_EQ (extras->getChildElement (0)->getTagName(), "LINES");
    // The four lines are written even in a fresh processor where none has been used.
    EXPECT_EQ (extras->getChildElement (0)->getNumChildElements(), 4);

    // The live tree never holds the extras.
    EXPECT_FALSE (processor.apvts.state.getChildWithName ("EXTRAS").isValid());
}

TEST (SavedState, RoundTripRestoresEveryValueViewPresetAndLines)
{
    RuvoProcessor source;
    // An exact count, so adding or removing a parameter has to be noticed here.
    ASSERT_EQ (source.getParameters().size(), 219);
    scramble (source, 42);
    source.lines.switchTo (2);
    // A second seed gives the new line values unlike those set before the switch, so mixing up
    // lines on load would show.
    scramble (source, 43);
    source.lines.copyCurrentTo (3);
    source.uiAdvanced = true;
    // The name holds a colon and a two-byte UTF-8 letter, to show that neither the XML nor the
    // byte length spoils it.
    source.presetStore.setCurrentName (juce::String::fromUTF8 ("Pop: Iskelm\xc3\xa4"));
    const auto expected = Fingerprint::of (source);

    RuvoProcessor restored;
    const auto block = saveState (source);
    restored.setStateInformation (block.getData(), (int) block.getSize());
    const auto got = Fingerprint::of (restored);
    // The parts are compared one at a time so that a failure tells which of them was lost.
    EXPECT_EQ (got.values, expected.values);
    EXPECT_TRUE (got.advanced);
    EXPECT_EQ (got.preset, expected.preset);
    EXPECT_EQ (got.lines, expected.lines);
    EXPECT_EQ (restored.lines.getActive(), 2);
    EXPECT_FALSE (restored.apvts.state.getChildWithName ("EXTRAS").isValid());

    // And the next save carries one fresh EXTRAS.
    const auto again = xmlText (saveState (restored));
    EXPECT_EQ (again.indexOf ("<EXTRAS"), again.lastIndexOf ("<EXTRAS"));
}

TEST (SavedState, RootAttributeViewModeWithoutExtras)
{
    RuvoProcessor processor;
    // The name and line are moved off their defaults first; otherwise the checks below would pass
    // even if loading left them untouched.
    processor.presetStore.setCurrentName ("Something");
    processor.lines.switchTo (1);
    // Has no EXTRAS, so the view mode comes from the root attribute, which must then be gone from
    // the live tree. The preset name, active line and snapshots return to their starting values.
    const auto block = blockFromXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <RUVO uiAdvanced=\"1\"><PARAM id=\"mix\" value=\"40\"/></RUVO>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (processor.uiAdvanced.load());
    EXPECT_FALSE (processor.apvts.state.hasProperty ("uiAdvanced"));
    EXPECT_EQ (processor.presetStore.getCurrentName(), "Default");
    EXPECT_EQ (processor.lines.getActive(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (processor.lines.hasSnapshot (i));
    EXPECT_FLOAT_EQ (processor.mixParam->get(), 40.0f);
    // Parameters missing from the state return to their defaults.
    EXPECT_FLOAT_EQ (processor.inGainParam->get(), 0.0f);
}

TEST (SavedState, BadBlocksChangeNothing)
{
    RuvoProcessor processor;
    scramble (processor, 5);
    processor.lines.switchTo (1);
    processor.uiAdvanced = true;
    processor.presetStore.setCurrentName ("Kept");
    // The same processor takes the bad blocks in turn and is compared with this one fingerprint,
    // so a change made by one block also shows in the cases after it.
    const auto before = Fingerprint::of (processor);
    const auto good = saveState (processor);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    cases.push_back ({ "empty", {} });
    // Only the header, with no text behind it.
    cases.push_back ({ "eight bytes", juce::MemoryBlock (good.getData(), 8) });
    cases.push_back ({ "plain text", juce::MemoryBlock ("hello world, not a state", 24) });
    // The header still states the full length, but the XML breaks off halfway and cannot be
    // parsed.
    cases.push_back ({ "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) });
    // Well-formed XML with a known parameter inside: the root's name alone has to rule it out.
    cases.push_back ({ "other root", blockFromXml ("<OTHER><PARAM id=\"mix\" value=\"3\"/></OTHER>") });
    cases.push_back ({ "not xml", blockFromXml ("}}}{{{") });
    {
        auto zeroLength = good;
        static_cast<juce::uint8*> (zeroLength.getData())[4] = 0;
        static_cast<juce::uint8*> (zeroLength.getData())[5] = 0;
        static_cast<juce::uint8*> (zeroLength.getData())[6] = 0;
        static_cast<juce::uint8*> (zeroLength.getData())[7] = 0;
        cases.push_back ({ "zero length", zeroLength });
        auto negative = good;
        // Byte 7 is the highest of the little-endian length, so 0x80 sets the sign bit and the
        // length reads as negative.
        static_cast<juce::uint8*> (negative.getData())[7] = 0x80;
        cases.push_back ({ "length with top bit", negative });
        auto badMagic = good;
        // Flipping all the bits guarantees that the byte differs from the original.
        static_cast<juce::uint8*> (badMagic.getData())[0] ^= 0xff;
        cases.push_back ({ "bad magic", badMagic });
    }
    {
        juce::MemoryBlock random (4096);
        // The fixed seed gives the same junk on each run, so a failure can be repeated.
        juce::Random r (99);
        r.fillBitsRandomly (random.getData(), random.getSize());
        cases.push_back ({ "random bytes", random });
    }
    {
        // Deeply nested junk inside a valid root.
        juce::String deep = "<?xml version=\"1.0\"?><RUVO>";
        for (int i = 0; i < 2000; ++i)
            deep << "<A>";
        cases.push_back ({ "unclosed nesting", blockFromXml (deep) });
    }

    for (const auto& [name, block] : cases)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_TRUE (Fingerprint::of (processor) == before) << name;
    }
}

TEST (SavedState, LengthLargerThanTheDataIsReadToTheEnd)
{
    RuvoProcessor source;
    source.mixParam->setValueNotifyingHost (source.mixParam->convertTo0to1 (33.0f));
    auto block = saveState (source);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // Claims 1000 bytes more than there are. Unlike the truncated block, the XML itself is whole,
    // so the state must load.
    const auto longer = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (length + 1000));
    // Copied as bytes because the address need not be aligned for an integer; the value is already
    // in little-endian order.
    std::memcpy (bytes + 4, &longer, 4);

    RuvoProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (restored.mixParam->get(), 33.0f);
}

TEST (SavedState, NonFiniteValuesFallBackToDefaults)
{
    RuvoProcessor processor;
    // The text 1e999 is too large for a double and reads as infinity. The valid delta value shows
    // that bad neighbours do not make the whole state fail.
    const auto block = blockFromXml ("<?xml version=\"1.0\"?><RUVO>"
                                     "<PARAM id=\"mix\" value=\"nan\"/>"
                                     "<PARAM id=\"in_gain\" value=\"inf\"/>"
                                     "<PARAM id=\"out_gain\" value=\"-inf\"/>"
                                     "<PARAM id=\"bypass\" value=\"1e999\"/>"
                                     "<PARAM id=\"delta\" value=\"1\"/>"
                                     "<EXTRAS><LINES active=\"0\"><LINE><P id=\"mix\" v=\"nan\"/><P id=\"in_gain\" v=\"0.25\"/></LINE>"
                                     "<LINE/><LINE/><LINE/></LINES></EXTRAS></RUVO>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    for (auto* p : processor.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
    // The defaults are 100 for mix and 0 for both gains, so a rejected value is not simply turned
    // into zero.
    EXPECT_FLOAT_EQ (processor.mixParam->get(), 100.0f);
    EXPECT_FLOAT_EQ (processor.inGainParam->get(), 0.0f);
    EXPECT_FLOAT_EQ (processor.outGainParam->get(), 0.0f);
    EXPECT_FALSE (processor.bypassParam->get());
    EXPECT_TRUE (processor.deltaParam->get());

    const auto lines = processor.lines.toValueTree();
    // In a line the bad entry is dropped rather than replaced: of mix and in_gain, only in_gain
    // remains.
    ASSERT_EQ (lines.getChild (0).getNumChildren(), 1);
    EXPECT_EQ (lines.getChild (0).getChild (0)["id"].toString(), "in_gain");
}

TEST (SavedState, OutOfRangeValuesAreClampedToTheRange)
{
    RuvoProcessor processor;
    const auto block = blockFromXml ("<?xml version=\"1.0\"?><RUVO><PARAM id=\"mix\" value=\"250\"/><PARAM id=\"in_gain\" value=\"-99\"/>"
                                     "<PARAM id=\"effect\" value=\"40\"/></RUVO>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // Each value goes to the nearest end of its range: 250 becomes 100, -99 becomes -24, and
    // effect 40 becomes the last index, 13.
    EXPECT_FLOAT_EQ (processor.mixParam->get(), 100.0f);
    EXPECT_FLOAT_EQ (processor.inGainParam->get(), -24.0f);
    EXPECT_EQ (processor.getSelectedEffectIndex(), 13);
}
