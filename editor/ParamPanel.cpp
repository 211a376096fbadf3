#include "editor/ParamPanel.h"

#include <algorithm>
#include <cwctype>

namespace ruvo
{

namespace
{
    struct Metrics
    {
        int inset, captionHeight, comboGap, comboHeight, buttonHeight;
    };

    // Pixel sizes in the order of the fields above. The large set serves the simple panel and tall
    // grid rows, the compact one everything else.
    constexpr Metrics largeMetrics { 6, 20, 14, 30, 34 };
    constexpr Metrics compactMetrics { 3, 17, 8, 24, 26 };

    // "B3 Freq" in a band section is captioned "Freq".
    juce::String captionFor (const ParamInfo& info, bool advanced)
    {
        const auto& name = info.name;
        // The length test makes sure some text is left after the prefix. One digit is accepted, so
        // "B12 Freq" stays whole.
        if (advanced && info.section.isNotEmpty() && name.length() >= 4 && name[0] == 'B' && std::iswdigit ((wint_t) name[1]) &&
            name[2] == ' ')
            return name.substring (3);
        return name;
    }

    // The width a cell needs to show its control whole: a combo box's longest choice at the
    // font of its height; other controls take what the layout gives them.
    int neededCellWidth (const ParamPanel::Cell& cell, const Metrics& m)
    {
        return cell.combo != nullptr ? comboBoxWidthToFit (*cell.combo, m.comboHeight) + 2 * m.inset : 0;
    }

    // Cell widths for a run of cells meant to be `nominal` wide each within `total`: a cell
    // that needs more gets it, and the others give it back evenly, none below its own need.
    std::vector<int> fitCellWidths (const std::vector<int>& needed, int nominal, int total)
    {
        std::vector<int> widths;
        int sum = 0;
        for (int n : needed)
        {
            widths.push_back (juce::jmax (nominal, n));
            sum += widths.back();
        }
        int excess = sum - juce::jmax (0, total);
        while (excess > 0)
        {
            int givers = 0;
            for (size_t i = 0; i < widths.size(); ++i)
                givers += widths[i] > needed[i] ? 1 : 0;
            if (givers == 0)
                break;
            const int share = juce::jmax (1, excess / givers);
            for (size_t i = 0; i < widths.size() && excess > 0; ++i)
            {
                const int give = std::min ({ share, widths[i] - juce::jmax (0, needed[i]), excess });
                if (give > 0)
                {
                    widths[i] -= give;
                    excess -= give;
                }
            }
        }
        return widths;
    }

    int sumOf (const std::vector<int>& values)
    {
        int sum = 0;
        for (int v : values)
            sum += v;
        return sum;
    }

    // Places a cell's caption and control inside r. Widths and inner heights are held at zero or
    // more, so a squeezed panel gives empty bounds and not negative ones.
    void placeCell (ParamPanel::Cell& cell, juce::Rectangle<int> r, const Metrics& m)
    {
        const int s = m.inset;
        const int x = r.getX() + s, w = juce::jmax (0, r.getWidth() - 2 * s);
        const int ih = juce::jmax (0, r.getHeight() - 4);
        const int ch = juce::jmin (ih, m.captionHeight);
        const int top = r.getY() + 2;

        if (cell.button != nullptr)
        {
            // A button is centred and shows its own text, so its hidden caption needs no place. In
            // a large cell 150 high, ih is 146 and the button starts 58 below the cell's top.
            cell.button->setBounds (x, top + (ih - m.buttonHeight) / 2, w, m.buttonHeight);
            return;
        }

        cell.caption->setBounds (x, top, w, ch);
        // A combo box has a fixed height below the caption, while a slider takes all the height
        // that is left.
        if (cell.combo != nullptr)
            cell.combo->setBounds (x, top + ch + m.comboGap, w, m.comboHeight);
        else if (cell.slider != nullptr)
            cell.slider->setBounds (x, top + ch, w, ih - ch);
    }
} // namespace

ParamPanel::ParamPanel (juce::AudioProcessorValueTreeState& state, const std::vector<ParamInfo>& infos, bool advancedMode)
    : advanced (advancedMode)
{
    for (const auto& entry : infos)
    {
        if (! advanced && ! entry.main)
            continue;

        auto* parameter = state.getParameter (entry.id);
        // Ids that the state doesn't know are skipped, so there may be fewer cells than infos.
        if (parameter == nullptr)
            continue;

        auto cell = std::make_unique<Cell>();
        cell->info = entry;
        const auto captionText = captionFor (entry, advanced);
        const auto fullName = parameter->getName (256);

        juce::Component* control = nullptr;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            cell->combo = std::make_unique<juce::ComboBox>();
            int id = 1;
            // The items must be in place before the attachment is made, because it selects the
            // parameter's current value at once.
            for (const auto& text : choice->getAllValueStrings())
                cell->combo->addItem (text, id++);
            // The title is what screen readers announce, so it carries the full name even where
            // the caption is shortened.
            cell->combo->setTitle (fullName);
            cell->comboAttachment =
                std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, entry.id, *cell->combo);
            control = cell->combo.get();
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            cell->button = std::make_unique<ParamButton> (captionText);
            // The attachment passes on the button's toggle state, so a click has to flip that
            // state by itself.
            cell->button->setClickingTogglesState (true);
            cell->button->setTitle (fullName);
            cell->buttonAttachment =
                std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, entry.id, *cell->button);
            control = cell->button.get();
        }
        else
        {
            cell->slider =
                std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
            cell->slider->setTitle (fullName);
            cell->slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 16);
            cell->sliderAttachment =
                std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, entry.id, *cell->slider);
            control = cell->slider.get();
        }

        cell->caption = std::make_unique<Nameplate>();
        cell->caption->setText (captionText);
        addAndMakeVisible (*cell->caption);

        // Tags the control with its parameter id, so the parameter can be told from the component
        // alone.
        control->getProperties().set (paramId, entry.id);
        addAndMakeVisible (*control);

        // This has to follow addAndMakeVisible, which would show the caption again.
        if (cell->button != nullptr)
            cell->caption->setVisible (false);

        // Sections are listed once each, in the order in which they first appear, and that is also
        // their order on screen.
        if (advanced && entry.section.isNotEmpty() &&
            std::find (sections.begin(), sections.end(), entry.section) == sections.end())
            sections.push_back (entry.section);

        cells.push_back (std::move (cell));
    }

    if (advanced && ! sections.empty())
    {
        bool rewritten = false;
        for (auto& cell : cells)
            if (cell->info.section.isEmpty())
            {
                // The section layout visits cells by section name, so one without a name would get
                // no bounds. Such cells move to "Main", placed first unless a section of that name
                // exists already.
                cell->info.section = "Main";
                rewritten = true;
            }

        if (rewritten && std::find (sections.begin(), sections.end(), juce::String ("Main")) == sections.end())
            sections.insert (sections.begin(), "Main");
    }
}

