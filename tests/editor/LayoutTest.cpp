// The main view's fixed layout, the effect area and the parameter panel.
#include "EditorTestSupport.h"

#include "editor/Painting.h"

#include "effects/Iikuu.h"
#include "effects/Limitteri.h"
#include "effects/Moltibandi.h"

namespace ruvo::test
{
namespace
{
    using R = juce::Rectangle<int>;

    // One row of the table below: which effect to show, what it reports, which view is open and
    // where the parameter viewport should then lie.
    struct LayoutCase
    {
        int effect;
        bool gainReduction, curve, advanced;
        R viewport;
    };

    class Layout : public EditorFixture, public ::testing::WithParamInterface<LayoutCase>
    {
    };

    // Every control of the main view at 900 x 600, the same for every effect and view.
    void expectFixedControls (EditorView& v)
    {
        const std::vector<std::pair<juce::Component*, R>> controls {
            { &v.bypassButton, { 786, 11, 100, 30 } },
            { &v.previousPresetButton, { 366, 69, 26, 26 } }, { &v.presetBox, { 396, 69, 200, 26 } },
            { &v.nextPresetButton, { 600, 69, 26, 26 } },     { &v.savePresetButton, { 632, 69, 58, 26 } },
            { &v.simpleButton, { 706, 69, 84, 26 } },         { &v.advancedButton, { 794, 69, 84, 26 } },
            { &v.inputKnob.caption, { 66, 475, 90, 17 } },    { &v.inputKnob.slider, { 56, 492, 110, 84 } },
            { &v.linePlate, { 176, 475, 148, 17 } },          { &v.lineButtons[0], { 176, 504, 34, 30 } },
            { &v.lineButtons[1], { 214, 504, 34, 30 } },      { &v.lineButtons[2], { 252, 504, 34, 30 } },
            { &v.lineButtons[3], { 290, 504, 34, 30 } },      { &v.deltaButton, { 335, 518, 100, 30 } },
            { &v.mixKnob.caption, { 470, 475, 90, 17 } },     { &v.mixKnob.slider, { 460, 492, 110, 84 } },
            { &v.levelMatchButton, { 580, 475, 144, 28 } },   { &v.undoButton, { 580, 527, 70, 26 } },
            { &v.redoButton, { 654, 527, 70, 26 } },          { &v.outputKnob.caption, { 744, 475, 90, 17 } },
            { &v.outputKnob.slider, { 734, 492, 110, 84 } },
        };
        for (const auto& [component, expected] : controls)
            EXPECT_EQ (component->getBounds(), expected) << component->getName() << " " << component->getTitle();

        const std::vector<std::pair<R, R>> areas {
            { v.headerArea, { 0, 0, 900, 64 } },
            { v.toolbarArea, { 0, 64, 900, 36 } },
            { v.bodyArea, { 0, 100, 900, 350 } },
            { v.effectArea, { 14, 104, 872, 342 } },
            { v.bottomArea, { 0, 450, 900, 150 } },
            { v.inputMeterArea, { 30, 475, 16, 101 } },
            { v.outputMeterArea, { 854, 475, 16, 101 } },
            { v.levelMatchReadoutArea, { 580, 503, 144, 18 } },
        };
        for (const auto& [actual, expected] : areas)
            EXPECT_EQ (actual, expected);
        EXPECT_EQ (v.lampArea, juce::Rectangle<float> (754, 11, 20, 30));

        // The header's left part: logo, a 10 px gap, the scoreboard and the effect selector
        // share the band up to x 740. The selector is at least 246 wide and takes what its
        // longest item needs from the logo's room, then from the scoreboard, which keeps 240.
        const auto logo = v.logoArea.toNearestInt();
        const auto title = v.titleArea, box = v.effectBox.getBounds();
        EXPECT_EQ (logo.withWidth (0), R (14, 7, 0, 38));
        EXPECT_EQ (title.getY(), 3);
        EXPECT_EQ (title.getHeight(), 46);
        EXPECT_EQ (title.getX(), logo.getRight() + 10);
        EXPECT_EQ (box, R (title.getRight(), 10, 740 - title.getRight(), 32));
        EXPECT_LE (logo.getWidth(), 170);
        EXPECT_GE (title.getWidth(), 240);
        EXPECT_LE (title.getWidth(), 300);
        EXPECT_GE (box.getWidth(), 246);
        // The scoreboard gives room only once the logo has none left to give.
        if (title.getWidth() < 300)
        {
            EXPECT_LE ((float) logo.getWidth(), getLogoWidth (38.0f) + 5.0f);
        }
        // The logo is never cut.
        EXPECT_GE ((float) logo.getWidth(), getLogoWidth (38.0f));
    }
} // namespace

TEST_P (Layout, EveryControlSitsAtItsPlace)
{
    // The reporting effect is installed and selected, and the view mode set, before open(), so the
    // view is built from this state. Effects 4 and 13 need no installing because their rows expect
    // neither a meter nor a curve.
    const auto c = GetParam();
    if (c.effect == 0)
        installReporting<Iikuu> (processor, 0, c.gainReduction, c.curve);
    else if (c.effect == 1)
        installReporting<Moltibandi> (processor, 1, c.gainReduction, c.curve);
    else if (c.effect == 11)
        installReporting<Limitteri> (processor, 11, c.gainReduction, c.curve);
    selectEffect (c.effect);
    processor.uiAdvanced = c.advanced;
    open();
    auto& v = view();

    // These two stop the test on failure, since every position below depends on the effect and
    // view being the right ones.
    ASSERT_EQ (v.effectIndex, c.effect);
    ASSERT_EQ (v.advanced, c.advanced);
    expectFixedControls (v);

    EXPECT_EQ (v.viewport.getBounds(), c.viewport);
    EXPECT_EQ (v.hasGainReductionMeter, c.gainReduction);
    // The meter costs the content 50 px: 44 for itself and a gap of 6. The content is then 798
    // wide and ends at x 824, and the meter starts at 830. Without a meter the area must be empty.
    EXPECT_EQ (v.gainReductionMeterArea, c.gainReduction ? R (830, 112, 44, 326) : R());
    ASSERT_EQ (v.responseCurve != nullptr, c.curve);
    if (c.curve)
    {
        // The curve is lower in Advanced to leave the controls more room. The viewport follows 4
        // px below it: 112 + 160 + 4 = 276 in Simple and 112 + 120 + 4 = 236 in Advanced.
        EXPECT_EQ (v.responseCurve->getBounds(), R (26, 112, c.gainReduction ? 798 : 848, c.advanced ? 120 : 160));
    }

    // Simple panels fill the viewport; Advanced ones taller than it lose the scrollbar's
    // width and take the height they need.
    ASSERT_NE (v.paramPanel, nullptr);
    const auto& panel = *v.paramPanel;
    int w = c.viewport.getWidth(), h = c.viewport.getHeight();
    // The full width is tried first. Only if the panel overflows is the height asked for again at
    // the reduced width, because fewer columns may fit there and the panel may need more rows.
    if (c.advanced && panel.getHeightForWidth (w) > h)
    {
        w -= 8;
        h = panel.getHeightForWidth (w);
    }
    EXPECT_EQ (panel.getBounds(), R (0, 0, w, h));
    EXPECT_EQ (v.viewport.getViewedComponent(), v.paramPanel.get());
}

// Whatever the effect shows, the viewport ends at y 438: 112 + 326, 276 + 162 and 236 + 202. Only
// its top and width change.
INSTANTIATE_TEST_SUITE_P (Editor, Layout,
                          ::testing::Values (LayoutCase { 4, false, false, false, { 26, 112, 848, 326 } },
                                             LayoutCase { 4, false, false, true, { 26, 112, 848, 326 } },
                                             LayoutCase { 11, true, false, false, { 26, 112, 798, 326 } },
                                             LayoutCase { 11, true, false, true, { 26, 112, 798, 326 } },
                                             LayoutCase { 0, false, true, false, { 26, 276, 848, 162 } },
                                             LayoutCase { 0, false, true, true, { 26, 236, 848, 202 } },
                                             LayoutCase { 1, true, true, false, { 26, 276, 798, 162 } },
                                             LayoutCase { 1, true, true, true, { 26, 236, 798, 202 } },
                                             LayoutCase { 13, false, false, true, { 26, 112, 848, 326 } }));

TEST_F (EditorFixture, TheEqualiserPanelScrollsInSixBandRows)
{
    // With no meter or curve the viewport is 848 x 326. The panel needs 536, so it scrolls and
    // gives up 8 px of width: 848 - 8 = 840.
    installReporting<Iikuu> (processor, 0, false, false);
    processor.uiAdvanced = true;
    open();
    // Six band sections of nine controls, one row each: 6 x 88 + 8 high, 8 px narrower.
    EXPECT_EQ (view().paramPanel->getBounds(), R (0, 0, 840, 536));
    EXPECT_EQ (view().paramPanel->headerTexts.size(), 6u);
    EXPECT_EQ (view().paramPanel->headerTexts[0], "Band 1");
}

TEST_F (EditorFixture, EffectBoxListsTheFourteenEffects)
{
    selectEffect (5);
    open();
    auto& box = view().effectBox;
    ASSERT_EQ (box.getNumItems(), 14);
    for (int i = 0; i < 14; ++i)
    {
        // Item ids are the effect index plus one, because a JUCE combo box uses id 0 for no
        // selection. Effect 5 is therefore selected as id 6 below.
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), makeJerseyNumber (i) + "  " + juce::String::fromUTF8 (getEffectLabel (i).c_str()));
    }
    EXPECT_EQ (box.getItemText (0), "#01  Iikuu (Parametric EQ)");
    EXPECT_EQ (box.getSelectedId(), 6);
    EXPECT_EQ (view().theme.colours.background, juce::Colour (0xff07182eu));
    EXPECT_EQ (box.getProperties()[paramId].toString(), "effect");
    EXPECT_EQ (box.getTitle(), "Effect");
}

