#pragma once

#include <cmath>

namespace ruvo
{

// A value that follows its setting in a straight line over a fixed number of samples and then
// rests exactly on it: a gain, a depth or a coefficient that must not jump when a host moves
// it. While it rests, value() is the setting itself (to the bit), so a loop may take the plain
// path whenever moving() is false.
struct ParamRamp
{
    // The first setting after construction or snapNext() is taken at once.
    void setTarget (float newTarget, int rampSamples) noexcept
    {
        if (fresh || ! std::isfinite (current))
        {
            snap (newTarget);
            return;
        }
        if (newTarget == target)
            return;
        target = newTarget;
        remaining = rampSamples > 1 ? rampSamples : 1;
        step = (target - current) / (float) remaining;
    }

    void snap (float v) noexcept
    {
        current = target = v;
        step = 0.0f;
        remaining = 0;
        fresh = false;
    }

    void snapNext() noexcept { fresh = true; }

    bool moving() const noexcept { return remaining > 0; }
    float value() const noexcept { return current; }

    // The value for the next sample.
    float next() noexcept
    {
        if (remaining > 0)
        {
            --remaining;
            current = remaining == 0 ? target : current + step;
        }
        return current;
    }

    // next() over n samples into out.
    void fill (float* out, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = next();
    }

    // Skips n samples.
    void advance (int n) noexcept
    {
        if (remaining <= 0)
            return;
        if (n >= remaining)
        {
            current = target;
            remaining = 0;
            return;
        }
        current += step * (float) n;
        remaining -= n;
    }

    float current = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0;
    bool fresh = true;
};

// Samples in `ms` at `sampleRate`, at least one.
inline int rampLength (double sampleRate, double ms) noexcept
{
    const int n = (int) std::lround (sampleRate * ms * 0.001);
    return n > 1 ? n : 1;
}

} // namespace ruvo
