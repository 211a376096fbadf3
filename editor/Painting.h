#pragma once

#include "editor/Theme.h"

#include <string_view>

namespace ruvo
{

// Free drawing routines and text helpers of the editor's painting code. They keep no
// state; every size is in the main view's 900 x 600 design coordinates unless scaled.

// A font of the given typeface ("" for the default sans-serif) in the closest style the
// typeface offers: "Bold Italic" falls back to "Bold Oblique" then "Bold", "Regular" to
// "Book", so a system without a bold italic face still draws bold text.
juce::Font makeFont (const juce::String& typefaceName, const juce::String& style, float height);
juce::Font makeMonospacedFont (const juce::String& style, float height);

juce::String toUpperCaseFinnish (juce::String text);
float textWidth (const juce::Font& font, const juce::String& text);
juce::String toJuceString (std::string_view text);
juce::String makeJerseyNumber (int effectIndex);

// The logo: crossed sticks in a square as high as its area, then the name beside them.
juce::Font makeLogoFont();
juce::String getLogoText();
constexpr float logoTextGap = 8.0f;
// The width the logo covers when drawn at the given height.
float getLogoWidth (float height);

void drawScoreboard (juce::Graphics& g, juce::Rectangle<float> area, const ThemeColours& colours, float scale,
                     const juce::String& title, const juce::String& status);
void drawReadoutPlate (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption, const juce::String& value,
                       float scale);

void drawRink (juce::Graphics& g, juce::Rectangle<float> area, const ThemeColours& colours, float scale, int number);
void drawTrimStripes (juce::Graphics& g, juce::Rectangle<float> area, const ThemeColours& colours, float scale);
void drawStripedBand (juce::Graphics& g, juce::Rectangle<float> area, const ThemeColours& colours, float scale);
void drawGoalLight (juce::Graphics& g, juce::Rectangle<float> area, bool lit, float scale);
void drawCrossedSticks (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour stickColour, juce::Colour tapeColour);

} // namespace ruvo