ParamPanel::~ParamPanel()
{
    for (auto& cell : cells)
    {
        // The attachments refer to the controls and unregister from them when destroyed, so they
        // have to go first.
        cell->sliderAttachment.reset();
        cell->comboAttachment.reset();
        cell->buttonAttachment.reset();
    }
}

int ParamPanel::sectionCellsWidth (size_t sectionIndex) const
{
    int width = 0;
    for (const auto& cell : cells)
        if (cell->info.section == sections[sectionIndex])
            width += juce::jmax (100, neededCellWidth (*cell, compactMetrics));
    return width;
}

std::vector<std::vector<size_t>> ParamPanel::packSectionRows (int width) const
{
    std::vector<std::vector<size_t>> rows;
    int used = 0;
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const int need = sectionCellsWidth (i) + 108;
        if (rows.empty() || used + need > width)
        {
            rows.emplace_back();
            used = 0;
        }
        rows.back().push_back (i);
        used += need;
    }
    return rows;
}

void ParamPanel::layoutRow (const std::vector<Cell*>& rowCells, juce::Rectangle<int> row, int cellWidth, bool large)
{
    const auto& metrics = large ? largeMetrics : compactMetrics;
    std::vector<int> needed;
    for (auto* cell : rowCells)
        needed.push_back (neededCellWidth (*cell, metrics));
    const auto widths = fitCellWidths (needed, cellWidth, row.getWidth());

    int x = row.getX() + juce::jmax (0, row.getWidth() - sumOf (widths)) / 2;
    for (size_t i = 0; i < rowCells.size(); ++i)
    {
        placeCell (*rowCells[i], { x, row.getY(), widths[i], row.getHeight() }, metrics);
        x += widths[i];
    }
}

int ParamPanel::getHeightForWidth (int width) const
{
    // The simple panel asks for no height and fits itself into whatever it is given.
    if (! advanced)
        return 0;
    // The 16 matches the side margins in resized; with another value the number of rows could
    // differ. Three rows ask for 3 * 88 + 8 = 272.
    if (! sections.empty())
        return 88 * (int) packSectionRows (width - 16).size() + 8;

    const int w = width - 16;
    const int cols = juce::jmax (1, w / 100);
    const int n = (int) cells.size();
    // Rounds the row count up: 13 cells at width 900 give 8 columns and 2 rows, so 200.
    return 96 * ((n + cols - 1) / cols) + 8;
}

