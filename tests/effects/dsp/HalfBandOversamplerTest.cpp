// The two-channel half-band oversampler against juce::dsp::Oversampling with the same design:
// the same latency, and the same samples up and down, block after block.
#include "effects/dsp/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace ruvo;

// Samples are compared with ASSERT_EQ, so the two implementations must agree bit for bit.
// Reordering the filter's arithmetic can change rounding and fail here even when the response is
// the same.
TEST (HalfBandOversampler, MatchesJuceOversamplingUpAndDown)
{
    using OS = juce::dsp::Oversampling<float>;
    const int maxBlock = 512;
    for (int stages : { 1, 2 })
        for (int channels : { 1, 2 })
        {
            // JUCE takes the number of doubling stages as an exponent, so stages = 2 means 4x. The
            // two flags ask for the maximum-quality filters and a whole-sample latency.
            OS reference ((size_t) channels, (size_t) stages, OS::filterHalfBandPolyphaseIIR, true, true);
            reference.initProcessing ((size_t) maxBlock);
            HalfBandOversampler ours;
            ours.prepare (stages, maxBlock);
            ASSERT_EQ (ours.getFactor(), 1 << stages);
            EXPECT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());

            std::minstd_rand rng (11);
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            juce::AudioBuffer<float> a (channels, maxBlock), b (channels, maxBlock);
            // Loud noise, a quiet stretch down to where JUCE snaps its states to zero, odd block sizes.
            int blockIndex = 0;
            for (int n : { 512, 37, 1, 256, 511, 64, 512, 512, 200, 3 })
            {
                // Blocks 0 to 5 run at full level and the last four at 1e-9, with the filter
                // states carried over from the loud blocks.
                const float scale = blockIndex >= 6 ? 1.0e-9f : 1.0f;
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        a.setSample (c, i, scale * dist (rng));
                // Copy before processing, since the reference writes its downsampled result back
                // into a.
                b.makeCopyOf (a);

                juce::dsp::AudioBlock<float> block (a.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
                auto up = reference.processSamplesUp (block);
                // The returned frames are interleaved in pairs even for mono, hence the 2 * i + c
                // indexing. Frame i of the right channel is at 2 * i + 1.
                float* frames = ours.processUp (b.getReadPointer (0), channels > 1 ? b.getReadPointer (1) : nullptr, n);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n << stages; ++i)
                        ASSERT_EQ (frames[2 * i + c], up.getSample (c, i)) << "block " << blockIndex << ", channel " << c << ", sample " << i;

                // Shape the high-rate signal the same way on both sides before going down.
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n << stages; ++i)
                    {
                        // The tanh adds harmonics at the high rate, which gives the downsampling
                        // filters something to remove.
                        const float v = std::tanh (3.0f * up.getSample (c, i));
                        up.setSample (c, i, v);
                        frames[2 * i + c] = v;
                    }
                reference.processSamplesDown (block);
                // No high-rate buffer is passed in: processDown reads the frames that processUp
                // returned, which were edited in place above.
                ours.processDown (b.getWritePointer (0), channels > 1 ? b.getWritePointer (1) : nullptr, n);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (b.getSample (c, i), a.getSample (c, i)) << "block " << blockIndex << ", channel " << c << ", sample " << i;
                ++blockIndex;
            }

            // After the near-silent blocks, an impulse through both reset filters would reveal any
            // state that reset left behind.
            reference.reset();
            ours.reset();
            a.clear();
            a.setSample (0, 0, 1.0f);
            b.makeCopyOf (a);
            juce::dsp::AudioBlock<float> block (a.getArrayOfWritePointers(), (size_t) channels, (size_t) maxBlock);
            reference.processSamplesUp (block);
            reference.processSamplesDown (block);
            ours.processUp (b.getReadPointer (0), channels > 1 ? b.getReadPointer (1) : nullptr, maxBlock);
            ours.processDown (b.getWritePointer (0), channels > 1 ? b.getWritePointer (1) : nullptr, maxBlock);
            for (int i = 0; i < maxBlock; ++i)
                ASSERT_EQ (b.getSample (0, i), a.getSample (0, i)) << "impulse after reset, sample " << i;
        }
}

// Up, shape and down in sub-blocks gives the bits of processUp, the same shaping over the whole
// block and processDown: every filter state carried across the sub-block edges, the states
// settled once per block, and each sub-block's frames told where they sit in the block.
TEST (HalfBandOversampler, SubBlocksGiveTheWholeBlockResult)
{
    const int maxBlock = 1024;
    const auto shapeAt = [] (float v, int frame) { return std::tanh (3.0f * v) + 1.0e-3f * (float) (frame % 7); };
    for (int stages : { 1, 2 })
        for (int channels : { 1, 2 })
        {
            HalfBandOversampler whole, split;
            whole.prepare (stages, maxBlock);
            split.prepare (stages, maxBlock);
            const int factor = whole.getFactor();
            std::minstd_rand rng (7);
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            std::vector<float> a[2], b[2];
            int blockIndex = 0;
            // Sizes below, at and around the sub-block, the largest block, and a quiet stretch where
            // the states settle to zero.
            for (int n : { 1024, 1, 127, 128, 129, 300, 1000, 64, 1024, 1024, 500, 7 })
            {
                const float scale = blockIndex >= 8 ? 1.0e-9f : 1.0f;
                for (int c = 0; c < 2; ++c)
                {
                    a[c].resize ((size_t) n);
                    for (auto& v : a[c])
                        v = scale * dist (rng);
                    b[c] = a[c];
                }
                float* ra = channels > 1 ? a[1].data() : nullptr;
                float* rb = channels > 1 ? b[1].data() : nullptr;

                float* frames = whole.processUp (a[0].data(), ra, n);
                for (int i = 0; i < n * factor; ++i)
                    for (int c = 0; c < 2; ++c)
                        frames[2 * i + c] = shapeAt (frames[2 * i + c], i);
                whole.processDown (a[0].data(), ra, n);

                int covered = 0;
                split.process (b[0].data(), rb, n, [&] (float* f, int numFrames, int firstFrame) noexcept
                {
                    EXPECT_EQ (firstFrame, covered);
                    EXPECT_EQ (firstFrame % 64, 0);
                    covered += numFrames;
                    for (int i = 0; i < numFrames; ++i)
                        for (int c = 0; c < 2; ++c)
                            f[2 * i + c] = shapeAt (f[2 * i + c], firstFrame + i);
                });
                EXPECT_EQ (covered, n * factor);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (b[c][(size_t) i], a[c][(size_t) i])
                            << stages << " stages, " << channels << " channels, block " << blockIndex << ", channel " << c << ", sample " << i;
                ++blockIndex;
            }
        }
}
