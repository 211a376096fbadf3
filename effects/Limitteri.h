#pragma once

#include "effects/dsp/CentredTanh.h"
#include "effects/dsp/LookaheadLimiter.h"
#include "effects/dsp/Loudness.h"
#include "effects/dsp/RandomLfo.h"
#include "processor/EffectBase.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace ruvo
{

// Mastering limiter: input gain, four timing styles (one with a soft clipper ahead of the
// limiter), a sample- or true-peak lookahead limiter under a ceiling, optional TPDF dither to
// 16 or 24 bits, and a BS.1770 readout of the output against a loudness target. Learn Gain
// listens for six seconds and sets the input gain that meets the target.
class Limitteri : public EffectBase
{
public:
    Limitteri() : EffectBase (11) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    bool hasGainReduction() const override { return true; }
    float getGainReductionDb() const override { return gainReductionDb.load(); }
    juce::String getStatusText() const override;
    void messageThreadTick (juce::AudioProcessorValueTreeState& apvts) override;
    int getLatencySamples() const override { return latencySamples.load(); }
    // After the input stops the limiter only lets out what its delay still holds.

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            gain, ceiling, release, style, target, learn, lookahead, truepeak, dither,
            count
        };
    };

    // What a style makes of the lookahead, release and ceiling controls.
    struct Timing
    {
        float lookaheadMs;
        float releaseMs;
        float ceilingDb;
        bool loudClipper;
    };
    static Timing styleTiming (int style, float lookaheadMs, float releaseMs, float ceilingDb) noexcept;

    LookaheadLimiter limiter;
    LoudnessMeter meter;
    CentredTanh loudClipper[2];
    uint32_t ditherState = randomSeed;
    std::atomic<int> latencySamples { 0 };
    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> integratedLufs { -70.0f };
    std::atomic<float> shortTermLufs { -70.0f };
    std::atomic<bool> meterResetRequested { false };
    bool wasLearning = false;
    int learnTicks = 0;

    // Gain learning: a first measurement sets the gain, then each check at the new gain
    // corrects it from how the loudness answered, until it is within reach of the target.
    enum class LearnPhase
    {
        measuring,
        checking
    };
    LearnPhase learnPhase = LearnPhase::measuring;
    int learnCorrections = 0;
    float learnedFromGainDb = 0.0f, learnedFromLufs = 0.0f;
    // The last learning's outcome when it could not reach its target; empty otherwise.
    juce::String learnMessage;

    // Ticks of the first measurement and of each check at a corrected gain.
    static constexpr int learnMeasureTicks = 120;
    static constexpr int learnCheckTicks = 80;
    static constexpr int learnMaxCorrections = 5;
    static constexpr float learnToleranceLu = 0.2f;

    // The input gain ramps to a new value over gainRampMs; the Loud clipper fades in and out.
    static constexpr double gainRampMs = 20.0, clipperFadeMs = 30.0;
    float gainNow = 1.0f, gainTarget = 1.0f, gainStep = 0.0f;
    int gainRampLeft = 0, gainRampLength = 1;
    float clipperMix = 0.0f, clipperStep = 1.0f;
    // The gain setting and the ceiling the gain and the knee were last worked out from.
    float gainFromDb = std::numeric_limits<float>::quiet_NaN(), gainOfSetting = 1.0f;
    float kneeFromCeilingDb = std::numeric_limits<float>::quiet_NaN(), knee = 1.0f, invKnee = 1.0f;

private:
    // Sets the limiter's lookahead and parameters from the current settings; returns the timing used.
    Timing applySettings() noexcept;
    // A gain ramp and the clipper's fade, kept out of the steady path's code: they run for a few blocks after a change.
    [[gnu::cold, gnu::noinline]] void rampGain (juce::AudioBuffer<float>& buffer, int numChannels, int n) noexcept;
    [[gnu::cold, gnu::noinline]] void fadeClipper (juce::AudioBuffer<float>& buffer, int numChannels, int n, float clipperTarget) noexcept;
    void requestMeterReset() noexcept;
};

} // namespace ruvo
