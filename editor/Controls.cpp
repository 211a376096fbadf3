/*
 * Keeps right-button events away from a button's normal handling and draws a caption on a rounded
 * plate. The three mouse methods apply the same test, so a right-button press neither shows the
 * button as pressed nor clicks it. The plate takes its size and colours afresh at each paint, so a
 * theme change needs just a repaint.
 */
#include "editor/Controls.h"

namespace ruvo
{

void ParamButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    juce::Button::mouseDown (e);
}

void ParamButton::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    juce::Button::mouseDrag (e);
}

void ParamButton::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    juce::Button::mouseUp (e);
}

void Nameplate::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void Nameplate::paint (juce::Graphics& g)
{
    // Clamped at zero so that a component smaller than the margins does not give a negative size.
    const juce::Rectangle<float> plate (2.0f, 1.0f, (float) juce::jmax (0, getWidth() - 4),
                                        (float) juce::jmax (0, getHeight() - 2));
    const auto fill = findColour (juce::Slider::rotarySliderFillColourId);
    g.setColour (fill.withAlpha ((juce::uint8) 0xd9));
    g.fillRoundedRectangle (plate, 3.0f);

    g.setColour (fill.contrasting (0.9f));
    // The text follows the plate up to 13 px: a component 17 px high has a 15 px plate and a 10.8
    // px font.
    g.setFont (juce::Font (juce::jmin (plate.getHeight() * 0.72f, 13.0f), juce::Font::bold));
    const juce::Rectangle<int> area (5, 1, juce::jmax (0, (int) plate.getWidth() - 6), (int) plate.getHeight());
    g.drawFittedText (text.toUpperCase(), area, juce::Justification::centred, 1, 0.7f);
}

} // namespace ruvo
