// The two-channel frame form of the anti-aliased clippers against the per-channel form, and
// its AVX2 form against the portable one, on signals with large, small and tiny steps.
#include "effects/dsp/StereoAdaa.h"
#include "simd/SimdTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace ruvo;

namespace
{
// Frames are interleaved, left at 2 * i and right at 2 * i + 1, so the vector holds twice
// numFrames values. The kind of signal changes every 257 frames, so a signal needs more than 771
// frames to reach all four kinds.
std::vector<float> testFrames (int numFrames)
{
    // The seed is fixed, so a frame index in a failure message points at the same value on the
    // next run. Numbers are drawn only in some branches, so changing one branch shifts the random
    // values that follow it.
    std::minstd_rand rng (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> frames ((size_t) (2 * numFrames));
    float held = 0.0f;
    for (int i = 0; i < numFrames; ++i)
    {
        // Loud noise, then a slow ramp (steps below the quotient's threshold), held stretches, and
        // large values among zeros of both signs.
        const int part = (i / 257) % 4;
        for (int c = 0; c < 2; ++c)
        {
            // The ramp climbs 2e-5 per frame on the left and 4e-5 on the right, so the channels
            // differ in step size. A held stretch gives both channels the same value and, between
            // two draws, a step of exactly zero.
            float v = part == 0 ? 20.0f * dist (rng) : (part == 1 ? 0.3f + 2.0e-5f * (float) (i % 257) * (c + 1) : held);
            // One frame in three is loud, one is a zero and one keeps held. Frame 772 has
            // remainder 1 and bit 4 set, so it is +0; frame 778 also has remainder 1 but bit 4
            // clear, so it is -0.
            if (part == 3)
                v = (i % 3 == 0) ? 40.0f * dist (rng) : ((i % 3 == 1) ? ((i & 4) != 0 ? 0.0f : -0.0f) : v);
            frames[(size_t) (2 * i + c)] = v;
        }
        // The draw comes after the frame is stored, so the new value first shows in the next
        // frame.
        if (i % 17 == 0)
            held = dist (rng);
    }
    return frames;
}
// The bits, so that -0 and +0 count as different.
uint32_t bitsOf (float v)
{
    // Copying the bytes is the defined way to read a float as an integer; reading through a cast
    // pointer would break the aliasing rules.
    uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}
} // namespace

TEST (StereoAdaa, FramesMatchTheChannelForm)
{
    // Apart from 1, no block length below divides 4099, so each stream ends in a shorter block: 64
    // leaves 3 frames, 7 leaves 4 and 513 leaves 508.
    const int n = 4099;
    const auto frames = testFrames (n);
    for (int block : { 1, 2, 7, 64, 513 })
    {
        // Each form needs its own pair of stages, because a stage carries its previous input and
        // antiderivative from one call to the next. They are made anew for each block length so
        // that every stream starts from the same state.
        TanhAdaa channelForm[2], framePortable[2], frameDispatched[2], frameInPlace[2];
        std::vector<float> left ((size_t) n), right ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = channelForm[0].process (frames[(size_t) (2 * i)]);
            right[(size_t) i] = channelForm[1].process (frames[(size_t) (2 * i + 1)]);
        }
        std::vector<float> portable ((size_t) (2 * n)), dispatched ((size_t) (2 * n)), inPlace (frames);
        for (int start = 0; start < n; start += block)
        {
            // m counts frames, while the pointers below move by 2 * start because each frame takes
            // two floats.
            const int m = std::min (block, n - start);
            adaa::processFramesPortable<adaa::TanhCurve> (framePortable[0], framePortable[1], frames.data() + 2 * start, portable.data() + 2 * start, m, 2);
            adaa::processFrames<adaa::TanhCurve> (frameDispatched[0], frameDispatched[1], frames.data() + 2 * start, dispatched.data() + 2 * start, m, 2);
            // Source and destination are the same memory here, so this form must read a frame
            // before it overwrites it.
            adaa::processFrames<adaa::TanhCurve> (frameInPlace[0], frameInPlace[1], inPlace.data() + 2 * start, inPlace.data() + 2 * start, m, 2);
        }
        for (int i = 0; i < n; ++i)
        {
            // The comparisons form a chain: the portable form must equal the per-channel one, and
            // the other two must equal the portable one. The first mismatch ends the test, since
            // later frames depend on carried state and would likely differ too.
            ASSERT_EQ (bitsOf (portable[(size_t) (2 * i)]), bitsOf (left[(size_t) i])) << "block " << block << ", frame " << i;
            ASSERT_EQ (bitsOf (portable[(size_t) (2 * i + 1)]), bitsOf (right[(size_t) i])) << "block " << block << ", frame " << i;
            ASSERT_EQ (bitsOf (dispatched[(size_t) (2 * i)]), bitsOf (portable[(size_t) (2 * i)])) << "block " << block << ", frame " << i;
            ASSERT_EQ (bitsOf (dispatched[(size_t) (2 * i + 1)]), bitsOf (portable[(size_t) (2 * i + 1)])) << "block " << block << ", frame " << i;
            ASSERT_EQ (bitsOf (inPlace[(size_t) (2 * i)]), bitsOf (portable[(size_t) (2 * i)])) << "in place, block " << block << ", frame " << i;
            ASSERT_EQ (bitsOf (inPlace[(size_t) (2 * i + 1)]), bitsOf (portable[(size_t) (2 * i + 1)])) << "in place, block " << block << ", frame " << i;
        }
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (frameDispatched[c].prevInput, channelForm[c].prevInput);
            EXPECT_EQ (frameDispatched[c].prevAntiderivative, channelForm[c].prevAntiderivative);
        }
    }
}

