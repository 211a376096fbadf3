// The main view's own surface: background, header, scoreboard, rink, bottom strip,
// footer, the Level Match readout and the meters.
#include "editor/EditorView.h"

#include "editor/Painting.h"
#include "processor/EffectRegistry.h"

namespace ruvo
{

// Draws back to front: surfaces first, then the text and meters that lie on them. Moving a fill
// further down would cover what is already drawn.
void EditorView::paint (juce::Graphics& g)
{
    const auto& c = theme.colours;
    const auto& info = getEffectInfo (effectIndex);

    // The gradient ends at the bottom of the body; below that its last colour simply continues.
    g.setGradientFill (juce::ColourGradient (c.background.darker (0.5f), 0.0f, 0.0f, c.background.brighter (0.06f), 0.0f,
                                             (float) bodyArea.getBottom(), false));
    g.fillAll();

    g.setColour (c.surface);
    g.fillRect (headerArea);
    drawTrimStripes (g, headerArea.toFloat(), c, 1.0f);

    {
        auto logo = logoArea;
        const float side = juce::jmin (logo.getWidth(), logo.getHeight());
        // Cuts the emblem's square off the left of the local copy, so what remains of it starts
        // where the emblem ends and can hold the logo text.
        const auto square = logo.removeFromLeft (side).reduced (2.0f);
        // The cast picks the 0 to 255 overload of withAlpha. A bare integer would be ambiguous
        // between that one and the 0.0 to 1.0 float overload.
        drawCrossedSticks (g, square, c.text.withAlpha ((juce::uint8) 0xe6), c.accent);
        g.setColour (c.text);
        g.setFont (makeLogoFont());
        g.drawText (getLogoText(), logo.translated (logoTextGap, 0.0f), juce::Justification::centredLeft, true);
    }

    const auto displayName = toJuceString (info.displayName);
    drawScoreboard (g, titleArea.toFloat(), c, 1.0f, makeJerseyNumber (effectIndex) + "  " + toUpperCaseFinnish (displayName),
                    statusText);
    drawGoalLight (g, lampArea, ! bypassedShown, 1.0f);

    {
        const int left = toolbarArea.getX() + 22;
        // The name row stops 10 px short of the preset bar, and its width cannot go below zero.
        // With the toolbar at x = 0 and the button at 400, it runs from 22 to 390.
        const int right = juce::jmax (left, previousPresetButton.getX() - 10);
        auto row = juce::Rectangle<int> (left, toolbarArea.getY(), right - left, toolbarArea.getHeight()).toFloat();
        const auto nameFont = makeFont ({}, "Bold Italic", 24.0f);
        g.setFont (nameFont);
        g.setColour (juce::Colour (0xff000000u).withAlpha ((juce::uint8) 0x80));
        // The dark copy, 2 px down and right, goes first so that the coloured name lies on top of
        // its shadow.
        g.drawText (displayName, row.translated (2.0f, 2.0f), juce::Justification::centredLeft, true);
        g.setColour (c.accent.brighter (0.3f));
        g.drawText (displayName, row, juce::Justification::centredLeft, true);

        // Moves the row's start past the measured name plus 10 px, so the description follows a
        // name of any length. The limit keeps a long name from taking more than the row has.
        row.removeFromLeft (juce::jmin (row.getWidth(), textWidth (nameFont, displayName) + 10.0f));
        g.setColour (c.text);
        g.setFont (makeFont ({}, "Bold", 16.0f));
        // Kept to one line: the text may be squeezed to 70 % of its width before it is cut short.
        g.drawFittedText ("(" + toJuceString (info.description) + ")", row.toNearestInt(), juce::Justification::centredLeft, 1,
                          0.7f);
    }

    drawRink (g, effectArea.toFloat(), c, 1.0f, effectIndex + 1);
    drawStripedBand (g, bottomArea.toFloat(), c, 1.0f);

    {
        const auto footer = bottomArea.reduced (14, 0).withTrimmedBottom (2);
        g.setColour (c.text.withAlpha ((juce::uint8) 0x66));
        g.setFont (makeFont ({}, "Regular", 11.0f));
        // Sits in the lowest 18 px of the trimmed strip, vertically centred.
        g.drawText ("Look inspired by " + toJuceString (info.schemeName) +
                        "  |  v0.1.0  |  Not affiliated with any hockey club, Liiga or the Finnish Ice Hockey Association.",
                    footer.withTop (footer.getBottom() - 18), juce::Justification::centredLeft, true);
    }

    // The state the refresh cycle took, so the readout and the repaints that show it agree.
    if (shownLevelMatchOn)
    {
        g.setColour (c.text.withAlpha ((juce::uint8) 0xbf));
        g.setFont (makeFont ({}, "Bold", 11.0f));
        g.drawText ("MATCH " + juce::String (shownLevelMatchDb >= 0.0f ? "+" : "") + juce::String (shownLevelMatchDb, 1) + " dB",
                    levelMatchReadoutArea, juce::Justification::centred, true);
    }

    drawLevelMeter (g, inputMeterArea, meterDb, "IN");
    // The output pair starts at the third element of meterDb.
    drawLevelMeter (g, outputMeterArea, meterDb + 2, "OUT");
    if (hasGainReductionMeter)
        drawGainReductionMeter (g, gainReductionMeterArea);
}

// Draws two bars side by side over a caption. levelsDb must point to at least two values in dB.
void EditorView::drawLevelMeter (juce::Graphics& g, juce::Rectangle<int> area, const float* levelsDb, const juce::String& caption)
{
    const auto a = area.toFloat();
    const float x = a.getX(), y = a.getY(), w = a.getWidth(), h = a.getHeight();
    // The caption takes up to 12 px from the bottom and the bars get the rest, so a very low area
    // leaves bars of zero height, not negative.
    const float captionH = juce::jmin (12.0f, h);
    const float barsH = h - captionH;

    g.setColour (theme.colours.text.withAlpha ((juce::uint8) 0xb2));
    g.setFont (juce::Font (9.0f, juce::Font::bold));
    g.drawText (caption, juce::Rectangle<float> (x - 8.0f, y + h - captionH, w + 16.0f, captionH), juce::Justification::centred,
                true);

    // A fifth of the width separates the bars: 20 px gives a gap of 4 and two bars of 8, the
    // second starting at 12.
    const float gap = 0.2f * w;
    const float barW = (w - gap) / 2.0f;
    for (int c = 0; c < 2; ++c)
    {
        const float xc = x + (float) c * (barW + gap);
        g.setColour (juce::Colour (0x8c000000u));
        g.fillRoundedRectangle (xc, y, barW, barsH, 2.0f);

        // Maps -60 to +6 dB onto 0 to 1: -27 dB fills half the bar, and anything outside the range
        // is clamped.
        const float t = juce::jlimit (0.0f, 1.0f, (levelsDb[c] + 60.0f) / 66.0f);
        const float fillH = barsH * t;
        // Spans the whole bar and not just the filled part, so a given level has the same colour
        // however high the fill reaches.
        juce::ColourGradient gradient (juce::Colour (0xff35d07fu), xc, y + barsH, juce::Colour (0xffff3b30u), xc, y, false);
        // 54 of the 66 dB up from the floor is -6 dB, where the amber sits.
        gradient.addColour (54.0 / 66.0, juce::Colour (0xffffc23au));
        g.setGradientFill (gradient);
        g.fillRoundedRectangle (xc, y + barsH - fillH, barW, fillH, 2.0f);

        // Above 0 dB a red strip marks the top of the bar, even though the fill has not reached it
        // until +6 dB.
        if (levelsDb[c] > 0.0f)
        {
            g.setColour (juce::Colour (0xffff3b30u));
            g.fillRect (juce::Rectangle<float> (xc, y, barW, 3.0f));
        }
    }
}

void EditorView::drawGainReductionMeter (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto a = area.toFloat();
    const float x = a.getX(), y = a.getY(), w = a.getWidth(), h = a.getHeight();
    const float plateH = juce::jmin (34.0f, h);
    // Values that would round to zero print as "0.0", not as "-0.0".
    const auto value =
        shownGainReductionDb < 0.05f ? juce::String ("0.0") : "-" + juce::String ((double) shownGainReductionDb, 1);
    drawReadoutPlate (g, { x, y, w, plateH }, "GR dB", value, 1.0f);

    auto column = juce::Rectangle<float> (x, y + plateH, w, h - plateH);
    // Leaves a gap of up to 6 px below the plate; the limits here and on plateH keep the bar's
    // height from going negative.
    column.removeFromTop (juce::jmin (6.0f, column.getHeight()));
    const float barX = x + (w - 12.0f) / 2.0f, barY = column.getY(), barH = column.getHeight();

    g.setColour (juce::Colour (0x8c000000u));
    g.fillRoundedRectangle (barX, barY, 12.0f, barH, 2.0f);
    g.setColour (juce::Colour (0xffffb020u));
    // Grows downwards from the top, with 24 dB as the full length: 6 dB of reduction fills a
    // quarter.
    g.fillRoundedRectangle (barX, barY, 12.0f, barH * juce::jlimit (0.0f, 1.0f, shownGainReductionDb / 24.0f), 2.0f);

    g.setColour (theme.colours.text.withAlpha ((juce::uint8) 0x8c));
    g.setFont (juce::Font (9.0f));
    for (int v : { 3, 6, 12, 18, 24 })
    {
        // Same scale as the fill, so the 12 dB tick sits exactly halfway. Change the 24 in both
        // places together.
        const float ty = barY + barH * (float) v / 24.0f;
        g.fillRect (juce::Rectangle<float> (barX + 13.0f, ty - 0.5f, 3.0f, 1.0f));
        g.drawText (juce::String (v), juce::Rectangle<float> (barX + 18.0f, ty - 6.0f, 16.0f, 12.0f),
                    juce::Justification::centredLeft, true);
    }
}

} // namespace ruvo
