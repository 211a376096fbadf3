#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/ParamRamp.h"
#include "processor/EffectBase.h"

namespace ruvo
{

// Source-dependent three-band saturator: the chosen material sets the crossovers and how
// strongly the Fat, Grease and Lard macros act on each band; auto gain, a soft ceiling and
// mono bass finish the chain.
class Nakkimuki : public EffectBase
{
public:
    Nakkimuki() : EffectBase (10) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    juce::String getStatusText() const override;
    double getTailLengthSeconds() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            fat, grease, lard, source, autogain, low, mid, high, sub, squash, ceiling, monobass,
            count
        };
    };

    static constexpr int numSources = 9;

    struct SourceModel
    {
        float lowCrossoverHz, highCrossoverHz, lowWeight, midWeight, exciterWeight, subWeight, squashWeight,
            lardWeight, slowAttackMs;
    };

    static const SourceModel sourceModels[numSources];

    // Linkwitz-Riley band split as trapezoidal state-variable sections, both channels side by
    // side: lanes 0 and 1 of each record are the left and right channel. The two low-crossover
    // sections, then one high-crossover section that runs the upper part (lanes 0, 1) and, as
    // the low band's all-pass, the lower part (lanes 2, 3), then the mid/high section.
    struct SectionState
    {
        alignas (16) float s1[4] = {};
        alignas (16) float s2[4] = {};
    };
    SectionState lowSplitFirst, lowSplitSecond, highSplitFirst, highSplitSecond;

    // A Linkwitz-Riley section's coefficients: g = tan(pi fc / fs), h = 1 / (1 + sqrt2 g + g^2),
    // with fc held below Nyquist (at 0.45 fs), where the section would turn unstable.
    struct SectionCoefficients
    {
        void set (double sampleRate, float cutoffHz) noexcept;
        float g = 0.0f, h = 1.0f;
    };

    TanhAdaa lowState[2], midState[2];
    AtanAdaa highState[2];
    CubicAdaa ceilingState[2];
    TanhAdaa lardState[2];
    float subLowPassState[2] = {};
    float subHighPassState[2] = {};

    // The squash and lard compressors: peak-detecting, fully linked, clean, soft-kneed; one
    // gain-reduction envelope (dB) for both channels.
    struct LinkedCompressor
    {
        void set (double sampleRate, float thresholdDb, float ratio, float kneeDb, float attackMs, float releaseMs) noexcept;
        // Gains of numSamples frames from the louder of the two detector channels (b may be a).
        void process (const float* a, const float* b, float* gains, int numSamples) noexcept;

        float thresholdDb = 0.0f, slope = 0.0f, halfKneeDb = 0.0f, kneeScale = 0.0f;
        float attackCoeff = 0.0f, releaseCoeff = 0.0f;
        float envelopeDb = 0.0f;
    };
    LinkedCompressor squashCompressor, lardCompressor;

    // The coefficients in use and what they were worked out for (NaN-free starting values that
    // no setting matches, so that the first block designs everything).
    struct Design
    {
        double sampleRate = 0.0;
        float lowCrossoverHz = -1.0f, highCrossoverHz = -1.0f, slowAttackMs = -1.0f, midBias = -1.0f;
        SectionCoefficients lowCrossover, highCrossover;
        float subLowPass = 0.0f, subHighPass = 0.0f, midOffset = 0.0f;
    };
    Design design;

    EnvelopeTimes fastEnvelopeCoefficients;
    float fastEnvelope = 0.0f;
    EnvelopeTimes slowEnvelopeCoefficients;
    float slowEnvelope = 0.0f;
    AutoGain autoGain;
    float appliedGain = 1.0f;

    // The block amounts of the macros and trims (and what follows from them) on their way to
    // new settings; the crossovers of a new source glide too.
    enum Amount : int
    {
        lowDrive, midDrive, exciter, subAmount, squashAmount, transientAmount, lardMix, midBias, lowMakeUp, midMakeUp, midOffset,
        numAmounts
    };
    ParamRamp amounts[numAmounts];
    FrequencyGlide lowCrossoverHz, highCrossoverHz;
    // Auto Gain's share of the output gain: 1 on, 0 off, gliding between.
    ParamRamp autoGainShare;
    // True once the transient followers have stood still while the music went on.
    bool followersStale = false;

private:
    void snapSettings() noexcept;
    void designForRate (double fs) noexcept;
};

} // namespace ruvo
