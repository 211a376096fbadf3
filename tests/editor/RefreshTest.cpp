// The main view's refresh cycle: meters, gain reduction, status, level-match readout,
// mode switch, preset name, lines, undo and redo.
#include "EditorTestSupport.h"

#include "effects/Limitteri.h"
#include "effects/Presoori.h"

namespace ruvo::test
{
namespace
{
    void runBlock (RuvoProcessor& processor, float peak)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        buffer.setSample (0, 100, peak);
        buffer.setSample (1, 10, -peak * 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Stands in for the screen: takes the view's repaint requests and, on `show`, paints only
    // those areas over what it showed before, as the window system does.
    class Screen
    {
    public:
        explicit Screen (juce::Component& c)
            : component (c),
              requests (new Requests (c))
        {
            // The component owns the request taker from here on.
            component.setCachedComponentImage (requests);
            pixels = juce::Image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
            requests->invalid.add (component.getLocalBounds());
            show();
        }

        ~Screen() { component.setCachedComponentImage (nullptr); }

        void show()
        {
            {
                juce::Graphics g (pixels);
                g.reduceClipRegion (requests->invalid);
                if (! requests->invalid.isEmpty())
                    component.paintEntireComponent (g, true);
            }
            requests->invalid.clear();
        }

        // True when the area shows what a fresh paint of the whole view shows there.
        bool showsCurrent (juce::Rectangle<int> area) const
        {
            const auto fresh = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (fresh.getPixelAt (x, y) != pixels.getPixelAt (x, y))
                        return false;
            return true;
        }

        juce::Image pixels;

    private:
        struct Requests : public juce::CachedComponentImage
        {
            explicit Requests (juce::Component& c)
                : component (c)
            {
            }
            void paint (juce::Graphics&) override {}
            bool invalidateAll() override
            {
                invalid.add (component.getLocalBounds());
                return true;
            }
            bool invalidate (const juce::Rectangle<int>& area) override
            {
                invalid.add (area);
                return true;
            }
            void releaseResources() override {}

            juce::Component& component;
            juce::RectangleList<int> invalid;
        };

        juce::Component& component;
        Requests* requests;
    };

    bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    juce::KeyPress ctrl (int key, bool shift = false)
    {
        return juce::KeyPress (
            key, juce::ModifierKeys (juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0)), 0);
    }
} // namespace

TEST_F (EditorFixture, MetersShowEachPeakOnceAndFallPerTick)
{
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    setPlain (processor, "bypass", 1.0f); // the output is then the dry input, whatever the effect does
    for (int i = 0; i < 40; ++i)          // let the bypass ramp settle in silence
        runBlock (processor, 0.0f);
    open();
    auto& v = view();
    for (float db : v.meterDb)
        EXPECT_EQ (db, -100.0f);

    // Two blocks between ticks: the larger peak shows, once.
    runBlock (processor, 0.5f);
    runBlock (processor, 1.0f);
    tick();
    EXPECT_NEAR (v.meterDb[0], 0.0f, 1.0e-4f);     // input left
    EXPECT_NEAR (v.meterDb[1], -6.0206f, 1.0e-3f); // input right
    EXPECT_NEAR (v.meterDb[2], 0.0f, 1.0e-3f);     // output left
    tick();
    EXPECT_NEAR (v.meterDb[0], -0.8f, 1.0e-4f);
    EXPECT_NEAR (v.meterDb[1], -6.8206f, 1.0e-3f);

    // From -20 dB in silence: 0.8 dB a tick, floored at -100 after 100 ticks.
    v.meterDb[3] = -20.0f;
    tick (99);
    EXPECT_NEAR (v.meterDb[3], -99.2f, 1.0e-3f);
    tick();
    EXPECT_EQ (v.meterDb[3], -100.0f);
    tick();
    EXPECT_EQ (v.meterDb[3], -100.0f);
}

TEST_F (EditorFixture, GainReductionRisesAtOnceAndFallsPerTick)
{
    auto& limiter = installReporting<Limitteri> (processor, 11, true, false);
    selectEffect (11);
    open();
    auto& v = view();
    ASSERT_TRUE (v.hasGainReductionMeter);
    EXPECT_EQ (v.gainReductionMeterArea, juce::Rectangle<int> (830, 112, 44, 326));

    limiter.gainReductionDb = -6.0f;
    tick();
    EXPECT_FLOAT_EQ (v.shownGainReductionDb, 6.0f);
    limiter.gainReductionDb = -1.0f;
    tick();
    EXPECT_NEAR (v.shownGainReductionDb, 5.4f, 1.0e-5f);
    tick (3);
    EXPECT_NEAR (v.shownGainReductionDb, 3.6f, 1.0e-4f);
    tick (10);
    EXPECT_FLOAT_EQ (v.shownGainReductionDb, 1.0f);

    // Bypassed, the reading is ignored and the strip falls to 0.
    limiter.gainReductionDb = -12.0f;
    setPlain (processor, "bypass", 1.0f);
    tick (2);
    EXPECT_NEAR (v.shownGainReductionDb, 0.0f, 1.0e-5f);

    // An effect without gain reduction has no strip; its value stays 0.
    selectEffect (4);
    tick();
    EXPECT_FALSE (v.hasGainReductionMeter);
    EXPECT_TRUE (v.gainReductionMeterArea.isEmpty());
    tick (3);
    EXPECT_EQ (v.shownGainReductionDb, 0.0f);
}

TEST_F (EditorFixture, StatusTextAndLevelMatchReadout)
{
    auto& compressor = installReporting<Presoori> (processor, 3, false, false);
    selectEffect (3);
    open();
    auto& v = view();
    EXPECT_EQ (v.statusText, "ON ICE");
    compressor.status = "GR 3.0 dB";
    tick();
    EXPECT_EQ (v.statusText, "GR 3.0 dB");
    setPlain (processor, "bypass", 1.0f);
    tick();
    EXPECT_EQ (v.statusText, "IN THE PENALTY BOX (BYPASSED)");
    EXPECT_TRUE (v.bypassedShown);
    EXPECT_TRUE (v.bypassButton.getToggleState());

    // Level Match off: the readout target is 0 whatever the processor holds.
    processor.levelMatchDb = -4.0f;
    tick();
    EXPECT_EQ (v.shownLevelMatchDb, 0.0f);
    setPlain (processor, "gain_match", 1.0f);
    processor.levelMatchDb = 0.03f;
    tick();
    EXPECT_EQ (v.shownLevelMatchDb, 0.0f);
    processor.levelMatchDb = 1.26f;
    tick();
    EXPECT_FLOAT_EQ (v.shownLevelMatchDb, 1.26f);
}

TEST_F (EditorFixture, LevelMatchReadoutComesAndGoesWithTheButtonWithinOneTick)
{
    // Audio through a flat equaliser: the level-match gain is 0 dB, so the value never moves.
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i));
    juce::MidiBuffer midi;
    processor.prepareToPlay (48000.0, 512);
    auto& e = open();
    auto& v = view();
    processor.processBlock (buffer, midi);
    ASSERT_NEAR (processor.levelMatchDb.load(), 0.0f, 0.05f);
    const auto readout = v.levelMatchReadoutArea;
    Screen screen (v);
    const auto empty = screen.pixels.createCopy();

    Clicker clicker (e);
    struct Switch
    {
        const char* how;
        std::function<void (bool)> turn;
    };
    const std::vector<Switch> switches {
        { "by the host", [&] (bool on) { setPlain (processor, "gain_match", on ? 1.0f : 0.0f); } },
        { "by a click", [&] (bool on) { if (v.levelMatchButton.getToggleState() != on) clicker.click (v.levelMatchButton, juce::ModifierKeys::leftButtonModifier); } },
    };
    for (const auto& s : switches)
    {
        s.turn (true);
        processor.processBlock (buffer, midi);
        tick();
        screen.show();
        EXPECT_TRUE (screen.showsCurrent (readout)) << s.how;
        EXPECT_FALSE (sameArea (screen.pixels, empty, readout)) << "no readout after switching on " << s.how;
        EXPECT_TRUE (v.shownLevelMatchOn);

        s.turn (false);
        processor.processBlock (buffer, midi);
        tick();
        screen.show();
        EXPECT_TRUE (screen.showsCurrent (readout)) << s.how;
        EXPECT_TRUE (sameArea (screen.pixels, empty, readout)) << "a readout left after switching off " << s.how;
    }
    processor.releaseResources();
}

