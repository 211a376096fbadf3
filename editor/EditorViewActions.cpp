// The main view's preset bar, save dialog, line buttons, undo and redo.
#include "editor/EditorView.h"

#include "editor/Painting.h"
#include "editor/ThemedDialog.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

namespace ruvo
{

//==============================================================================
// Preset bar

void EditorView::refreshPresetMenu()
{
    // The list and the box are rebuilt together, since an item's id is its index here plus one.
    // Refilling one without the other would make a menu choice load the wrong preset.
    presetEntries = processor.presetStore.listPresets (effectIndex);
    shownPresetName = processor.presetStore.getCurrentName();
    // Cleared silently, so that rebuilding the menu does not count as the user choosing a preset.
    presetBox.clear (juce::dontSendNotification);

    // A heading goes in just before the first entry of its kind, so a kind with no entries gets
    // none. As each heading is added once, entries of one kind must sit together in the list.
    bool factoryHeading = false, userHeading = false;
    int matchedId = 0;
    for (size_t i = 0; i < presetEntries.size(); ++i)
    {
        const auto& entry = presetEntries[i];
        if (entry.kind == PresetEntry::Kind::Factory && ! factoryHeading)
        {
            presetBox.addSectionHeading ("Starting points");
            factoryHeading = true;
        }
        if (entry.kind == PresetEntry::Kind::User && ! userHeading)
        {
            presetBox.addSectionHeading ("Your presets");
            userHeading = true;
        }
        // A nameless entry is left out of the menu but keeps its index. If entry 1 has no name,
        // entries 0 and 2 get the ids 1 and 3, which still lead back to the right entries.
        if (entry.name.isEmpty())
            continue;
        presetBox.addItem (entry.name, (int) i + 1);
        // Zero means no match yet, as real ids start at 1. If two entries share the name, the
        // first is selected.
        if (matchedId == 0 && entry.name == shownPresetName)
            matchedId = (int) i + 1;
    }

    // Without a match the box shows the name as plain text and has no selected id, which the
    // handlers below see as index -1.
    if (matchedId != 0)
        presetBox.setSelectedId (matchedId, juce::dontSendNotification);
    else
        presetBox.setText (shownPresetName, juce::dontSendNotification);
}

void EditorView::onPresetBoxChange()
{
    // With nothing selected the id is 0, so the index is -1 and the range check stops the load.
    const int index = presetBox.getSelectedId() - 1;
    if (index >= 0 && index < (int) presetEntries.size())
        processor.presetStore.loadPreset (presetEntries[(size_t) index]);
}

// Moves through presetEntries and wraps at both ends, then loads the entry it lands on.
void EditorView::stepPreset (int delta)
{
    if (presetEntries.empty())
        return;
    const int n = (int) presetEntries.size();
    int current = presetBox.getSelectedId() - 1;
    // With no selection, Next starts from -1 and lands on the first entry, while Previous starts
    // from 0 and wraps to the last.
    if (current < 0)
        current = delta > 0 ? -1 : 0;
    // The inner remainder can be negative in C++, so n is added before the second one. With five
    // entries, stepping back from 0 gives -1, then 4; stepping on from 4 gives 0.
    const int target = (n + (current + delta) % n) % n;
    processor.presetStore.loadPreset (presetEntries[(size_t) target]);
    // Selects the loaded preset in the box, which is where the next step takes its starting point
    // from.
    refreshPresetMenu();
}

void EditorView::onPreviousPresetClick() { stepPreset (-1); }

void EditorView::onNextPresetClick() { stepPreset (1); }

void EditorView::onSavePresetClick() { showSaveDialog(); }

void EditorView::showSaveDialog()
{
    const int dialogEffect = effectIndex;
    auto* dialog = new ThemedAlertWindow (dialogEffect, "Save preset",
                                          "Name your " + toJuceString (getEffectInfo (dialogEffect).displayName) + " preset.",
                                          juce::MessageBoxIconType::NoIcon, this);
    const auto current = processor.presetStore.getCurrentName();
    // The name "Default" is not offered as a suggestion; the field starts empty instead.
    dialog->addTextEditor ("name", current == "Default" ? juce::String() : current, "Name");
    dialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The dialog remembers the effect it asked about: the effect may change while it is open.
    dialog->showAsync ([view = juce::Component::SafePointer<EditorView> (this), dialog, dialogEffect] (int result)
                       {
                           // The answer arrives later, when the editor may already be closed; the
                           // safe pointer is null by then.
                           if (view != nullptr)
                               view->onSaveDialogResult (result, dialogEffect, *dialog);
                       });
}

void EditorView::onSaveDialogResult (int result, int dialogEffectIndex, juce::AlertWindow& dialog)
{
    // 1 is the Save button's result; Cancel and Escape give 0.
    if (result != 1)
        return;
    // Trimming comes after the cleaning, so blanks left at either end go too. A name made of
    // spaces ends up empty and nothing is saved.
    const auto name = cleanPresetName (dialog.getTextEditorContents ("name")).trim();
    if (name.isEmpty())
        return;

    const auto target = processor.presetStore.getUserPresetFile (dialogEffectIndex, name);
    if (! target.existsAsFile())
    {
        savePreset (dialogEffectIndex, name);
        return;
    }

    auto* question = new ThemedAlertWindow (dialogEffectIndex, "Save preset",
                                            "A preset named \"" + name + "\" already exists. Replace it?",
                                            juce::MessageBoxIconType::QuestionIcon, this);
    question->addButton ("Replace", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress ('r'));
    question->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress ('c'));
    // The name is captured by value, because this function has returned by the time the question
    // is answered.
    question->showAsync ([view = juce::Component::SafePointer<EditorView> (this), dialogEffectIndex, name] (int answer)
                         {
                             if (view != nullptr && answer == 1)
                                 view->savePreset (dialogEffectIndex, name);
                         });
}

