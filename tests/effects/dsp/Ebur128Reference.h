#pragma once

// libebur128 as the independent reference meter of the loudness and true-peak tests.
#include <ebur128.h>

#include <cmath>
#include <vector>

namespace ruvo::test
{

class Ebur128Reference
{
public:
    // A single channel counts twice (dual mono), as a mono signal heard on both sides.
    Ebur128Reference (int channels, double sampleRate, int mode = EBUR128_MODE_I | EBUR128_MODE_S)
        : numChannels (channels)
    {
        state = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, mode);
        if (channels == 1)
            ebur128_set_channel (state, 0, EBUR128_DUAL_MONO);
    }
    ~Ebur128Reference() { ebur128_destroy (&state); }
    Ebur128Reference (const Ebur128Reference&) = delete;
    Ebur128Reference& operator= (const Ebur128Reference&) = delete;

    // Channel-major planar data, numFrames frames from `start`.
    void add (const std::vector<std::vector<float>>& channels, size_t start, size_t numFrames)
    {
        interleaved.resize (numFrames * (size_t) numChannels);
        for (size_t i = 0; i < numFrames; ++i)
            for (int c = 0; c < numChannels; ++c)
                interleaved[i * (size_t) numChannels + (size_t) c] = channels[(size_t) c][start + i];
        ebur128_add_frames_float (state, interleaved.data(), numFrames);
    }

    double momentary() { return value (ebur128_loudness_momentary); }
    double shortTerm() { return value (ebur128_loudness_shortterm); }
    double integrated() { return value (ebur128_loudness_global); }

    // Largest true peak over the channels, linear.
    double truePeak()
    {
        double peak = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            double p = 0.0;
            ebur128_true_peak (state, (unsigned) c, &p);
            peak = std::max (peak, p);
        }
        return peak;
    }

private:
    double value (int (*fn) (ebur128_state*, double*))
    {
        double v = -HUGE_VAL;
        fn (state, &v);
        return v;
    }

    ebur128_state* state = nullptr;
    int numChannels;
    std::vector<float> interleaved;
};

} // namespace ruvo::test
