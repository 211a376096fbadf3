#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/Filters.h"
#include "effects/dsp/HalfBandOversampler.h"
#include "effects/dsp/ParamRamp.h"
#include "processor/EffectBase.h"

#include <atomic>
#include <limits>
#include <vector>

namespace ruvo
{

namespace dissari
{
    // Hard clip clamp(v, -1, 1) with antiderivative v^2/2 inside, |v| - 1/2 outside.
    struct HardClipCurve : adaa::NoSeries
    {
        static float curve (float x) noexcept { return juce::jlimit (-1.0f, 1.0f, x); }

        static adaa::D2 antiderivative (adaa::D2 x) noexcept
        {
            const adaa::D2 a = adaa::abs (x);
            return adaa::select (a <= adaa::d2 (1.0), adaa::d2 (0.5) * x * x, a - adaa::d2 (0.5));
        }
    };

    // Sine fold sin(v) with antiderivative -cos(v).
    struct SineCurve : adaa::NoSeries
    {
        static float curve (float x) noexcept { return std::sin (x); }
        static adaa::D2 antiderivative (adaa::D2 x) noexcept
        {
            return adaa::d2 (-std::cos (adaa::lane0 (x)), -std::cos (adaa::lane1 (x)));
        }
    };
} // namespace dissari

using HardClipAdaa = adaa::Stage<dissari::HardClipCurve>;
using SineFoldAdaa = adaa::Stage<dissari::SineCurve>;

// Distortion and amplifier model: thirteen anti-aliased waveshaping characters run at two or
// four times the sample rate, amplifier tone stacks, cabinet simulations and auto gain.
class Dissari : public EffectBase
{
public:
    Dissari() : EffectBase (8) {}
    ~Dissari() override;

    void addParameters (juce::AudioProcessorParameterGroup& group) override;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void releaseResources() override;
    void reset() override;
    void process (const ProcessContext& ctx) noexcept override;
    juce::String getStatusText() const override;
    int getLatencySamples() const override { return latencySamples.load(); }
    double getTailLengthSeconds() const override;

    // Parameter indices in registration order: the positions in paramValues.
    struct Param
    {
        enum : size_t
        {
            drive, character, tone, autogain, bias, dynamics, prehp, postlp, quality, cabinet,
            count
        };
    };

    static constexpr int numCharacters = 13;
    static constexpr int firstAmpCharacter = 6;

    struct AmpModel
    {
        float shelfHz, preLowDb, preHighDb, postLowDb, midHz, midDb, midQ, presenceDb, lowPassHz, driveMultiplier;
    };

    struct CabinetModel
    {
        float highPassHz, lowPassHz;
        float bellHz[3], bellDb[3], bellQ[3];
    };

    static const AmpModel ampModels[7];
    static const CabinetModel cabinetModels[5];

    // What the shaper keeps from sample to sample at one oversampling rate: the records of each
    // curve family (only the family in use advances) and the dynamic drive's level follower.
    struct ShaperState
    {
        TanhAdaa tanhState[2];
        AtanAdaa atanState[2];
        CubicAdaa cubicState[2];
        HardClipAdaa hardClipState[2];
        SineFoldAdaa sineState[2];
        float envelope[2] = {};

        void reset() noexcept;
    };

    HalfBandOversampler oversampler2x;
    HalfBandOversampler oversampler4x;
    // One shaper state per quality, so that both can run through a change of quality; the
    // dynamic drive's follower times at each quality's rate.
    ShaperState shaperStates[2];
    EnvelopeTimes shaperTimes[2];
    SvfCascade preHighPass, postLowPass;
    Svf toneLowShelf, toneHighShelf;
    Svf ampPreLowShelf, ampPreHighShelf, ampPostLowShelf, ampMidBell, ampPresenceBell;
    SvfCascade ampLowPass;
    SvfCascade cabHighPass, cabLowPass;
    Svf cabBells[3];
    float dcCoefficient = 0.5f;
    float dcState[2] = {};
    AutoGain autoGain;
    std::atomic<int> latencySamples { 0 };

private:
    // The shaper's settings at one end of a piece: the linear drive gain, the dynamic drive and
    // the bias (each 0 to 1).
    struct ShapeSettings
    {
        float driveGain, dyn, b;
    };

    // The shaper on interleaved (left, right) frames at the oversampled rate, in place: frames
    // firstFrame to firstFrame + numFrames of a piece of totalFrames; with Moving, the settings
    // go from `from` to `to` across the piece.
    template <int Character, bool Moving>
    void shapeFrames (float* frames, int numFrames, int firstFrame, int totalFrames, int numChannels, ShaperState& state,
                      const EnvelopeTimes& times, const ShapeSettings& from, const ShapeSettings& to) noexcept;
    void shape (int character, bool moving, float* frames, int numFrames, int firstFrame, int totalFrames, int numChannels,
                ShaperState& state, const EnvelopeTimes& times, const ShapeSettings& from, const ShapeSettings& to) noexcept;
    // Upsampling, shaping and downsampling of n samples in place at one quality.
    void runOversampled (int quality, int character, bool moving, float* left, float* right, int n, int numChannels,
                         const ShapeSettings& from, const ShapeSettings& to) noexcept;
    HalfBandOversampler& oversamplerFor (int quality) noexcept { return quality == 1 ? oversampler4x : oversampler2x; }
    int qualityParam() const noexcept;
    void snapSettings() noexcept;
    // The start of a change of quality, and a piece of its crossfade: rare, kept out of the
    // block path's way.
    [[gnu::noinline, gnu::cold]] void changeQuality (int quality) noexcept;
    [[gnu::noinline, gnu::cold]] void runQualityFade (int character, bool moving, float* left, float* right, int m, int numChannels,
                                                      const ShapeSettings& from, const ShapeSettings& to) noexcept;
    void forgetDesigns() noexcept;
    void designTilt (float tiltNow) noexcept;
    // The filters while they glide, in short steps: out of the block path's way too.
    [[gnu::noinline, gnu::cold]] void glidePreHighPass (float* left, float* right, int numSamples) noexcept;
    [[gnu::noinline, gnu::cold]] void glidePost (float* left, float* right, int numSamples, bool tiltMoving, bool lowPassMoving,
                                                 bool tiltOn) noexcept;

    int oversamplerChannels = 1;
    int maxBlockSize = 0;

    // Settings on their way: drive in dB, bias and dynamic drive 0 to 1, tone tilt -1 to 1
    // (0 where the tilt is bypassed); the pre high-pass and the post low-pass glide in
    // frequency and fade in and out where they switch on and off; Auto Gain's share of the
    // output gain fades in and out.
    ParamRamp driveDb, bias, dynamics, tilt;
    FrequencyGlide preHighPassHz, postLowPassHz;
    ParamRamp preHighPassShare, postLowPassShare, autoGainShare;
    float appliedGain = 1.0f;
    int autoGainWarmUp = 0;

    // A change of quality crossfades from the old oversampler and shaper to the new ones.
    int activeQuality = 0;
    int fadeFromQuality = 0;
    int fadeLength = 1;
    int fadeRemaining = 0;
    int latencyOfQuality[2] = {};
    std::vector<float> fadeScratch[2];

    // What the filters' coefficients were last designed for (at the prepared rate), so that a
    // block designs only what changed; notDesigned where a glide left them elsewhere.
    static constexpr float notDesigned = std::numeric_limits<float>::quiet_NaN();
    struct Designs
    {
        float preHighPassHz, postLowPassHz, tilt;
        int amp, cabinet;
    };
    Designs designed { notDesigned, notDesigned, notDesigned, -1, -1 };
};

} // namespace ruvo