// Reached directly for a new name, or after the user agrees to replace an existing file.
void EditorView::savePreset (int dialogEffectIndex, const juce::String& name)
{
    if (! processor.presetStore.saveUserPreset (dialogEffectIndex, name))
    {
        auto* warning = new ThemedAlertWindow (dialogEffectIndex, "Save preset",
                                               "Could not write the preset file to " +
                                                   processor.presetStore.getEffectFolder (dialogEffectIndex).getFullPathName(),
                                               juce::MessageBoxIconType::WarningIcon, nullptr);
        warning->addButton (TRANS ("OK"), 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
        warning->showAsync ([] (int) {});
    }
    // Runs after a failure too. It lists the effect in view, so a preset saved for another effect
    // does not show up here.
    refreshPresetMenu();
}

//==============================================================================
// Lines, undo and redo

void EditorView::onLineClick (int line)
{
    processor.lines.switchTo (line);
    refreshUndoAndLines();
}

void EditorView::onLineRightClick (int line)
{
    // The active line is the source of the copy, so it gets no menu as a target.
    if (line == processor.lines.getActive())
        return;

    juce::PopupMenu menu;
    menu.addItem (1, "Copy line " + juce::String (processor.lines.getActive() + 1) + " to line " + juce::String (line + 1));
    menu.setLookAndFeel (&theme);
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition().withTargetComponent (&lineButtons[(size_t) line]),
                        makeCopyLineCallback (line));
}

std::function<void (int)> EditorView::makeCopyLineCallback (int line)
{
    // JUCE may call back after the view has gone (the editor closed with the menu open).
    return [view = juce::Component::SafePointer<EditorView> (this), line] (int result)
    {
        if (view != nullptr)
            view->onCopyLineChosen (line, result);
    };
}

void EditorView::onCopyLineChosen (int line, int result)
{
    // Closing the menu without a choice gives 0 and leaves the lines as they are.
    if (result != 1)
        return;
    processor.lines.copyCurrentTo (line);
    refreshUndoAndLines();
}

void EditorView::onUndoClick()
{
    processor.undoHistory.undo();
    refreshUndoAndLines();
}

void EditorView::onRedoClick()
{
    processor.undoHistory.redo();
    refreshUndoAndLines();
}

bool EditorView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // The command key is Ctrl on Windows and Linux and Cmd on macOS. Returning false leaves the
    // key unhandled, so JUCE can offer it to other components.
    if (! mods.isCommandDown())
        return false;

    // X11 reports Ctrl+Z as 'z': letters compare without regard to case.
    int code = key.getKeyCode();
    // Lower-case codes lie 32 above upper-case ones, so 'z' (122) becomes 'Z' (90).
    if (code >= 'a' && code <= 'z')
        code -= 'a' - 'A';

    if (code == 'Z')
    {
        if (mods.isShiftDown())
            processor.undoHistory.redo();
        else
            processor.undoHistory.undo();
    }
    else if (code == 'Y')
        processor.undoHistory.redo();
    else
        return false;

    refreshUndoAndLines();
    return true;
}

void EditorView::refreshUndoAndLines()
{
    auto& manager = processor.undoHistory.manager;
    const bool canUndo = manager.canUndo(), canRedo = manager.canRedo();
    // Each button's state and tooltip come from the same canUndo or canRedo answer, so they agree.
    undoButton.setEnabled (canUndo);
    redoButton.setEnabled (canRedo);
    undoButton.setTooltip (canUndo ? "Undo " + manager.getUndoDescription() + " (Ctrl+Z)" : juce::String ("Nothing to undo"));
    redoButton.setTooltip (canRedo ? "Redo " + manager.getRedoDescription() + " (Ctrl+Shift+Z)"
                                   : juce::String ("Nothing to redo"));

    for (int i = 0; i < 4; ++i)
    {
        auto& button = lineButtons[(size_t) i];
        const bool active = i == processor.lines.getActive();
        // Set silently, so that showing the active line does not act like a click on it.
        button.setToggleState (active, juce::dontSendNotification);
        // A line with no snapshot is dimmed unless it is the active one, which shows at full
        // strength either way.
        button.setAlpha (processor.lines.hasSnapshot (i) || active ? 1.0f : 0.55f);
    }
}

} // namespace ruvo
