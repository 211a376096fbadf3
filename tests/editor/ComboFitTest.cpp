// Every choice of every combo box shows whole in its box, for every effect, in both views and
// at the smallest, the design and the largest window size.
#include "EditorTestSupport.h"

namespace ruvo::test
{
namespace
{
    juce::Label* textOf (juce::ComboBox& box)
    {
        for (auto* child : box.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    // The width the label's text takes on screen, laid out as the label draws it (one line,
    // the label's font), in window pixels at the given scale.
    float shownWidth (const juce::Font& font, const juce::String& text, float scale)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font.withHeight (font.getHeight() * scale), text.trim(), 0.0f, 0.0f);
        if (glyphs.getNumGlyphs() == 0)
            return 0.0f;
        return glyphs.getGlyph (glyphs.getNumGlyphs() - 1).getRight() - glyphs.getGlyph (0).getLeft();
    }
} // namespace

TEST_F (EditorFixture, EveryChoiceFitsItsBoxAtEverySize)
{
    open();
    int checkedTexts = 0;
    for (const auto& [width, height] : { std::pair { 675, 450 }, std::pair { 900, 600 }, std::pair { 1800, 1200 } })
    {
        editor->setSize (width, height);
        const float scale = (float) width / 900.0f;
        for (int effect = 0; effect < numEffects; ++effect)
            for (bool advanced : { false, true })
            {
                processor.uiAdvanced = advanced;
                selectEffect (effect);
                tick();
                auto& v = view();
                ASSERT_EQ (v.effectIndex, effect);
                ASSERT_EQ (v.advanced, advanced);
                auto& panel = *v.paramPanel;

                std::vector<juce::ComboBox*> boxes { &v.effectBox };
                for (auto& cell : panel.cells)
                    if (cell->combo != nullptr)
                        boxes.push_back (cell->combo.get());

                for (auto* box : boxes)
                {
                    auto* label = textOf (*box);
                    ASSERT_NE (label, nullptr);
                    // The label's text area, as the window shows it.
                    const auto area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
                    const auto onScreen = editor->getLocalArea (label, area.toFloat());
                    ASSERT_GT (box->getNumItems(), 0);
                    for (int i = 0; i < box->getNumItems(); ++i)
                    {
                        const auto text = box->getItemText (i);
                        EXPECT_LE (shownWidth (label->getFont(), text, scale), onScreen.getWidth() + 0.01f)
                            << width << "x" << height << " effect " << effect << (advanced ? " Advanced " : " Simple ")
                            << box->getTitle() << ": \"" << text << "\" in a box " << box->getWidth() << " wide";
                        ++checkedTexts;
                    }
                }

                // The wider boxes stay inside the panel and overlap no other control.
                std::vector<juce::Rectangle<int>> controls;
                for (auto& cell : panel.cells)
                {
                    const auto b = cell->control()->getBounds();
                    EXPECT_GE (b.getX(), 0) << effect << " " << cell->info.id;
                    EXPECT_LE (b.getRight(), panel.getWidth()) << effect << " " << cell->info.id;
                    for (const auto& other : controls)
                        EXPECT_FALSE (b.intersects (other)) << effect << " " << cell->info.id;
                    controls.push_back (b);
                }
            }
    }
    EXPECT_GT (checkedTexts, 3 * 2 * 14 * 14);
}

} // namespace ruvo::test
