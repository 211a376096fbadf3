// Pictures of the editor at its three sizes, checked at points whose colour the painting
// fixes, and kept in the build folder (tests/editor_snapshots) for a person to look at.
#include "EditorTestSupport.h"

#include "effects/Iikuu.h"
#include "effects/Limitteri.h"

namespace ruvo::test
{
namespace
{
    juce::File snapshotFolder()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
            .getParentDirectory()
            .getChildFile ("editor_snapshots");
    }

    void expectNear (juce::Colour actual, juce::Colour expected, int tolerance, const juce::String& what)
    {
        const int d =
            juce::jmax (std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                        std::abs (actual.getBlue() - expected.getBlue()));
        EXPECT_LE (d, tolerance) << what << ": " << actual.toDisplayString (false) << " instead of "
                                 << expected.toDisplayString (false);
    }
} // namespace

TEST_F (EditorFixture, SnapshotsShowTheThemeAtEverySize)
{
    installReporting<Iikuu> (processor, 0, false, true);
    auto& limiter = installReporting<Limitteri> (processor, 11, true, false);
    limiter.gainReductionDb = -6.0f;
    ASSERT_TRUE (snapshotFolder().createDirectory().wasOk());

    for (int effect : { 0, 4, 8, 11 })
    {
        selectEffect (effect);
        auto& e = open();
        for (int k = 0; k < 4; ++k)
            processor.meters[k] = 0.5f;
        tick (3);

        for (auto [w, h] : { std::pair { 675, 450 }, std::pair { 900, 600 }, std::pair { 1800, 1200 } })
        {
            e.setSize (w, h);
            const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
            ASSERT_EQ (image.getWidth(), w);
            const auto name = juce::String ("editor_") + getEffectKey (effect) + "_" + juce::String (w) + "x" + juce::String (h);
            {
                auto file = snapshotFolder().getChildFile (name + ".png");
                file.deleteFile();
                juce::FileOutputStream out (file);
                ASSERT_TRUE (out.openedOk());
                ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
            }

            const float s = (float) w / 900.0f;
            // The pixel whose area starts at the scaled design point.
            const auto at = [&] (float x, float y)
            { return image.getPixelAt ((int) std::floor (x * s), (int) std::floor (y * s)); };
            const auto& row = effectRegistry[(size_t) effect];
            const juce::Colour surface (row.surface), accent (row.accent);
            expectNear (at (600, 5), surface, 2, name + " header");
            expectNear (at (450, 54), accent, 6, name + " accent stripe");
            expectNear (at (450, 58), juce::Colour (row.trim), 6, name + " trim stripe");
            expectNear (at (450, 62), juce::Colour (row.secondAccent), 6, name + " second accent stripe");
            // Points inside the effect box and the scoreboard, between their dot grids.
            const auto& box = view().effectBox.getBounds();
            const auto& board = view().titleArea;
            expectNear (at ((float) box.getX() + 4.0f, 14), juce::Colour (0xff060606u), 6, name + " effect box");
            expectNear (at ((float) board.getX() + 7.0f, 33), juce::Colour (0xff050505u), 8, name + " scoreboard");
            expectNear (at (768, 28), juce::Colour (0xffff2a1fu), 10, name + " goal light");
            expectNear (at (878, 26), surface.brighter (0.08f), 8, name + " bypass button");
            // The input meter's left bar, lit to about -7 dB: at the -30 dB height the
            // gradient lies 30/54 of the way from green to amber.
            expectNear (at (32, 475 + 89.0f * (1.0f - 30.0f / 66.0f)),
                        juce::Colour (0xff35d07fu).interpolatedWith (juce::Colour (0xffffc23au), 30.0f / 54.0f), 12,
                        name + " meter");
            if (effect == 0)
            {
                // The curve's 0 dB line, red over the rink, under a flat response.
                const auto line = at (300, 112 + 80);
                EXPECT_GT (line.getRed(), line.getBlue() + 40) << name;
            }
            if (effect == 11)
                expectNear (at (833, 140), juce::Colour (0xff050505u), 8, name + " gain-reduction plate");
        }
        editor.reset();
    }

    // The Advanced view of a sectioned effect, for a person to look at.
    processor.uiAdvanced = true;
    for (int effect : { 0, 13 })
    {
        selectEffect (effect);
        auto& e = open();
        tick();
        const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
        auto file = snapshotFolder().getChildFile (juce::String ("editor_") + getEffectKey (effect) + "_advanced_900x600.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        expectNear (image.getPixelAt (600, 5), juce::Colour (effectRegistry[(size_t) effect].surface), 2, "advanced header");
        editor.reset();
    }
}

} // namespace ruvo::test
