/*
 * Builds the plug-in's editor view, lays it out and keeps it in step with the processor. Controls
 * tied to a parameter follow it through attachments; the selected effect, the simple or advanced
 * mode, status, presets, undo and meters are polled by a timer every 33 ms. A change of effect or
 * mode ends in rebuildEffectPanel, which replaces the response curve and the parameter panel and
 * lays them out again. The rectangles worked out in resized are also the ones the timer repaints,
 * and the shown values kept here let it skip most repaints when nothing moved.
 */
#include "editor/EditorView.h"

#include "editor/Painting.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

namespace ruvo
{

// A right press goes to the callback and stops there, so it does not also count as a click, which
// would switch lines instead of copying. Without a callback it is handled as an ordinary press.
void EditorView::LineButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick (e);
        return;
    }
    juce::Button::mouseDown (e);
}

void EditorView::Knob::layout (juce::Rectangle<int> area)
{
    // The caption takes the top 17 pixels, or all of a lower area, and the slider the rest: a
    // 101-pixel strip gives 17 and 84.
    const int top = juce::jmin (area.getHeight(), 17);
    caption.setBounds (area.getX() + 10, area.getY(), juce::jmax (0, area.getWidth() - 20), juce::jmax (0, top));
    slider.setBounds (area.getX(), area.getY() + top, area.getWidth(), area.getHeight() - top);
}

EditorView::EditorView (RuvoProcessor& processorToUse, Theme& themeToUse)
    : processor (processorToUse),
      theme (themeToUse)
{
    setOpaque (true);
    setLookAndFeel (&theme);

    // Ids start at 1 because JUCE keeps 0 for "nothing selected". The attachment below goes by an
    // item's position, not its id, so the registry's order must be that of the "effect"
    // parameter's choices.
    for (const auto& row : effectRegistry)
        effectBox.addItem (makeJerseyNumber (row.id) + "  " + juce::String::fromUTF8 (getEffectLabel (row.id).c_str()),
                           row.id + 1);
    effectBox.setTitle ("Effect");
    effectBox.setTooltip ("Pick the effect for this instance. Only the selected effect uses CPU and memory.");

    effectBox.getProperties().set (paramId, "effect");
    bypassButton.getProperties().set (paramId, "bypass");
    deltaButton.getProperties().set (paramId, "delta");
    levelMatchButton.getProperties().set (paramId, "gain_match");

    addAndMakeVisible (effectBox);
    // Made after the items are added: the attachment at once selects the parameter's current item,
    // which must exist by then.
    effectAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.apvts, "effect", effectBox);

    bypassButton.setClickingTogglesState (true);
    bypassButton.setTooltip ("Bypass: sends the effect to the penalty box");
    addAndMakeVisible (bypassButton);
    bypassAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, "bypass", bypassButton);

    deltaButton.setClickingTogglesState (true);
    deltaButton.setTooltip ("Delta: hear only what the effect adds or removes");
    addAndMakeVisible (deltaButton);
    deltaAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, "delta", deltaButton);

    for (auto* button : { &simpleButton, &advancedButton })
    {
        button->setClickingTogglesState (true);
        // One radio group, so turning one on turns the other off; that also sends a click from the
        // button turned off, which the click handlers filter out.
        button->setRadioGroupId (1001);
        button->getProperties().set ("noDot", true);
        addAndMakeVisible (*button);
    }
    simpleButton.setTooltip ("The few controls you need most");
    advancedButton.setTooltip ("Every control, grouped like line changes");
    simpleButton.onClick = [this] { onSimpleClick(); };
    advancedButton.onClick = [this] { onAdvancedClick(); };

    presetBox.setTitle ("Preset");
    presetBox.setTooltip ("Starting points for this effect, and the presets you have saved");
    presetBox.onChange = [this] { onPresetBoxChange(); };
    addAndMakeVisible (presetBox);

    previousPresetButton.setTooltip ("Previous preset");
    nextPresetButton.setTooltip ("Next preset");
    savePresetButton.setTooltip ("Save the current settings as your own preset");
    previousPresetButton.onClick = [this] { onPreviousPresetClick(); };
    nextPresetButton.onClick = [this] { onNextPresetClick(); };
    savePresetButton.onClick = [this] { onSavePresetClick(); };
    addAndMakeVisible (previousPresetButton);
    addAndMakeVisible (nextPresetButton);
    addAndMakeVisible (savePresetButton);

    linePlate.setText ("Line change");
    addAndMakeVisible (linePlate);

    // Lines are 0 to 3 in the code and 1 to 4 on the buttons. The lambdas copy i, as they outlive
    // the loop.
    for (int i = 0; i < 4; ++i)
    {
        auto& button = lineButtons[(size_t) i];
        button.setButtonText (juce::String (i + 1));
        button.getProperties().set ("noDot", true);
        button.setTooltip ("Line " + juce::String (i + 1) +
                           ": click to switch to these settings (A/B compare). Right-click to copy the current line here.");
        button.onClick = [this, i] { onLineClick (i); };
        button.onRightClick = [this, i] (const juce::MouseEvent&) { onLineRightClick (i); };
        addAndMakeVisible (button);
    }

    levelMatchButton.setClickingTogglesState (true);
    levelMatchButton.setTooltip (
        "Level Match: keeps the effect as loud as the input, so Bypass and line changes compare the sound, not the volume");
    addAndMakeVisible (levelMatchButton);
    levelMatchAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, "gain_match", levelMatchButton);

    undoButton.onClick = [this] { onUndoClick(); };
    redoButton.onClick = [this] { onRedoClick(); };
    addAndMakeVisible (undoButton);
    addAndMakeVisible (redoButton);
    setWantsKeyboardFocus (true);

    setupKnob (inputKnob, "in_gain", "Input", "Level into the effect (dry signal is not affected)");
    setupKnob (mixKnob, "mix", "Mix", "Blend between the dry and processed signal");
    setupKnob (outputKnob, "out_gain", "Output", "Final level after the mix");

    // Vertical scrolling only: layoutEffectArea never makes the panel wider than the viewport.
    viewport.setScrollBarsShown (true, false, true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    // Read before setEffectIndex below, whose rebuild creates the panel for this mode.
    advanced = processor.uiAdvanced.load();
    shownLevelMatchOn = isLevelMatchOn();
    // Runs resized at once, before a panel or curve exists, which is why layoutEffectArea tests
    // both for null. It needs the effect box filled, since the header is fitted to its items.
    setSize (900, 600);

    setEffectIndex (processor.getSelectedEffectIndex());
    // Started last, so the first tick finds an effect and its panel in place.
    startTimer (33);
}

