// The save dialog: naming, writing a real preset file, replacing, failing.
#include "EditorTestSupport.h"

namespace ruvo::test
{
namespace
{
    juce::AlertWindow* currentDialog()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    // Answers the open dialog as its button would, then lets the callbacks run.
    void answer (int result)
    {
        if (auto* dialog = currentDialog())
            dialog->exitModalState (result);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    juce::StringArray buttonTexts (juce::Component& dialog)
    {
        juce::StringArray texts;
        for (auto* child : dialog.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                texts.add (button->getButtonText());
        return texts;
    }

    juce::String savedName (const juce::File& file)
    {
        auto xml = juce::parseXML (file);
        return xml != nullptr ? xml->getStringAttribute ("name") : juce::String();
    }

    double savedValue (const juce::File& file, const juce::String& id)
    {
        if (auto xml = juce::parseXML (file))
            for (auto* p : xml->getChildWithTagNameIterator ("Param"))
                if (p->getStringAttribute ("id") == id)
                    return p->getDoubleAttribute ("value");
        return -1.0;
    }
} // namespace

TEST_F (EditorFixture, SaveDialogWritesAUserPresetForTheEffectItAskedAbout)
{
    selectEffect (4);
    open();
    setPlain (processor, "mix", 40.0f);

    view().savePresetButton.triggerClick();
    pump();
    auto* dialog = currentDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save preset");
    ASSERT_NE (dialog->getTextEditor ("name"), nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), ""); // the current preset is "Default"
    EXPECT_EQ (dialog->getNumButtons(), 2);
    EXPECT_EQ (buttonTexts (*dialog), juce::StringArray ("Save", "Cancel"));

    // The effect changes while the dialog is open: the preset still goes to the delay.
    dialog->getTextEditor ("name")->setText ("  My Echo  ");
    selectEffect (8);
    tick();
    ASSERT_EQ (view().effectIndex, 8);
    answer (1);

    const auto delayFile = processor.presetStore.getEffectFolder (4).getChildFile ("My Echo.ruvopreset");
    ASSERT_TRUE (delayFile.existsAsFile());
    EXPECT_FALSE (processor.presetStore.getEffectFolder (8).exists());
    EXPECT_EQ (savedName (delayFile), "My Echo");
    EXPECT_NEAR (savedValue (delayFile, "mix"), 40.0, 1.0e-3);
    EXPECT_EQ (processor.presetStore.getCurrentName(), "My Echo");

    // Back on the delay, the new preset is listed under "Your presets" and selected.
    selectEffect (4);
    tick();
    auto& box = view().presetBox;
    EXPECT_EQ (box.getText(), "My Echo");
    ASSERT_GT (box.getSelectedId(), 0);
    EXPECT_EQ (view().presetEntries[(size_t) box.getSelectedId() - 1].kind, PresetEntry::Kind::User);

    // Saving the same name again asks first; Cancel keeps the file as it was.
    setPlain (processor, "mix", 70.0f);
    view().savePresetButton.triggerClick();
    pump();
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_EQ (currentDialog()->getTextEditorContents ("name"), "My Echo");
    answer (1);
    auto* question = currentDialog();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getNumButtons(), 2);
    EXPECT_EQ (buttonTexts (*question), juce::StringArray ("Replace", "Cancel"));
    answer (0);
    EXPECT_EQ (currentDialog(), nullptr);
    EXPECT_NEAR (savedValue (delayFile, "mix"), 40.0, 1.0e-3);

    // Replace writes the new settings.
    view().savePresetButton.triggerClick();
    pump();
    answer (1);
    ASSERT_NE (currentDialog(), nullptr);
    answer (1);
    EXPECT_NEAR (savedValue (delayFile, "mix"), 70.0, 1.0e-3);
    EXPECT_EQ (processor.presetStore.getEffectFolder (4).findChildFiles (juce::File::findFiles, false, "*.ruvopreset").size(), 1);

    // Cancel and a blank name save nothing.
    view().savePresetButton.triggerClick();
    pump();
    currentDialog()->getTextEditor ("name")->setText ("Another");
    answer (0);
    view().savePresetButton.triggerClick();
    pump();
    currentDialog()->getTextEditor ("name")->setText ("   ");
    answer (1);
    EXPECT_EQ (currentDialog(), nullptr);
    EXPECT_EQ (processor.presetStore.getEffectFolder (4).findChildFiles (juce::File::findFiles, false, "*").size(), 1);
}

TEST_F (EditorFixture, FailedSaveShowsWhereItCouldNotWrite)
{
    // A file where the presets folder should be: no effect folder can be made.
    processor.presetStore.presetsFolder = root.getChildFile ("blocked");
    ASSERT_TRUE (processor.presetStore.presetsFolder.replaceWithText ("not a folder"));
    open();
    view().savePresetButton.triggerClick();
    pump();
    currentDialog()->getTextEditor ("name")->setText ("Nowhere");
    answer (1);
    auto* warning = currentDialog();
    ASSERT_NE (warning, nullptr);
    EXPECT_EQ (warning->getName(), "Save preset");
    EXPECT_EQ (processor.presetStore.getCurrentName(), "Default");
    answer (0);
}

TEST_F (EditorFixture, SaveDialogOfAClosedEditorDoesNothing)
{
    open();
    view().savePresetButton.triggerClick();
    pump();
    ASSERT_NE (currentDialog(), nullptr);
    currentDialog()->getTextEditor ("name")->setText ("Orphan");
    editor.reset();
    answer (1);
    EXPECT_FALSE (processor.presetStore.getEffectFolder (0).exists());
}

} // namespace ruvo::test
