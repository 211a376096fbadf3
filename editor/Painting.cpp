/*
 * Builds the editor's fonts, converts and measures its text, and draws its hockey-themed
 * decoration. The drawing functions work from their arguments: proportions come from the area,
 * while s, where there is one, scales strokes, gaps and font sizes. They paint in layers, so the
 * order of calls inside them decides what covers what. Clip changes are undone before they return,
 * but the colour, fill and font they set stay on the Graphics object, so callers set their own
 * afterwards. The state kept between calls is makeFont's table of resolved names.
 */
#include "editor/Painting.h"

#include <map>

namespace ruvo
{

namespace
{
    const juce::Colour rinkBlue (0xff2f6fe0u), rinkRed (0xffd6202au), gold (0xffe8c21au);
    const juce::Colour lampRed (0xffff2a1fu), unlitLamp (0xff4f0d09u), lampBase (0xff2a2a2au);

    // Turns a JUCE placeholder name for a default font into the name of the typeface behind it,
    // since styles can be looked up just for a real family. Without a typeface the name comes back
    // unchanged.
    juce::String realFamilyName (const juce::String& placeholder)
    {
        if (auto typeface = juce::Font::getDefaultTypefaceForFont (juce::Font (placeholder, 12.0f, juce::Font::plain)))
            return typeface->getName();
        return placeholder;
    }

    juce::String pickStyle (const juce::StringArray& styles, const juce::String& wanted)
    {
        // The wanted style is tried first, then names that other families use for a similar one,
        // in order of preference.
        juce::StringArray choices { wanted };
        if (wanted == "Bold Italic")
            choices.addArray ({ "Bold Oblique", "Bold" });
        else if (wanted == "Regular")
            choices.addArray ({ "Book", "Roman", "Normal", "Medium" });
        else if (wanted == "Bold")
            choices.addArray ({ "Semibold", "Demibold" });

        for (const auto& choice : choices)
            if (styles.contains (choice, true))
                return styles[styles.indexOf (choice, true)];
        // With no match, the family's first listed style is used. A family that lists none gets
        // the wanted name as it is.
        return styles.isEmpty() ? wanted : styles[0];
    }
} // namespace

juce::Font makeFont (const juce::String& typefaceName, const juce::String& style, float height)
{
    // Looking a face up opens the font file, so each (typeface, style) is resolved once
    // per process rather than at every paint.
    static juce::CriticalSection lock;
    static std::map<std::pair<juce::String, juce::String>, std::pair<juce::String, juce::String>> resolved;

    // An empty name stands for the default sans-serif font, and both share one entry in the table.
    const auto placeholder = typefaceName.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : typefaceName;
    // Held until the font is built, so two threads cannot change the table at once or resolve the
    // same face twice.
    const juce::ScopedLock sl (lock);
    auto found = resolved.find ({ placeholder, style });
    if (found == resolved.end())
    {
        const auto family = realFamilyName (placeholder);
        // Stores the resolved family and style under the names that were asked for, so the next
        // request with those names skips the lookup. Height is not part of the key, as it does not
        // affect which face is chosen.
        found = resolved
                    .emplace (std::make_pair (placeholder, style),
                              std::make_pair (family, pickStyle (juce::Font::findAllTypefaceStyles (family), style)))
                    .first;
    }
    return juce::Font (found->second.first, found->second.second, height);
}

juce::Font makeMonospacedFont (const juce::String& style, float height)
{
    return makeFont (juce::Font::getDefaultMonospacedFontName(), style, height);
}

juce::String toUpperCaseFinnish (juce::String text)
{
    // Replaces ä, ö and å by hand, so the result does not depend on toUpperCase handling letters
    // outside ASCII. If it has already converted them, the replacements find nothing.
    return text.toUpperCase()
        .replace (juce::String::fromUTF8 ("\xc3\xa4"), juce::String::fromUTF8 ("\xc3\x84"))
        .replace (juce::String::fromUTF8 ("\xc3\xb6"), juce::String::fromUTF8 ("\xc3\x96"))
        .replace (juce::String::fromUTF8 ("\xc3\xa5"), juce::String::fromUTF8 ("\xc3\x85"));
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // Covers all glyphs from the first on, as -1 sets no limit, and counts white space, so a
    // trailing blank adds to the width.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

juce::String toJuceString (std::string_view text)
{
    if (text.data() == nullptr || text.empty())
        return {};
    // The length is passed because a string_view need not end in a zero byte.
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::Font makeLogoFont() { return makeFont ({}, "Bold Italic", 28.0f); }

// Written as UTF-8 bytes, so it does not depend on the encoding of the source file. A hex escape
// runs on through any hex digits, so take care with the letter after one when editing.
juce::String getLogoText() { return juce::String::fromUTF8 ("R\xc3\x9cV\xc3\x96"); }

// Room for a square emblem as wide as the given height, then the gap, then the text. It measures
// with the same font and text that the header paints.
float getLogoWidth (float height) { return height + logoTextGap + textWidth (makeLogoFont(), getLogoText()); }

// Pads to two digits: index 0 gives "#01" and index 11 gives "#12".
juce::String makeJerseyNumber (int effectIndex) { return "#" + juce::String (effectIndex + 1).paddedLeft ('0', 2); }

void drawScoreboard (juce::Graphics& g, juce::Rectangle<float> area, const ThemeColours& colours, float s,
                     const juce::String& title, const juce::String& status)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth();
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x40));
    // The two hangers start 30 units above the area, so the caller must leave room there.
    g.drawLine (x + 0.2f * w, y - 30.0f * s, x + 0.2f * w, y, 1.2f * s);
    g.drawLine (x + w - 0.2f * w, y - 30.0f * s, x + w - 0.2f * w, y, 1.2f * s);