EditorView::~EditorView()
{
    stopTimer();
    // The viewport does not own the panel, so it lets go of it before the panel is destroyed. The
    // look-and-feel is cleared at the end because the theme belongs to someone else and must not
    // be left referenced.
    viewport.setViewedComponent (nullptr, false);
    paramPanel.reset();
    responseCurve.reset();
    setLookAndFeel (nullptr);
}

// The attachment comes last and gives the slider its range, value and text from the parameter, so
// `id` must exist in apvts.
void EditorView::setupKnob (Knob& knob, const juce::String& id, const juce::String& caption, const juce::String& tooltip)
{
    knob.slider.getProperties().set (paramId, id);
    knob.slider.setTitle (caption);
    knob.slider.setTooltip (tooltip);
    knob.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 16);
    addAndMakeVisible (knob.slider);
    knob.caption.setText (caption);
    addAndMakeVisible (knob.caption);
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts, id, knob.slider);
}

void EditorView::resized()
{
    auto bounds = getLocalBounds();
    // Each strip is cut from what the one before left. At 900 by 600 the body keeps 600 - 64 - 36
    // - 150 = 350 pixels of height, and the effect area is 872 by 342.
    headerArea = bounds.removeFromTop (64);
    toolbarArea = bounds.removeFromTop (36);
    bottomArea = bounds.removeFromBottom (150);
    bodyArea = bounds;
    effectArea = bodyArea.reduced (14, 4);

    // Header: logo, scoreboard, effect selector, lamp, Bypass.
    auto band = headerArea.withTrimmedLeft (14).withTrimmedRight (14).withTrimmedTop (7).withTrimmedBottom (19);
    // The effect selector gets the width its longest item needs: from the logo's room down to
    // the logo itself, then from the scoreboard down to 240.
    int logoWidth = 170, titleWidth = 300;
    {
        // What the selector gets if nobody gives way: at a window width of 900 the band is 872
        // wide and this is 246. An item needing 300 leaves `extra` at 54; if the logo can spare
        // 30, the scoreboard gives the other 24.
        const int selectorWidth = band.getWidth() - logoWidth - 10 - titleWidth - 100 - 10 - 24 - 12;
        int extra = juce::jmax (0, comboBoxWidthToFit (effectBox, 32) - selectorWidth);
        const int fromLogo =
            juce::jlimit (0, extra, logoWidth - (int) std::ceil (getLogoWidth ((float) band.getHeight()) + 4.0f));
        logoWidth -= fromLogo;
        extra -= fromLogo;
        // The scoreboard gives at most 60 pixels; a need beyond that stays unmet and the box is
        // narrower than its longest item.
        titleWidth -= juce::jmin (extra, titleWidth - 240);
    }
    logoArea = band.removeFromLeft (logoWidth).toFloat();
    band.removeFromLeft (10);
    titleArea = band.removeFromLeft (titleWidth).withSizeKeepingCentre (titleWidth, 46);
    bypassButton.setBounds (band.removeFromRight (100).withSizeKeepingCentre (100, 30));
    band.removeFromRight (10);
    lampArea = band.removeFromRight (24).toFloat().withSizeKeepingCentre (20.0f, 30.0f);
    band.removeFromRight (12);
    effectBox.setBounds (band.withSizeKeepingCentre (band.getWidth(), 32));

    // Toolbar, laid out from the right.
    auto row = toolbarArea.reduced (22, 5);
    advancedButton.setBounds (row.removeFromRight (84));
    row.removeFromRight (4);
    simpleButton.setBounds (row.removeFromRight (84));
    row.removeFromRight (16);
    savePresetButton.setBounds (row.removeFromRight (58));
    row.removeFromRight (6);
    nextPresetButton.setBounds (row.removeFromRight (26));
    row.removeFromRight (4);
    presetBox.setBounds (row.removeFromRight (200));
    row.removeFromRight (4);
    previousPresetButton.setBounds (row.removeFromRight (26));

    // Bottom strip: meters, knobs, lines, Delta, Level Match, undo and redo.
    auto strip = bottomArea.withTrimmedLeft (30).withTrimmedRight (30).withTrimmedTop (25).withTrimmedBottom (24);
    const auto stripTop = strip.getY(), stripHeight = strip.getHeight();
    inputMeterArea = strip.removeFromLeft (16);
    strip.removeFromLeft (10);
    outputMeterArea = strip.removeFromRight (16);
    strip.removeFromRight (10);
    inputKnob.layout (strip.removeFromLeft (110));
    outputKnob.layout (strip.removeFromRight (110));

    auto block = strip.withSizeKeepingCentre (240, strip.getHeight());
    // The 8 pixels, about half the knobs' 17-pixel caption, bring the button level with the middle
    // of the sliders rather than of the strip.
    deltaButton.setBounds (block.getX() + 5, stripTop + 8 + (stripHeight - 30) / 2, 100, 30);
    mixKnob.layout (block.removeFromRight (110));

    {
        const int left = inputKnob.slider.getRight() + 8, right = deltaButton.getX() - 8;
        // Centres the four buttons between the input knob and Delta; 148 is four times 34 plus
        // three gaps of 4. In a gap too narrow, jmax keeps the width from going negative. At 900
        // wide the gap is 174 to 327 and x is 176.
        const int x = juce::jmin (left, right) + (juce::jmax (0, right - left) - 148) / 2;
        auto column = juce::Rectangle<int> (x, stripTop, 148, stripHeight);
        linePlate.setBounds (column.removeFromTop (juce::jmin (stripHeight, 17)));
        column.removeFromTop (juce::jmin (12, column.getHeight()));
        const int h = juce::jmin (30, column.getHeight());
        for (int i = 0; i < 4; ++i)
            lineButtons[(size_t) i].setBounds (x + i * 38, column.getY(), 34, h);
    }

    {
        const int left = mixKnob.slider.getRight() + 8, right = outputKnob.slider.getX() - 8;
        // The same centring between the Mix and Output knobs, for two 70-pixel buttons and a gap
        // of 4.
        const int x = juce::jmin (left, right) + (juce::jmax (0, right - left) - 144) / 2;
        auto column = juce::Rectangle<int> (x, stripTop, 144, stripHeight);
        levelMatchButton.setBounds (column.removeFromTop (28));
        levelMatchReadoutArea = column.removeFromTop (18);
        column.removeFromTop (6);
        const int h = juce::jmin (26, column.getHeight());
        undoButton.setBounds (x, column.getY(), 70, h);
        redoButton.setBounds (x + 74, column.getY(), 70, h);
    }

    layoutEffectArea();
}