TEST_F (EditorFixture, EveryCellCarriesItsParameterId)
{
    open();
    for (int effect = 0; effect < numEffects; ++effect)
        for (bool advanced : { false, true })
        {
            // Panels are built here directly from each effect's infos, so all effects are covered
            // in both views without switching the editor.
            const auto& infos = processor.effectSwitcher.effects[(size_t) effect]->getParamInfos();
            ParamPanel panel (processor.apvts, infos, advanced);
            // Advanced shows every parameter, Simple only those marked main.
            size_t expectedCells = 0;
            for (const auto& info : infos)
                expectedCells += (advanced || info.main) ? 1 : 0;
            ASSERT_EQ (panel.cells.size(), expectedCells) << effect;

            for (const auto& cell : panel.cells)
            {
                auto* control = cell->control();
                ASSERT_NE (control, nullptr);
                EXPECT_EQ (control->getProperties()[paramId].toString(), cell->info.id);
                EXPECT_EQ (control->getParentComponent(), &panel);
                // The id sits on the control alone, which is why a right click on a caption asks
                // the host for nothing.
                EXPECT_FALSE (cell->caption->getProperties().contains (paramId));
                auto* p = processor.apvts.getParameter (cell->info.id);
                ASSERT_NE (p, nullptr);
                // The control type follows the parameter type; a bool shows only its button.
                EXPECT_EQ (cell->combo != nullptr, dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr);
                EXPECT_EQ (cell->button != nullptr, dynamic_cast<juce::AudioParameterBool*> (p) != nullptr);
                // A button carries its own text, so a visible caption would say the same thing
                // twice.
                EXPECT_EQ (cell->caption->isVisible(), cell->button == nullptr);
                if (cell->combo != nullptr)
                {
                    // Items must match the parameter's value strings in number and order, since
                    // the position in the list stands for the choice. Ids start at 1 here too.
                    const auto strings = p->getAllValueStrings();
                    ASSERT_EQ (cell->combo->getNumItems(), strings.size());
                    for (int i = 0; i < strings.size(); ++i)
                        EXPECT_EQ (cell->combo->getItemText (i), strings[i]);
                    EXPECT_EQ (cell->combo->getItemId (0), 1);
                }
                // The title is the parameter's full name, not the shorter caption text.
                EXPECT_EQ (control->getTitle(), p->getName (256));
            }
        }
}