TEST_F (EditorFixture, ModeFollowsTheButtonsAndTheProcessor)
{
    open();
    auto& v = view();
    EXPECT_TRUE (v.simpleButton.getToggleState());
    auto* first = v.paramPanel.get();
    v.simpleButton.setToggleState (true, juce::sendNotification); // already on: no rebuild
    EXPECT_EQ (v.paramPanel.get(), first);

    v.advancedButton.triggerClick();
    pump();
    EXPECT_TRUE (v.advanced);
    EXPECT_TRUE (processor.uiAdvanced.load());
    EXPECT_FALSE (v.simpleButton.getToggleState());
    EXPECT_TRUE (v.paramPanel->advanced);

    // A restored state switches the view on the next tick; so does another effect.
    processor.uiAdvanced = false;
    selectEffect (6);
    tick();
    EXPECT_FALSE (v.advanced);
    EXPECT_FALSE (v.paramPanel->advanced);
    EXPECT_EQ (v.effectIndex, 6);
    EXPECT_TRUE (v.simpleButton.getToggleState());
}

TEST_F (EditorFixture, PresetBoxShowsTheCurrentName)
{
    open();
    auto& v = view();
    EXPECT_EQ (v.presetBox.getText(), "Default");
    EXPECT_EQ (v.presetBox.getSelectedId(), 1);
    EXPECT_EQ (v.presetBox.getItemText (0), "Default");

    processor.presetStore.setCurrentName ("Not in the list");
    tick();
    EXPECT_EQ (v.presetBox.getSelectedId(), 0);
    EXPECT_EQ (v.presetBox.getText(), "Not in the list");

    // Stepping from nothing selected: ">" loads the first entry, "<" from there the last.
    v.nextPresetButton.triggerClick();
    pump();
    EXPECT_EQ (processor.presetStore.getCurrentName(), v.presetEntries.front().name);
    EXPECT_EQ (v.presetBox.getSelectedId(), 1);
    v.previousPresetButton.triggerClick();
    pump();
    EXPECT_EQ (processor.presetStore.getCurrentName(), v.presetEntries.back().name);
    EXPECT_EQ (v.presetBox.getSelectedId(), (int) v.presetEntries.size());
    v.nextPresetButton.triggerClick();
    pump();
    EXPECT_EQ (v.presetBox.getSelectedId(), 1);

    // Picking an entry in the box loads it.
    if (v.presetEntries.size() > 2)
    {
        v.presetBox.setSelectedId (3, juce::sendNotificationSync);
        EXPECT_EQ (processor.presetStore.getCurrentName(), v.presetEntries[2].name);
    }
}

