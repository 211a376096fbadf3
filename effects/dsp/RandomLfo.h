#pragma once

#include <cmath>
#include <cstdint>

namespace ruvo
{

// Seed of every pseudo-random sequence in the effects.
constexpr uint32_t randomSeed = 0x9E3779B9u;

// 32-bit xorshift step (shifts 13, 17, 5).
constexpr uint32_t xorshift32 (uint32_t s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// A generator state read as a value in [-1, 1): the state as a signed integer times 2^-31.
inline float randomValue (uint32_t state) noexcept { return (float) (int32_t) state * 4.656613e-10f; }

// Phase accumulator that draws a new random value at every wrap: a sine and a raised-cosine
// glide between the last two draws. Take the output first, then advance.
struct RandomLfo
{
    float phase = 0.0f;
    float held = 0.0f;
    float current = 0.0f;
    uint32_t state = randomSeed;

    float sine() const noexcept { return std::sin (2.0f * 3.14159265f * phase); }

    float smoothRandom() const noexcept { return held + (current - held) * (0.5f - 0.5f * std::cos (3.14159265f * phase)); }

    void advance (float increment) noexcept
    {
        phase += increment;
        if (!(phase < 1.0f))
        {
            phase -= std::floor (phase);
            // Rounding can leave exactly 1 here, and a non-finite increment leaves NaN.
            if (!(phase >= 0.0f && phase < 1.0f))
                phase = 0.0f;
            held = current;
            state = xorshift32 (state);
            current = randomValue (state);
        }
    }
};

} // namespace ruvo
