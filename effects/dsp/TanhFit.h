#pragma once

// A fast tanh for saturators inside feedback loops, four lanes at a time: a rational fit whose
// chain from argument to result is short, with the scaling and offset of its use folded in.
#include <juce_core/juce_core.h>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace ruvo::tanhfit
{

// The saturator's tanh: k z (u - n1) (u + n2) (u + n3) / ((u + r1) (u + r2)), u = z^2, with z
// clamped to +-6 (a minimax fit, within 1.2e-5 of tanh for every z and at most 0.9999926 in
// magnitude). The division is a reciprocal estimate and one Newton step, r = r0 (2 - Q r0),
// folded into its use so that the chain waits for as few steps as possible.
constexpr float k = -1.588928725e-4f, n1 = 502.79173f, n2 = 81.586255f, n3 = 10.155192f, r1 = 26.779562f, r2 = 2.4718239f;
constexpr float limit = 6.0f;
// Below 6^2, so that a lane under it needs no clamp.
constexpr float clampFree = 35.99f;

// One link: z clamped (or, unclamped, its square gathered into uMax), then
// chain = A tanh (z) + c and weighted = W tanh (z), from the fit scaled by Ak, 2 Ak and Wk.
template <bool clamped, bool withWeight = true>
forcedinline __m128 link (__m128 z, __m128 Ak, __m128 Ak2, __m128 c, __m128 Wk, __m128& weighted, __m128& uMax) noexcept
{
    if constexpr (clamped)
        z = _mm_min_ps (_mm_max_ps (z, _mm_set1_ps (-limit)), _mm_set1_ps (limit));
    const __m128 u = _mm_mul_ps (z, z);
    if constexpr (! clamped)
        uMax = _mm_max_ps (u, uMax); // a NaN square keeps the earlier, larger one
    const __m128 p1 = _mm_sub_ps (u, _mm_set1_ps (n1));
    const __m128 p23 = _mm_mul_ps (_mm_add_ps (u, _mm_set1_ps (n2)), _mm_add_ps (u, _mm_set1_ps (n3)));
    const __m128 q = _mm_mul_ps (_mm_add_ps (u, _mm_set1_ps (r1)), _mm_add_ps (u, _mm_set1_ps (r2)));
    const __m128 r0 = _mm_rcp_ps (q);
    const __m128 f = _mm_mul_ps (q, r0);
    const __m128 nA = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (Ak, z), p1), p23);
    const __m128 nA2 = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (Ak2, z), p1), p23);
    const __m128 eA = _mm_mul_ps (nA, r0);
    // n r0 (2 - f) + c = (2 n r0 + c) - n r0 f
    const __m128 chain = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (nA2, r0), c), _mm_mul_ps (eA, f));
    if constexpr (withWeight)
    {
        const __m128 nW = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (Wk, z), p1), p23);
        weighted = _mm_mul_ps (_mm_mul_ps (nW, r0), _mm_sub_ps (_mm_set1_ps (2.0f), f));
    }
    return chain;
}

// tanh (z) itself: the fit with the clamp, for any z (NaN gives the value at -6).
forcedinline __m128 tanh (__m128 z) noexcept
{
    const __m128 k = _mm_set1_ps (tanhfit::k);
    __m128 unused = _mm_setzero_ps();
    return link<true, false> (z, k, _mm_add_ps (k, k), _mm_setzero_ps(), k, unused, unused);
}

} // namespace ruvo::tanhfit