TEST_F (EditorFixture, LineButtonsAndUndoFollowTheProcessor)
{
    open();
    auto& v = view();
    auto& lines = processor.lines;
    auto& undo = processor.undoHistory.manager;
    EXPECT_TRUE (v.lineButtons[0].getToggleState());
    for (int i = 1; i < 4; ++i)
    {
        EXPECT_FALSE (v.lineButtons[(size_t) i].getToggleState());
        EXPECT_NEAR (v.lineButtons[(size_t) i].getAlpha(), 0.55f, 0.005f);
    }
    EXPECT_FALSE (v.undoButton.isEnabled());
    EXPECT_FALSE (v.redoButton.isEnabled());
    EXPECT_EQ (v.undoButton.getTooltip(), "Nothing to undo");
    EXPECT_EQ (v.redoButton.getTooltip(), "Nothing to redo");

    // A knob gesture becomes one undo step named after the parameter.
    auto& mix = parameter (processor, "mix");
    UndoHistory::setWithGesture (mix, 0.25f);
    tick();
    EXPECT_TRUE (v.undoButton.isEnabled());
    EXPECT_EQ (v.undoButton.getTooltip(), "Undo " + mix.getName (64) + " (Ctrl+Z)");

    // X11 delivers Ctrl+Z as 'z'; both cases undo.
    EXPECT_TRUE (v.keyPressed (ctrl ('z')));
    EXPECT_NEAR (mix.getValue(), 1.0f, 1.0e-6f);
    EXPECT_TRUE (v.redoButton.isEnabled());
    EXPECT_EQ (v.redoButton.getTooltip(), "Redo " + mix.getName (64) + " (Ctrl+Shift+Z)");
    EXPECT_TRUE (v.keyPressed (ctrl ('Z', true)));
    EXPECT_NEAR (mix.getValue(), 0.25f, 1.0e-6f);
    EXPECT_TRUE (v.keyPressed (ctrl ('Z')));
    EXPECT_TRUE (v.keyPressed (ctrl ('y')));
    EXPECT_NEAR (mix.getValue(), 0.25f, 1.0e-6f);
    EXPECT_FALSE (v.keyPressed (juce::KeyPress ('z')));
    EXPECT_FALSE (v.keyPressed (ctrl ('x')));
    v.undoButton.triggerClick();
    pump();
    EXPECT_NEAR (mix.getValue(), 1.0f, 1.0e-6f);
    v.redoButton.triggerClick();
    pump();
    EXPECT_NEAR (mix.getValue(), 0.25f, 1.0e-6f);
    while (undo.canUndo())
        undo.undo();
    EXPECT_TRUE (v.keyPressed (ctrl ('z'))); // nothing left: consumed, nothing changes
    EXPECT_NEAR (mix.getValue(), 1.0f, 1.0e-6f);

    // Clicking an empty line 3 while line 1 is active: line 3 takes the live settings, no
    // parameter changes and no undo step; line 1 keeps a snapshot.
    const int stepsBefore = undo.getUndoDescriptions().size();
    v.lineButtons[2].triggerClick();
    pump();
    EXPECT_EQ (lines.getActive(), 2);
    EXPECT_TRUE (v.lineButtons[2].getToggleState());
    EXPECT_FALSE (v.lineButtons[0].getToggleState());
    EXPECT_NEAR (v.lineButtons[0].getAlpha(), 1.0f, 0.005f);
    EXPECT_NEAR (v.lineButtons[1].getAlpha(), 0.55f, 0.005f);
    EXPECT_EQ (undo.getUndoDescriptions().size(), stepsBefore);

    // Line 2 active with 1 and 3 holding snapshots.
    v.lineButtons[1].triggerClick();
    pump();
    EXPECT_TRUE (v.lineButtons[1].getToggleState());
    EXPECT_NEAR (v.lineButtons[0].getAlpha(), 1.0f, 0.005f);
    EXPECT_NEAR (v.lineButtons[1].getAlpha(), 1.0f, 0.005f);
    EXPECT_NEAR (v.lineButtons[2].getAlpha(), 1.0f, 0.005f);
    EXPECT_NEAR (v.lineButtons[3].getAlpha(), 0.55f, 0.005f);

    // Switching back to a line that holds other settings applies them as one step.
    setPlain (processor, "mix", 40.0f);
    v.lineButtons[0].triggerClick();
    pump();
    EXPECT_NEAR (mix.getValue(), 1.0f, 1.0e-6f);
    EXPECT_EQ (undo.getUndoDescription(), "Line 1");
    v.lineButtons[1].triggerClick();
    pump();

    // Copying the active line 2 to line 4, as the right-click menu does.
    v.onCopyLineChosen (3, 0);
    EXPECT_FALSE (lines.hasSnapshot (3));
    v.onCopyLineChosen (3, 1);
    EXPECT_EQ (lines.getActive(), 1);
    EXPECT_TRUE (lines.hasSnapshot (3));
    EXPECT_NEAR (v.lineButtons[3].getAlpha(), 1.0f, 0.005f);

    // An outside change shows within one tick.
    lines.switchTo (3);
    tick();
    EXPECT_TRUE (v.lineButtons[3].getToggleState());
}

