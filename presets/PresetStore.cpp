#include "presets/PresetStore.h"

#include "processor/EffectRegistry.h"

namespace ruvo
{

namespace
{
    // The user's Documents folder; the home folder when the system names none.
    juce::File documentsFolder()
    {
        auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        if (documents == juce::File() || documents.getFullPathName().isEmpty())
            documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return documents;
    }
} // namespace

juce::String getEffectKey (int effectIndex)
{
    const auto key = getEffectInfo (effectIndex).key;
    return juce::String (key.data(), key.size());
}

PresetStore::PresetStore (juce::AudioProcessorValueTreeState& tree, UndoHistory& history)
    : apvts (tree), undoHistory (history), presetsFolder (documentsFolder().getChildFile ("Ruvo").getChildFile ("Presets"))
{
}

void PresetStore::setCurrentName (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    currentName = name;
}

juce::String PresetStore::getCurrentName() const
{
    const juce::ScopedLock sl (lock);
    return currentName;
}

} // namespace ruvo
