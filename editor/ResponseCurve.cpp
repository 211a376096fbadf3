/*
 * Draws an equaliser's graph and turns mouse actions on its dots into parameter changes. A timer
 * reads the analyser into spectrumDb and repaints; paint asks the effect and the parameters for
 * their present values, so changes made elsewhere show at the next tick without listeners.
 * Drawing, hit testing and dragging share the functions that map frequency and decibels to pixels,
 * so a change to one mapping needs the same change to its inverse. A press lists the gestures it
 * opens in dragGestures, and release or destruction closes them.
 */
#include "editor/ResponseCurve.h"

#include "processor/EffectRegistry.h"

#include <cmath>

namespace ruvo
{

namespace
{
    const juce::Colour curveRed (0xffd6202au);
    // These sizes must match the header: its FFT order 11 gives 2^11 = 2048 points, its window has
    // 2048 entries and spectrumDb has 160 slots.
    constexpr int fftSize = 2048;
    constexpr int numSpectrumBands = 160;

    float plainValue (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }

    void setPlainValue (juce::RangedAudioParameter& p, float value) { p.setValueNotifyingHost (p.convertTo0to1 (value)); }

    // Splits 20 Hz to 20 kHz into bands of equal width on a log scale: i = 0 gives 20, 80 gives
    // about 632 and 160 gives 20000. Fractions are allowed, and i + 0.5 is a band's middle.
    float bandEdgeHz (float i) { return 20.0f * std::pow (1000.0f, i / (float) numSpectrumBands); }
} // namespace

ResponseCurve::ResponseCurve (EffectBase& effectToShow, juce::AudioProcessorValueTreeState& state)
    : effect (effectToShow),
      apvts (state),
      fftData ((size_t) (2 * fftSize), 0.0f)
{
    // Bands count from 1 in parameter IDs but from 0 in code. Counting stops at the first missing
    // freq parameter, so the IDs must have no gaps.
    bandPrefix = juce::String (std::string (effectRegistry[(size_t) effect.typeId].key)) + ".b";
    while (apvts.getParameter (bandPrefix + juce::String (numBands + 1) + "freq") != nullptr)
        ++numBands;
    spectrumDb.fill (-120.0f);
    dragGestures.reserve (2);
    if (effect.hasAnalyser())
        effect.setAnalyserActive (true);
    startTimer (33);
}

ResponseCurve::~ResponseCurve()
{
    // The timer stops first, so no tick reads the analyser once it is off. A drag may still be
    // open here.
    stopTimer();
    endDragGestures();
    if (effect.hasAnalyser())
        effect.setAnalyserActive (false);
}

// Log scale with 12 pixel margins: at width 624, 20 Hz falls at 12, 200 Hz at 212 and 20 kHz at
// 612.
float ResponseCurve::freqToX (float hz) const
{
    const float w = (float) getWidth();
    return std::log (hz / 20.0f) * (w - 24.0f) / std::log (1000.0f) + 12.0f;
}

// Inverse of freqToX. An x in a margin or outside the graph is held at 20 Hz or 20 kHz, which also
// limits drags.
float ResponseCurve::xToFreq (float x) const
{
    const float w = (float) getWidth();
    const float t = juce::jlimit (0.0f, 1.0f, (x - 12.0f) / (w - 24.0f));
    return 20.0f * std::pow (1000.0f, t);
}

// 0 dB lies in the middle, +18 dB at the top edge and -18 dB at the bottom: at height 180, 6 dB
// gives y = 60.
float ResponseCurve::dbToY (float db) const { return (1.0f - db / 18.0f) * (float) getHeight() / 2.0f; }

float ResponseCurve::yToDb (float y) const { return (1.0f - 2.0f * y / (float) getHeight()) * 18.0f; }

juce::RangedAudioParameter* ResponseCurve::getBandParam (int band, const char* suffix) const
{
    return apvts.getParameter (bandPrefix + juce::String (band + 1) + suffix);
}

// Type indices up to 2 use gain. With a higher index, or no type parameter, the dot stays on the 0
// dB line and a drag changes frequency only.
bool ResponseCurve::bandHasGain (int band) const
{
    auto* type = getBandParam (band, "type");
    return type != nullptr && juce::roundToInt (plainValue (*type)) <= 2;
}

juce::Point<float> ResponseCurve::bandPosition (int band) const
{
    float x = freqToX (20.0f);
    if (auto* freq = getBandParam (band, "freq"))
        x = freqToX (juce::jlimit (20.0f, 20000.0f, plainValue (*freq)));

    float y = dbToY (0.0f);
    if (bandHasGain (band))
        if (auto* gain = getBandParam (band, "gain"))
            y = dbToY (plainValue (*gain));
    return { x, y };
}

int ResponseCurve::findBandAt (juce::Point<float> p) const
{
    // paint draws higher bands over lower ones, so the search runs backwards to pick the dot on
    // top. Its 12 pixel reach is a little more than the 9 pixel radius drawn.
    for (int b = numBands - 1; b >= 0; --b)
        if (bandPosition (b).getDistanceFrom (p) < 12.0f)
            return b;
    return -1;
}

void ResponseCurve::endDragGestures()
{
    for (auto* parameter : dragGestures)
        parameter->endChangeGesture();
    // Emptying the list makes a second call harmless, so a release followed by destruction ends no
    // gesture twice.
    dragGestures.clear();
}

void ResponseCurve::mouseDown (const juce::MouseEvent& e)
{
    endDragGestures();
    draggedBand = findBandAt (e.position);
    if (draggedBand < 0)
        return;

    if (auto* freq = getBandParam (draggedBand, "freq"))
    {
        freq->beginChangeGesture();
        dragGestures.push_back (freq);
    }
    if (bandHasGain (draggedBand))
        if (auto* gain = getBandParam (draggedBand, "gain"))
        {
            gain->beginChangeGesture();
            dragGestures.push_back (gain);
        }
}

void ResponseCurve::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedBand < 0)
        return;

    if (auto* freq = getBandParam (draggedBand, "freq"))
        setPlainValue (*freq, xToFreq (e.position.x));

    if (bandHasGain (draggedBand))
        if (auto* gain = getBandParam (draggedBand, "gain"))
        {
            // The band may have become a type with a gain since the press.
            if (std::find (dragGestures.begin(), dragGestures.end(), gain) == dragGestures.end())
            {
                gain->beginChangeGesture();
                dragGestures.push_back (gain);
            }
            // The range is wider than the 18 dB shown: at height 180, a pointer 30 pixels above
            // the top edge gives 24 dB.
            setPlainValue (*gain, juce::jlimit (-24.0f, 24.0f, yToDb (e.position.y)));
        }
}

