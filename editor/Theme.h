#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ruvo
{

// The six colours of an effect's scheme, in registry order.
struct ThemeColours
{
    juce::Colour background, surface, accent, secondAccent, trim, text;
};

// The editor's one look-and-feel: publishes the current effect's colours as JUCE colour
// ids and draws knobs, text buttons and combo boxes in the editor's own style.
class Theme : public juce::LookAndFeel_V4
{
public:
    Theme();
    ~Theme() override = default;

    // Takes the colours of registry row effectIndex (0..13) and sets the 23 colour ids.
    void setEffect (int effectIndex);

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    ThemeColours colours;
};

// True when a toggling text button of this component gets the indicator dot.
bool buttonHasDot (const juce::Button& button);

} // namespace ruvo
