/*
 * Gives the editor's widgets their colours and draws its buttons, combo boxes and rotary sliders.
 * setEffect loads one effect's palette into colours and into JUCE's colour IDs. The draw methods
 * take some colours straight from the palette and others through findColour, so a colour set on a
 * single widget shows only where findColour is used. A text button is drawn in two calls,
 * background and then text, which must agree on the room the dot takes.
 */
#include "editor/Theme.h"

#include "editor/Painting.h"
#include "processor/EffectRegistry.h"

namespace ruvo
{

Theme::Theme()
{
    colours = {
        juce::Colour (0u), juce::Colour (0u), juce::Colour (0u), juce::Colour (0u), juce::Colour (0u), juce::Colour (0u)
    };
    setEffect (0);
}

// An index out of range is clamped, so -1 selects effect 0. Setting a colour on a look-and-feel
// only stores it; nothing here repaints.
void Theme::setEffect (int effectIndex)
{
    const auto& info = getEffectInfo (juce::jlimit (0, numEffects - 1, effectIndex));
    // Filled by position, so the order must stay that of the fields of colours.
    colours = { juce::Colour (info.background),   juce::Colour (info.surface), juce::Colour (info.accent),
                juce::Colour (info.secondAccent), juce::Colour (info.trim),    juce::Colour (info.text) };
    const auto& c = colours;

    setColour (juce::ResizableWindow::backgroundColourId, c.background);
    setColour (juce::Label::textColourId, c.text);
    setColour (juce::Slider::textBoxTextColourId, c.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000u));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x47000000u));
    setColour (juce::Slider::textBoxHighlightColourId, c.accent.withAlpha ((juce::uint8) 0x80));
    setColour (juce::Slider::rotarySliderFillColourId, c.accent);
    setColour (juce::Slider::rotarySliderOutlineColourId, c.surface.brighter (0.15f));
    // The combo box's background and text colours are the same for every effect; its outline and
    // arrow follow the palette.
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff060606u));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffffb020u));
    setColour (juce::ComboBox::outlineColourId, c.accent);
    setColour (juce::ComboBox::arrowColourId, c.accent);
    setColour (juce::PopupMenu::backgroundColourId, c.surface);
    setColour (juce::PopupMenu::textColourId, c.text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, c.accent);
    setColour (juce::PopupMenu::highlightedTextColourId, c.background);
    setColour (juce::TextButton::buttonColourId, c.surface);
    setColour (juce::TextButton::buttonOnColourId, c.accent);
    setColour (juce::TextButton::textColourOffId, c.text);
    setColour (juce::TextButton::textColourOnId, c.background);
    setColour (juce::ScrollBar::thumbColourId, c.accent.withAlpha ((juce::uint8) 0x99));
    setColour (juce::TooltipWindow::backgroundColourId, c.surface);
    setColour (juce::TooltipWindow::textColourId, c.text);
}

// Toggle buttons get a dot unless their noDot property is true; a missing property counts as
// false. Both button methods ask here, so the text makes room exactly when a dot is drawn.
bool buttonHasDot (const juce::Button& button)
{
    return button.getClickingTogglesState() && ! (bool) button.getProperties().getWithDefault ("noDot", false);
}

void Theme::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const juce::Rectangle<float> box (1.0f, 1.0f, (float) juce::jmax (button.getWidth() - 2, 0),
                                      (float) juce::jmax (button.getHeight() - 2, 0));
    const float corner = box.getHeight() / 2.0f;
    const bool on = button.getToggleState();

    auto fill = on ? colours.accent : colours.surface.brighter (0.08f);
    // Down is tested first, so it wins when both flags are set.
    if (shouldDrawButtonAsDown)
        fill = fill.darker (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        fill = fill.brighter (0.1f);
    g.setColour (fill);
    g.fillRoundedRectangle (box, corner);

    g.setColour (on ? colours.accent.brighter (0.3f) : colours.accent.withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (box, corner, 1.2f);

    if (buttonHasDot (button))
    {
        const float d = juce::jmin (box.getHeight() * 0.42f, 12.0f);
        // Centres the dot in the rounded left end. At button height 30, corner is 14, d is 11.76
        // and p is 9.12, so the dot's centre lies at 15 both ways.
        const float p = 1.0f + corner - d / 2.0f;
        const juce::Rectangle<float> dot (p, p, d, d);
        g.setColour (on ? juce::Colour (0xffe0283au) : juce::Colour (0x59000000u));
        g.fillEllipse (dot);
        g.setColour (on ? juce::Colour (0xe6ffffffu) : colours.text.withAlpha ((juce::uint8) 0x80));
        g.drawEllipse (dot, 1.2f);
    }
}

void Theme::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // For the same height of 30 this gives 19, so the text area starts at x = 23, just past the
    // dot's right edge at 20.88.
    const int dotSpace =
        buttonHasDot (button) ? juce::jmin (button.getWidth(), juce::roundToInt (button.getHeight() * 0.62f)) : 0;
    const auto colour =
        button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
            .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);
    g.setColour (colour);
    g.setFont (juce::Font (juce::jmin (button.getHeight() * 0.48f, 14.0f), juce::Font::bold));
    const juce::Rectangle<int> area (dotSpace + 4, 2, juce::jmax (button.getWidth() - dotSpace - 8, 0),
                                     juce::jmax (button.getHeight() - 4, 0));
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.6f);
}

