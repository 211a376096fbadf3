/*
 * Decodes a saved state block into a RestoredState without touching a live processor.
 * readStateBlock checks the eight-byte header, has readXmlSafely parse the text after it, then
 * copies over the parts it recognises: root attributes, known parameters, view mode, preset name
 * and lines. A bad header, bad XML or a wrong root refuses the whole block, while a bad item
 * inside a good document is only dropped or limited. Numbers go through readNumber and are tested
 * for being finite before they are stored.
 */
#include "processor/SavedState.h"

#include "processor/LineSlots.h"
#include "processor/SafeXml.h"

#include <cmath>
#include <set>

namespace ruvo
{

namespace
{
    // The bytes of "VC2!", 56 43 32 21 in hex, read with the lowest byte first.
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;

    const juce::Identifier extrasId ("EXTRAS"), paramType ("PARAM"), idName ("id"), valueName ("value"), uiAdvancedName ("uiAdvanced"),
        presetName ("preset"), linesType ("LINES"), lineType ("LINE"), entryType ("P"), activeName ("active"), entryValueName ("v");

    // Looks at direct children only. The pointer leads into node and must not outlive it.
    const XmlNode* firstChild (const XmlNode& node, const juce::Identifier& type)
    {
        for (const auto& child : node.children)
            if (child.name == type.toString())
                return &child;
        return nullptr;
    }

    // "1", "true" and "yes" are on, as JUCE's var reads a text as a bool.
    bool readBool (const juce::String& text) { return (bool) juce::var (text); }

    juce::ValueTree readLines (const XmlNode& node)
    {
        juce::ValueTree lines (linesType);
        if (const auto* active = node.findAttribute (activeName))
        {
            const auto value = readNumber (*active);
            // The limit comes before the cast because converting an out-of-range double to int is
            // undefined. The cast drops the fraction, so 2.9 becomes 2; NaN and infinity become 0.
            lines.setProperty (activeName, std::isfinite (value) ? (int) juce::jlimit (-1.0, (double) LineSlots::numLines, value) : 0,
                               nullptr);
        }

        for (const auto& lineNode : node.children)
        {
            // Counts the lines kept so far, so children with other names do not use up places.
            if (lines.getNumChildren() >= LineSlots::numLines)
                break;
            if (lineNode.name != lineType.toString())
                continue;

            juce::ValueTree line (lineType);
            std::set<juce::String> seen;
            for (const auto& entryNode : lineNode.children)
            {
                if (entryNode.name != entryType.toString())
                    continue;
                const auto id = entryNode.getAttribute (idName);
                // The id is claimed before its value is checked: if the first entry for an id
                // holds "nan", it is dropped and a later one with the same id does not replace it.
                // Entries without an id share one fallback text, so only the first of them can
                // stay.
                if (! seen.insert (id).second)
                    continue;

                juce::ValueTree entry (entryType);
                entry.setProperty (idName, id, nullptr);
                if (const auto* text = entryNode.findAttribute (entryValueName))
                {
                    const auto value = readNumber (*text);
                    // A damaged state may carry "nan" or "inf": such an entry is dropped.
                    if (! std::isfinite (value))
                        continue;
                    entry.setProperty (entryValueName, value, nullptr);
                }
                line.appendChild (entry, nullptr);
            }
            // A line is added even when it has no entries left, so the lines after it keep their
            // positions.
            lines.appendChild (line, nullptr);
        }
        return lines;
    }
} // namespace

// isParameterId must hold a callable: an empty std::function throws as soon as a "PARAM" with an
// id is met.
std::optional<RestoredState> readStateBlock (const void* data, int sizeInBytes, const juce::Identifier& rootType,
                                             const std::function<bool (const juce::String&)>& isParameterId)
{
    // Four bytes of magic and four of length come first, so eight bytes or fewer hold no text.
    // This also keeps the later subtraction of 8 from wrapping around.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};
    // Read as signed, so a stored length with its top bit set turns negative and is refused below.
    const auto storedLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    // A stored length beyond the data is read up to the end of the data.
    const auto length = juce::jmin ((size_t) storedLength, (size_t) sizeInBytes - 8);
    // Allows 4 MiB of text where the XmlLimits default is 1 MiB; the other three bounds equal the
    // defaults.
    const XmlLimits limits { maxStateXmlBytes, 16, 1 << 16, 64 };
    const auto xml = readXmlSafely (bytes + 8, length, limits);
    if (! xml.has_value() || xml->name != rootType.toString())
        return {};

    RestoredState result;
    result.parameters = juce::ValueTree (rootType);

    // Root attributes other than the view mode stay in the tree unread.
    for (const auto& [name, value] : xml->attributes)
        if (name != uiAdvancedName.toString())
            result.parameters.setProperty (name, value, nullptr);

    std::set<juce::String> seen;
    for (const auto& child : xml->children)
    {
        if (child.name != paramType.toString())
            continue;
        const auto* id = child.findAttribute (idName);
        // The order matters: the pointer is tested before use, and an unknown id never enters the
        // set. The first "PARAM" of an id wins even if its value is then left out.
        if (id == nullptr || ! isParameterId (*id) || ! seen.insert (*id).second)
            continue;

        juce::ValueTree param (paramType);
        param.setProperty (idName, *id, nullptr);
        // A value that is not a finite number ("nan", "inf", "1e999") is left out: that
        // parameter returns to its default instead of reaching the audio path.
        if (const auto* text = child.findAttribute (valueName))
            if (const auto value = readNumber (*text); std::isfinite (value))
                param.setProperty (valueName, value, nullptr);
        result.parameters.appendChild (param, nullptr);
    }

    const auto* extras = firstChild (*xml, extrasId);
    const auto* advanced = extras != nullptr ? extras->findAttribute (uiAdvancedName) : nullptr;
    // The fallback to the root attribute also applies when "EXTRAS" exists but lacks the view
    // mode; with neither, the mode is off.
    if (advanced == nullptr)
        advanced = xml->findAttribute (uiAdvancedName);
    result.uiAdvanced = advanced != nullptr && readBool (*advanced);

    // Without "EXTRAS" the preset name stays "Default" and lines stays invalid. An empty "LINES"
    // element still gives a valid tree, so the two cases can be told apart.
    if (extras != nullptr)
    {
        if (const auto* name = extras->findAttribute (presetName))
            result.presetName = *name;
        if (const auto* lines = firstChild (*extras, linesType))
            result.lines = readLines (*lines);
    }

    return result;
}

} // namespace ruvo