    g.setColour (colours.accent);
    // The accent fill covers the whole area and the dark panel goes over it, which leaves a frame
    // 4 units wide.
    g.fillRoundedRectangle (area, 6.0f * s);

    const auto inner = area.reduced (4.0f * s);
    g.setColour (juce::Colour (0xff050505u));
    g.fillRoundedRectangle (inner, 4.0f * s);

    {
        // Limits the clip to the dot pattern; the text below is drawn with the old clip back in
        // place.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inner.toNearestInt());
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0a));
        // One dot of size s in every 3 units, both ways. The count follows the panel's size, so a
        // large panel costs more fills at each paint.
        for (float yy = inner.getY() + 1.5f * s; yy < inner.getBottom(); yy += 3.0f * s)
            for (float xx = inner.getX() + 1.5f * s; xx < inner.getRight(); xx += 3.0f * s)
                g.fillRect (juce::Rectangle<float> (xx, yy, s, s));
    }

    auto text = inner.reduced (8.0f * s, 4.0f * s);
    // The title takes the top 60 % and the status the rest. At scale 1 a 60 px high area leaves 44
    // px for text: 26.4 and 17.6.
    const auto titleBand = text.removeFromTop (juce::jmin (text.getHeight(), 0.6f * text.getHeight()));
    const juce::Colour amber (0xffffb020u);
    g.setFont (makeMonospacedFont ("Bold", 22.0f * s));
    g.setColour (amber.withAlpha ((juce::uint8) 0x4c));
    // A faint copy one unit lower, drawn first, gives the title its glow.
    g.drawText (title, titleBand.translated (0.0f, s), juce::Justification::centred, true);
    g.setColour (amber);
    g.drawText (title, titleBand, juce::Justification::centred, true);

    g.setFont (makeMonospacedFont ("Regular", 12.0f * s));
    g.setColour (juce::Colour (0xffff3b30u));
    g.drawText (status, text, juce::Justification::centred, true);
}

void drawReadoutPlate (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption, const juce::String& value,
                       float s)
{
    g.setColour (juce::Colour (0xff050505u));
    g.fillRoundedRectangle (area, 3.0f * s);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x26));
    g.drawRoundedRectangle (area, 3.0f * s, s);

    auto inner = area.reduced (2.0f * s);
    // The caption takes the top 40 %. A plate 34 px high at scale 1 has 30 px inside: 12 for the
    // caption and 18 for the value.
    const auto captionArea = inner.removeFromTop (0.4f * inner.getHeight());
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xb2));
    g.setFont (juce::Font (9.0f * s, juce::Font::bold));
    g.drawText (caption, captionArea, juce::Justification::centred, true);
    g.setColour (juce::Colour (0xffffb020u));
    g.setFont (makeMonospacedFont ("Bold", 13.0f * s));
    g.drawText (value, inner, juce::Justification::centred, true);
}

