#pragma once

// Approximations for the per-sample modulation and saturation of the flanger, phaser and chorus,
// accurate to about 1e-7 (the tanh to 7e-7) and free of library calls, so that they inline into
// the sample loops. Each is one generic form over a float or a vector of the vector layer
// (simd::Float<A>): a sweep computed four samples (or four voices) at a time takes the same
// operations per lane, in the same order, as the float form, so its lanes carry the same bits.
#include "effects/dsp/simd/Simd.h"

namespace ruvo::modmath
{

// floor for |x| below 2^31, by truncation (a plain conversion, unlike a call to floorf).
template <class V> RUVO_SIMD_INLINE V floorFast (V x) noexcept
{
    const V t = simd::toFloat (simd::truncateToInt (x));
    return t - simd::keepWhere (t > x, V (1.0f));
}

// The sine series to x^11 that sinTwoPi ends with (x2 = x * x).
template <class V> RUVO_SIMD_INLINE V sinSeries (V x, V x2) noexcept
{
    V p = 1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f);
    p = -1.0f / 5040.0f + x2 * p;
    p = 1.0f / 120.0f + x2 * p;
    p = -1.0f / 6.0f + x2 * p;
    p = 1.0f + x2 * p;
    return x * p;
}

// sin(2 pi u) for |u| below 2^31: folded to [-pi/2, pi/2], then the Taylor series to x^11.
template <class V> RUVO_SIMD_INLINE V sinTwoPi (V u) noexcept
{
    V r = u - modmath::floorFast (u + 0.5f);
    r = simd::select (r > V (0.25f), 0.5f - r, r);
    r = simd::select (r < V (-0.25f), -0.5f - r, r);
    const V x = 6.2831853f * r;
    return modmath::sinSeries (x, x * x);
}

// 2^v for v in [-30, 30] (clamped there; NaN gives 2^-30): 2^floor(v) from the exponent bits
// times 2^frac by its series.
template <class V> RUVO_SIMD_INLINE V exp2Approx (V v) noexcept
{
    v = simd::max (simd::min (v, V (30.0f)), V (-30.0f));
    const V n = modmath::floorFast (v);
    const V y = (v - n) * 0.69314718f;
    V p = 1.0f / 5040.0f + y * (1.0f / 40320.0f);
    p = 1.0f / 720.0f + y * p;
    p = 1.0f / 120.0f + y * p;
    p = 1.0f / 24.0f + y * p;
    p = 1.0f / 6.0f + y * p;
    p = 0.5f + y * p;
    p = 1.0f + y * p;
    p = 1.0f + y * p;
    return p * simd::fromBits (simd::shiftLeft<23> (simd::truncateToInt (n) + 127));
}

// tanh by its continued fraction to depth 10 (as x P(x^2) / Q(x^2)), within 7e-7, for x clamped
// to +-7.65 (NaN gives the value at 7.65); the two polynomials in Estrin's form, which keeps the
// chain of dependent operations short.
template <class V> RUVO_SIMD_INLINE V tanhApprox (V x) noexcept
{
    x = simd::max (simd::min (x, V (7.65f)), V (-7.65f));
    const V x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
    const auto pair = [x2] (float a, float b) { return a + b * x2; };
    const V p = (pair (1.0f, 0.14285714f) + x4 * pair (4.6783626e-3f, 4.9142464e-5f)) + x8 * pair (1.5600782e-7f, 7.2730919e-11f);
    const V q = (pair (1.0f, 0.47619048f) + x4 * pair (3.0075188e-2f, 5.5039560e-4f)) + x8 * pair (3.2761643e-6f, 4.8002407e-9f);
    const V y = x * p / q;
    return simd::max (simd::min (y, V (1.0f)), V (-1.0f));
}

} // namespace ruvo::modmath
