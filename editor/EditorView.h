/*
 * Declares the component that owns the editor's controls and links them to the processor's preset
 * store, lines and undo history. Handlers for lines, undo and redo act on the processor first and
 * then call refreshUndoAndLines, so the buttons follow the processor's state instead of guessing
 * it. The preset bar works the same way through refreshPresetMenu. Painting reads the cached
 * fields below and not the processor, so a new value shows once a refresh has stored it and a
 * repaint follows.
 */
#pragma once

#include "editor/Controls.h"
#include "editor/ParamPanel.h"
#include "editor/ResponseCurve.h"
#include "editor/Theme.h"
#include "presets/PresetStore.h"

#include <array>
#include <memory>
#include <vector>

namespace ruvo
{

// A forward declaration is enough because this header holds just a reference. Code that uses the
// processor's members includes processor/RuvoProcessor.h itself.
class RuvoProcessor;

// The whole visible surface of the editor, laid out once at 900 x 600 (the window scales
// it). A 33 ms timer polls the processor and keeps every shown value in step.
class EditorView : public juce::Component, public juce::Timer
{
public:
    // A line button: a right-button press goes to its owner's handler instead of clicking.
    struct LineButton : public juce::TextButton
    {
        LineButton()
            : juce::TextButton (juce::String(), juce::String())
        {
        }
        ~LineButton() override = default;

        void mouseDown (const juce::MouseEvent& e) override;

        std::function<void (const juce::MouseEvent&)> onRightClick;
    };

    // One main-view knob: slider, caption plate and its attachment (released first).
    struct Knob
    {
        Knob()
            : slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow)
        {
        }
        ~Knob() { attachment.reset(); }

        void layout (juce::Rectangle<int> area);

        juce::Slider slider;
        Nameplate caption;
        // Declared after the slider it is bound to, so that by default too it is destroyed before
        // the slider.
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    EditorView (RuvoProcessor& processor, Theme& theme);
    ~EditorView() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void timerCallback() override;

    void layoutEffectArea();
    void setupKnob (Knob& knob, const juce::String& id, const juce::String& caption, const juce::String& tooltip);

    // Refresh cycle.
    bool updateStatusText();
    void rebuildEffectPanel();
    void setEffectIndex (int index);
    void setAdvanced (bool shouldBeAdvanced);
    bool isBypassed() const;
    bool isLevelMatchOn() const;
    float decayMeter (float& shownDb, std::atomic<float>& peak);
    void onSimpleClick();
    void onAdvancedClick();

    // Preset bar.
    void refreshPresetMenu();
    void stepPreset (int delta);
    void showSaveDialog();
    void onSaveDialogResult (int result, int dialogEffectIndex, juce::AlertWindow& dialog);
    // Takes the effect as an argument because the effect in view may have changed since the dialog
    // opened.
    void savePreset (int dialogEffectIndex, const juce::String& name);
    void onPresetBoxChange();
    void onPreviousPresetClick();
    void onNextPresetClick();
    void onSavePresetClick();

    // Lines, undo and redo.
    void refreshUndoAndLines();
    void onLineClick (int line);
    void onLineRightClick (int line);
    void onCopyLineChosen (int line, int result);
    std::function<void (int)> makeCopyLineCallback (int line);
    void onUndoClick();
    void onRedoClick();

    void drawLevelMeter (juce::Graphics& g, juce::Rectangle<int> area, const float* levelsDb, const juce::String& caption);
    void drawGainReductionMeter (juce::Graphics& g, juce::Rectangle<int> area);

    // Both references are held for the view's whole life, so the processor and the theme must
    // outlive it.
    RuvoProcessor& processor;
    Theme& theme;
    // Counts from zero; the painted numbers add one.
    int effectIndex = 0;
    bool bypassedShown = false;
    bool advanced = false;
    juce::String statusText;

    juce::ComboBox effectBox;
    // Each attachment is declared after its control. Members are destroyed in reverse order, so
    // the attachment goes while its control still exists; keep that order when adding more.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> effectAttachment;
    ParamButton bypassButton { "Bypass" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    ParamButton deltaButton { "Delta" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> deltaAttachment;
    juce::TextButton simpleButton { "Simple" };
    juce::TextButton advancedButton { "Advanced" };
    juce::TextButton previousPresetButton { "<" };
    juce::TextButton nextPresetButton { ">" };
    juce::TextButton savePresetButton { "Save" };
    juce::ComboBox presetBox;
    // Backs presetBox: the item with id n is entry n - 1. Refill the two together.
    std::vector<PresetEntry> presetEntries;
    juce::String shownPresetName;
    Nameplate linePlate;
    std::array<LineButton, 4> lineButtons;
    ParamButton levelMatchButton { "Level Match" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> levelMatchAttachment;
    juce::TextButton undoButton { "Undo" };
    juce::TextButton redoButton { "Redo" };
    juce::Rectangle<int> levelMatchReadoutArea;
    float shownLevelMatchDb = 0.0f;
    bool shownLevelMatchOn = false; // Level Match state when the readout was last taken
    Knob inputKnob;
    Knob mixKnob;
    Knob outputKnob;
    std::unique_ptr<ResponseCurve> responseCurve;
    std::unique_ptr<ParamPanel> paramPanel;
    juce::Viewport viewport;
    // Input pair first, then output pair. The start value lies below the meters' -60 dB floor, so
    // they draw empty at first.
    float meterDb[4] { -100.0f, -100.0f, -100.0f, -100.0f };
    // Held as a positive number of dB; the meter adds the minus sign when it prints the value.
    float shownGainReductionDb = 0.0f;
    bool hasGainReductionMeter = false;
    juce::Rectangle<int> headerArea, toolbarArea, bodyArea, effectArea, bottomArea;
    juce::Rectangle<int> inputMeterArea, outputMeterArea, gainReductionMeterArea, titleArea;
    juce::Rectangle<float> lampArea, logoArea;
    juce::TooltipWindow tooltipWindow { this, 600 };

private:
    JUCE_DECLARE_NON_COPYABLE (EditorView)
};

} // namespace ruvo