void drawRink (juce::Graphics& g, juce::Rectangle<float> area, const ThemeColours& colours, float s, int number)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float cx = x + w / 2.0f;

    g.setGradientFill (
        juce::ColourGradient (colours.surface.brighter (0.06f), cx, y, colours.background.darker (0.25f), cx, y + h, false));
    g.fillRoundedRectangle (area, 22.0f * s);

    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path plate;
        plate.addRoundedRectangle (area, 22.0f * s);
        // Keeps the markings and the large number inside the rounded corners. The saved state
        // lifts this clip before the border is drawn.
        g.reduceClipRegion (plate);

        g.setColour (rinkBlue.withAlpha ((juce::uint8) 0x1a));
        // Shifted left by half its width, so the line is centred on the quarter point.
        g.fillRect (juce::Rectangle<float> (x + 0.25f * w - 3.0f * s, y, 6.0f * s, h));
        g.fillRect (juce::Rectangle<float> (x + 0.75f * w - 3.0f * s, y, 6.0f * s, h));
        g.setColour (rinkRed.withAlpha ((juce::uint8) 0x1a));
        g.fillRect (juce::Rectangle<float> (cx - 3.0f * s, y, 6.0f * s, h));
        g.fillRect (juce::Rectangle<float> (x + 0.04f * w, y, 2.0f * s, h));
        g.fillRect (juce::Rectangle<float> (x + w - 0.04f * w - 2.0f * s, y, 2.0f * s, h));

        g.setColour (rinkBlue.withAlpha ((juce::uint8) 0x1a));
        // Sized from the height alone, so it stays a circle whatever the width.
        g.drawEllipse (cx - 0.25f * h, y + 0.25f * h, 0.5f * h, 0.5f * h, 2.0f * s);

        g.setColour (rinkRed.withAlpha ((juce::uint8) 0x24));
        // Two positions across times two down give the four circles, each with a small spot at its
        // centre.
        for (float fx : { 0.12f, 0.88f })
            for (float fy : { 0.28f, 0.72f })
            {
                const float px = x + fx * w, py = y + fy * h;
                g.drawEllipse (px - 0.18f * h, py - 0.18f * h, 0.36f * h, 0.36f * h, 1.5f * s);
                g.fillEllipse (px - 3.0f * s, py - 3.0f * s, 6.0f * s, 6.0f * s);
            }

        g.setColour (colours.accent.withAlpha ((juce::uint8) 0x12));
        g.setFont (makeFont ({}, "Bold Italic", 120.0f * s));
        // The text box reaches 14 units below the rink, which sets the number lower; whatever
        // passes the edge is clipped. The lower limits keep the box's size from going negative in
        // a tiny area.
        g.drawText (juce::String (number).paddedLeft ('0', 2),
                    juce::Rectangle<float> (x, y, juce::jmax (0.0f, w - 18.0f * s), juce::jmax (0.0f, h + 14.0f * s)),
                    juce::Justification::bottomRight, true);
    }

    g.setColour (colours.accent.withAlpha ((juce::uint8) 0x8c));
    // Pulled in by half the stroke width, so the whole border falls within the area.
    g.drawRoundedRectangle (area.reduced (0.75f * s), 22.0f * s, 1.5f * s);
}

void drawTrimStripes (juce::Graphics& g, juce::Rectangle<float> area, const ThemeColours& colours, float s)
{
    // The three stripes are 4.5, 3 and 4.5 units high, 12 in total, so the last one ends flush
    // with the bottom. Change this offset along with their heights.
    const float t = area.getBottom() - 12.0f * s;
    g.setColour (colours.accent);
    g.fillRect (juce::Rectangle<float> (area.getX(), t, area.getWidth(), 4.5f * s));
    g.setColour (colours.trim);
    g.fillRect (juce::Rectangle<float> (area.getX(), t + 4.5f * s, area.getWidth(), 3.0f * s));
    g.setColour (colours.secondAccent);
    g.fillRect (juce::Rectangle<float> (area.getX(), t + 7.5f * s, area.getWidth(), 4.5f * s));
}

