/*
 * Drives a RuvoProcessor directly to check how parameter writes become undo steps and how its four
 * line slots store and apply settings. Values reach the parameters as gestures (begin, writes,
 * end) or as plain writes, and the assertions then read the undo manager and the parameters. The
 * slot tests look at the same undo manager, because applying a stored line is recorded there too.
 * Each test builds its own processor, so no history or slot content carries over.
 */
#include "ProbeEffect.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
// Values are normalised, 0 to 1. An empty list still begins and ends the gesture, which gives a
// gesture without any write.
void drag (juce::AudioProcessorParameter& p, std::initializer_list<float> values)
{
    p.beginChangeGesture();
    for (auto v : values)
        p.setValueNotifyingHost (v);
    p.endChangeGesture();
}

juce::AudioProcessorParameter& param (RuvoProcessor& processor, const juce::String& id)
{
    auto* p = processor.apvts.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}
} // namespace

TEST (UndoHistory, OneGestureIsOneStepNamedAfterTheParameter)
{
    RuvoProcessor processor;
    auto& mix = param (processor, "mix");
    // This write has no gesture, so it only sets the starting point. The drag then runs through
    // 0.25 and 0.3 to 0.35, and undo has to land on 0.2, not on a value in between.
    mix.setValueNotifyingHost (0.2f);
    drag (mix, { 0.25f, 0.3f, 0.35f });
    auto& manager = processor.undoHistory.manager;
    // Three writes inside one gesture fold into a single action that holds just the start and end
    // values.
    EXPECT_EQ (manager.getNumActionsInCurrentTransaction(), 1);
    EXPECT_EQ (manager.getUndoDescription(), "Mix");

    EXPECT_TRUE (processor.undoHistory.undo());
    EXPECT_NEAR (mix.getValue(), 0.2f, 1.0e-3f);
    EXPECT_FALSE (manager.canUndo());
    EXPECT_TRUE (processor.undoHistory.redo());
    EXPECT_NEAR (mix.getValue(), 0.35f, 1.0e-3f);
    EXPECT_FALSE (manager.canRedo());
    EXPECT_TRUE (manager.canUndo());
    // Undo and redo recorded nothing of their own.
    EXPECT_TRUE (processor.undoHistory.undo());
    EXPECT_FALSE (manager.canUndo());
}

TEST (UndoHistory, GesturesWithoutMovementAddNoStep)
{
    RuvoProcessor processor;
    auto& mix = param (processor, "mix");
    drag (mix, {});
    mix.beginChangeGesture();
    // A shift of 5.0e-7 counts as no movement, so even a gesture that did write a value leaves the
    // history empty.
    mix.setValueNotifyingHost (mix.getValue() + 5.0e-7f);
    mix.endChangeGesture();
    EXPECT_FALSE (processor.undoHistory.manager.canUndo());
}

TEST (UndoHistory, ChangesWithoutGestureOrOffTheMessageThreadAreNotRecorded)
{
    RuvoProcessor processor;
    auto& mix = param (processor, "mix");
    mix.setValueNotifyingHost (0.4f);
    // A complete gesture on a second thread: its writes take effect, so mix ends at 0.9, but no
    // step is recorded. The join comes before the checks so that they read finished values.
    std::thread host ([&] { drag (mix, { 0.1f, 0.9f }); });
    host.join();
    EXPECT_FALSE (processor.undoHistory.manager.canUndo());
    EXPECT_FLOAT_EQ (mix.getValue(), 0.9f);

    // A gesture end whose start came from another thread records nothing either.
    std::thread starter ([&] { mix.beginChangeGesture(); });
    // Joining here makes sure the gesture has begun before this thread writes and ends it.
    starter.join();
    mix.setValueNotifyingHost (0.5f);
    mix.endChangeGesture();
    EXPECT_FALSE (processor.undoHistory.manager.canUndo());
}

TEST (UndoHistory, ScopedTransactionMakesOneNamedStep)
{
    RuvoProcessor processor;
    {
        // The outer scope names the step and the inner name is dropped. Both close at the end of
        // the block, inner first, so the history is read only after that.
        UndoHistory::ScopedTransaction outer (processor.undoHistory, "Preset: Twelve");
        UndoHistory::ScopedTransaction inner (processor.undoHistory, "ignored");
        int n = 0;
        for (auto* p : processor.getParameters())
        {
            // Stops at the thirteenth parameter, so those with index 0 to 11 are changed.
            if (n++ == 12)
                break;
            // Picks a target at least 0.4 away from the current value, so the gesture asks for a
            // real movement: 1.0 goes to 0.1, and 0.5 goes to 0.9.
            UndoHistory::setWithGesture (*p, p->getValue() > 0.5f ? 0.1f : 0.9f);
        }
    }
    auto& manager = processor.undoHistory.manager;
    EXPECT_EQ (manager.getUndoDescription(), "Preset: Twelve");
    // Has to be read before the undo. Mix starts at 1.0 and was sent to 0.1, so comparing the two
    // later shows that the transaction really changed it.
    const auto saved = param (processor, "mix").getValue();
    EXPECT_TRUE (processor.undoHistory.undo());
    EXPECT_FALSE (manager.canUndo());
    EXPECT_FLOAT_EQ (param (processor, "mix").getValue(), 1.0f);
    EXPECT_NE (saved, param (processor, "mix").getValue());
}

