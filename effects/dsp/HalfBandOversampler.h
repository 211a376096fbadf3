#pragma once

#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define RUVO_HALFBAND_SSE2 1
#include <emmintrin.h>
#else
#define RUVO_HALFBAND_SSE2 0
#endif

namespace ruvo
{

// Two-channel 2x or 4x oversampler with the design of juce::dsp::Oversampling's half-band
// polyphase IIR stages at maximum quality with integer latency (the same allpass coefficients,
// the same operations in the same order, the same fractional Thiran delay), run with both
// channels and both polyphase paths in the four lanes of one register. The oversampled signal
// is held as interleaved (left, right) frames.
class HalfBandOversampler
{
public:
    // numStages 1 (2x) or 2 (4x); the only call that allocates.
    void prepare (int numStages, int maxBlockSize);
    void release();
    void reset() noexcept;

    bool isPrepared() const noexcept { return ! frames[0].empty(); }
    int getFactor() const noexcept { return 1 << numStages; }
    int getMaxBlockSize() const noexcept { return maxBlock; }
    // The whole delay with the fractional delay added, as juce::dsp::Oversampling reports it.
    float getLatencyInSamples() const noexcept { return latency; }

    // Upsamples n <= getMaxBlockSize() samples of each channel (right may be null: a silent
    // second channel) and returns the n * factor interleaved frames at the high rate.
    float* processUp (const float* left, const float* right, int n) noexcept;

    // Downsamples the frames returned by the last processUp (changed in place) into n samples
    // of each channel (right may be null).
    void processDown (float* left, float* right, int n) noexcept;

    // One direction of one stage: the allpass sections of the direct path in lanes 0 and 1,
    // those of the delayed path in lanes 2 and 3; a direct path one section longer runs its last
    // section alone.
    struct Path
    {
        static constexpr int maxSections = 8;
        int common = 0;
        bool extraDirect = false;
#if RUVO_HALFBAND_SSE2
        __m128 alpha[maxSections];
        __m128 state[maxSections];
#else
        float alpha[maxSections][4];
        float state[maxSections][4];
#endif
    };

    struct Stage
    {
        Path up, down;
        float delayDown[2] = {};
    };

private:
    int numStages = 1;
    int maxBlock = 0;
    float latency = 0.0f;
    float thiranAlpha = 0.0f;
    bool thiranOn = false;
    float thiranInput[2] = {};
    float thiranOutput[2] = {};
    Stage stages[2];
    // Interleaved frames at 2x and at 4x.
    std::vector<float> frames[2];
};

} // namespace ruvo
