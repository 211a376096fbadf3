#pragma once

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
