#pragma once

#include "effects/dsp/Loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace ruvo
{

// Brick-wall peak limiter: the audio is delayed while the gain follows the sliding-window
// minimum of the per-sample required gains (instant attack, exponential release), averaged
// over the lookahead so that every gain step becomes a ramp finished before its peak leaves
// the delay. Peaks are sample peaks or, in true-peak mode, TruePeakDetector estimates with
// its allowance for content near the Nyquist frequency (so that the ideal reconstruction
// too stays under the ceiling); in that mode the audio is delayed by the detector's lag as
// well, and the reduction is held
// over holdSamples either side of each interpolated peak, so that the samples that shape it
// carry the same gain and the reconstructed output stays under the ceiling. A final clamp
// bounds every sample to +-ceiling.
//
// A change of lookahead or of peak mode does not clear the limiter: the new configuration
// starts beside the old one on the same input, and once it has seen a whole window of the
// input the output crossfades to it over crossfadeMs; then the old one is dropped.
class LookaheadLimiter
{
public:
    // The reduction is held this many samples before and after each true-peak estimate.
    static constexpr int holdSamples = 128;
    static constexpr double crossfadeMs = 30.0;
    // In true-peak mode the estimates are held this far under the ceiling: the margin covers
    // how far reconstructions with other filters (a meter's 4x interpolator with its passband
    // ripple, a long windowed sinc near 0.5 fs) read above the detector.
    static constexpr float truePeakMarginDb = 0.2f;

    LookaheadLimiter() = default;

    void prepare (double sampleRate, float maxLookaheadMs, int numChannels);
    // Clears the audio and the gain; the current settings apply at once, with no crossfade.
    void reset() noexcept;

    // Once per block. A change of the true-peak mode changes the latency and crossfades.
    void setParameters (float ceilingDb, float releaseMs, bool truePeak) noexcept;

    // A lookahead that differs from the current one changes the latency and crossfades.
    void setLookahead (float ms) noexcept;

    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // The delay of the latest settings (the one the output crossfades to after a change).
    int getLatencySamples() const noexcept { return delayOf (lookahead, truePeak); }

    // The delay and the window of the sliding minimum for a configuration.
    static int delayOf (int lookaheadSamples, bool truePeakMode) noexcept
    {
        return truePeakMode ? lookaheadSamples + TruePeakDetector::lagSamples + holdSamples : lookaheadSamples;
    }
    static int windowOf (int lookaheadSamples, bool truePeakMode) noexcept
    {
        return truePeakMode ? lookaheadSamples + 2 * holdSamples + 2 : lookaheadSamples + 1;
    }

    // True while an old configuration still sounds.
    bool isChangingOver() const noexcept { return changing; }

    double sampleRate = 44100.0;
    int32_t numChannels = 2;
    // The largest allowed lookahead; before prepare the cap is 8 samples.
    int32_t lookaheadLimit = 8;
    // The latest settings.
    int32_t lookahead = 1;
    bool truePeak = true;
    float ceiling = 1.0f;
    float releaseCoeff = 0.99f;
    std::vector<float> delayBuffers[2];
    int32_t delayWritePos = 0;
    TruePeakDetector peakDetectors[2];
    float blockMaxGainReductionDb = 0.0f;

    // One configuration's gain: the sliding minimum of the required gains over its window
    // (van Herk / Gil-Werman: the running minimum of the current stretch of `window` samples
    // and the suffix minimum of the stretch before, worked out backwards once it is complete;
    // a few comparisons per sample, no data-dependent branches), the attack and release, and
    // the moving average over the lookahead.
    struct GainPath
    {
        int32_t lookahead = 1, window = 2, delay = 1;
        bool truePeak = false;
        std::vector<float> requiredGains; // ring of the newest required gains
        std::vector<float> suffixMin;     // per slot, the minimum from it to the end of its stretch
        int32_t ringPos = 0;
        int32_t stretchPhase = 0; // position in the current stretch, 0 .. window - 1
        float prefixMin = 1.0f;
        float smoothedGain = 1.0f;
        std::vector<float> averageBuffer;
        int32_t averagePos = 0;
        double averageSum = 1.0;

        void allocate (size_t ringLength, size_t averageLength);
        void start (int32_t lookaheadSamples, bool truePeakMode) noexcept;
    };
    GainPath paths[2];
    int32_t current = 0; // the path that sounds; the other one is the incoming one while changing
    bool changing = false;
    int32_t warmUpLeft = 0;   // samples before the incoming path is trusted
    int32_t fadePos = 0;      // samples into the crossfade
    int32_t fadeLength = 1;
    int32_t detectorFresh = 0; // samples the detector has run since it was last idle

    // The settings the ceiling and the release coefficient were last worked out from.
    float lastCeilingDb = std::numeric_limits<float>::quiet_NaN();
    float lastReleaseMs = std::numeric_limits<float>::quiet_NaN();
    double lastRate = 0.0;

private:
    void requestChange() noexcept;
    void processPart (float* const* data, int channels, int start, int len, const float* truePeaks, const float* samplePeaks,
                      int32_t detectorFreshAtStart) noexcept;
    // Kept out of the steady path's code: it runs only for a crossfade's few blocks.
    [[gnu::cold, gnu::noinline]] void processCrossfade (float* const* data, int channels, int start, int len, const float* truePeaks,
                                                        const float* samplePeaks, int32_t detectorFreshAtStart) noexcept;
};

// Choice texts of the loudness targets, in index order; index 0 is "Off".
const juce::StringArray& loudnessTargetNames();

// LUFS of a loudness target index; 0 for "Off" and below, the last target above the range.
float loudnessTargetLufs (int index) noexcept;

} // namespace ruvo
