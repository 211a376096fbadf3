#pragma once

#include "effects/dsp/VectorMath.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ruvo
{

// Ring buffer of float samples, one ring per channel of a shared power-of-two size, with
// one write position; whole-sample and Catmull-Rom fractional reads.
class DelayLine
{
public:
    void prepare (int maxDelaySamples, int numChannels)
    {
        int32_t size = 1;
        while (size < maxDelaySamples + 4)
            size *= 2;
        mask = size - 1;
        buffers.assign ((size_t) std::max (0, numChannels), std::vector<float> ((size_t) size, 0.0f));
        writePos = 0;
    }

    void write (int channel, float x) noexcept { buffers[(size_t) channel][(size_t) writePos] = x; }
    void advance() noexcept { writePos = (writePos + 1) & mask; }

    float readInteger (int channel, int d) const noexcept
    {
        return buffers[(size_t) channel][(size_t) ((writePos - d) & mask)];
    }

    // Block form of write, readInteger and advance for whole channels: every channel's samples
    // go into its ring and are replaced by the samples `delay` frames earlier (left as they
    // are when delay is 0); the write position moves on by numSamples. Works in stretches
    // short enough that no read reaches a slot written in the same stretch.
    void process (float* const* channels, int numChannels, int numSamples, int delay) noexcept
    {
        const int size = mask + 1;
        const int stretch = std::max (1, size - delay);
        for (int done = 0; done < numSamples;)
        {
            const int len = std::min (stretch, numSamples - done);
            const int firstWrite = std::min (len, size - writePos);
            const int32_t readPos = (writePos - delay) & mask;
            const int firstRead = std::min (len, size - readPos);
            for (int c = 0; c < numChannels; ++c)
            {
                float* ring = buffers[(size_t) c].data();
                float* data = channels[c] + done;
                copySamples (ring + writePos, data, firstWrite);
                copySamples (ring, data + firstWrite, len - firstWrite);
                if (delay >= 1)
                {
                    copySamples (data, ring + readPos, firstRead);
                    copySamples (data + firstRead, ring, len - firstRead);
                }
            }
            writePos = (writePos + len) & mask;
            done += len;
        }
    }

    // Catmull-Rom read `delay` frames before the write position; delays below 1 read at 1,
    // delays beyond the capacity at mask - 3.
    float readCubic (int channel, float delay) const noexcept
    {
        const float d = delay < 1.0f ? 1.0f : std::min (delay, (float) (mask - 3));
        const auto i = (int32_t) d;
        const float f = d - (float) i;
        const int32_t base = writePos - i;
        const auto& ring = buffers[(size_t) channel];
        const float ym1 = ring[(size_t) ((base + 1) & mask)];
        const float y0 = ring[(size_t) (base & mask)];
        const float y1 = ring[(size_t) ((base - 1) & mask)];
        const float y2 = ring[(size_t) ((base - 2) & mask)];
        const float c0 = y0;
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
        return ((c3 * f + c2) * f + c1) * f + c0;
    }

    void clear() noexcept
    {
        for (auto& ring : buffers)
            std::fill (ring.begin(), ring.end(), 0.0f);
    }

    void release()
    {
        buffers.clear();
        buffers.shrink_to_fit();
    }

    bool isPrepared() const noexcept { return ! buffers.empty(); }
    int getNumChannels() const noexcept { return (int) buffers.size(); }
    int getSize() const noexcept { return mask + 1; }

    std::vector<std::vector<float>> buffers;
    int32_t mask = 0;
    int32_t writePos = 0;
};

} // namespace ruvo