TEST_F (EditorFixture, SimplePanelRowsAreCentredAndCapped)
{
    // Band freq and gain floats of the equaliser stand in for any sliders.
    const auto floats = [] (int n)
    {
        // The first six infos use the freq of bands 1 to 6 and the next six their gain, so ids
        // stay distinct up to n = 12. All are main and have no section.
        std::vector<ParamInfo> infos;
        for (int i = 0; i < n; ++i)
            infos.push_back (
                { "iikuu.b" + juce::String (i % 6 + 1) + (i < 6 ? "freq" : "gain"), "P" + juce::String (i), true, {} });
        return infos;
    };

    {
        ParamPanel panel (processor.apvts, floats (5), false);
        panel.setBounds (0, 0, 848, 200);
        // Five cells could be 832 / 5 = 166 wide but are capped at 130, so the row is 650 wide and
        // starts at 8 + (832 - 650) / 2 = 99; the inset of 6 gives 105. The height is capped at
        // 150 of 192, so the row starts at 4 + 21 = 25 and the caption 2 px lower.
        EXPECT_EQ (panel.cells[0]->caption->getBounds(), R (105, 27, 118, 20));
        EXPECT_EQ (panel.cells[0]->slider->getBounds(), R (105, 47, 118, 126));
        // A Simple panel asks for no height of its own; it adapts to the space it is given.
        EXPECT_EQ (panel.getHeightForWidth (848), 0);
    }

    struct RowCase
    {
        int n;
        std::vector<int> rowTops;
    };
    // Seven is the most that stay in one row. That row is capped at 150 high and centred, with its
    // top at 25; from eight on there are two rows of 96, with tops at 4 and 100.
    for (const auto& rc : { RowCase { 7, { 25 } }, RowCase { 8, { 4, 100 } }, RowCase { 9, { 4, 100 } } })
    {
        ParamPanel panel (processor.apvts, floats (rc.n), false);
        panel.setBounds (0, 0, 848, 200);
        // Two rows share H = 192 (96 each); the first row takes (n + 1) / 2 cells.
        const int perRow = rc.n < 8 ? rc.n : (rc.n + 1) / 2;
        for (int i = 0; i < rc.n; ++i)
        {
            const int row = i < perRow ? 0 : 1;
            const int inRow = row == 0 ? perRow : rc.n - perRow;
            // Both rows use the cell width worked out from the first row, so columns are equally
            // wide even when the second row has fewer cells.
            const int cw = juce::jmin (832 / perRow, 130);
            // Each row is centred by its own count. With nine controls the rows hold five and four
            // cells of 130, starting at 8 + 91 = 99 and 8 + 156 = 164.
            const int left = 8 + (832 - inRow * cw) / 2;
            const auto caption = panel.cells[(size_t) i]->caption->getBounds();
            EXPECT_EQ (caption.getY(), rc.rowTops[(size_t) row] + 2) << rc.n << " " << i;
            EXPECT_EQ (caption.getX(), left + (i - row * perRow) * cw + 6) << rc.n << " " << i;
            EXPECT_EQ (caption.getWidth(), cw - 12);
        }
    }

    // However large the panel, cells stay at most 130 x 150.
    ParamPanel big (processor.apvts, floats (3), false);
    big.setBounds (0, 0, 2000, 1000);
    const auto slider = big.cells[0]->slider->getBounds();
    EXPECT_EQ (slider.getWidth(), 118);
    // The cell height is put together again from the slider, the 20 px caption and 2 px of inset
    // at top and bottom: 126 + 20 + 4 = 150.
    EXPECT_EQ (slider.getHeight() + 20 + 4, 150);
}

