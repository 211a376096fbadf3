#pragma once

#include <cmath>

namespace ruvo
{

// A setting on its way to a new value: a straight ramp over a fixed number of samples from
// wherever it stands when the target moves. At rest it holds the target exactly, so the
// steady sound is that of the plain value; the value along the ramp depends only on the
// samples left, not on how the blocks fall. The first target after a snap lands at once.
struct SettingGlide
{
    void snap() noexcept { primed = false; }

    void setTarget (float newTarget, int rampSamples) noexcept
    {
        if (! primed || ! std::isfinite (value) || rampSamples <= 1)
        {
            value = target = newTarget;
            remaining = 0;
            primed = true;
            return;
        }
        if (newTarget == target)
            return;
        target = newTarget;
        remaining = rampSamples;
        step = (target - value) / (float) rampSamples;
    }

    bool isMoving() const noexcept { return remaining > 0; }

    // The value k samples on from now (k = 0: the present one), without moving.
    float valueAfter (int k) const noexcept { return k >= remaining ? target : target - step * (float) (remaining - k); }

    // Moves on by n samples and returns the value reached.
    float advance (int n) noexcept
    {
        if (remaining > 0)
        {
            remaining = n >= remaining ? 0 : remaining - n;
            value = valueAfter (0);
        }
        return value;
    }

    float value = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0;
    bool primed = false;
};

// A frequency gliding on a logarithmic scale (equal steps in octaves); at rest exactly the
// frequency asked for.
struct FrequencyGlide
{
    void snap() noexcept { octaves.snap(); }

    void setTarget (float hz, int rampSamples) noexcept
    {
        targetHz = hz;
        octaves.setTarget (std::log2 (std::fmax (hz, 1.0f)), rampSamples);
    }

    bool isMoving() const noexcept { return octaves.isMoving(); }
    float hzAfter (int k) const noexcept { return k >= octaves.remaining ? targetHz : std::exp2 (octaves.valueAfter (k)); }
    float advance (int n) noexcept
    {
        octaves.advance (n);
        return hzAfter (0);
    }

    SettingGlide octaves;
    float targetHz = 1000.0f;
};

} // namespace ruvo