void ResponseCurve::mouseUp (const juce::MouseEvent&)
{
    endDragGestures();
    draggedBand = -1;
}

void ResponseCurve::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int b = findBandAt (e.position);
    if (b < 0)
        return;
    if (auto* on = getBandParam (b, "on"))
    {
        on->beginChangeGesture();
        on->setValueNotifyingHost (on->getValue() > 0.5f ? 0.0f : 1.0f);
        on->endChangeGesture();
    }
}

void ResponseCurve::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int b = findBandAt (e.position);
    if (b < 0)
        return;
    if (auto* q = getBandParam (b, "q"))
    {
        const float current = plainValue (*q);
        q->beginChangeGesture();
        // Steps are ratios, so equal turns up and down cancel out within the limits: deltaY 0.25
        // takes Q from 2 to 2.5, and -0.25 takes it back.
        setPlainValue (*q, juce::jlimit (0.1f, 18.0f, current * std::pow (1.25f, 4.0f * wheel.deltaY)));
        q->endChangeGesture();
    }
}

void ResponseCurve::timerCallback()
{
    if (effect.hasAnalyser())
        updateAnalyser();
    repaint();
}

void ResponseCurve::updateAnalyser()
{
    double rate = 48000.0;
    if (effect.readAnalyser (fftData.data(), fftSize, rate) != fftSize)
        return;

    // The buffer is reused, so what the last transform left in the upper half is cleared; only the
    // first fftSize values are samples.
    std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);
    window.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data(), true);

    const float binHz = (float) rate / (float) fftSize;
    for (int i = 0; i < numSpectrumBands; ++i)
    {
        const float lo = bandEdgeHz ((float) i), hi = bandEdgeHz ((float) (i + 1));
        // At 48 kHz a bin is about 23.4 Hz wide, so band 80 (632 to 660 Hz) searches bins 26 to
        // 29. The limits skip bin 0 (DC), stop at Nyquist and leave at least one bin for low bands
        // narrower than a bin.
        const int b0 = juce::jlimit (1, fftSize / 2, (int) std::floor (lo / binHz));
        const int b1 = juce::jlimit (b0, fftSize / 2, (int) std::ceil (hi / binHz));
        float peak = 0.0f;
        for (int b = b0; b <= b1; ++b)
            peak = juce::jmax (peak, fftData[(size_t) b]);

        const float level = peak / 512.0f;
        const float db = level > 0.0f ? juce::jmax (-120.0f, 20.0f * std::log10 (level)) : -120.0f;
        // Tilts the display by 4.5 dB per octave around 1 kHz: 2 kHz is raised by 4.5 dB and 500
        // Hz lowered by as much.
        const float tilt = 4.5f * std::log2 (std::sqrt (lo * hi) / 1000.0f);
        // Peaks rise at once but fall by at most 1.2 dB per update: after -30 dB, a new -60 dB
        // shows as -31.2 dB.
        spectrumDb[(size_t) i] = juce::jmax (spectrumDb[(size_t) i] - 1.2f, db + tilt);
    }
    hasSpectrum = true;
}

