#include "editor/ThemedDialog.h"

namespace ruvo
{

DialogTheme::DialogTheme (int effectIndex)
{
    setEffect (effectIndex);
    const auto& c = colours;
    setColour (juce::AlertWindow::backgroundColourId, c.surface);
    setColour (juce::AlertWindow::textColourId, c.text);
    setColour (juce::AlertWindow::outlineColourId, c.accent);
    setColour (juce::TextEditor::backgroundColourId, c.background);
    setColour (juce::TextEditor::textColourId, c.text);
    setColour (juce::TextEditor::highlightColourId, c.accent.withAlpha ((juce::uint8) 0x80));
    setColour (juce::TextEditor::highlightedTextColourId, c.text);
    setColour (juce::TextEditor::outlineColourId, c.accent.withAlpha ((juce::uint8) 0x99));
    setColour (juce::TextEditor::focusedOutlineColourId, c.accent);
    setColour (juce::CaretComponent::caretColourId, c.text);
}

ThemedAlertWindow::ThemedAlertWindow (int effectIndex, const juce::String& title, const juce::String& message,
                                      juce::MessageBoxIconType icon, juce::Component* associatedComponent)
    : detail::DialogThemeHolder (effectIndex),
      juce::AlertWindow (title, message, icon, associatedComponent)
{
    setLookAndFeel (&dialogTheme);
}

ThemedAlertWindow::~ThemedAlertWindow() { setLookAndFeel (nullptr); }

void ThemedAlertWindow::showAsync (std::function<void (int)> onResult)
{
    // Like JUCE's boxes, stay above a host window that keeps itself on top.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != this && c->isAlwaysOnTop() && c->isShowing())
        {
            setAlwaysOnTop (true);
            break;
        }
    enterModalState (true, juce::ModalCallbackFunction::create (std::move (onResult)), true);
}

} // namespace ruvo
