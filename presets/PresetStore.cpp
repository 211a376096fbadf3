#include "presets/PresetStore.h"

#include "presets/FactoryPresets.h"
#include "processor/EffectRegistry.h"
#include "processor/Parameters.h"
#include "processor/SafeXml.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#if !JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ruvo
{

namespace
{
    using PlainValues = std::vector<std::pair<juce::String, float>>;

    const char* const presetExtension = ".ruvopreset";

    // File systems limit a file name to 255 bytes (Linux) or 255 UTF-16 units (Windows).
    constexpr size_t maxFileNameBytes = 255;

    bool isEffectIndex (int effectIndex) { return juce::isPositiveAndBelow (effectIndex, numEffects); }

#if JUCE_WINDOWS
    juce::File windowsDocumentsFolder();
#endif

    // The user's Documents folder. Linux: the home folder when the system names none.
    // Windows: the shell's folder, or an empty path (the drive's root) when it names none.
    juce::File documentsFolder()
    {
#if JUCE_WINDOWS
        return windowsDocumentsFolder();
#else
        auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        if (documents == juce::File() || documents.getFullPathName().isEmpty())
            documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return documents;
#endif
    }

    // A file directly inside `folder`; unlike getChildFile, a name that begins with '~'
    // stays inside the folder instead of being read as a home-folder path.
    juce::File childOf (const juce::File& folder, const juce::String& fileName)
    {
        return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + fileName);
    }

    // The longest start of `text` that takes at most `maxBytes` bytes as UTF-8, cut
    // between characters.
    juce::String limitUtf8Bytes (const juce::String& text, size_t maxBytes)
    {
        if (text.getNumBytesAsUTF8() <= maxBytes)
            return text;

        const auto* start = text.toRawUTF8();
        juce::CharPointer_UTF8 end (start);
        for (;;)
        {
            auto next = end;
            if (next.getAndAdvance() == 0 || (size_t) (next.getAddress() - start) > maxBytes)
                break;
            end = next;
        }
        return juce::String::fromUTF8 (start, (int) (end.getAddress() - start));
    }

    juce::String presetFileName (const juce::String& trimmedName)
    {
        const auto stemBytes = maxFileNameBytes - std::char_traits<char>::length (presetExtension);
        return limitUtf8Bytes (juce::File::createLegalFileName (trimmedName), stemBytes) + presetExtension;
    }

    // Reads a whole preset file, refusing anything but a regular file of at most
    // maxPresetFileBytes (a FIFO or a device would block or never end).
    bool readPresetFile (const juce::File& file, juce::MemoryBlock& data)
    {
        constexpr auto maxBytes = PresetStore::maxPresetFileBytes;
#if JUCE_WINDOWS
        if (!file.existsAsFile() || file.getSize() > maxBytes)
            return false;
        juce::FileInputStream in (file);
        if (!in.openedOk())
            return false;
        in.readIntoMemoryBlock (data, (juce::pointer_sized_int) maxBytes + 1);
        return data.getSize() <= (size_t) maxBytes;
#else
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;

        bool ok = false;
        struct stat info = {};
        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0 && info.st_size <= maxBytes)
        {
            // One byte more than the size, so that a file that grew meanwhile is refused.
            const auto capacity = (size_t) info.st_size + 1;
            data.setSize (capacity);
            size_t total = 0;
            for (;;)
            {
                const auto n = ::read (fd, static_cast<char*> (data.getData()) + total, capacity - total);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    break;
                if (n == 0)
                {
                    ok = true;
                    break;
                }
                total += (size_t) n;
                if (total >= capacity)
                    break;
            }
            data.setSize (total);
        }
        ::close (fd);
        return ok;
#endif
    }

    // Parses a preset file with the hardened reader: no document type, so no entity beyond
    // the five predefined ones is ever resolved and a file cannot pull other files into
    // its values; bounded in size and depth.
    std::optional<XmlNode> parsePresetFile (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (!readPresetFile (file, data) || data.isEmpty())
            return {};

        XmlLimits limits;
        limits.maxBytes = (size_t) PresetStore::maxPresetFileBytes;
        return readXmlSafely (data.getData(), data.getSize(), limits);
    }

    // A `value` attribute as a float; NaN (treated as absent) when it is not finite or
    // lies outside the float range.
    float readPlainValue (const XmlNode& param)
    {
        const auto* text = param.findAttribute ("value");
        if (text == nullptr)
            return 0.0f;

        const auto value = readNumber (*text);
        if (!std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
            return std::numeric_limits<float>::quiet_NaN();
        return (float) value;
    }

    // The normalised value a preset gives `parameter`: its first plain value in the list,
    // else (or when that value is not finite) the parameter's default.
    float findPresetValue (const PlainValues& plainValues, const juce::String& parameterId, juce::RangedAudioParameter& parameter)
    {
        for (const auto& [id, value] : plainValues)
            if (id == parameterId)
                return std::isfinite (value) ? parameter.convertTo0to1 (value) : parameter.getDefaultValue();

        return parameter.getDefaultValue();
    }

    // Writes only a value that moves, so reapplying a preset notifies nobody.
    void setParameterWithGesture (juce::AudioProcessorParameter& parameter, float normalisedValue)
    {
        if (std::abs (parameter.getValue() - normalisedValue) > 1.0e-7f)
            UndoHistory::setWithGesture (parameter, normalisedValue);
    }

    int findEffectByKey (const juce::String& key)
    {
        for (int i = 0; i < numEffects; ++i)
            if (getEffectKey (i) == key)
                return i;
        return -1;
    }
} // namespace