void ResponseCurve::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto ink = findColour (juce::Label::textColourId);
    const auto accent = findColour (juce::Slider::rotarySliderFillColourId);

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    g.setColour (ink.withAlpha (0.08f));
    for (float f : { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f })
        g.drawVerticalLine (juce::roundToInt (freqToX (f)), 0.0f, h);
    for (float d : { -12.0f, -6.0f, 6.0f, 12.0f })
        g.drawHorizontalLine (juce::roundToInt (dbToY (d)), 0.0f, w);

    g.setColour (curveRed.withAlpha ((juce::uint8) 0x59));
    g.fillRect (juce::Rectangle<float> (0.0f, h / 2.0f - 1.0f, w, 2.0f));

    g.setColour (ink.withAlpha ((juce::uint8) 0x73));
    g.setFont (juce::Font (10.0f));
    const std::pair<float, const char*> labels[] { { 100.0f, "100" }, { 1000.0f, "1k" }, { 10000.0f, "10k" } };
    for (const auto& [f, text] : labels)
        g.drawText (text, juce::Rectangle<float> (freqToX (f) + 3.0f, h - 14.0f, 30.0f, 12.0f), juce::Justification::left, true);

    if (hasSpectrum)
    {
        juce::Path spectrum;
        for (int i = 0; i < numSpectrumBands; ++i)
        {
            const float x = freqToX (bandEdgeHz ((float) i + 0.5f));
            // The spectrum has its own scale, with 0 dB at the top and -90 dB at the bottom,
            // unlike the curve's.
            const float y = juce::jlimit (0.0f, h, (1.0f - (spectrumDb[(size_t) i] + 90.0f) / 90.0f) * h);
            if (i == 0)
                spectrum.startNewSubPath (x, y);
            else
                spectrum.lineTo (x, y);
        }
        auto filled = spectrum;
        filled.lineTo (filled.getCurrentPosition().x, h);
        filled.lineTo (12.0f, h);
        filled.closeSubPath();
        g.setColour (ink.withAlpha ((juce::uint8) 0x1a));
        g.fillPath (filled);
        g.setColour (ink.withAlpha ((juce::uint8) 0x40));
        g.strokePath (spectrum, juce::PathStrokeType (1.0f));
    }

    const int n = juce::jmax (64, getWidth() / 3);
    juce::Path response;
    for (int i = 0; i <= n; ++i)
    {
        const float x = (float) i / (float) n * w;
        // Letting the curve run 4 pixels past the edges hides its stroke there, instead of leaving
        // a flat line along the border.
        const float y = juce::jlimit (-4.0f, h + 4.0f, dbToY (effect.getMagnitudeDb (xToFreq (x))));
        if (i == 0)
            response.startNewSubPath (x, y);
        else
            response.lineTo (x, y);
    }
    // Closing along the 0 dB line shades boosts above it and cuts below it.
    auto area = response;
    area.lineTo (w, h / 2.0f);
    area.lineTo (0.0f, h / 2.0f);
    area.closeSubPath();
    g.setColour (accent.withAlpha ((juce::uint8) 0x2e));
    g.fillPath (area);
    g.setColour (accent.brighter (0.3f));
    g.strokePath (response, juce::PathStrokeType (2.2f));

    for (int b = 0; b < numBands; ++b)
    {
        auto* on = getBandParam (b, "on");
        // A band without an on parameter counts as on.
        const bool isOn = on == nullptr || on->getValue() > 0.5f;
        const auto p = bandPosition (b);
        const juce::Rectangle<float> r (p.x - 9.0f, p.y - 9.0f, 18.0f, 18.0f);
        g.setColour (isOn ? curveRed : juce::Colours::grey.withAlpha ((juce::uint8) 0x80));
        g.fillEllipse (r);
        const auto white = juce::Colours::white.withAlpha ((juce::uint8) (b == draggedBand ? 0xff : 0xcc));
        g.setColour (white);
        g.drawEllipse (r, 1.5f);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawText (juce::String (b + 1), r, juce::Justification::centred, true);
    }

    g.setColour (ink.withAlpha ((juce::uint8) 0x59));
    g.setFont (juce::Font (11.0f));
    g.drawText (
        "Drag a dot: frequency/gain  |  Wheel: Q  |  Double-click: on/off",
        juce::Rectangle<float> (8.0f, 4.0f, juce::jmax (w - 16.0f, 0.0f), juce::jmin (juce::jmax (h - 8.0f, 0.0f), 14.0f)),
        juce::Justification::right, true);
}

} // namespace ruvo
