// The painting code's text helpers and fonts.
#include "editor/Painting.h"

#include <gtest/gtest.h>

namespace ruvo
{

TEST (EditorPainting, TextHelpers)
{
    // The text is written as escaped UTF-8 bytes, so the test does not depend on the compiler's
    // source encoding. Letters outside ASCII must be raised too.
    EXPECT_EQ (toUpperCaseFinnish (juce::String::fromUTF8 ("V\xc3\xa4p\xc3\xa4tt\xc3\xa4j\xc3\xa4")),
               juce::String::fromUTF8 ("V\xc3\x84P\xc3\x84TT\xc3\x84J\xc3\x84"));
    EXPECT_EQ (toUpperCaseFinnish ("Piu-Pau"), "PIU-PAU");
    EXPECT_EQ (toUpperCaseFinnish (juce::String::fromUTF8 ("\xc3\xb6\xc3\xa5")), juce::String::fromUTF8 ("\xc3\x96\xc3\x85"));
    // The index counts from zero and the number from one, padded to two digits. Index 99 gives
    // three digits, which must not be cut.
    EXPECT_EQ (makeJerseyNumber (0), "#01");
    EXPECT_EQ (makeJerseyNumber (13), "#14");
    EXPECT_EQ (makeJerseyNumber (99), "#100");
    EXPECT_TRUE (toJuceString ({}).isEmpty());
    // A null view of length zero must give an empty string without its pointer being read.
    EXPECT_TRUE (toJuceString (std::string_view (nullptr, 0)).isEmpty());
    EXPECT_EQ (toJuceString ("R\xc3\xa4yh\xc3\xa4\xc3\xa4j\xc3\xa4"),
               juce::String::fromUTF8 ("R\xc3\xa4yh\xc3\xa4\xc3\xa4j\xc3\xa4"));

    const juce::Font font (20.0f);
    EXPECT_EQ (textWidth (font, ""), 0.0f);
    EXPECT_GT (textWidth (font, "WW"), textWidth (font, "W"));
    EXPECT_NEAR (textWidth (font, "Kaikuu"), font.getStringWidthFloat ("Kaikuu"), 1.0f);
}

TEST (EditorPainting, BoldItalicComesFromTheTypefacesOwnStyles)
{
    // Whatever the system offers, the face is one the typeface has and is bold.
    for (const auto* style : { "Bold Italic", "Bold", "Regular" })
    {
        // No family is named, so the typeface depends on the system; the checks therefore ask that
        // typeface for its styles.
        const auto font = makeFont ({}, style, 24.0f);
        const auto styles = juce::Font::findAllTypefaceStyles (font.getTypefaceName());
        ASSERT_FALSE (styles.isEmpty()) << font.getTypefaceName();
        EXPECT_TRUE (styles.contains (font.getTypefaceStyle())) << style << " -> " << font.getTypefaceStyle();
        EXPECT_EQ (font.isBold(), juce::String (style).startsWith ("Bold")) << font.getTypefaceStyle();
        EXPECT_FLOAT_EQ (font.getHeight(), 24.0f);
    }
    // With a bold italic face installed it is picked over plain bold.
    const auto family = makeFont ({}, "Regular", 12.0f).getTypefaceName();
    const auto styles = juce::Font::findAllTypefaceStyles (family);
    // The italic check runs only where the family has such a face. Some families call it oblique,
    // so both names count.
    if (styles.contains ("Bold Italic") || styles.contains ("Bold Oblique"))
    {
        EXPECT_TRUE (makeFont ({}, "Bold Italic", 12.0f).isItalic());
    }
    EXPECT_EQ (makeMonospacedFont ("Bold", 13.0f).isBold(), true);
}

} // namespace ruvo