void Theme::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> outline (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (outline, 4.0f);

    {
        // The clip is for the dot pattern alone: the saved state comes back at the closing brace,
        // so the outline and arrow are not cut.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (juce::Rectangle<int> (2, 2, juce::jmax (width - 5, 0), juce::jmax (height - 5, 0)));
        g.setColour (juce::Colour (0x09ffffffu));
        for (float y = 2.5f; y < outline.getHeight() + 0.5f; y += 3.0f)
            for (float x = 2.5f; x < outline.getWidth() + 0.5f; x += 3.0f)
                g.fillRect (juce::Rectangle<float> (x, y, 1.0f, 1.0f));
    }

    g.setColour (box.findColour (juce::ComboBox::outlineColourId).withAlpha (box.isEnabled() ? 0.9f : 0.3f));
    g.drawRoundedRectangle (outline, 4.0f, box.hasKeyboardFocus (true) ? 2.0f : 1.2f);

    // The arrow ends 8 pixels from the right edge: in a box of 120 by 24, s is 7.68 and left is
    // 104.32.
    const float s = juce::jmin ((float) height * 0.32f, 10.0f);
    const float left = (float) width - s - 8.0f;
    const float top = (float) height / 2.0f - s / 4.0f;
    juce::Path arrow;
    arrow.addTriangle (left, top, left + s, top, left + s / 2.0f, top + 0.55f * s);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

juce::Font Theme::getComboBoxFont (juce::ComboBox& box)
{
    return juce::Font (juce::jmin ((float) box.getHeight() * 0.55f, 15.0f), juce::Font::bold);
}

void Theme::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends at width - 18, which is where the arrow starts at its largest size of 10, so
    // text and arrow do not overlap.
    label.setBounds (6, 1, box.getWidth() - 24, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void Theme::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const juce::Rectangle<float> area ((float) (x + 6), (float) (y + 6), (float) juce::jmax (width - 12, 0),
                                       (float) juce::jmax (height - 12, 0));
    const float radius = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    const float cx = area.getCentreX(), cy = area.getCentreY();
    const float lineW = juce::jmax (radius * 0.12f, 3.0f);
    // Angles run clockwise from 12 o'clock. The position, from 0 to 1, picks a point between the
    // two end angles, so 0.5 is halfway along the track.
    const float toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    // A stroke spreads half its width to each side, so pulling the arc in by a full lineW keeps it
    // inside radius. In a 100 by 100 area, radius is 44, lineW 5.28 and arcRadius 38.72.
    const float arcRadius = radius - lineW;
    const juce::PathStrokeType stroke (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    g.strokePath (track, stroke);

    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
    g.setColour (colours.accent);
    g.strokePath (value, stroke);

    // In that 100 pixel example knobR is about 32.4 and the arc's inner edge lies at about 36.1,
    // which leaves a gap between them.
    const float knobR = radius - 2.2f * lineW;
    const juce::Rectangle<float> body (cx - knobR, cy - knobR, 2.0f * knobR, 2.0f * knobR);
    g.setColour (colours.surface.darker (0.4f));
    g.fillEllipse (body);
    g.setColour (colours.surface.brighter (0.2f));
    g.drawEllipse (body, 1.5f);

    g.setColour (juce::Colour (0x1fffffffu));
    const float r1 = knobR - 0.6f * lineW, r2 = knobR - 1.0f;
    // One mark every 10 degrees. They do not depend on toAngle, so they stand still while the
    // pointer and value arc move.
    for (int i = 0; i < 36; ++i)
    {
        const float a = (float) i / 36.0f * 6.2831855f;
        g.drawLine (cx + std::sin (a) * r1, cy - std::cos (a) * r1, cx + std::sin (a) * r2, cy - std::cos (a) * r2, 1.0f);
    }

    juce::Path pointer;
    const float corner = 0.3f * lineW;
    // Built pointing straight up from the origin, between 0.45 and 0.95 of knobR.
    pointer.addRoundedRectangle (-0.35f * lineW, -0.95f * knobR, 0.7f * lineW, 0.5f * knobR, corner, corner, true, true, true,
                                 true);
    g.setColour (colours.trim);
    // Rotation must come before translation: turning about the origin first spins the pointer
    // around the knob's centre, while the reverse order would swing it around the origin of the
    // drawing area.
    g.fillPath (pointer, juce::AffineTransform::rotation (toAngle).translated (cx, cy));
}

} // namespace ruvo