TEST (UndoHistory, OverlappingGesturesFormOneStepNamedAfterTheLastStarted)
{
    RuvoProcessor processor;
    auto& a = param (processor, "in_gain");
    auto& b = param (processor, "out_gain");
    // The two gestures interleave: a begins, b begins, a ends, b ends. The step stays open until b
    // has ended too, and it takes its name from b.
    a.beginChangeGesture();
    b.beginChangeGesture();
    a.setValueNotifyingHost (0.7f);
    b.setValueNotifyingHost (0.2f);
    a.endChangeGesture();
    b.endChangeGesture();
    EXPECT_EQ (processor.undoHistory.manager.getUndoDescription(), "Output Gain");
    processor.undoHistory.undo();
    // Both gains start at 0.5 normalised, and one undo brings both back.
    EXPECT_FLOAT_EQ (a.getValue(), 0.5f);
    EXPECT_FLOAT_EQ (b.getValue(), 0.5f);
    EXPECT_FALSE (processor.undoHistory.manager.canUndo());
}

TEST (UndoHistory, SixtyStepsAreAllKept)
{
    RuvoProcessor processor;
    auto& mix = param (processor, "mix");
    // Alternating between 0.1 and 0.9 makes every drag a real change, from the initial 1.0
    // onwards. A repeated value would add no step and spoil the count.
    for (int i = 0; i < 60; ++i)
        drag (mix, { (float) (i % 2 == 0 ? 0.1 : 0.9) });
    int steps = 0;
    // undo() returns false once nothing is left, which ends the loop. A history that dropped old
    // steps would give fewer than 60.
    while (processor.undoHistory.undo())
        ++steps;
    EXPECT_EQ (steps, 60);
}

TEST (LineSlots, SwitchingToTheActiveOrAnInvalidLineDoesNothing)
{
    RuvoProcessor processor;
    // Slot 0 is active from the start, 4 is one past the last slot and -1 lies below the first.
    for (int index : { 0, 4, -1 })
        processor.lines.switchTo (index);
    EXPECT_EQ (processor.lines.getActive(), 0);
    // Not even the active slot is stored, as a switch that goes nowhere leaves every slot empty.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (processor.lines.hasSnapshot (i));
    EXPECT_FALSE (processor.undoHistory.manager.canUndo());
}

TEST (LineSlots, SwitchingToAnEmptyLineStoresTheLiveSettingsInBoth)
{
    RuvoProcessor processor;
    param (processor, "mix").setValueNotifyingHost (0.3f);
    const auto before = param (processor, "mix").getValue();
    // Leaving slot 0 stores the live settings there, and the empty slot 2 takes the same ones.
    // Nothing is written to the parameters, so mix can be compared exactly and no undo step
    // appears.
    processor.lines.switchTo (2);
    EXPECT_TRUE (processor.lines.hasSnapshot (0));
    EXPECT_FALSE (processor.lines.hasSnapshot (1));
    EXPECT_TRUE (processor.lines.hasSnapshot (2));
    EXPECT_FALSE (processor.lines.hasSnapshot (3));
    EXPECT_EQ (processor.lines.getActive(), 2);
    EXPECT_EQ (param (processor, "mix").getValue(), before);
    EXPECT_FALSE (processor.undoHistory.manager.canUndo());
}

TEST (LineSlots, SwitchingBackAppliesTheStoredLineAsOneUndoStep)
{
    RuvoProcessor processor;
    param (processor, "mix").setValueNotifyingHost (0.3f);
    // Slot 1 is empty and takes over mix at 0.3. The two writes below change only the live values,
    // and slot 1 receives them when it is left.
    processor.lines.switchTo (1);
    param (processor, "mix").setValueNotifyingHost (0.8f);
    param (processor, "in_gain").setValueNotifyingHost (0.9f);
    processor.lines.switchTo (0);
    EXPECT_FLOAT_EQ (param (processor, "mix").getValue(), 0.3f);
    EXPECT_FLOAT_EQ (param (processor, "in_gain").getValue(), 0.5f);
    EXPECT_EQ (processor.undoHistory.manager.getUndoDescription(), "Line 1");
    processor.undoHistory.undo();
    EXPECT_FLOAT_EQ (param (processor, "mix").getValue(), 0.8f);
    EXPECT_FLOAT_EQ (param (processor, "in_gain").getValue(), 0.9f);

    // Line 2 kept what was live when it was left.
    processor.lines.switchTo (1);
    EXPECT_FLOAT_EQ (param (processor, "mix").getValue(), 0.8f);
}

