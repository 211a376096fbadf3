#pragma once

#include "processor/UndoHistory.h"

#include <utility>
#include <vector>

namespace ruvo
{

// One entry of a preset list: the default entry, a factory preset or a user preset file.
struct PresetEntry
{
    enum class Kind
    {
        Default = 0,
        Factory = 1,
        User = 2
    };

    juce::String name;
    Kind kind = Kind::Default;
    int factoryIndex = -1;
    juce::File file;
};

// Registry key of effect `effectIndex` (prefix of its parameter ids, name of its preset
// folder); empty for an index outside the registry.
juce::String getEffectKey (int effectIndex);

// `name` as a preset name may hold it: tabs and line breaks become spaces; other control
// characters, and characters that XML 1.0 cannot carry, are left out. Every name the store
// keeps or writes (file, state, list) has been through it, so whatever is saved reads back.
juce::String cleanPresetName (const juce::String& name);

// Lists, loads, applies and saves presets; keeps the name of the preset last applied.
// User presets are `.ruvopreset` XML files in presetsFolder / <effect key>. All operations
// except the current-name accessors run on the message thread.
class PresetStore
{
public:
    PresetStore (juce::AudioProcessorValueTreeState& apvts, UndoHistory& undoHistory);
    ~PresetStore();

    // Writes the effect's parameters and "mix" as a user preset file named after the
    // cleaned, trimmed name; false when nothing could be written.
    bool saveUserPreset (int effectIndex, const juce::String& name);

    // Applies an entry as one undo step; false when the entry cannot be used.
    bool loadPreset (const PresetEntry& entry);

    // Selects the effect and sets each of its parameters and "mix" to the first plain value
    // the list gives for its id, or to its default, as one undo step "Preset: " + name.
    void applyValues (int effectIndex, const std::vector<std::pair<juce::String, float>>& plainValues, const juce::String& name);

    // The default entry, the effect's factory presets in table order, then its user files.
    std::vector<PresetEntry> listPresets (int effectIndex) const;

    // presetsFolder / <effect key>; nothing is created.
    juce::File getEffectFolder (int effectIndex) const;

    // The file saveUserPreset writes for `name` (cleaned and trimmed) in the effect's folder: its legal
    // file name, cut to what a file name can hold, plus the extension. Empty for an index
    // outside the registry or a blank name.
    juce::File getUserPresetFile (int effectIndex, const juce::String& name) const;

    // Keeps the cleaned name.
    void setCurrentName (const juce::String& name);
    juce::String getCurrentName() const;

    // Preset files larger than this are not read.
    static constexpr juce::int64 maxPresetFileBytes = 1 << 20;

    juce::AudioProcessorValueTreeState& apvts;
    UndoHistory& undoHistory;
    juce::File presetsFolder;

private:
    juce::CriticalSection lock;
    juce::String currentName {"Default"};
};

} // namespace ruvo