TEST_F (EditorFixture, AdvancedSectionsAndGrid)
{
    // The panel is drawn with the editor's theme, which picks the combo boxes' fonts.
    Theme theme;

    // A "Main" section of three and a band section of nine, as in a sectioned effect.
    std::vector<ParamInfo> infos;
    for (int i = 0; i < 3; ++i)
        infos.push_back ({ "iikuu.b" + juce::String (i + 1) + "gain", "Main " + juce::String (i), false, {} });
    const char* suffixes[] = { "on", "q", "freq", "gain", "dynthr", "dynrange" };
    for (auto* suffix : suffixes)
        infos.push_back ({ juce::String ("iikuu.b4") + suffix, juce::String ("B4 ") + suffix, false, "Band 4" });
    for (auto* suffix : { "freq", "gain", "q" })
        infos.push_back ({ juce::String ("iikuu.b5") + suffix, juce::String ("B5 ") + suffix, false, "Band 4" });

    ParamPanel panel (processor.apvts, infos, true);
    panel.setLookAndFeel (&theme);
    ASSERT_EQ (panel.sections.size(), 2u);
    EXPECT_EQ (panel.sections[0], "Main");
    EXPECT_EQ (panel.getHeightForWidth (840), 184);
    panel.setBounds (0, 0, 840, 184);
    ASSERT_EQ (panel.headerAreas.size(), 2u);
    EXPECT_EQ (panel.headerAreas[0], R (8, 4, 96, 88));
    EXPECT_EQ (panel.headerAreas[1], R (8, 92, 96, 88));
    EXPECT_EQ (panel.headerTexts[1], "Band 4");
    // Main cells 100 wide from x 104, band cells 80 wide; compact metrics (inset 3).
    EXPECT_EQ (panel.cells[0]->caption->getBounds(), R (107, 6, 94, 17));
    EXPECT_EQ (panel.cells[4]->slider->getBounds(), R (107 + 80, 92 + 2 + 17, 74, 84 - 17));
    // "B4 freq" is captioned "freq" in its section; the title keeps the full name.
    EXPECT_EQ (panel.cells[5]->caption->getText(), "freq");
    EXPECT_EQ (panel.cells[5]->slider->getTitle(), "Iikuu B4 Freq");
    // The bool is a button with the caption text, centred in its cell.
    EXPECT_EQ (panel.cells[3]->button->getButtonText(), "on");
    EXPECT_EQ (panel.cells[3]->button->getBounds(), R (107, 92 + 2 + (84 - 26) / 2, 74, 26));

    {
        // A whole equaliser band: its type box is wider than 80 px cells allow ("High Shelf"),
        // so it takes what it needs and the other cells give the room back evenly; the row
        // still ends where the section does.
        std::vector<ParamInfo> band;
        for (auto* suffix : { "on", "type", "freq", "gain", "q", "slope", "route", "dynthr", "dynrange" })
            band.push_back ({ juce::String ("iikuu.b4") + suffix, juce::String ("B4 ") + suffix, false, "Band 4" });
        ParamPanel bandPanel (processor.apvts, band, true);
        bandPanel.setLookAndFeel (&theme);
        bandPanel.setBounds (0, 0, 840, 96);
        ASSERT_EQ (bandPanel.cells.size(), 9u);
        auto* type = bandPanel.cells[1]->combo.get();
        ASSERT_NE (type, nullptr);
        EXPECT_GT (type->getWidth(), 74);
        int left = 104, narrowest = 1000, widest = 0;
        for (auto& cell : bandPanel.cells)
        {
            const auto b = cell->control()->getBounds();
            EXPECT_EQ (b.getX(), left + 3) << cell->info.id;
            left = b.getRight() + 3;
            if (cell->combo == nullptr)
            {
                narrowest = juce::jmin (narrowest, b.getWidth());
                widest = juce::jmax (widest, b.getWidth());
            }
        }
        EXPECT_EQ (left, 8 + 824);
        EXPECT_LT (widest, 74);
        EXPECT_LE (widest - narrowest, 1);
        bandPanel.setLookAndFeel (nullptr);
    }
    panel.setLookAndFeel (nullptr);

    // Without sections: a plain grid, 8 columns of 100 at width 816, large metrics only
    // for rows over 120 high.
    std::vector<ParamInfo> flat;
    for (int i = 0; i < 10; ++i)
        flat.push_back ({ "iikuu.b" + juce::String (i % 6 + 1) + (i < 6 ? "freq" : "q"), "F" + juce::String (i), false, {} });
    ParamPanel grid (processor.apvts, flat, true);
    EXPECT_EQ (grid.getHeightForWidth (816), 96 * 2 + 8);
    grid.setBounds (0, 0, 816, 200);
    EXPECT_EQ (grid.cells[7]->caption->getBounds(), R (8 + 700 + 3, 6, 94, 17));
    EXPECT_EQ (grid.cells[8]->caption->getBounds(), R (8 + 3, 100 + 2, 94, 17));
    grid.setBounds (0, 0, 816, 400);
    EXPECT_EQ (grid.cells[0]->caption->getBounds(), R (8 + 6, 6, 88, 20));

    ParamPanel empty (processor.apvts, {}, true);
    EXPECT_EQ (empty.getHeightForWidth (500), 8);
}

} // namespace ruvo::test
