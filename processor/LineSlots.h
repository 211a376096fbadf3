/*
 * Declares a store that swaps sets of parameter values, held by parameter id as normalised 0 to 1
 * numbers, and converts them to and from a value tree for saving.
 */
#pragma once

#include "processor/UndoHistory.h"

#include <utility>
#include <vector>

namespace ruvo
{

// Four snapshots ("lines") of the live settings for A/B comparison, one of them active.
class LineSlots
{
public:
    using Snapshot = std::vector<std::pair<juce::String, float>>;

    LineSlots (juce::AudioProcessorValueTreeState& apvts, UndoHistory& undoHistory);

    Snapshot capture() const;
    void switchTo (int index);
    void applySnapshot (const Snapshot& snapshot, const juce::String& name);
    void copyCurrentTo (int index);
    bool hasSnapshot (int index) const;
    int getActive() const;

    juce::ValueTree toValueTree() const;
    void restoreFromValueTree (const juce::ValueTree& tree);

    static constexpr int numLines = 4;

private:
    juce::AudioProcessorValueTreeState& apvts;
    UndoHistory& undoHistory;
    // Guards slots and active together; hold it for any access to either.
    juce::CriticalSection lock;
    Snapshot slots[numLines];
    int active = 0;
};

} // namespace ruvo
