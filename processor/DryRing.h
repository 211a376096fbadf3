#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ruvo
{

// The dry signal's delay line: each chunk's input is written once, and the mix and the level
// match read the delayed dry signal where it lies. The ring holds `maxDelay` frames behind a
// whole chunk, so no read of a chunk's delayed samples meets a slot that the same chunk wrote
// over. Channels lie one after the other in one block.
class DryRing
{
public:
    void prepare (int maxDelay, int maxChunk, int numChannels)
    {
        int32_t capacity = 1;
        while (capacity < maxDelay + maxChunk + 1)
            capacity *= 2;
        size = capacity;
        mask = capacity - 1;
        delayLimit = maxDelay;
        channels = std::max (0, numChannels);
        storage.assign ((size_t) size * (size_t) channels, 0.0f);
        chunkStart = writePos = 0;
    }

    void release()
    {
        storage.clear();
        storage.shrink_to_fit();
        channels = 0;
    }

    // Silence behind the write position, as far back as any read reaches.
    void clearHistory() noexcept
    {
        for (int c = 0; c < channels; ++c)
            for (int k = 1; k <= delayLimit; ++k)
                channel (c)[(writePos - k) & mask] = 0.0f;
    }

    // Writes the next chunk of `numSamples` frames of the first `numChannels` channels.
    void write (const float* const* input, int numChannels, int numSamples) noexcept
    {
        chunkStart = writePos;
        const int first = std::min (numSamples, size - writePos);
        for (int c = 0; c < numChannels; ++c)
        {
            float* ring = channel (c);
            std::memcpy (ring + writePos, input[c], sizeof (float) * (size_t) first);
            std::memcpy (ring, input[c] + first, sizeof (float) * (size_t) (numSamples - first));
        }
        writePos = (writePos + numSamples) & mask;
    }

    // Where the last chunk's frame 0, `delay` frames earlier, lies.
    int readStart (int delay) const noexcept { return (chunkStart - delay) & mask; }
    // The last chunk's frame i `delay` frames earlier.
    float at (int c, int i, int delay) const noexcept { return channel (c)[(chunkStart + i - delay) & mask]; }

    float* channel (int c) noexcept { return storage.data() + (size_t) c * (size_t) size; }
    const float* channel (int c) const noexcept { return storage.data() + (size_t) c * (size_t) size; }

    int32_t size = 0, mask = 0;
    // The largest delay a read may ask for.
    int delayLimit = 0;
    int channels = 0;
    int32_t chunkStart = 0, writePos = 0;
    std::vector<float> storage;
};

} // namespace ruvo
