#pragma once

#include "effects/dsp/CentredTanh.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/LookaheadLimiter.h"
#include "effects/dsp/Loudness.h"
#include "processor/EffectBase.h"

#include <atomic>
#include <cstdint>

namespace ruvo
{

// Mastering chain: tilt with bass and air shelves, a glue compressor with automatic make-up,
// warmth (anti-aliased tanh blended in), mid/side width with mono bass, a loudness gain and a
// true-peak lookahead limiter, with the output's short-term loudness in the status line. One
// Intensity control scales tilt, glue, warmth and width together. The listening assistant
// measures eight seconds of the input and then sets Bass, Air, Glue, Width and Loudness.
class Masteri : public EffectBase
{
public:
    Masteri() : EffectBase (2) {}

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;

    bool hasGainReduction() const override { return true; }
    float getGainReductionDb() const override { return gainReductionDb.load(); }
    juce::String getStatusText() const override;
    void messageThreadTick (juce::AudioProcessorValueTreeState& apvts) override;
    int getLatencySamples() const override { return latencySamples.load(); }
    // What the limiter's delay still holds when the input stops, and the shelves' ring-out.
    // Past the limiter's delay (the latency, which the processor adds), the shelves' and the
    // mono-bass filter's ring-out to -60 dB, under 20 ms at their lowest corners.
    double getTailLengthSeconds() const override { return 0.02; }

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            loudness, intensity, tone, glue, width, target, assistant, bass, air, warmth, monobass, ceiling, release,
            count
        };
    };

    // Ticks of the 50 ms timer that the assistant listens for before it sets anything.
    static constexpr int assistantListenTicks = 160;

    // The bass shelf (section 0) and the air shelf (section 1), run in series in one pass.
    SvfCascade shelves;
    CompressorCore glueCompressor;
    CentredTanh warmthSaturator[2];
    OnePole monoBassFilter;
    LookaheadLimiter limiter;
    LoudnessMeter outputMeter;
    LoudnessMeter inputMeter;
    OnePole lowSplit, highSplit;
    double lowEnergy = 0.0, midEnergy = 0.0, highEnergy = 0.0, centreEnergy = 0.0, sideEnergy = 0.0;
    double peak = 0.0;
    int32_t measuredSamples = 0;
    std::atomic<float> lowDb { -100.0f }, midDb { -100.0f }, highDb { -100.0f }, sideToMidDb { -100.0f };
    std::atomic<float> crestDb { 0.0f }, inputLufs { -70.0f }, listenedSeconds { 0.0f };
    std::atomic<bool> resetRequested { false };
    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> outputShortTermLufs { -70.0f };
    std::atomic<int> latencySamples { 0 };
    // After setting the chain, the assistant measures the output at the new Loudness and
    // corrects it until the target is met (or cannot be under the ceiling).
    std::atomic<bool> outputResetRequested { false };
    std::atomic<float> outputIntegratedLufs { -70.0f };
    bool assistantChecking = false;
    int assistantCorrections = 0;
    float checkedFromLoudnessDb = 0.0f, checkedFromLufs = 0.0f;
    static constexpr int assistantCheckTicks = 80;
    static constexpr int assistantMaxCorrections = 5;
    bool assistantWasOn = false;
    int32_t assistantTicks = 0;
    juce::String assistantMessage;

    // The chain's settings for one set of control values.
    struct ChainSettings
    {
        float lowShelfDb, highShelfDb;
        CompressorSettings glue;
        float glueMakeup;
        float monoBassHz;
        float warmthAmount, drive;
        float sideGain;
        float loudnessGain;
    };
    ChainSettings settingsFor (const float* values) const noexcept;

    // The float controls glide to a new value over controlRampMs; while any moves, the chain
    // runs in short parts with its filters set per part and its gains ramped per sample.
    static constexpr double controlRampMs = 20.0;
    static constexpr int movingPart = 16;
    float controlNow[Param::count] = {};
    float controlTarget[Param::count] = {};
    float controlStep[Param::count] = {};
    int controlLeft[Param::count] = {};
    int controlRampLength = 1;
    bool controlsKnown = false;
    // The steady chain's settings, valid while steadyKnown (cleared when a control moves or the rate changes).
    ChainSettings steadySettings {};
    float steadyMonoG = 0.0f;
    bool steadyKnown = false;

private:
    void listen (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void setUpSteady (const ChainSettings& s) noexcept;
    void processSteady (float* left, float* right, int n, int N, const ChainSettings& s) noexcept;
    [[gnu::cold, gnu::noinline]] void processMoving (float* left, float* right, int n, int N) noexcept;
    void snapControls() noexcept;
    void checkLoudness (juce::AudioProcessorValueTreeState& apvts);
};

} // namespace ruvo
