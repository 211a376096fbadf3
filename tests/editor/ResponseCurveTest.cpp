// The equaliser's curve: its dots edit frequency, gain, Q and on/off inside balanced
// gestures; its analyser reads what the effect hands over.
#include "EditorTestSupport.h"

#include "effects/Iikuu.h"

#include <map>

namespace ruvo::test
{
namespace
{
    // The equaliser with an analyser feed the test controls.
    struct AnalysedIikuu : public ReportingEffect<Iikuu>
    {
        using ReportingEffect<Iikuu>::ReportingEffect;

        // Reporting an analyser is what makes the curve treat this effect as one with a spectrum
        // to draw.
        bool hasAnalyser() const override { return true; }
        // Counts the calls as well as keeping the last state, so the test can tell one on and one
        // off from repeated switching that happens to end in the same state.
        void setAnalyserActive (bool active) override
        {
            analyserActive = active;
            ++analyserSwitches;
        }
        // While feeding is false it returns 0 and leaves dest and rate untouched. Otherwise it
        // fills the whole request. Each call starts again at phase 0, and 43 full cycles fit in
        // 2048 samples, which at 48 kHz is 43 * 48000 / 2048 = 1007.8 Hz.
        int readAnalyser (float* dest, int numSamples, double& rate) override
        {
            if (! feeding)
                return 0;
            for (int i = 0; i < numSamples; ++i)
                dest[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 43.0 * i / 2048.0);
            rate = 48000.0;
            return numSamples;
        }

        bool analyserActive = false, feeding = false;
        int analyserSwitches = 0;
        float amplitude = 1.0f;
    };

    // Counts gesture begins and ends per parameter, as a host sees them.
    struct GestureLog : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

        // The first loop only visits parameters that began a gesture, so the second is needed to
        // find an end without any begin. Reading begins with [] inserts a 0 entry, and with no
        // partner in ends that entry makes this return false.
        bool balanced() const
        {
            for (const auto& [index, n] : begins)
                if (ends.count (index) == 0 || ends.at (index) != n)
                    return false;
            for (const auto& [index, n] : ends)
                if (begins.count (index) == 0)
                    return false;
            return true;
        }

        // Gestures begun and not yet ended, summed over the parameters: a pressed Bell has begun
        // frequency and gain and ended neither, which gives 2.
        int open() const
        {
            int n = 0;
            for (const auto& [index, b] : begins)
                n += b - (ends.count (index) ? ends.at (index) : 0);
            return n;
        }

        std::map<int, int> changes, begins, ends;
    };

    class Curve : public EditorFixture
    {
    protected:
        // The listener is added before the curve exists, so no gesture of the curve can escape the
        // log. The 848 x 160 size is what the pixel positions in the tests are worked out from.
        void SetUp() override
        {
            EditorFixture::SetUp();
            effect = &installReporting<Iikuu> (processor, 0, false, true);
            processor.addListener (&log);
            curve = std::make_unique<ResponseCurve> (*effect, processor.apvts);
            curve->setBounds (0, 0, 848, 160);
        }

        // The curve goes first, while the log still listens and the effect it refers to is alive.
        // The log must be removed before it is destroyed with this fixture, or the processor would
        // keep a dangling listener.
        void TearDown() override
        {
            curve.reset();
            processor.removeListener (&log);
            EditorFixture::TearDown();
        }

        // Every event gives its own position as the mouse-down point too, so an offset measured
        // from the press would be zero. Movement shows only in the absolute position.
        juce::MouseEvent event (juce::Point<float> p, int clicks = 1) const
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     curve.get(), curve.get(), juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(),
                                     clicks, false);
        }

        // The handlers are called directly, without a hit test by the window. The press uses the
        // dot's present position, so a band can be dragged again from wherever an earlier drag
        // left it.
        void drag (int band, juce::Point<float> to)
        {
            curve->mouseDown (event (curve->bandPosition (band)));
            curve->mouseDrag (event (to));
            curve->mouseUp (event (to));
        }

        // The same index the listener callbacks receive, so it serves as the key into the log's
        // maps.
        int index (const juce::String& id) { return parameter (processor, id).getParameterIndex(); }
        float value (const juce::String& id) { return plain (processor, id); }

        ReportingEffect<Iikuu>* effect = nullptr;
        GestureLog log;
        std::unique_ptr<ResponseCurve> curve;
    };
} // namespace

