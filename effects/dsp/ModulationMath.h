#pragma once

// Inline float approximations for the per-sample modulation and saturation of the flanger,
// phaser and chorus, accurate to about 1e-7 (the tanh to 7e-7) and free of library calls, so
// that they inline into the sample loops.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>

namespace ruvo::modmath
{

// floor for |x| below 2^31, by truncation (a plain conversion, unlike a call to floorf).
forcedinline float floorFast (float x) noexcept
{
    const float t = (float) (int32_t) x;
    return t > x ? t - 1.0f : t;
}

// sin(2 pi u) for |u| below 2^31: folded to [-pi/2, pi/2], then the Taylor series to x^11.
forcedinline float sinTwoPi (float u) noexcept
{
    float r = u - floorFast (u + 0.5f);
    r = r > 0.25f ? 0.5f - r : r;
    r = r < -0.25f ? -0.5f - r : r;
    const float x = 6.2831853f * r, x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f))))));
}

// 2^v for v in [-30, 30]: 2^floor(v) from the exponent bits times 2^frac by its series.
forcedinline float exp2Approx (float v) noexcept
{
    v = v < -30.0f ? -30.0f : (v > 30.0f ? 30.0f : v);
    const float n = floorFast (v);
    const float y = (v - n) * 0.69314718f;
    const float p = 1.0f + y * (1.0f + y * (0.5f + y * (1.0f / 6.0f + y * (1.0f / 24.0f + y * (1.0f / 120.0f + y * (1.0f / 720.0f + y * (1.0f / 5040.0f + y * (1.0f / 40320.0f))))))));
    const int32_t bits = ((int32_t) n + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

// tanh by its continued fraction to depth 10 (as x P(x^2) / Q(x^2)), within 7e-7; the two
// polynomials in Estrin's form, which keeps the chain of dependent operations short.
forcedinline float tanhApprox (float x) noexcept
{
    x = x < -7.65f ? -7.65f : (x > 7.65f ? 7.65f : x);
    const float x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
    const float p = (1.0f + 0.14285714f * x2) + x4 * (4.6783626e-3f + 4.9142464e-5f * x2)
                    + x8 * (1.5600782e-7f + 7.2730919e-11f * x2);
    const float q = (1.0f + 0.47619048f * x2) + x4 * (3.0075188e-2f + 5.5039560e-4f * x2)
                    + x8 * (3.2761643e-6f + 4.8002407e-9f * x2);
    const float y = x * p / q;
    return y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
}

} // namespace ruvo::modmath
