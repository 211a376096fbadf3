// The theme's colour ids for every effect.
#include "EditorTestSupport.h"

#include "editor/Theme.h"

namespace ruvo::test
{
namespace
{
    // Replaces the top byte and keeps the colour: 0xffd2122e with 0x80 becomes 0x80d2122e.
    juce::uint32 withAlphaByte (juce::uint32 argb, juce::uint32 alpha) { return (argb & 0x00ffffffu) | (alpha << 24); }

    // Brightened by 0.15: each channel v becomes 255 - (255 - v) * (1 / 1.15), truncated.
    juce::uint32 brightened015 (juce::uint32 argb)
    {
        // Alpha is carried over unchanged; only the three colour channels are brightened.
        juce::uint32 result = argb & 0xff000000u;
        for (int shift : { 16, 8, 0 })
        {
            const auto v = (int) ((argb >> shift) & 0xffu);
            // The cast must truncate: a channel of 28 gives 57.6 and has to become 57 (0x39),
            // where rounding would give 58.
            const auto b = (juce::uint32) (255.0f - (float) (255 - v) * 0.86956525f);
            result |= b << shift;
        }
        return result;
    }
} // namespace

TEST (EditorTheme, SetsTheTwentyThreeColourIdsOfEveryEffect)
{
    // A fresh Theme must have usable colours before setEffect is called. These values are
    // literals, so they also catch a changed colour that the checks against the registry below
    // would simply follow.
    Theme theme;
    EXPECT_EQ (theme.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xffd2122eu);
    EXPECT_EQ (theme.findColour (juce::ResizableWindow::backgroundColourId).getARGB(), 0xff0b1430u);
    EXPECT_EQ (theme.findColour (juce::Slider::rotarySliderOutlineColourId).getARGB(), 0xff343e61u);
    EXPECT_EQ (theme.findColour (juce::Slider::textBoxHighlightColourId).getARGB(), 0x80d2122eu);
    EXPECT_EQ (theme.findColour (juce::ScrollBar::thumbColourId).getARGB(), 0x99d2122eu);

    // Each effect after another, so nothing of the previous one may remain.
    for (int round = 0; round < 2; ++round)
        for (int e = 0; e < numEffects; ++e)
        {
            // The first round goes up and the second down, so an effect inside the range follows
            // its lower neighbour once and its upper neighbour once. A colour left over from one
            // neighbour could match by chance, but hardly from both.
            const int index = round == 0 ? e : numEffects - 1 - e;
            theme.setEffect (index);
            const auto& row = effectRegistry[(size_t) index];
            // Most expected values come from the effect's registry row. The fixed ones, such as
            // the combo box background and text, must be the same for every effect.
            const std::pair<int, juce::uint32> ids[] {
                { juce::ResizableWindow::backgroundColourId, row.background },
                { juce::Label::textColourId, row.text },
                { juce::Slider::textBoxTextColourId, row.text },
                { juce::Slider::textBoxOutlineColourId, 0x00000000u },
                { juce::Slider::textBoxBackgroundColourId, 0x47000000u },
                { juce::Slider::textBoxHighlightColourId, withAlphaByte (row.accent, 0x80) },
                { juce::Slider::rotarySliderFillColourId, row.accent },
                { juce::Slider::rotarySliderOutlineColourId, brightened015 (row.surface) },
                { juce::ComboBox::backgroundColourId, 0xff060606u },
                { juce::ComboBox::textColourId, 0xffffb020u },
                { juce::ComboBox::outlineColourId, row.accent },
                { juce::ComboBox::arrowColourId, row.accent },
                { juce::PopupMenu::backgroundColourId, row.surface },
                { juce::PopupMenu::textColourId, row.text },
                { juce::PopupMenu::highlightedBackgroundColourId, row.accent },
                { juce::PopupMenu::highlightedTextColourId, row.background },
                { juce::TextButton::buttonColourId, row.surface },
                { juce::TextButton::buttonOnColourId, row.accent },
                { juce::TextButton::textColourOffId, row.text },
                { juce::TextButton::textColourOnId, row.background },
                { juce::ScrollBar::thumbColourId, withAlphaByte (row.accent, 0x99) },
                { juce::TooltipWindow::backgroundColourId, row.surface },
                { juce::TooltipWindow::textColourId, row.text },
            };
            // Breaks the build if a row is added or dropped without changing the count in the
            // test's name.
            static_assert (std::size (ids) == 23);
            for (const auto& [id, argb] : ids)
                EXPECT_EQ (theme.findColour (id).getARGB(), argb) << "effect " << index << " id " << std::hex << id;

            // These two colours have no id in the list above, so they are read from the theme's
            // own struct.
            EXPECT_EQ (theme.colours.secondAccent.getARGB(), row.secondAccent);
            EXPECT_EQ (theme.colours.trim.getARGB(), row.trim);
        }

    theme.setEffect (1);
    // A literal that anchors brightened015, which otherwise would only be compared with the
    // theme's own arithmetic.
    EXPECT_EQ (theme.findColour (juce::Slider::rotarySliderOutlineColourId).getARGB(), 0xff393939u);
}

TEST_F (EditorFixture, ViewTakesTheSelectedEffectsColours)
{
    open();
    EXPECT_EQ (view().theme.colours.accent.getARGB(), effectRegistry[0].accent);
    selectEffect (8);
    // The view picks up the new effect during its refresh, so the colours are checked after a
    // tick.
    tick();
    EXPECT_EQ (view().effectIndex, 8);
    // findColour returns a component's own colour if one is set, and otherwise its
    // look-and-feel's. Asking the view and a child button shows that the new colours reach both.
    EXPECT_EQ (view().findColour (juce::Slider::rotarySliderFillColourId).getARGB(), effectRegistry[8].accent);
    EXPECT_EQ (view().bypassButton.findColour (juce::TextButton::textColourOffId).getARGB(), effectRegistry[8].text);
}

} // namespace ruvo::test