TEST_F (Curve, DotsSitAtTheBandDefaults)
{
    EXPECT_EQ (curve->bandPrefix, "iikuu.b");
    EXPECT_EQ (curve->numBands, 6);
    const float w = 848.0f, h = 160.0f;
    const float expectedHz[] { 20.0f, 100.0f, 400.0f, 2500.0f, 8000.0f, 20000.0f };
    for (int b = 0; b < 6; ++b)
    {
        const auto p = curve->bandPosition (b);
        // The frequency axis is logarithmic from 20 Hz to 20 kHz, with 12 px kept free at each
        // side. For 100 Hz: ln 5 / ln 1000 = 0.233, times 824 plus 12 is about x = 204.
        EXPECT_NEAR (p.x, std::log (expectedHz[b] / 20.0f) * (w - 24.0f) / std::log (1000.0f) + 12.0f, 1.0e-3f) << b;
        EXPECT_FLOAT_EQ (p.y, h / 2.0f) << b;
    }
    EXPECT_NEAR (curve->bandPosition (0).x, 12.0f, 1.0e-4f);
    EXPECT_NEAR (curve->bandPosition (5).x, w - 12.0f, 1.0e-3f);

    // Overlapping dots: the higher band wins; exactly 12 px away misses.
    setPlain (processor, "iikuu.b4freq", 400.0f);
    // Band numbers in calls count from 0 while parameter ids count from 1, so "b4" is band 3, now
    // lying exactly on band 2.
    EXPECT_EQ (curve->findBandAt (curve->bandPosition (2)), 3);
    const auto p = curve->bandPosition (1);
    EXPECT_EQ (curve->findBandAt (p.translated (0.0f, 12.0f)), -1);
    EXPECT_EQ (curve->findBandAt (p.translated (0.0f, 11.9f)), 1);
}

TEST_F (Curve, DraggingABellSetsFrequencyAndGainInOneGesture)
{
    // Gain is linear in y at 160 / 36 = 4.44 px per dB about the middle, so 9 dB lies 40 px above
    // it, at y = 40.
    const juce::Point<float> to (curve->freqToX (1000.0f), curve->dbToY (9.0f));
    drag (2, to);
    EXPECT_NEAR (value ("iikuu.b3freq"), 1000.0f, 1.0f);
    EXPECT_NEAR (value ("iikuu.b3gain"), 9.0f, 0.01f);
    EXPECT_EQ (log.begins[index ("iikuu.b3freq")], 1);
    EXPECT_EQ (log.begins[index ("iikuu.b3gain")], 1);
    EXPECT_TRUE (log.balanced());
    EXPECT_EQ (curve->draggedBand, -1);

    // Above the top edge the gain stops at the parameter's +24 dB; the dot then lies h / 6 above.
    drag (2, { to.x, -500.0f });
    EXPECT_FLOAT_EQ (value ("iikuu.b3gain"), 24.0f);
    EXPECT_NEAR (curve->bandPosition (2).y, -160.0f / 6.0f, 1.0e-3f);
    // The dot now lies outside the component at y = -26.7, yet a press there must still grab it;
    // otherwise a band at full boost could not be brought back.
    curve->mouseDown (event (curve->bandPosition (2)));
    curve->mouseDrag (event ({ to.x, 900.0f }));
    curve->mouseUp (event ({ to.x, 900.0f }));
    EXPECT_FLOAT_EQ (value ("iikuu.b3gain"), -24.0f);

    // Band 6 dragged far right reaches 20 kHz, not the parameter's 22 kHz.
    drag (5, { 5000.0f, 80.0f });
    EXPECT_NEAR (value ("iikuu.b6freq"), 20000.0f, 2.0f);
    EXPECT_TRUE (log.balanced());
}