TEST (LineSlots, SwitchingToEqualSettingsWritesNothing)
{
    RuvoProcessor processor;
    processor.lines.switchTo (1);
    // Both slots hold the same values as the live parameters by now. Applying skips values that do
    // not differ, so no step is recorded.
    processor.lines.switchTo (0);
    EXPECT_FALSE (processor.undoHistory.manager.canUndo());
}

TEST (LineSlots, CaptureListsGlobalsThenOnlyTheCurrentEffect)
{
    RuvoProcessor processor;
    setPlain (processor, "effect", 4.0f); // Diilei
    const auto snapshot = processor.lines.capture();
    // Must stop the test on failure, because the next lines index the first four entries.
    ASSERT_GE (snapshot.size(), 4u);
    EXPECT_EQ (snapshot[0].first, "effect");
    EXPECT_EQ (snapshot[1].first, "in_gain");
    EXPECT_EQ (snapshot[2].first, "mix");
    EXPECT_EQ (snapshot[3].first, "out_gain");
    size_t effectParams = 0;
    // Counts what follows the four globals. The prefix check keeps out other effects and also
    // bypass, and the comparison with paramIds shows that no entry is missing.
    for (size_t i = 4; i < snapshot.size(); ++i, ++effectParams)
        EXPECT_TRUE (snapshot[i].first.startsWith ("diilei.")) << snapshot[i].first;
    EXPECT_EQ (effectParams, processor.effectSwitcher.effects[4]->paramIds.size());

    // Applying it while another effect is chosen selects the stored effect again.
    processor.lines.switchTo (1);
    setPlain (processor, "effect", 13.0f);
    processor.lines.switchTo (0);
    EXPECT_EQ (processor.getSelectedEffectIndex(), 4);
}

TEST (LineSlots, CopyCurrentToFillsBothWithoutWriting)
{
    RuvoProcessor processor;
    // Copying onto the active slot stores nothing, while copying to another slot fills both and
    // leaves the active index alone.
    processor.lines.copyCurrentTo (0);
    EXPECT_FALSE (processor.lines.hasSnapshot (0));
    processor.lines.copyCurrentTo (3);
    EXPECT_TRUE (processor.lines.hasSnapshot (0));
    EXPECT_TRUE (processor.lines.hasSnapshot (3));
    EXPECT_EQ (processor.lines.getActive(), 0);
    EXPECT_FALSE (processor.undoHistory.manager.canUndo());
}

TEST (LineSlots, SavedTreeAndRestoreRules)
{
    RuvoProcessor processor;
    const auto empty = processor.lines.toValueTree();
    EXPECT_TRUE (empty.hasType ("LINES"));
    EXPECT_EQ ((int) empty["active"], 0);
    ASSERT_EQ (empty.getNumChildren(), 4);
    for (const auto& line : empty)
    {
        EXPECT_TRUE (line.hasType ("LINE"));
        EXPECT_EQ (line.getNumChildren(), 0);
    }

    // A tree with several irregular entries: an active index of 7, a value above 1, an entry
    // without an id and a fifth line.
    auto tree = juce::ValueTree::fromXml ("<LINES active=\"7\">"
                                          "<LINE><P id=\"mix\" v=\"1.5\"/><P v=\"0.2\"/></LINE><LINE/><LINE/><LINE/>"
                                          "<LINE><P id=\"mix\" v=\"0.1\"/></LINE></LINES>");
    processor.lines.restoreFromValueTree (tree);
    // The index 7 is clamped to the last slot, 3. In the same way the value 1.5 becomes 1.0 below,
    // and the fifth line is dropped.
    EXPECT_EQ (processor.lines.getActive(), 3);
    const auto restored = processor.lines.toValueTree();
    EXPECT_EQ (restored.getNumChildren(), 4);
    ASSERT_EQ (restored.getChild (0).getNumChildren(), 2);
    EXPECT_DOUBLE_EQ ((double) restored.getChild (0).getChild (0)["v"], 1.0);
    // Restoring keeps the entry without an id. It is passed over only when a snapshot is applied.
    EXPECT_EQ (restored.getChild (0).getChild (1)["id"].toString(), "");

    // Applying a snapshot skips ids the processor does not hold.
    processor.lines.applySnapshot ({ { "", 0.3f }, { "nope.x", 0.3f }, { "mix", 0.25f } }, "Line 9");
    EXPECT_FLOAT_EQ (param (processor, "mix").getValue(), 0.25f);

    // A tree of another type resets everything: slot 0 becomes active and the stored lines are
    // gone.
    processor.lines.restoreFromValueTree (juce::ValueTree ("OTHER"));
    EXPECT_EQ (processor.lines.getActive(), 0);
    EXPECT_FALSE (processor.lines.hasSnapshot (0));
}
