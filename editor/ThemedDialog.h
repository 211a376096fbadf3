#pragma once

#include "editor/Theme.h"

namespace ruvo
{

// The editor's theme for message boxes: the theme of an effect, plus the colours of the box
// itself and of its text field, which the editor's own controls never use.
class DialogTheme : public Theme
{
public:
    explicit DialogTheme (int effectIndex);
};

namespace detail
{
    // Built before the window and destroyed after it, so the window never outlives its theme.
    struct DialogThemeHolder
    {
        explicit DialogThemeHolder (int effectIndex)
            : dialogTheme (effectIndex)
        {
        }
        DialogTheme dialogTheme;
    };
} // namespace detail

// A message box in the current effect's colours. It carries a theme of its own, since JUCE
// keeps a box open after the editor that asked for it has closed.
class ThemedAlertWindow : private detail::DialogThemeHolder, public juce::AlertWindow
{
public:
    ThemedAlertWindow (int effectIndex, const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                       juce::Component* associatedComponent);
    ~ThemedAlertWindow() override;

    const DialogTheme& getDialogTheme() const noexcept { return dialogTheme; }

    // Enters the modal state as JUCE's own boxes do; the window deletes itself when dismissed.
    void showAsync (std::function<void (int)> onResult);
};

} // namespace ruvo