juce::String cleanPresetName (const juce::String& name)
{
    juce::String cleaned;
    cleaned.preallocateBytes (name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\t' || c == '\n' || c == '\r')
            cleaned += ' ';
        else if (c >= 0x20 && c != 0x7f && ! (c >= 0x80 && c <= 0x9f) && ! (c >= 0xd800 && c <= 0xdfff) && c != 0xfffe && c != 0xffff
                 && c <= 0x10ffff)
            cleaned += juce::String::charToString (c);
    }
    return cleaned;
}

juce::String getEffectKey (int effectIndex)
{
    if (!isEffectIndex (effectIndex))
        return {};

    const auto key = getEffectInfo (effectIndex).key;
    return juce::String (key.data(), key.size());
}

PresetStore::PresetStore (juce::AudioProcessorValueTreeState& tree, UndoHistory& history)
    : apvts (tree)
    , undoHistory (history)
    , presetsFolder (documentsFolder().getChildFile ("Ruvo").getChildFile ("Presets"))
{
}

PresetStore::~PresetStore() = default;

void PresetStore::setCurrentName (const juce::String& name)
{
    auto cleaned = cleanPresetName (name);
    const juce::ScopedLock sl (lock);
    currentName = std::move (cleaned);
}

juce::String PresetStore::getCurrentName() const
{
    const juce::ScopedLock sl (lock);
    return currentName;
}

juce::File PresetStore::getEffectFolder (int effectIndex) const
{
    if (!isEffectIndex (effectIndex))
        return {};

    return presetsFolder.getChildFile (getEffectKey (effectIndex));
}

juce::File PresetStore::getUserPresetFile (int effectIndex, const juce::String& name) const
{
    const auto trimmed = cleanPresetName (name).trim();
    if (! isEffectIndex (effectIndex) || trimmed.isEmpty())
        return {};
    return childOf (getEffectFolder (effectIndex), presetFileName (trimmed));
}

void PresetStore::applyValues (int effectIndex, const PlainValues& plainValues, const juce::String& name)
{
    if (!isEffectIndex (effectIndex))
        return;

    UndoHistory::ScopedTransaction transaction (undoHistory, "Preset: " + name);

    if (auto* effect = apvts.getParameter ("effect"))
        setParameterWithGesture (*effect, effect->convertTo0to1 ((float) effectIndex));

    // A trigger is left as it is: a preset must not start a run that rewrites what it loads
    // outside its undo step.
    const auto prefix = getEffectKey (effectIndex) + ".";
    for (auto* parameter : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->paramID.startsWith (prefix) && !isOneShotTrigger (ranged->paramID))
                setParameterWithGesture (*ranged, findPresetValue (plainValues, ranged->paramID, *ranged));

    if (auto* mix = apvts.getParameter ("mix"))
        setParameterWithGesture (*mix, findPresetValue (plainValues, "mix", *mix));

    setCurrentName (name);
}

