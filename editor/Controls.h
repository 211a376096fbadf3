#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ruvo
{

// Component property under which a control carries the full id of the parameter it edits;
// the editor window reads it to open the host's menu for that parameter on a right click.
static const juce::Identifier paramId { "paramId" };

// The text button of a parameter: the right mouse button does nothing to it, so a right
// click only opens the host's menu for its parameter.
struct ParamButton : public juce::TextButton
{
    explicit ParamButton (const juce::String& text)
        : juce::TextButton (text)
    {
    }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
};

// The narrowest width at which every item of the box shows whole, unsqueezed, when the box
// is the given height (its look-and-feel picks the font and the text margins).
int comboBoxWidthToFit (const juce::ComboBox& box, int height);

// An upper-case caption on a rounded plate in the effect's accent colour.
class Nameplate : public juce::Component
{
public:
    Nameplate() = default;
    ~Nameplate() override = default;

    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }
    void paint (juce::Graphics& g) override;

private:
    juce::String text;
};

} // namespace ruvo