TEST_F (Curve, CutBandsMoveOnlyInFrequency)
{
    const float gainBefore = value ("iikuu.b1gain");
    // On a Bell, y = 10 would mean 15.75 dB, so an accidental gain edit would show clearly.
    drag (0, { curve->freqToX (80.0f), 10.0f });
    EXPECT_NEAR (value ("iikuu.b1freq"), 80.0f, 0.1f);
    EXPECT_EQ (value ("iikuu.b1gain"), gainBefore);
    // Uses count rather than [], because [] would insert a 0 entry and make the balanced() check
    // below fail.
    EXPECT_EQ (log.begins.count (index ("iikuu.b1gain")), 0u);
    EXPECT_FLOAT_EQ (curve->bandPosition (0).y, 80.0f);
    EXPECT_TRUE (log.balanced());

    // A press away from every dot edits nothing.
    curve->mouseDown (event ({ 400.0f, 10.0f }));
    // The dots all lie at y = 80, so this press is at least 70 px from the nearest one.
    curve->mouseDrag (event ({ 500.0f, 20.0f }));
    curve->mouseUp (event ({ 500.0f, 20.0f }));
    EXPECT_EQ (log.open(), 0);
}

TEST_F (Curve, GesturesStayBalancedWhenTheBandTypeChangesOrTheCurveGoes)
{
    // A Bell becomes a Low Cut mid-drag: the gain gesture it opened is still ended.
    curve->mouseDown (event (curve->bandPosition (2)));
    // Both gestures begin on the press itself, before any movement.
    EXPECT_EQ (log.open(), 2);
    // Type 3 has no gain to edit, so the release has to end the gestures that were opened rather
    // than those the current type would need.
    setPlain (processor, "iikuu.b3type", 3.0f);
    curve->mouseDrag (event ({ 300.0f, 30.0f }));
    curve->mouseUp (event ({ 300.0f, 30.0f }));
    EXPECT_EQ (log.open(), 0);
    EXPECT_TRUE (log.balanced());

    // A Low Cut becomes a Bell mid-drag: its gain edits open a gesture that the release ends.
    curve->mouseDown (event (curve->bandPosition (0)));
    EXPECT_EQ (log.open(), 1);
    setPlain (processor, "iikuu.b1type", 0.0f);
    curve->mouseDrag (event ({ 100.0f, curve->dbToY (6.0f) }));
    EXPECT_NEAR (value ("iikuu.b1gain"), 6.0f, 0.01f);
    // The gain gesture opens at the first gain edit, beside the frequency gesture from the press.
    EXPECT_EQ (log.open(), 2);
    curve->mouseUp (event ({ 100.0f, 30.0f }));
    EXPECT_EQ (log.open(), 0);
    EXPECT_TRUE (log.balanced());

    // The curve is destroyed mid-drag (effect change, state restore, editor closing).
    curve->mouseDown (event (curve->bandPosition (3)));
    curve->mouseDrag (event ({ 200.0f, 40.0f }));
    EXPECT_EQ (log.open(), 2);
    // The log is still registered here, so it sees the destructor end both gestures. TearDown's
    // later reset of the empty pointer does nothing.
    curve.reset();
    EXPECT_EQ (log.open(), 0);
    EXPECT_TRUE (log.balanced());
}

TEST_F (Curve, WheelChangesQAndDoubleClickSwitchesTheBand)
{
    const auto dot = curve->bandPosition (3);
    const float q = value ("iikuu.b4q");
    curve->mouseWheelMove (event (dot), juce::MouseWheelDetails { 0.0f, 0.25f, false, false, false });
    // A wheel delta of 0.25 multiplies Q by 1.25. The long runs below then push Q into its limits,
    // 18 and 0.1.
    EXPECT_NEAR (value ("iikuu.b4q"), q * 1.25f, 1.0e-3f);
    EXPECT_EQ (log.begins[index ("iikuu.b4q")], 1);
    for (int i = 0; i < 40; ++i)
        curve->mouseWheelMove (event (dot), juce::MouseWheelDetails { 0.0f, 1.0f, false, false, false });
    EXPECT_FLOAT_EQ (value ("iikuu.b4q"), 18.0f);
    for (int i = 0; i < 80; ++i)
        curve->mouseWheelMove (event (dot), juce::MouseWheelDetails { 0.0f, -1.0f, false, false, false });
    EXPECT_NEAR (value ("iikuu.b4q"), 0.1f, 1.0e-4f);
    // Away from the dots the wheel does nothing.
    const int changes = log.changes[index ("iikuu.b4q")];
    // 40 px below the dot is well outside the 12 px grab radius.
    curve->mouseWheelMove (event ({ dot.x, dot.y + 40.0f }), juce::MouseWheelDetails { 0.0f, 1.0f, false, false, false });
    EXPECT_EQ (log.changes[index ("iikuu.b4q")], changes);

    auto& on = parameter (processor, "iikuu.b4on");
    curve->mouseDoubleClick (event (dot, 2));
    EXPECT_EQ (on.getValue(), 0.0f);
    curve->mouseDoubleClick (event (dot, 2));
    EXPECT_EQ (on.getValue(), 1.0f);
    // Each double click is a gesture of its own, so a host sees two separate edits.
    EXPECT_EQ (log.begins[index ("iikuu.b4on")], 2);
    EXPECT_TRUE (log.balanced());
}

