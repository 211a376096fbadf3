#pragma once

#include <algorithm>
#include <cmath>

namespace ruvo
{

// A value that follows its setting in a straight line over a fixed number of samples and then
// rests exactly on it: a gain, a depth or a coefficient that must not jump when a host moves
// it. While it rests, value() is the setting itself (to the bit), so a loop may take the plain
// path whenever moving() is false. Along the ramp the value depends only on the samples left,
// not on how the blocks fall.
struct ParamRamp
{
    // The first setting after construction or snapNext() is taken at once, as is any setting
    // with a ramp of one sample or less.
    void setTarget (float newTarget, int rampSamples) noexcept
    {
        if (fresh || ! std::isfinite (current) || rampSamples <= 1)
        {
            snap (newTarget);
            return;
        }
        if (newTarget == target)
            return;
        target = newTarget;
        remaining = rampSamples;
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

    // The value k samples on from now (k = 0: the present one), without moving.
    float valueAfter (int k) const noexcept { return k >= remaining ? target : target - step * (float) (remaining - k); }

    // Moves on by n samples and returns the value reached.
    float advance (int n) noexcept
    {
        if (remaining > 0)
        {
            remaining = n >= remaining ? 0 : remaining - n;
            current = valueAfter (0);
        }
        return current;
    }

    // The value for the next sample.
    float next() noexcept { return advance (1); }

    // next() over n samples into out.
    void fill (float* out, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = next();
    }

    float current = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0;
    bool fresh = true;
};

// A frequency gliding on a logarithmic scale (equal steps in octaves); at rest exactly the
// frequency asked for.
struct FrequencyGlide
{
    void snapNext() noexcept { octaves.snapNext(); }

    void setTarget (float hz, int rampSamples) noexcept
    {
        targetHz = hz;
        octaves.setTarget (std::log2 (std::fmax (hz, 1.0f)), rampSamples);
    }

    bool moving() const noexcept { return octaves.moving(); }
    float hzAfter (int k) const noexcept { return k >= octaves.remaining ? targetHz : std::exp2 (octaves.valueAfter (k)); }
    float advance (int n) noexcept
    {
        octaves.advance (n);
        return hzAfter (0);
    }

    ParamRamp octaves;
    float targetHz = 1000.0f;
};

// A value that follows its setting through two one-pole low-passes in series, so that its
// speed never jumps, neither when a setting arrives nor when the next one comes before it is
// reached (host automation, block by block): for a delay time or a sweep depth, whose jump in
// speed would be a jump in pitch. It lands on the setting exactly once within a millionth of
// it (or of 1), and then rests there.
struct SmoothGlide
{
    void setTime (double sampleRate, double ms) noexcept { coefficient = (float) (1.0 - std::exp (-1.0 / (sampleRate * ms * 0.001))); }

    // The first setting after construction or snapNext() is taken at once.
    void setTarget (float newTarget) noexcept
    {
        if (fresh || ! (std::isfinite (first) && std::isfinite (current)))
        {
            first = current = target = newTarget;
            fresh = false;
            return;
        }
        target = newTarget;
    }

    void snapNext() noexcept { fresh = true; }

    bool moving() const noexcept { return current != target || first != target; }
    float value() const noexcept { return current; }

    float next() noexcept
    {
        if (moving())
        {
            first += (target - first) * coefficient;
            current += (first - current) * coefficient;
            const float close = 1.0e-6f * std::max (1.0f, std::abs (target));
            if (std::abs (target - current) <= close && std::abs (target - first) <= close)
                first = current = target;
        }
        return current;
    }

    float coefficient = 1.0f;
    float first = 0.0f, current = 0.0f, target = 0.0f;
    bool fresh = true;
};

// Samples in `ms` at `sampleRate`, at least one.
inline int rampLength (double sampleRate, double ms) noexcept
{
    const int n = (int) std::lround (sampleRate * ms * 0.001);
    return n > 1 ? n : 1;
}

} // namespace ruvo