void ParamPanel::resized()
{
    headerAreas.clear();
    headerTexts.clear();

    const int W = juce::jmax (0, getWidth() - 16);
    const int H = juce::jmax (0, getHeight() - 8);
    const int n = (int) cells.size();
    if (n == 0)
        return;

    if (! advanced)
    {
        const int rows = n < 8 ? 1 : 2;
        const int perRow = (n + rows - 1) / rows;
        const int rh = juce::jmin (H / rows, 150);
        const int cw = juce::jmin (W / juce::jmax (1, perRow), 130);
        int top = 4 + (H - rh * rows) / 2;

        for (int r = 0, first = 0; r < rows; ++r)
        {
            const int k = juce::jmin (perRow, n - first);
            std::vector<Cell*> rowCells;
            for (int i = 0; i < k; ++i)
                rowCells.push_back (cells[(size_t) (first + i)].get());
            layoutRow (rowCells, { 8, top, W, rh }, cw, true);
            first += k;
            top += rh;
        }
        return;
    }

    if (sections.empty())
    {
        const int cols = juce::jmax (1, W / 100);
        const int rows = juce::jmax (1, (n + cols - 1) / cols);
        const int colw = W / cols;
        const int rh = juce::jlimit (96, 150, H / rows);
        const bool large = rh > 120;

        int y = 4;
        for (int first = 0; first < n; first += cols)
        {
            std::vector<Cell*> rowCells;
            for (int i = first; i < juce::jmin (n, first + cols); ++i)
                rowCells.push_back (cells[(size_t) i].get());
            const int height = juce::jmax (0, juce::jmin (rh, 4 + H - y));
            // A short last row stays left-aligned, with room for what its cells need.
            const int rowWidth = juce::jmin (cols * colw,
                                             juce::jmax ((int) rowCells.size() * colw, neededRowWidth (rowCells, colw, large)));
            layoutRow (rowCells, { 8, y, rowWidth, height }, colw, large);
            y += height;
        }
        return;
    }

    const auto rows = packSectionRows (W);
    const int rh = juce::jlimit (88, 124, H / juce::jmax (1, (int) rows.size()));
    int y = 4;
    for (const auto& row : rows)
    {
        const int height = juce::jmax (0, juce::jmin (rh, 4 + H - y));
        int x = 8, left = W;
        for (auto sectionIndex : row)
        {
            std::vector<Cell*> sectionCells;
            for (auto& cell : cells)
                if (cell->info.section == sections[sectionIndex])
                    sectionCells.push_back (cell.get());
            const int c = (int) sectionCells.size();

            const int sectionWidth = row.size() == 1 ? left : juce::jmin (left, sectionCellsWidth (sectionIndex) + 96);
            const int headerWidth = juce::jmin (96, sectionWidth);
            const int gap = juce::jmin (12, left - sectionWidth);
            headerAreas.emplace_back (x, y, headerWidth, height);
            headerTexts.push_back (sections[sectionIndex]);

            const int cw = juce::jmin (100, (sectionWidth - headerWidth) / juce::jmax (1, c));
            std::vector<int> needed;
            for (auto* cell : sectionCells)
                needed.push_back (neededCellWidth (*cell, compactMetrics));
            const auto widths = fitCellWidths (needed, cw, sectionWidth - headerWidth);
            int cx = x + headerWidth;
            for (size_t i = 0; i < sectionCells.size(); ++i)
            {
                placeCell (*sectionCells[i], { cx, y, widths[i], height }, compactMetrics);
                cx += widths[i];
            }

            x += sectionWidth + gap;
            left -= sectionWidth + gap;
        }
        y += height;
    }
}

int ParamPanel::neededRowWidth (const std::vector<Cell*>& rowCells, int cellWidth, bool large) const
{
    int width = 0;
    for (auto* cell : rowCells)
        width += juce::jmax (cellWidth, neededCellWidth (*cell, large ? largeMetrics : compactMetrics));
    return width;
}

void ParamPanel::lookAndFeelChanged()
{
    // The look-and-feel picks the fonts that the combo boxes' widths are measured with.
    resized();
}

void ParamPanel::paint (juce::Graphics& g)
{
    // These are slider and label colour ids, so the headers follow the look and feel used by the
    // controls.
    const auto fill = findColour (juce::Slider::rotarySliderFillColourId);
    const auto text = findColour (juce::Label::textColourId);
    for (size_t i = 0; i < headerAreas.size(); ++i)
    {
        const auto& a = headerAreas[i];
        g.setColour (fill.withAlpha ((juce::uint8) 0x40));
        // The bar stands 8 in from the header's right edge, and the text below stops at 12, which
        // leaves 4 between them.
        g.fillRect (a.getX() + a.getWidth() - 8, a.getY() + 6, 4, juce::jmax (0, a.getHeight() - 12));
        g.setColour (text.withAlpha ((juce::uint8) 0xe6));
        g.setFont (juce::Font (13.0f, juce::Font::bold));
        g.drawFittedText (headerTexts[i].toUpperCase(), { a.getX(), a.getY(), juce::jmax (0, a.getWidth() - 12), a.getHeight() },
                          juce::Justification::centredLeft, 2);
    }
}

} // namespace ruvo