TEST_F (EditorFixture, LineAndParameterButtonsTakeTheRightButtonApart)
{
    auto& e = open();
    auto& v = view();
    Clicker clicker (e);

    // A right click on a line button goes to its handler and never clicks it.
    int rightClicks = 0, clicks = 0;
    v.lineButtons[3].onRightClick = [&] (const juce::MouseEvent&) { ++rightClicks; };
    v.lineButtons[3].onClick = [&] { ++clicks; };
    clicker.click (v.lineButtons[3], juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (clicks, 0);
    EXPECT_FALSE (v.lineButtons[3].isDown());
    clicker.click (v.lineButtons[3], juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (rightClicks, 1);

    // Parameter buttons ignore the right button and toggle with the left.
    int deltaClicks = 0;
    v.deltaButton.onClick = [&] { ++deltaClicks; };
    clicker.click (v.deltaButton, juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (v.deltaButton.getToggleState());
    EXPECT_EQ (deltaClicks, 0);
    clicker.click (v.deltaButton, juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (v.deltaButton.getToggleState());
    EXPECT_GT (plain (processor, "delta"), 0.5f);
    EXPECT_EQ (deltaClicks, 1);
}

TEST_F (EditorFixture, CopyMenuCallbackOutlivesTheEditorSafely)
{
    open();
    auto callback = view().makeCopyLineCallback (1);
    editor.reset();
    // The menu's answer arrives after the editor closed: nothing may be copied.
    callback (1);
    EXPECT_FALSE (processor.lines.hasSnapshot (1));
    EXPECT_FALSE (processor.lines.hasSnapshot (0));

    // While the view lives, the same callback copies.
    open();
    view().makeCopyLineCallback (1) (1);
    EXPECT_TRUE (processor.lines.hasSnapshot (1));
}

} // namespace ruvo::test
