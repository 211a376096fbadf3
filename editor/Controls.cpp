#include "editor/Controls.h"

#include <cmath>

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

int comboBoxWidthToFit (const juce::ComboBox& box, int height)
{
    // A probe box in the same look-and-feel shows what of its width the text loses (label
    // position and border, arrow) and which font its label takes at this height.
    constexpr int probeWidth = 1000;
    juce::ComboBox probe;
    probe.setLookAndFeel (&box.getLookAndFeel());
    probe.setSize (probeWidth, height);

    int needed = 0;
    for (auto* child : probe.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            const int margins = probeWidth - label->getBorderSize().subtractedFrom (label->getLocalBounds()).getWidth();
            const auto font = label->getFont();
            float widest = 0.0f;
            for (int i = 0; i < box.getNumItems(); ++i)
                widest = juce::jmax (widest, font.getStringWidthFloat (box.getItemText (i).trim()));
            // One pixel more than the text, so rounding in the text layout never squeezes it.
            needed = margins + (int) std::ceil (widest) + 1;
            break;
        }
    probe.setLookAndFeel (nullptr);
    return needed;
}

} // namespace ruvo
