#pragma once

#include "presets/FactoryPresets.h"
#include "presets/PresetStore.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ruvo::test
{

// A processor whose preset store works in a fresh temporary folder, never in the user's
// Documents folder.
class PresetStoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A name of its own: the suite's tests run in parallel processes.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ruvo_presets_test_" + juce::Uuid().toString());
        ASSERT_TRUE (root.createDirectory().wasOk());
        store().presetsFolder = root.getChildFile ("Presets");
    }

    void TearDown() override { root.deleteRecursively(); }

    PresetStore& store() { return processor.presetStore; }
    juce::UndoManager& undo() { return processor.undoHistory.manager; }
    int undoSteps() const { return processor.undoHistory.manager.getUndoDescriptions().size(); }

    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = processor.apvts.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }

    // The parameters of effect `effectIndex`, in the processor's order.
    std::vector<juce::RangedAudioParameter*> effectParams (int effectIndex)
    {
        std::vector<juce::RangedAudioParameter*> result;
        const auto prefix = getEffectKey (effectIndex) + ".";
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (ranged->paramID.startsWith (prefix))
                    result.push_back (ranged);
        return result;
    }

    // Sets a plain value the way the host would, without a gesture (no undo step).
    void setPlain (const juce::String& id, float plainValue)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    float plain (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }

    int selectedEffect() const { return processor.getSelectedEffectIndex(); }

    void selectEffect (int index) { setPlain ("effect", (float) index); }

    // Every parameter's normalised value, the current preset name and the undo history.
    struct Snapshot
    {
        std::vector<float> values;
        juce::String name;
        juce::StringArray undoSteps;

        bool operator== (const Snapshot& other) const
        {
            return values == other.values && name == other.name && undoSteps == other.undoSteps;
        }
    };

    Snapshot snapshot()
    {
        Snapshot s;
        for (auto* p : processor.getParameters())
            s.values.push_back (p->getValue());
        s.name = store().getCurrentName();
        s.undoSteps = undo().getUndoDescriptions();
        return s;
    }

    // Moves every parameter but "effect" to a random legal value, so that any write shows.
    void scatterAllParameters (juce::int64 seed)
    {
        juce::Random random (seed);
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID != "effect")
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (random.nextFloat())));
    }

    juce::File effectFolder (int effectIndex) { return store().getEffectFolder (effectIndex); }

    // Writes a file (creating its folder) and returns it.
    juce::File writeFile (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, "\n");
        return file;
    }

    static PresetEntry userEntry (const juce::File& file, const juce::String& name = "From file")
    {
        return {name, PresetEntry::Kind::User, -1, file};
    }

    static PresetEntry factoryEntry (int index)
    {
        const auto& table = getFactoryPresets();
        const juce::String name = juce::isPositiveAndBelow (index, (int) table.size())
                                      ? juce::String (juce::CharPointer_UTF8 (table[(size_t) index].name))
                                      : juce::String ("Out of table");
        return {name, PresetEntry::Kind::Factory, index, {}};
    }

    static PresetEntry defaultEntry() { return {"Default", PresetEntry::Kind::Default, -1, {}}; }

    RuvoProcessor processor;
    juce::File root;
};

} // namespace ruvo::test
