// Names with control characters typed (or pasted) into the save dialog: the preset is saved
// under the name without them, listed and selected; a name of nothing else saves nothing and
// warns of nothing.
#include "editor/EditorTestSupport.h"

namespace ruvo::test
{
namespace
{
    // Null when nothing is modal, and also when the modal component is not an alert window.
    juce::AlertWindow* openDialog() { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()); }

    // The dialog's callback runs from the message loop after exitModalState, so the loop is run
    // before returning; a follow-up question or warning is then already open for the caller to
    // see.
    void answerDialog (int result)
    {
        if (auto* dialog = openDialog())
            dialog->exitModalState (result);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    using SaveDialogNames = EditorFixture;
} // namespace

TEST_F (SaveDialogNames, EveryControlCharacterIsKeptOutOfTheSavedName)
{
    constexpr int delay = 4;
    selectEffect (delay);
    open();
    // Starts at 1 because a zero character would end the string.
    for (juce::juce_wchar c = 1; c < 32; ++c)
    {
        const auto typed = "ctrl" + juce::String::charToString (c) + "char";
        // Tab, line feed and carriage return turn into a space; the other 28 characters vanish.
        const juce::String expected = c == '\t' || c == '\n' || c == '\r' ? "ctrl char" : "ctrlchar";

        view().savePresetButton.triggerClick();
        // triggerClick only posts the click, so the dialog opens once messages are pumped.
        pump();
        ASSERT_NE (openDialog(), nullptr) << (int) c;
        openDialog()->getTextEditor ("name")->setText (typed);
        answerDialog (1);
        // A name met before asks whether to replace it.
        if (openDialog() != nullptr)
            answerDialog (1);
        ASSERT_EQ (openDialog(), nullptr) << (int) c << ": no warning, no question left open";

        const auto file = processor.presetStore.getEffectFolder (delay).getChildFile (expected + ".ruvopreset");
        ASSERT_TRUE (file.existsAsFile()) << (int) c;
        EXPECT_EQ (processor.presetStore.getCurrentName(), expected) << (int) c;
        tick();
        EXPECT_EQ (view().presetBox.getText(), expected) << (int) c;
        ASSERT_GT (view().presetBox.getSelectedId(), 0) << (int) c;
        // ComboBox ids start at 1, with 0 for no selection, hence the check above and the minus
        // one here.
        EXPECT_EQ (view().presetEntries[(size_t) view().presetBox.getSelectedId() - 1].kind, PresetEntry::Kind::User) << (int) c;

        // The saved preset loads again (the menu picks it).
        setPlain (processor, "mix", 10.0f + (float) c);
        // Hands the raw name straight to the store, past the dialog: it must reach the same file,
        // or the entry picked below would load the older mix. For c = 9, mix is saved at 19, moved
        // to 90 and must come back as 19.
        ASSERT_TRUE (processor.presetStore.saveUserPreset (delay, typed));
        setPlain (processor, "mix", 90.0f);
        ASSERT_TRUE (processor.presetStore.loadPreset (view().presetEntries[(size_t) view().presetBox.getSelectedId() - 1]));
        EXPECT_NEAR (plain (processor, "mix"), 10.0f + (float) c, 1.0e-3f) << (int) c;
        file.deleteFile();
        tick();
    }
}

TEST_F (SaveDialogNames, ANameOfControlCharactersAloneSavesNothing)
{
    open();
    view().savePresetButton.triggerClick();
    pump();
    ASSERT_NE (openDialog(), nullptr);
    juce::String typed;
    for (juce::juce_wchar c = 1; c < 32; ++c)
        if (c != '\t' && c != '\n' && c != '\r')
            typed += juce::String::charToString (c);
    openDialog()->getTextEditor ("name")->setText (typed);
    answerDialog (1);
    EXPECT_EQ (openDialog(), nullptr) << "a blank name warns of nothing";
    // Not even the effect's folder is made, and the current name stays as it was.
    EXPECT_FALSE (processor.presetStore.getEffectFolder (0).exists());
    EXPECT_EQ (processor.presetStore.getCurrentName(), "Default");
}

} // namespace ruvo::test
