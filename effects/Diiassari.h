#pragma once

#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "processor/EffectBase.h"

#include <atomic>

namespace ruvo
{

// De-esser: the level of a band around the working frequency (relative to the full band, or
// absolute) drives a reduction of the content above that frequency (split-band) or of the
// whole signal (wideband). Auto-track glides the working frequency toward the strongest of
// five analysis bands around the chosen frequency; Listen outputs what is removed.
class Diiassari : public EffectBase
{
public:
    Diiassari() : EffectBase (12) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    bool hasGainReduction() const override { return true; }
    float getGainReductionDb() const override { return gainReductionDb.load(); }
    juce::String getStatusText() const override;
    double getTailLengthSeconds() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            threshold, freq, range, mode, listen, tracking, detection, attack, release,
            count
        };
    };

    // The split-band reduction is a fourth-order Butterworth high shelf B(a s) / B(s) with its
    // poles half an octave below the working frequency: a = 1 passes the input exactly, and at
    // a = g^(1/4) the content from an octave above the working frequency falls by the gain g
    // while nothing below half of it moves by more than a fraction of a dB.
    static constexpr float shelfPoleRatio = 0.70710678f;

    SvfCascade splitFilter;
    Svf detectorFilter;
    Svf trackFilters[5];
    float trackLevels[5] = {};
    EnvelopeTimes bandTimes;
    float bandLevel = 0.0f;
    EnvelopeTimes wideTimes;
    float wideLevel = 0.0f;
    float reductionDb = 0.0f;
    float trackedFrequency = 6500.0f;
    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> workingFrequency { 6500.0f };

    // The shelf factor of each frame of one chunk.
    static constexpr int chunkFrames = 256;
    float shelfFactor[chunkFrames] = {};

    // The weight of the wideband output against the split-band one, gliding on a mode change.
    float modeMix = 0.0f, modeMixStep = 0.0f;
    int modeMixLeft = 0;
    bool snapMode = true;
    std::atomic<double> tailRate { 44100.0 };
};

} // namespace ruvo