bool PresetStore::loadPreset (const PresetEntry& entry)
{
    int effectIndex = 0;
    if (auto* effect = apvts.getRawParameterValue ("effect"))
        effectIndex = juce::jlimit (0, numEffects - 1, juce::roundToInt (effect->load()));

    PlainValues values;

    if (entry.kind == PresetEntry::Kind::Factory)
    {
        const auto& table = getFactoryPresets();
        if (!juce::isPositiveAndBelow (entry.factoryIndex, (int) table.size()))
            return false;

        const auto& row = table[(size_t) entry.factoryIndex];
        if (!isEffectIndex (row.effectIndex))
            return false;

        effectIndex = row.effectIndex;
        const auto prefix = getEffectKey (effectIndex) + ".";
        values.reserve (row.values.size());
        for (const auto& [shortId, value] : row.values)
        {
            const juce::String id (shortId);
            values.emplace_back (id == "mix" ? id : prefix + id, value);
        }
    }
    else if (entry.kind == PresetEntry::Kind::User)
    {
        const auto xml = parsePresetFile (entry.file);
        if (!xml.has_value() || !xml->name.equalsIgnoreCase ("RuvoPreset"))
            return false;

        effectIndex = findEffectByKey (xml->getAttribute ("effect"));
        if (effectIndex < 0)
            return false;

        for (const auto& param : xml->children)
            if (param.name.equalsIgnoreCase ("Param"))
                values.emplace_back (param.getAttribute ("id"), readPlainValue (param));
    }

    applyValues (effectIndex, values, entry.name);
    return true;
}

bool PresetStore::saveUserPreset (int effectIndex, const juce::String& name)
{
    const auto trimmed = cleanPresetName (name).trim();
    if (!isEffectIndex (effectIndex) || trimmed.isEmpty())
        return false;

    const auto key = getEffectKey (effectIndex);
    const auto prefix = key + ".";

    juce::XmlElement root ("RuvoPreset");
    root.setAttribute ("version", "1");
    root.setAttribute ("effect", key);
    root.setAttribute ("name", trimmed);

    for (auto* parameter : apvts.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || !(ranged->paramID.startsWith (prefix) || ranged->paramID == "mix"))
            continue;

        auto* param = root.createNewChildElement ("Param");
        param->setAttribute ("id", ranged->paramID);
        const float value = isOneShotTrigger (ranged->paramID) ? 0.0f : ranged->convertFrom0to1 (ranged->getValue());
        param->setAttribute ("value", (double) value);
    }

    const auto folder = getEffectFolder (effectIndex);
    if (folder.createDirectory().failed())
        return false;

    const auto target = getUserPresetFile (effectIndex, trimmed);

    // Written beside the target under a short name of its own, then moved into place, so
    // a failed write leaves an existing preset as it was.
    const juce::TemporaryFile temporary (
        target, folder.getNonexistentChildFile (
                    "ruvo_temp_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()), ".tmp", false));
    {
        juce::FileOutputStream out (temporary.getFile());
        if (!out.openedOk())
            return false;

        root.writeTo (out);
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    if (!temporary.overwriteTargetFileWithTemporary())
        return false;

    setCurrentName (trimmed);
    return true;
}

std::vector<PresetEntry> PresetStore::listPresets (int effectIndex) const
{
    std::vector<PresetEntry> entries;
    entries.push_back ({"Default", PresetEntry::Kind::Default, -1, {}});

    if (!isEffectIndex (effectIndex))
        return entries;

    const auto& table = getFactoryPresets();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].effectIndex == effectIndex)
            entries.push_back ({juce::String (juce::CharPointer_UTF8 (table[i].name != nullptr ? table[i].name : "")),
                                PresetEntry::Kind::Factory,
                                (int) i,
                                {}});

    const auto folder = getEffectFolder (effectIndex);
    if (!folder.isDirectory())
        return entries;

    // Every non-folder entry, hidden ones included; the extension is matched without regard to case.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
    files.removeIf ([] (const juce::File& f) { return !f.getFileName().endsWithIgnoreCase (presetExtension); });

    std::stable_sort (files.begin(), files.end(),
                      [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    for (const auto& file : files)
    {
        auto name = file.getFileNameWithoutExtension();
        if (const auto xml = parsePresetFile (file))
            if (const auto* fileName = xml->findAttribute ("name"))
                name = *fileName;

        entries.push_back ({cleanPresetName (name), PresetEntry::Kind::User, -1, file});
    }

    return entries;
}

} // namespace ruvo

#if JUCE_WINDOWS
// The shell's header comes last: its macros would clash with the code above.
#include <shlobj.h>

namespace ruvo
{
namespace
{
    // The Documents folder as the shell names it, without creating it.
    juce::File windowsDocumentsFolder()
    {
        WCHAR path[520] = {};
        if (SHGetSpecialFolderPathW (nullptr, path, CSIDL_PERSONAL, FALSE))
            return juce::File (juce::String (path));
        return {};
    }
} // namespace
} // namespace ruvo
#endif
