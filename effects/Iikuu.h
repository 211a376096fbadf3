#pragma once

#include "effects/dsp/Filters.h"
#include "processor/EffectBase.h"

#include <atomic>
#include <vector>

namespace ruvo
{

// Six-band dynamic parametric equaliser: bell, shelf, cut, notch and band-pass bands on
// stereo, mid, side, left or right, with bell and shelf gains that can follow the level
// around their own frequency. Feeds a ring of its mono output to the editor's analyser.
class Iikuu : public EffectBase
{
public:
    Iikuu() : EffectBase (0) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void releaseResources() override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    bool hasResponseCurve() const override { return true; }
    float getMagnitudeDb (float frequencyHz) const override;

    bool hasAnalyser() const override { return true; }
    void setAnalyserActive (bool active) override;
    int readAnalyser (float* dest, int numSamples, double& rate) override;

    static constexpr int numBands = 6;
    static constexpr int analyserSize = 8192;

    // Per-band parameter indices; band b (0-based) starts at b * BandParam::count in paramValues.
    struct BandParam
    {
        enum : size_t
        {
            on, type, freq, gain, q, slope, route, dynthr, dynrange,
            count
        };
    };

    static constexpr size_t bandParamIndex (int band, size_t param) noexcept
    {
        return (size_t) band * BandParam::count + param;
    }

    struct Band
    {
        Svf filter;
        Svf detector;
        SvfCascade cutFilter;
        bool active = false;
        bool dynamic = false;
        bool usesCutFilter = false;
        int route = 0;
        float envelope = 0.0f;
        // What the filter was last designed from: type, freq, gain, q, slope and route, the
        // rate, and the dynamic gain offset.
        float designedParams[6] = {};
        double designedRate = 0.0;
        float designedOffsetDb = 0.0f;
    };

    // Designs one band from its parameters plus a gain offset in dB; a rate of 0 or below
    // means the effect's own sample rate.
    void updateBand (Band& band, int index, float gainOffsetDb, double rate) const noexcept;

private:
    bool isBandActive (int index) const noexcept;
    bool isBandDynamic (int index) const noexcept;
    // True when the band's design parameters or the rate moved since the last call.
    bool designChanged (Band& band, int index) const noexcept;
    void runBands (float* left, float* right, int offset, int numSamples, float attack, float release) noexcept;
    void runDynamicBand (Band& band, int index, float* left, float* right, int offset, int numSamples, float attack,
                         float release) noexcept;

    // Ring samples and the write index are atomics so that the reader and the audio thread
    // never race; the lock only guards the ring's storage against prepare and release.
    std::vector<std::atomic<float>> analyserRing;
    std::atomic<int> analyserWritePos { 0 };
    std::atomic<bool> analyserActive { false };
    juce::SpinLock analyserLock;
    double analyserRate = 44100.0;

    Band bands[numBands];
};

} // namespace ruvo
