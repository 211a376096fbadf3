#pragma once

#include "editor/Controls.h"
#include "processor/Effect.h"

#include <memory>
#include <vector>

namespace ruvo
{

// The grid of controls of one effect, built once from its parameter list: the main
// parameters in centred rows (Simple), or every parameter in section strips or a plain
// grid (Advanced). Each control is bound to its parameter by an attachment.
class ParamPanel : public juce::Component
{
public:
    struct Cell
    {
        ParamInfo info;
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<juce::ComboBox> combo;
        std::unique_ptr<ParamButton> button;
        std::unique_ptr<Nameplate> caption;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachment;

        juce::Component* control() const
        {
            if (slider != nullptr)
                return slider.get();
            if (combo != nullptr)
                return combo.get();
            return button.get();
        }
    };

    ParamPanel (juce::AudioProcessorValueTreeState& state, const std::vector<ParamInfo>& infos, bool advanced);
    ~ParamPanel() override;

    int getHeightForWidth (int width) const;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;

    const bool advanced;
    std::vector<std::unique_ptr<Cell>> cells;
    std::vector<juce::String> sections;
    std::vector<juce::Rectangle<int>> headerAreas;
    std::vector<juce::String> headerTexts;

private:
    int sectionCellsWidth (size_t sectionIndex) const;
    int neededRowWidth (const std::vector<Cell*>& rowCells, int cellWidth, bool large) const;
    std::vector<std::vector<size_t>> packSectionRows (int width) const;
    void layoutRow (const std::vector<Cell*>& rowCells, juce::Rectangle<int> row, int cellWidth, bool large);

    JUCE_DECLARE_NON_COPYABLE (ParamPanel)
};

} // namespace ruvo