TEST (StereoAdaa, FramesGiveTheSameBitsOnEveryInstructionSet)
{
    // The tanh stage's frame form at each level the layer can run (the baseline does all of
    // it in two lanes; AVX2 two frames at a time in four), against the portable form.
    const int n = 4099;
    const auto frames = testFrames (n);
    for (int level = 0; level <= simd::usableLevel(); ++level)
    {
        // The limit is a named object so that it lasts through both loops below; an unnamed
        // temporary would be destroyed at the end of its own statement.
        test::ScopedArchLevel limit (level);
        for (int channels : { 1, 2 })
            for (int block : { 1, 2, 3, 64, 513 })
            {
                TanhAdaa portableStages[2], dispatchedStages[2];
                // The dispatched form works in place on a copy, while the portable one reads the
                // untouched frames, so both see the same input.
                std::vector<float> portable ((size_t) (2 * n)), dispatched (frames);
                for (int start = 0; start < n; start += block)
                {
                    const int m = std::min (block, n - start);
                    adaa::processFramesPortable<adaa::TanhCurve> (portableStages[0], portableStages[1], frames.data() + 2 * start,
                                                                   portable.data() + 2 * start, m, channels);
                    adaa::processFrames<adaa::TanhCurve> (dispatchedStages[0], dispatchedStages[1], dispatched.data() + 2 * start,
                                                          dispatched.data() + 2 * start, m, channels);
                }
                // With one channel only the left values and record count.
                for (size_t i = 0; i < portable.size(); i += (size_t) (3 - channels))
                    ASSERT_EQ (bitsOf (dispatched[i]), bitsOf (portable[i])) << "level " << level << ", block " << block << ", value " << i;
                // The same rule holds for the records as for the values: with one channel the loop
                // above steps by 3 - 1 = 2 and reads indices 0, 2, 4 and so on, and here only
                // stage 0 is compared.
                for (int c = 0; c < channels; ++c)
                {
                    EXPECT_EQ (dispatchedStages[c].prevInput, portableStages[c].prevInput) << "level " << level << ", channels " << channels;
                    EXPECT_EQ (dispatchedStages[c].prevAntiderivative, portableStages[c].prevAntiderivative) << "level " << level;
                }
            }
    }
}

TEST (StereoAdaa, FlatStereoMatchesEachChannelsFlatBlockOnEveryInstructionSet)
{
    // Both channels' flat stages in one pass give, on every instruction set and at every block
    // length (odd ones too), each channel's own processFlatBlock bit for bit, records included.
    const int n = 4099;
    const auto frames = testFrames (n);
    std::vector<float> a ((size_t) n), b ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        a[(size_t) i] = frames[(size_t) (2 * i)];
        b[(size_t) i] = frames[(size_t) (2 * i + 1)];
    }
    // The argument serves only to name the stage type; the stages that run are default-constructed
    // inside, anew for each level and block length.
    const auto check = [&] (auto stage, const char* name)
    {
        using Stage = decltype (stage);
        for (int level = 0; level <= simd::usableLevel(); ++level)
        {
            test::ScopedArchLevel limit (level);
            for (int block : { 1, 2, 7, 64, 513 })
            {
                Stage together[2], alone[2];
                // All four buffers are overwritten in place, so each pass needs new copies of the
                // two channels.
                std::vector<float> ta = a, tb = b, sa = a, sb = b;
                for (int start = 0; start < n; start += block)
                {
                    const int m = std::min (block, n - start);
                    // Element 0 of the pair belongs to the first buffer and element 1 to the
                    // second, which is the order the separate stages are compared in below.
                    processFlatStereo (together, ta.data() + start, tb.data() + start, m);
                    alone[0].processFlatBlock (sa.data() + start, sa.data() + start, m);
                    alone[1].processFlatBlock (sb.data() + start, sb.data() + start, m);
                }
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (bitsOf (ta[(size_t) i]), bitsOf (sa[(size_t) i])) << name << " level " << level << ", block " << block << ", sample " << i;
                    ASSERT_EQ (bitsOf (tb[(size_t) i]), bitsOf (sb[(size_t) i])) << name << " level " << level << ", block " << block << ", sample " << i;
                }
                for (int c = 0; c < 2; ++c)
                {
                    EXPECT_EQ (together[c].prevInput, alone[c].prevInput) << name << " level " << level;
                    EXPECT_EQ (together[c].prevAntiderivative, alone[c].prevAntiderivative) << name << " level " << level;
                }
            }
        }
    };
    // A failed ASSERT returns from the lambda alone, so the remaining curves are still checked.
    check (TanhAdaa {}, "tanh");
    check (AtanAdaa {}, "atan");
    check (CubicAdaa {}, "cubic");
}
