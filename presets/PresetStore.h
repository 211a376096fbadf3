#pragma once

#include "processor/UndoHistory.h"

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

// Registry key of effect `effectIndex` (prefix of its parameter ids, name of its preset folder).
juce::String getEffectKey (int effectIndex);

// Lists, loads, applies and saves presets; keeps the name of the preset last applied.
class PresetStore
{
public:
    PresetStore (juce::AudioProcessorValueTreeState& apvts, UndoHistory& undoHistory);

    void setCurrentName (const juce::String& name);
    juce::String getCurrentName() const;

    juce::AudioProcessorValueTreeState& apvts;
    UndoHistory& undoHistory;
    juce::File presetsFolder;

private:
    juce::CriticalSection lock;
    juce::String currentName { "Default" };
};

} // namespace ruvo