// Called by resized and, when the effect or mode changes at the same window size, by
// rebuildEffectPanel. The gain reduction meter takes its column first, then the curve its height,
// and the viewport gets the rest.
void EditorView::layoutEffectArea()
{
    auto inner = effectArea.reduced (12, 8);
    gainReductionMeterArea = {};
    if (hasGainReductionMeter)
    {
        gainReductionMeterArea = inner.removeFromRight (44);
        inner.removeFromRight (6);
    }
    if (responseCurve != nullptr)
    {
        responseCurve->setBounds (inner.removeFromTop (advanced ? 120 : 160));
        inner.removeFromTop (4);
    }
    viewport.setBounds (inner);

    if (paramPanel != nullptr)
    {
        int w = inner.getWidth(), h = inner.getHeight();
        // The panel normally fills the viewport exactly. An advanced panel that needs more height
        // gives up the scroll bar's width, and its height is asked for again because narrower rows
        // may wrap into more of them.
        if (advanced && paramPanel->getHeightForWidth (w) > h)
        {
            w -= viewport.getScrollBarThickness();
            h = paramPanel->getHeightForWidth (w);
        }
        paramPanel->setBounds (0, 0, w, h);
    }
}

//==============================================================================
// The refresh cycle: the view polls the processor; it is never notified.

