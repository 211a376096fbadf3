#pragma once

#include "processor/EffectBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace ruvo
{

// The equaliser's graph: live spectrum of the effect's output, the combined response of its
// bands and one draggable dot per band (drag: frequency and gain, wheel: Q, double-click:
// on/off). Every edit is made inside change gestures, so hosts record it like any control.
class ResponseCurve : public juce::Component, private juce::Timer
{
public:
    ResponseCurve (EffectBase& effect, juce::AudioProcessorValueTreeState& apvts);
    ~ResponseCurve() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    float freqToX (float hz) const;
    float xToFreq (float x) const;
    float dbToY (float db) const;
    float yToDb (float y) const;
    juce::RangedAudioParameter* getBandParam (int band, const char* suffix) const;
    bool bandHasGain (int band) const;
    juce::Point<float> bandPosition (int band) const;
    int findBandAt (juce::Point<float> p) const;
    void updateAnalyser();

    // Ends every gesture the current drag has begun.
    void endDragGestures();

    EffectBase& effect;
    juce::AudioProcessorValueTreeState& apvts;
    juce::String bandPrefix;
    int numBands = 0;
    int draggedBand = -1;
    juce::dsp::FFT fft { 11 };
    juce::dsp::WindowingFunction<float> window { 2048, juce::dsp::WindowingFunction<float>::hann, true };
    std::vector<float> fftData;
    std::array<float, 160> spectrumDb {};
    bool hasSpectrum = false;
    // The gestures a drag has opened, ended exactly once by the release, by the end of
    // the curve, or never left open when the band's type changes mid-drag.
    std::vector<juce::RangedAudioParameter*> dragGestures;
};

} // namespace ruvo