void drawStripedBand (juce::Graphics& g, juce::Rectangle<float> area, const ThemeColours& colours, float s)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setGradientFill (
        juce::ColourGradient (colours.surface.brighter (0.1f), x, y, colours.surface.darker (0.4f), x, y + h, false));
    g.fillRect (area);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x40));
    // The stripes below are measured from the top edge, at 0, 2, 14 and 20 units, with the
    // gradient showing between them.
    g.fillRect (juce::Rectangle<float> (x, y, w, 2.0f * s));
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0f));
    g.fillRect (juce::Rectangle<float> (x, y + 2.0f * s, w, 10.0f * s));
    g.setColour (colours.accent.withAlpha ((juce::uint8) 0xd9));
    g.fillRect (juce::Rectangle<float> (x, y + 14.0f * s, w, 4.0f * s));
    g.setColour (colours.secondAccent.withAlpha ((juce::uint8) 0xb2));
    g.fillRect (juce::Rectangle<float> (x, y + 20.0f * s, w, 2.0f * s));
    g.setColour (gold.withAlpha ((juce::uint8) 0xd9));
    // Measured from the bottom instead, so it keeps its distance from that edge when the band's
    // height changes.
    g.fillRect (juce::Rectangle<float> (x, y + h - 22.0f * s, w, 3.0f * s));
}

void drawGoalLight (juce::Graphics& g, juce::Rectangle<float> area, bool lit, float s)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // The base takes the lowest quarter and the dome the other three.
    const float baseH = h / 4.0f, domeH = h - baseH;

    g.setColour (lampBase);
    g.fillRoundedRectangle (juce::Rectangle<float> (x, y + h - baseH, w, baseH), 2.0f * s);

    if (lit)
    {
        const float gx = x + w / 2.0f, gy = y + domeH / 2.0f;
        // A radial gradient that fades to nothing 1.4 widths from the dome's centre. The ellipse
        // reaches 1.7 widths to each side, so the glow has no hard edge there.
        g.setGradientFill (juce::ColourGradient (lampRed.withAlpha ((juce::uint8) 0x8c), gx, gy,
                                                 lampRed.withAlpha ((juce::uint8) 0), gx + 1.4f * w, gy, true));
        // Reaches 1.2 widths beyond the area, so what surrounds the lamp must be painted before
        // it. The dome follows, on top of the glow.
        g.fillEllipse (x - 1.2f * w, y - 1.2f * w, 3.4f * w, domeH + 2.4f * w);
    }

    juce::Path dome;
    // Just the top two corners are rounded, each by half the width, so the dome stands flat on its
    // base.
    dome.addRoundedRectangle (x, y, w, domeH, 0.5f * w, 0.5f * w, true, true, false, false);
    g.setColour (lit ? lampRed : unlitLamp);
    g.fillPath (dome);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (lit ? 0x99 : 0x26)));
    // The highlight stays when the lamp is off, but much fainter.
    g.fillEllipse (x + 0.22f * w, y + 0.15f * domeH, 0.22f * w, 0.35f * domeH);
}

void drawCrossedSticks (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour stickColour, juce::Colour tapeColour)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float k = 0.09f * w;

    // Builds one stick from the origin in local coordinates; the transform then mirrors it if
    // asked and moves it into the area.
    const auto drawStick = [&] (bool mirrored)
    {
        juce::Path stick;
        stick.startNewSubPath (0.0f, 0.0f);
        stick.lineTo (k, 0.0f);
        stick.lineTo (k + 0.62f * w, 0.82f * h);
        stick.lineTo (0.95f * w, 0.82f * h);
        stick.quadraticTo (w, 0.86f * h, 0.97f * w, 0.95f * h);
        stick.lineTo (0.58f * w, 0.95f * h);
        stick.closeSubPath();

        juce::Path tape;
        tape.addRectangle (0.68f * w, 0.83f * h, 0.22f * w, 0.11f * h);

        const auto transform =
            (mirrored ? juce::AffineTransform (-1.0f, 0.0f, w, 0.0f, 1.0f, 0.0f) : juce::AffineTransform()).translated (x, y);
        g.setColour (stickColour);
        g.fillPath (stick, transform);
        g.setColour (tapeColour);
        g.fillPath (tape, transform);
    };

    drawStick (false);
    // Drawn second, so the mirrored stick lies over the first where they cross.
    drawStick (true);

    g.setColour (juce::Colours::black);
    // Centred at the bottom and drawn last, so it covers the blades where they meet.
    g.fillEllipse (x + w / 2.0f - 0.11f * w, y + h - 0.12f * h, 0.22f * w, 0.12f * h);
}

} // namespace ruvo
