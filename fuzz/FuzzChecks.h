#pragma once

// The checks each fuzz input goes through, shared by the libFuzzer harnesses and by the
// test that replays the regression corpus kept in fuzz/corpus.
#include "presets/PresetStore.h"
#include "processor/RuvoProcessor.h"

#include <limits>
#include <utility>
#include <vector>

namespace ruvo::fuzz
{

// Everything a state restores: parameter values, view mode, preset name and lines.
struct StateFingerprint
{
    std::vector<float> values;
    bool advanced = false;
    juce::String preset;
    juce::String lines;

    static StateFingerprint of (RuvoProcessor& processor)
    {
        StateFingerprint f;
        for (auto* p : processor.getParameters())
            f.values.push_back (p->getValue());
        f.advanced = processor.uiAdvanced.load();
        f.preset = processor.presetStore.getCurrentName();
        f.lines = processor.lines.toValueTree().toXmlString();
        return f;
    }

    bool operator== (const StateFingerprint& o) const
    {
        return values == o.values && advanced == o.advanced && preset == o.preset && lines == o.lines;
    }
    bool operator!= (const StateFingerprint& o) const { return ! (*this == o); }
};

// Restores `data`, saves, and restores the saved block again: true when the second restore
// gives exactly what the first gave (a refused block must change nothing either).
inline bool stateSurvivesRoundTrip (RuvoProcessor& processor, const void* data, size_t size)
{
    const int sizeInBytes = size > (size_t) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : (int) size;
    processor.setStateInformation (data, sizeInBytes);
    const auto first = StateFingerprint::of (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    return StateFingerprint::of (processor) == first;
}

// Parameter values and current preset name: what loading a preset may change.
inline std::pair<std::vector<float>, juce::String> presetFingerprint (RuvoProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return { values, processor.presetStore.getCurrentName() };
}

// Puts `data` as the only preset file into the chorus's folder under `presetsFolder`, lists
// and loads it. True when a refused file changed nothing and a loaded one, saved and loaded
// again, gives the same values.
inline bool presetFileIsHandled (RuvoProcessor& processor, const juce::File& presetsFolder, const void* data, size_t size)
{
    auto& store = processor.presetStore;
    store.presetsFolder = presetsFolder;
    const int chorus = 13;
    const auto folder = store.getEffectFolder (chorus);
    folder.deleteRecursively();
    if (folder.createDirectory().failed())
        return false;
    const auto file = folder.getChildFile ("input.ruvopreset");
    // (replaceWithData would delete the file for no bytes at all)
    if (size == 0 ? file.create().failed() : ! file.replaceWithData (data, size))
        return false;

    store.setCurrentName ("Before");
    const auto before = presetFingerprint (processor);
    const auto entries = store.listPresets (chorus);
    const PresetEntry* entry = nullptr;
    for (const auto& e : entries)
        if (e.kind == PresetEntry::Kind::User && e.file == file)
            entry = &e;
    if (entry == nullptr || presetFingerprint (processor) != before)
        return false;

    if (! store.loadPreset (*entry))
        return presetFingerprint (processor) == before;

    const auto loaded = presetFingerprint (processor);
    const int effect = processor.getSelectedEffectIndex();
    if (! store.saveUserPreset (effect, "Again"))
        return false;
    const auto again = store.getEffectFolder (effect).getChildFile ("Again.ruvopreset");
    const bool same = store.loadPreset ({ "From file", PresetEntry::Kind::User, -1, again }) && presetFingerprint (processor).first == loaded.first;
    again.deleteFile();
    return same;
}

} // namespace ruvo::fuzz
