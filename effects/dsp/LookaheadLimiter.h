#pragma once

#include "effects/dsp/Loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace ruvo
{

// Brick-wall peak limiter: the audio is delayed while the gain follows the sliding-window
// minimum of the per-sample required gains (instant attack, exponential release), averaged
// over the lookahead so that every gain step becomes a ramp finished before its peak leaves
// the delay. Peaks are sample peaks or, in true-peak mode, TruePeakDetector estimates; in
// that mode the audio is delayed by the detector's lag as well, so the ramp also lands before
// the inter-sample peaks. A final clamp bounds every sample to +-ceiling.
class LookaheadLimiter
{
public:
    LookaheadLimiter() = default;

    void prepare (double sampleRate, float maxLookaheadMs, int numChannels);
    void reset() noexcept;

    // Once per block. Switching the true-peak mode changes the latency and resets the limiter.
    void setParameters (float ceilingDb, float releaseMs, bool truePeak) noexcept;

    // A lookahead that differs from the current one resets the limiter.
    void setLookahead (float ms) noexcept;

    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // The delay the limiter adds: the lookahead, plus the detector's lag in true-peak mode.
    int getLatencySamples() const noexcept { return lookahead + (truePeak ? TruePeakDetector::lagSamples : 0); }

    double sampleRate = 44100.0;
    int32_t numChannels = 2;
    // The largest allowed lookahead plus the detector's lag; before prepare the cap is 8 samples.
    int32_t lookaheadLimit = 8 + TruePeakDetector::lagSamples;
    int32_t lookahead = 1;
    float ceiling = 1.0f;
    float releaseCoeff = 0.99f;
    bool truePeak = true;
    std::vector<float> delayBuffers[2];
    int32_t delayWritePos = 0;
    // Sliding minimum of the required gains over the window (van Herk / Gil-Werman): the
    // window's minimum is the running minimum of the current stretch of `window` samples and
    // the suffix minimum of the stretch before, worked out backwards once it is complete. A
    // few comparisons per sample, no data-dependent branches.
    std::vector<float> requiredGains; // ring of the newest required gains
    std::vector<float> suffixMin;     // per slot, the minimum from it to the end of its stretch
    int32_t ringPos = 0;
    int32_t stretchPhase = 0; // position in the current stretch, 0 .. window - 1
    float prefixMin = 1.0f;
    int64_t sampleCounter = 0;
    float smoothedGain = 1.0f;
    std::vector<float> averageBuffer;
    int32_t averagePos = 0;
    double averageSum = 1.0;
    TruePeakDetector peakDetectors[2];
    float blockMaxGainReductionDb = 0.0f;
};

// Choice texts of the loudness targets, in index order; index 0 is "Off".
const juce::StringArray& loudnessTargetNames();

// LUFS of a loudness target index; 0 for "Off" and below, the last target above the range.
float loudnessTargetLufs (int index) noexcept;

} // namespace ruvo
