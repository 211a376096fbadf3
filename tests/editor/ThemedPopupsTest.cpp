// The line-copy menu and the save dialog's boxes are drawn in the current effect's colours.
#include "EditorTestSupport.h"

#include <map>

namespace ruvo::test
{
namespace
{
    juce::Component* openMenuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
                return c;
        return nullptr;
    }

    juce::AlertWindow* currentDialog()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    // The colour that covers most of the area of a fresh paint of the component.
    juce::Colour mostCommonColour (juce::Component& c, juce::Rectangle<int> area)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        std::map<juce::uint32, int> counts;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ++counts[image.getPixelAt (x, y).getARGB()];
        auto best = counts.begin();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it->second > best->second)
                best = it;
        return juce::Colour (best->first);
    }

    bool containsColour (juce::Component& c, juce::Rectangle<int> area, juce::Colour colour)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y) == colour)
                    return true;
        return false;
    }

    void answer (int result)
    {
        if (auto* dialog = currentDialog())
            dialog->exitModalState (result);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    // The box is in the effect's colours: its face in the surface colour, its text and its
    // buttons' faces in the effect's own colours, and the text field in the background colour.
    void expectThemed (juce::AlertWindow& dialog, const EffectInfo& info, const char* what)
    {
        const juce::Colour surface (info.surface), text (info.text), background (info.background);
        const auto inner = dialog.getLocalBounds().reduced (4);
        EXPECT_EQ (mostCommonColour (dialog, inner), surface) << what << " " << info.key;
        EXPECT_EQ (dialog.findColour (juce::AlertWindow::textColourId), text) << what;
        int buttons = 0;
        for (auto* child : dialog.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                ++buttons;
                // A strip of the pill's face above its text.
                const auto b = button->getBounds();
                const juce::Rectangle<int> face (b.getX() + b.getHeight() / 2, b.getY() + 3, b.getWidth() - b.getHeight(), 2);
                EXPECT_EQ (mostCommonColour (dialog, face), surface.brighter (0.08f)) << what << " " << button->getButtonText();
            }
            if (auto* field = dynamic_cast<juce::TextEditor*> (child))
            {
                EXPECT_EQ (mostCommonColour (dialog, field->getBounds().reduced (3)), background) << what;
            }
        }
        EXPECT_GT (buttons, 0) << what;
        EXPECT_TRUE (containsColour (dialog, inner, text)) << what << ": no text in the effect's text colour";
    }
} // namespace

TEST_F (EditorFixture, LineCopyMenuIsInTheEffectsColours)
{
    for (int effect : { 0, 8 })
    {
        selectEffect (effect);
        auto& e = open();
        {
            Clicker clicker (e);
            ASSERT_EQ (processor.lines.getActive(), 0);
            clicker.click (view().lineButtons[2], juce::ModifierKeys::rightButtonModifier);
            pump();
            auto* menu = openMenuWindow();
            ASSERT_NE (menu, nullptr);
            const auto& info = getEffectInfo (effect);
            EXPECT_EQ (&menu->getLookAndFeel(), &e.theme);
            EXPECT_EQ (mostCommonColour (*menu, menu->getLocalBounds().reduced (2)), juce::Colour (info.surface)) << info.key;
            EXPECT_TRUE (containsColour (*menu, menu->getLocalBounds(), juce::Colour (info.text))) << info.key;
            juce::PopupMenu::dismissAllActiveMenus();
            pump();
        }
        editor.reset();
    }
}

TEST_F (EditorFixture, SaveDialogReplaceBoxAndErrorBoxAreInTheEffectsColours)
{
    selectEffect (8);
    open();
    const auto& distortion = getEffectInfo (8);

    view().savePresetButton.triggerClick();
    pump();
    auto* dialog = currentDialog();
    ASSERT_NE (dialog, nullptr);
    expectThemed (*dialog, distortion, "save dialog");
    dialog->getTextEditor ("name")->setText ("Twice");
    answer (1);
    ASSERT_TRUE (processor.presetStore.getUserPresetFile (8, "Twice").existsAsFile());

    // The same name again: the "Replace it?" box.
    view().savePresetButton.triggerClick();
    pump();
    answer (1);
    auto* question = currentDialog();
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (question->getName() == "Save preset");
    expectThemed (*question, distortion, "replace box");
    answer (0);

    // A presets folder that cannot be made: the error box, in the colours of the effect now shown.
    selectEffect (2);
    tick();
    processor.presetStore.presetsFolder = root.getChildFile ("blocked");
    ASSERT_TRUE (processor.presetStore.presetsFolder.replaceWithText ("not a folder"));
    view().savePresetButton.triggerClick();
    pump();
    currentDialog()->getTextEditor ("name")->setText ("Nowhere");
    answer (1);
    auto* warning = currentDialog();
    ASSERT_NE (warning, nullptr);
    EXPECT_EQ (warning->getNumButtons(), 1);
    expectThemed (*warning, getEffectInfo (2), "error box");

    // The box outlives the editor that opened it and still draws.
    editor.reset();
    ASSERT_EQ (currentDialog(), warning);
    EXPECT_EQ (mostCommonColour (*warning, warning->getLocalBounds().reduced (4)), juce::Colour (getEffectInfo (2).surface));
    answer (0);
    EXPECT_EQ (currentDialog(), nullptr);
}

} // namespace ruvo::test
