/*
 * Checks a multichannel ring-buffer delay: how large its rings become, what whole-sample and cubic
 * reads return, and what clearing or preparing again leaves behind. Each frame is written for its
 * channels first, then one advance moves the write position they share, so a read made before the
 * advance finds the newest sample at delay 0. The last test takes this sample-by-sample path as
 * the reference for the block call.
 */
#include "effects/dsp/DelayLine.h"

#include <gtest/gtest.h>

using ruvo::DelayLine;

TEST (DspDelayLine, SizesArePowersOfTwoAboveTheDelayPlusFour)
{
    struct Case
    {
        int maxDelay, channels, size;
    };
    // The expected size is the smallest power of two not below maxDelay + 4: 4092 + 4 is exactly
    // 4096 and stays there, while 4093 + 4 = 4097 needs 8192.
    for (const auto& c :
         {Case {0, 2, 4}, Case {4, 1, 8}, Case {5, 1, 16}, Case {2205, 2, 4096}, Case {4092, 1, 4096}, Case {4093, 1, 8192}})
    {
        DelayLine line;
        line.prepare (c.maxDelay, c.channels);
        EXPECT_EQ (line.getSize(), c.size) << c.maxDelay;
        EXPECT_EQ (line.mask, c.size - 1);
        ASSERT_EQ (line.getNumChannels(), c.channels);
        for (const auto& ring : line.buffers)
            EXPECT_EQ ((int) ring.size(), c.size);
    }
}

TEST (DspDelayLine, SecondPrepareDiscardsContents)
{
    DelayLine line;
    line.prepare (20, 2);
    // A maximum delay of 20 gives 32 slots, so 37 frames fill the whole ring and wrap, leaving the
    // write position away from 0 before the second prepare.
    for (int i = 0; i < 37; ++i)
    {
        line.write (0, 1.0f + (float) i);
        line.write (1, -1.0f);
        line.advance();
    }
    line.prepare (100, 2);
    EXPECT_EQ (line.writePos, 0);
    EXPECT_EQ (line.getSize(), 128);
    for (int d = 0; d <= line.mask; ++d)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (line.readInteger (c, d), 0.0f);
}

TEST (DspDelayLine, ReadsAndClamps)
{
    DelayLine line;
    line.prepare (60, 1); // 64 samples, mask 63
    // Each frame writes its own number: a straight line, which Catmull-Rom reproduces.
    for (int frame = 0; frame < 200; ++frame)
    {
        line.write (0, (float) frame);
        // Stopping before the last advance keeps delay 0 on frame 199, so delay d reads 199 - d.
        if (frame == 199)
            break;
        line.advance();
    }
    const float current = 199.0f;
    EXPECT_EQ (line.readInteger (0, 0), current);
    EXPECT_EQ (line.readInteger (0, 7), current - 7.0f);
    EXPECT_EQ (line.readCubic (0, 1.0f), current - 1.0f);
    // Cubic delays below 1, negative ones included, are held at 1, so both reads give 198.
    EXPECT_EQ (line.readCubic (0, 0.3f), line.readCubic (0, 1.0f));
    EXPECT_EQ (line.readCubic (0, -5.0f), line.readCubic (0, 1.0f));
    EXPECT_FLOAT_EQ (line.readCubic (0, 2.5f), current - 2.5f);
    EXPECT_FLOAT_EQ (line.readCubic (0, 17.25f), current - 17.25f);
    EXPECT_EQ (line.readCubic (0, 1000.0f), line.readCubic (0, 60.0f));
    EXPECT_EQ (line.readCubic (0, 60.0f), current - 60.0f);
    // 1e30 does not fit an int, so the clamp to 60 has to come before any conversion to a whole
    // index.
    EXPECT_EQ (line.readCubic (0, 1e30f), current - 60.0f);

    // At whole delays the cubic read is the whole-sample tap.
    for (int d = 1; d <= 60; ++d)
        EXPECT_EQ (line.readCubic (0, (float) d), line.readInteger (0, d)) << d;
}

TEST (DspDelayLine, ClearKeepsWritePosition)
{
    DelayLine line;
    line.prepare (10, 2);
    for (int i = 0; i < 5; ++i)
    {
        line.write (0, 0.5f);
        line.write (1, 0.25f);
        line.advance();
    }
    const int pos = line.writePos;
    line.clear();
    EXPECT_EQ (line.writePos, pos);
    for (int d = 0; d <= line.mask; ++d)
        EXPECT_EQ (line.readInteger (0, d), 0.0f);
    // The position survived the clear, so this write must land in slot pos and be readable at
    // delay 0 without an advance.
    line.write (1, 3.0f);
    EXPECT_EQ (line.buffers[1][(size_t) pos], 3.0f);
    EXPECT_EQ (line.readInteger (1, 0), 3.0f);

    line.release();
    EXPECT_FALSE (line.isPrepared());
    line.prepare (10, 1);
    EXPECT_TRUE (line.isPrepared());
}

TEST (DspDelayLine, BlockFormMatchesTheSampleForm)
{
    // Delays from 0 to the largest, and blocks shorter and longer than the ring.
    for (int delay : { 0, 1, 3, 17, 60, 64 - 4 })
        for (int blockLength : { 1, 7, 64, 200 })
        {
            DelayLine perSample, perBlock;
            perSample.prepare (60, 2);
            perBlock.prepare (60, 2);
            std::vector<float> a[2], b[2];
            // Channel 0 holds even numbers plus 0.5 and channel 1 odd ones, so a wrong delay or
            // swapped channels changes the result.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 700; ++i)
                    a[c].push_back ((float) (i * 2 + c) + 0.5f);
            b[0] = a[0];
            b[1] = a[1];
            for (int i = 0; i < 700; ++i)
            {
                for (int c = 0; c < 2; ++c)
                {
                    // The input must be stored before the delayed value overwrites it in the same
                    // vector.
                    perSample.write (c, a[c][(size_t) i]);
                    if (delay >= 1)
                        a[c][(size_t) i] = perSample.readInteger (c, delay);
                }
                perSample.advance();
            }
            for (int start = 0; start < 700; start += blockLength)
            {
                float* channels[2] = { b[0].data() + start, b[1].data() + start };
                // The last block may be short: with blocks of 200, the fourth has 100 frames.
                perBlock.process (channels, 2, std::min (blockLength, 700 - start), delay);
            }
            EXPECT_EQ (perBlock.writePos, perSample.writePos);
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < 700; ++i)
                    ASSERT_EQ (b[c][i], a[c][i]) << "delay " << delay << " block " << blockLength << " at " << i;
        }
}
