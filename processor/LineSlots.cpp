/*
 * Stores parameter values in one slot per line and exchanges them with the live parameters.
 * switchTo captures the live values into the line being left, then applies the entered line's
 * snapshot through the undo history. While a line is active, the live parameters are its content;
 * switchTo and copyCurrentTo bring its slot up to date. The lock guards only the slots and the
 * active index, so parameters are read and written outside it. toValueTree and
 * restoreFromValueTree carry the slots to and from saved state.
 */
#include "processor/LineSlots.h"

#include "processor/EffectRegistry.h"
#include "processor/Parameters.h"

#include <cmath>

namespace ruvo
{

namespace
{
    // These names are part of the saved state: after a rename, restoreFromValueTree would no
    // longer find what was stored earlier.
    const juce::Identifier linesId ("LINES"), lineId ("LINE"), entryId ("P"), activeId ("active"), idId ("id"), valueId ("v");
    // Captured whatever the effect. "effect" stands first, so applySnapshot sets it before the
    // other values.
    const char* const globalCaptureIds[] = { "effect", "in_gain", "mix", "out_gain" };
} // namespace

LineSlots::LineSlots (juce::AudioProcessorValueTreeState& tree, UndoHistory& history) : apvts (tree), undoHistory (history) {}

LineSlots::Snapshot LineSlots::capture() const
{
    Snapshot snapshot;

    int effectIndex = 0;
    if (auto* effect = apvts.getRawParameterValue ("effect"))
        effectIndex = juce::jlimit (0, numEffects - 1, juce::roundToInt (effect->load()));
    // The dot keeps a key from matching a longer one that begins with it: "ab." does not match
    // "abc.x".
    const auto prefix = juce::String (std::string (getEffectInfo (effectIndex).key)) + ".";

    for (const auto* id : globalCaptureIds)
        if (auto* parameter = apvts.getParameter (id))
            snapshot.emplace_back (id, parameter->getValue());

    // Only the current effect's parameters are taken, as normalised values. Triggers are left out
    // because they start an action and hold no setting.
    for (auto* parameter : apvts.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->paramID.startsWith (prefix) && ! isOneShotTrigger (withId->paramID))
                snapshot.emplace_back (withId->paramID, withId->getValue());

    return snapshot;
}

void LineSlots::switchTo (int index)
{
    if (! juce::isPositiveAndBelow (index, numLines) || index == getActive())
        return;

    auto live = capture();
    Snapshot target;
    bool apply = false;
    {
        const juce::ScopedLock sl (lock);
        slots[active] = live;
        // A line entered for the first time takes over the current values, so no parameter has to
        // change.
        if (slots[index].empty())
            slots[index] = live;
        else
        {
            // Copied so that the parameters can be set after the lock is released: their listeners
            // then never run under it.
            target = slots[index];
            apply = true;
        }
        active = index;
    }

    if (apply)
        applySnapshot (target, "Line " + juce::String (index + 1));
}

void LineSlots::applySnapshot (const Snapshot& snapshot, const juce::String& name)
{
    UndoHistory::ScopedTransaction transaction (undoHistory, name);
    for (const auto& [id, value] : snapshot)
    {
        // A line from an older build may hold a trigger: switching lines never starts a run.
        auto* parameter = isOneShotTrigger (id) ? nullptr : apvts.getParameter (id);
        if (parameter == nullptr)
            continue;
        // Values that already match are skipped and cause no gesture. Parameters absent from the
        // snapshot, such as those of other effects, keep their values.
        if (std::abs (parameter->getValue() - value) > 1.0e-7f)
            UndoHistory::setWithGesture (*parameter, value);
    }
}

void LineSlots::copyCurrentTo (int index)
{
    if (! juce::isPositiveAndBelow (index, numLines) || index == getActive())
        return;

    auto live = capture();
    const juce::ScopedLock sl (lock);
    // Refreshes the active line as well; neither the active index nor any parameter changes.
    slots[active] = live;
    slots[index] = live;
}

bool LineSlots::hasSnapshot (int index) const
{
    const juce::ScopedLock sl (lock);
    // The range test must stand first, as it guards the slot access.
    return juce::isPositiveAndBelow (index, numLines) && ! slots[index].empty();
}

int LineSlots::getActive() const
{
    const juce::ScopedLock sl (lock);
    return active;
}

juce::ValueTree LineSlots::toValueTree() const
{
    const juce::ScopedLock sl (lock);
    juce::ValueTree tree (linesId);
    tree.setProperty (activeId, active, nullptr);
    for (const auto& slot : slots)
    {
        // An empty slot still gets its own child, because a line is known only by its position
        // when it is read back.
        juce::ValueTree line (lineId);
        for (const auto& [id, value] : slot)
        {
            juce::ValueTree entry (entryId);
            entry.setProperty (idId, id, nullptr);
            entry.setProperty (valueId, (double) value, nullptr);
            line.appendChild (entry, nullptr);
        }
        tree.appendChild (line, nullptr);
    }
    return tree;
}

void LineSlots::restoreFromValueTree (const juce::ValueTree& tree)
{
    const juce::ScopedLock sl (lock);
    for (auto& slot : slots)
        slot.clear();
    active = 0;

    if (! tree.isValid() || ! tree.hasType (linesId))
        return;

    active = juce::jlimit (0, numLines - 1, (int) tree.getProperty (activeId, 0));

    // Surplus children are ignored, and slots without a child stay empty.
    for (int i = 0; i < juce::jmin (tree.getNumChildren(), numLines); ++i)
    {
        const auto line = tree.getChild (i);
        for (int j = 0; j < line.getNumChildren(); ++j)
        {
            const auto entry = line.getChild (j);
            const auto value = (double) entry.getProperty (valueId, 0.0);
            // A damaged state may carry "nan" or "inf": such an entry is dropped.
            if (! std::isfinite (value))
                continue;
            // A stored 1.7 becomes 1. Ids are not checked here, since applySnapshot passes over
            // those that find no parameter.
            slots[i].emplace_back (entry.getProperty (idId).toString(), juce::jlimit (0.0f, 1.0f, (float) value));
        }
    }
}

} // namespace ruvo