void EditorView::timerCallback()
{
    // Effect and mode are brought up to date first, because the steps below use effectIndex and
    // the meter flag that a rebuild sets.
    const int selected = processor.getSelectedEffectIndex();
    if (selected != effectIndex)
        setEffectIndex (selected);

    const bool wantsAdvanced = processor.uiAdvanced.load();
    if (wantsAdvanced != advanced)
    {
        advanced = wantsAdvanced;
        rebuildEffectPanel();
    }

    if (updateStatusText())
        repaint (titleArea.getUnion (lampArea.toNearestInt()).expanded (24));

    refreshUndoAndLines();

    if (processor.presetStore.getCurrentName() != shownPresetName)
        refreshPresetMenu();

    // The readout appears and goes with Level Match at once; its value follows moves over 0.05 dB.
    const bool matchOn = isLevelMatchOn();
    const float match = matchOn ? processor.levelMatchDb.load() : 0.0f;
    // Compared with the value on show, not the last one polled, so slow drift adds up: two steps
    // of 0.03 dB leave the first tick alone and repaint at the second.
    const bool matchMoved = std::abs (match - shownLevelMatchDb) > 0.05f;
    if (matchMoved)
        shownLevelMatchDb = match;
    if (matchMoved || matchOn != shownLevelMatchOn)
    {
        shownLevelMatchOn = matchOn;
        repaint (levelMatchReadoutArea);
    }

    for (int k = 0; k < 2; ++k)
    {
        decayMeter (meterDb[k], processor.meters[k]);
        decayMeter (meterDb[k + 2], processor.meters[k + 2]);
    }
    repaint (inputMeterArea.expanded (2));
    repaint (outputMeterArea.expanded (2));

    if (hasGainReductionMeter)
    {
        const auto& effect = *processor.effectSwitcher.effects[(size_t) effectIndex];
        // bypassedShown was refreshed by updateStatusText earlier in this tick. While bypassed the
        // target is 0, so the meter falls back instead of freezing.
        const float target = bypassedShown ? 0.0f : std::abs (effect.getGainReductionDb());
        // Rises at once and falls 0.6 dB a tick, about 18 dB a second: from 6 dB down to 0 takes
        // ten ticks.
        const float g = juce::jmax (shownGainReductionDb - 0.6f, target);
        if (std::abs (g - shownGainReductionDb) > 0.01f)
        {
            shownGainReductionDb = g;
            repaint (gainReductionMeterArea);
        }
    }
}