TEST_F (Curve, AnalyserShowsTheSpectrumAndFallsInSilence)
{
    // The old curve refers to the effect about to be replaced, so it must go first. After the swap
    // the fixture's effect pointer dangles; only fx may be used.
    curve.reset();
    auto analysed = std::make_unique<AnalysedIikuu> (processor.apvts, false, true);
    auto& fx = *analysed;
    processor.effectSwitcher.effects[0] = std::move (analysed);
    curve = std::make_unique<ResponseCurve> (fx, processor.apvts);
    curve->setBounds (0, 0, 848, 160);
    EXPECT_TRUE (fx.analyserActive);

    // Nothing delivered: no spectrum yet.
    curve->updateAnalyser();
    EXPECT_FALSE (curve->hasSpectrum);

    // A full-scale sine on bin 43 at 48 kHz (1007.8 Hz): Hann-windowed peak 1024, level 2,
    // +6.02 dB, less the band's tilt of 4.5 dB per octave about 1 kHz.
    fx.feeding = true;
    curve->updateAnalyser();
    ASSERT_TRUE (curve->hasSpectrum);
    // Band 90 of 160 spans about 974 to 1017 Hz. Its centre, 995 Hz, is just under 1 kHz, so the
    // tilt is about -0.03 dB and the expected level about 5.99 dB.
    const float lo = 20.0f * std::pow (1000.0f, 90.0f / 160.0f), hi = 20.0f * std::pow (1000.0f, 91.0f / 160.0f);
    ASSERT_TRUE (lo <= 1007.8f && 1007.8f < hi);
    const float tilt = 4.5f * std::log2 (std::sqrt (lo * hi) / 1000.0f);
    EXPECT_NEAR (curve->spectrumDb[90], 20.0f * std::log10 (2.0f) + tilt, 0.05f);

    // Silence: each band falls 1.2 dB per update.
    const float before = curve->spectrumDb[90];
    fx.amplitude = 0.0f;
    curve->updateAnalyser();
    EXPECT_NEAR (curve->spectrumDb[90], before - 1.2f, 1.0e-4f);
    // With no samples delivered the spectrum holds still: the fall belongs to delivered audio, not
    // to the call.
    fx.feeding = false;
    curve->updateAnalyser();
    EXPECT_NEAR (curve->spectrumDb[90], before - 1.2f, 1.0e-4f);

    curve.reset();
    EXPECT_FALSE (fx.analyserActive);
    // One switch on at construction and one off at destruction; the updates between them add none.
    EXPECT_EQ (fx.analyserSwitches, 2);
}

TEST_F (EditorFixture, ViewShowsTheCurveOnlyForAnEffectWithOne)
{
    installReporting<Iikuu> (processor, 0, false, true);
    open();
    // An assertion that stops the test, since the next line dereferences the pointer.
    ASSERT_NE (view().responseCurve, nullptr);
    EXPECT_EQ (view().responseCurve->getParentComponent(), &view());
    // Taken at the default scale of 1, so image pixels match view coordinates.
    const auto image = view().createComponentSnapshot (view().getLocalBounds());
    // The 0 dB line crosses the curve area in red; a flat response lies on it.
    const auto lineColour = image.getPixelAt (300, 112 + 80);
    EXPECT_GT (lineColour.getRed(), lineColour.getBlue());
    selectEffect (4);
    tick();
    // The curve is dropped on the tick after the effect changes.
    EXPECT_EQ (view().responseCurve, nullptr);
}

} // namespace ruvo::test
