#pragma once

#include <algorithm>
#include <vector>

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

    // Up, shape and down of n <= getMaxBlockSize() samples of each channel in place (right may
    // be null), with the same results as processUp, shape (frames, n * factor, 0) and
    // processDown: in sub-blocks of subBlockSamples, so that the high-rate frames stay in the
    // first-level cache, with shape (frames, numFrames, firstFrame) called on each sub-block's
    // frames (firstFrame counts from the start of the n samples, a multiple of
    // subBlockSamples * factor).
    static constexpr int subBlockSamples = 64;

    template <typename Shape>
    void process (float* left, float* right, int n, Shape&& shape) noexcept
    {
        n = std::min (n, maxBlock);
        const int factor = getFactor();
        for (int start = 0; start < n; start += subBlockSamples)
        {
            const int m = std::min (subBlockSamples, n - start);
            float* r = right != nullptr ? right + start : nullptr;
            float* frames = upSubBlock (left + start, r, m);
            shape (frames, m * factor, start * factor);
            downSubBlock (left + start, r, m);
        }
        settle (true, true);
    }

    // One direction of one stage: the allpass sections of the direct path in lanes 0 and 1,
    // those of the delayed path in lanes 2 and 3; a direct path one section longer runs its last
    // section alone.
    struct Path
    {
        static constexpr int maxSections = 8;
        int common = 0;
        bool extraDirect = false;
        alignas (16) float alpha[maxSections][4] = {};
        alignas (16) float state[maxSections][4] = {};
    };

    struct Stage
    {
        Path up, down;
        float delayDown[2] = {};
    };

private:
    // The filters over one run of samples, their states carried to the next run unsettled.
    float* upSubBlock (const float* left, const float* right, int n) noexcept;
    void downSubBlock (float* left, float* right, int n) noexcept;
    // As JUCE's stages do after every block: filter states this near zero become zero.
    void settle (bool up, bool down) noexcept;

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