float EditorView::decayMeter (float& shownDb, std::atomic<float>& peak)
{
    // Reads and clears in one atomic step, so a peak the audio thread stores in between is not
    // lost.
    const float p = peak.exchange (0.0f);
    // A peak of 0.5 gives about -6 dB. Zero is handled apart because its logarithm is minus
    // infinity; -100 is the floor.
    const float target = p > 0.0f ? juce::jmax (20.0f * std::log10 (p), -100.0f) : -100.0f;
    shownDb = juce::jmax (shownDb - 0.8f, target);
    return shownDb;
}

bool EditorView::isBypassed() const { return processor.apvts.getRawParameterValue ("bypass")->load() > 0.5f; }

bool EditorView::isLevelMatchOn() const { return processor.apvts.getRawParameterValue ("gain_match")->load() > 0.5f; }

// Bypass takes precedence over the effect's own text, and an empty text gets a default. Returns
// whether anything shown changed, and stores both values, so a second call straight after returns
// false unless the processor has moved on.
bool EditorView::updateStatusText()
{
    const bool bypassed = isBypassed();
    juce::String text;
    if (bypassed)
        text = "IN THE PENALTY BOX (BYPASSED)";
    else
    {
        text = processor.effectSwitcher.effects[(size_t) effectIndex]->getStatusText();
        if (text.isEmpty())
            text = "ON ICE";
    }

    const bool changed = bypassed != bypassedShown || text != statusText;
    bypassedShown = bypassed;
    statusText = text;
    return changed;
}

// Only makes the view follow; the parameter is not touched. The index is used unchecked into the
// effects array, and it and the theme must be set before the rebuild, which reads both.
void EditorView::setEffectIndex (int index)
{
    effectIndex = index;
    theme.setEffect (index);
    sendLookAndFeelChange();
    rebuildEffectPanel();
}

void EditorView::setAdvanced (bool shouldBeAdvanced)
{
    // The processor holds the mode beyond the life of this view. Storing it there as well as here
    // keeps the next tick from seeing a difference and rebuilding again.
    processor.uiAdvanced.exchange (shouldBeAdvanced);
    if (shouldBeAdvanced != advanced)
    {
        advanced = shouldBeAdvanced;
        rebuildEffectPanel();
    }
}

void EditorView::rebuildEffectPanel()
{
    // The old panel is detached before it is deleted, and both old components go before new ones
    // are made for the current effect.
    viewport.setViewedComponent (nullptr, false);
    paramPanel.reset();
    responseCurve.reset();

    auto& effect = *processor.effectSwitcher.effects[(size_t) effectIndex];
    hasGainReductionMeter = effect.hasGainReduction();
    // Starts from zero, so the last effect's reduction does not go on falling in the new one's
    // meter.
    shownGainReductionDb = 0.0f;

    if (effect.hasResponseCurve())
    {
        responseCurve = std::make_unique<ResponseCurve> (effect, processor.apvts);
        addAndMakeVisible (*responseCurve);
    }

    paramPanel = std::make_unique<ParamPanel> (processor.apvts, effect.getParamInfos(), advanced);
    viewport.setViewedComponent (paramPanel.get(), false);
    viewport.setViewPosition (0, 0);

    // Set without notification: the buttons only reflect a mode already chosen, and the click
    // handlers are for the user's clicks.
    simpleButton.setToggleState (! advanced, juce::dontSendNotification);
    advancedButton.setToggleState (advanced, juce::dontSendNotification);

    refreshPresetMenu();
    refreshUndoAndLines();
    // The new curve and panel did not exist when setEffectIndex sent its change, so they are told
    // here to take up the theme's colours.
    sendLookAndFeelChange();
    layoutEffectArea();
    updateStatusText();
    repaint();
}

void EditorView::onSimpleClick()
{
    // Ignores the click the radio group sends when this button is turned off by the other one;
    // acting on it would undo the user's choice.
    if (! simpleButton.getToggleState())
        return;
    processor.uiAdvanced.exchange (false);
    if (advanced)
    {
        advanced = false;
        rebuildEffectPanel();
    }
}

void EditorView::onAdvancedClick()
{
    if (! advancedButton.getToggleState())
        return;
    // Stored in the processor before the local flag changes, as in onSimpleClick, so the timer
    // finds both equal and the panel is built once.
    processor.uiAdvanced.exchange (true);
    if (! advanced)
    {
        advanced = true;
        rebuildEffectPanel();
    }
}

} // namespace ruvo
