#pragma once

// Four-lane SSE2 forms of the modulation maths in ModulationMath.h, for sweeps computed four
// samples (or four voices) at a time. Each lane takes the same operations in the same order as
// the scalar form, so that the results are the same bit for bit.
#include <juce_core/juce_core.h>

#include <emmintrin.h>

namespace ruvo::sweepmath
{

forcedinline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

// modmath::floorFast in four lanes.
forcedinline __m128 floorFast (__m128 x) noexcept
{
    const __m128 t = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x));
    return _mm_sub_ps (t, _mm_and_ps (_mm_cmpgt_ps (t, x), _mm_set1_ps (1.0f)));
}

// The sine series to x^11 that modmath::sinTwoPi ends with (x2 = x * x), in four lanes.
forcedinline __m128 sinSeries (__m128 x, __m128 x2) noexcept
{
    __m128 p = _mm_add_ps (_mm_set1_ps (1.0f / 362880.0f), _mm_mul_ps (x2, _mm_set1_ps (-1.0f / 39916800.0f)));
    p = _mm_add_ps (_mm_set1_ps (-1.0f / 5040.0f), _mm_mul_ps (x2, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f / 120.0f), _mm_mul_ps (x2, p));
    p = _mm_add_ps (_mm_set1_ps (-1.0f / 6.0f), _mm_mul_ps (x2, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (x2, p));
    return _mm_mul_ps (x, p);
}

// modmath::sinTwoPi in four lanes.
forcedinline __m128 sinTwoPi (__m128 u) noexcept
{
    __m128 r = _mm_sub_ps (u, floorFast (_mm_add_ps (u, _mm_set1_ps (0.5f))));
    r = select (_mm_cmpgt_ps (r, _mm_set1_ps (0.25f)), _mm_sub_ps (_mm_set1_ps (0.5f), r), r);
    r = select (_mm_cmplt_ps (r, _mm_set1_ps (-0.25f)), _mm_sub_ps (_mm_set1_ps (-0.5f), r), r);
    const __m128 x = _mm_mul_ps (_mm_set1_ps (6.2831853f), r);
    return sinSeries (x, _mm_mul_ps (x, x));
}

// modmath::exp2Approx in four lanes.
forcedinline __m128 exp2Approx (__m128 v) noexcept
{
    v = _mm_max_ps (_mm_min_ps (v, _mm_set1_ps (30.0f)), _mm_set1_ps (-30.0f));
    const __m128 n = floorFast (v);
    const __m128 y = _mm_mul_ps (_mm_sub_ps (v, n), _mm_set1_ps (0.69314718f));
    __m128 p = _mm_add_ps (_mm_set1_ps (1.0f / 5040.0f), _mm_mul_ps (y, _mm_set1_ps (1.0f / 40320.0f)));
    p = _mm_add_ps (_mm_set1_ps (1.0f / 720.0f), _mm_mul_ps (y, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f / 120.0f), _mm_mul_ps (y, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f / 24.0f), _mm_mul_ps (y, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f / 6.0f), _mm_mul_ps (y, p));
    p = _mm_add_ps (_mm_set1_ps (0.5f), _mm_mul_ps (y, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (y, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (y, p));
    const __m128i bits = _mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (n), _mm_set1_epi32 (127)), 23);
    return _mm_mul_ps (p, _mm_castsi128_ps (bits));
}

// modmath::tanhApprox in four lanes.
forcedinline __m128 tanhApprox (__m128 x) noexcept
{
    x = _mm_max_ps (_mm_min_ps (x, _mm_set1_ps (7.65f)), _mm_set1_ps (-7.65f));
    const __m128 x2 = _mm_mul_ps (x, x), x4 = _mm_mul_ps (x2, x2), x8 = _mm_mul_ps (x4, x4);
    const auto pair = [x2] (float a, float b) { return _mm_add_ps (_mm_set1_ps (a), _mm_mul_ps (_mm_set1_ps (b), x2)); };
    const __m128 p = _mm_add_ps (_mm_add_ps (pair (1.0f, 0.14285714f), _mm_mul_ps (x4, pair (4.6783626e-3f, 4.9142464e-5f))),
                                 _mm_mul_ps (x8, pair (1.5600782e-7f, 7.2730919e-11f)));
    const __m128 q = _mm_add_ps (_mm_add_ps (pair (1.0f, 0.47619048f), _mm_mul_ps (x4, pair (3.0075188e-2f, 5.5039560e-4f))),
                                 _mm_mul_ps (x8, pair (3.2761643e-6f, 4.8002407e-9f)));
    const __m128 y = _mm_div_ps (_mm_mul_ps (x, p), q);
    return _mm_max_ps (_mm_min_ps (y, _mm_set1_ps (1.0f)), _mm_set1_ps (-1.0f));
}

} // namespace ruvo::sweepmath
