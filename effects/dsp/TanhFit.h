#pragma once

// A fast tanh for saturators inside feedback loops, four lanes at a time: a rational fit whose
// chain from argument to result is short, with the scaling and offset of its use folded in.
#include <juce_core/juce_core.h>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace ruvo::tanhfit
{

// The saturator's tanh: k z (u - n1) (u + n2) (u + n3) / ((u + r1) (u + r2)), u = z^2, with z
// clamped to +-6 (a minimax fit with slope 1 at 0, within 1.4e-5 of tanh for every z and at
// most 0.9999935 in magnitude). The division is a reciprocal estimate and one Newton step,
// r = r0 (2 - Q r0), folded into its use so that the chain waits for as few steps as possible.
constexpr float k = -1.630145165e-4f, n1 = 494.11882f, n2 = 80.417432f, n3 = 10.122653f, r1 = 26.541200f, r2 = 2.4704818f;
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

// A shorter fit for |z| <= 2, z (alpha + beta u) + gamma z / (u + r), slope 1 at 0, within
// 1.6e-5 of tanh there: one reciprocal of a sum, so the chain takes one multiply fewer than the
// link above.
namespace narrow
{
    constexpr float alpha = 0.17969753f, beta = -0.0029990916f, gamma = 2.0381507f, r = 2.4846332f;
    // Below 2^2.
    constexpr float limitSquare = 3.99f;
}

// The link of the narrow fit, with A, c and W themselves (no k); every square into uMax.
template <bool withWeight = true>
forcedinline __m128 narrowLink (__m128 z, __m128 A, __m128 c, __m128 W, __m128& weighted, __m128& uMax) noexcept
{
    using namespace narrow;
    const __m128 u = _mm_mul_ps (z, z);
    uMax = _mm_max_ps (u, uMax);
    const __m128 d = _mm_add_ps (u, _mm_set1_ps (r));
    const __m128 r0 = _mm_rcp_ps (d);
    const __m128 f = _mm_mul_ps (d, r0);
    const __m128 Az = _mm_mul_ps (A, z);
    const __m128 e = _mm_mul_ps (_mm_mul_ps (Az, _mm_set1_ps (gamma)), r0);
    const __m128 e2 = _mm_mul_ps (_mm_mul_ps (Az, _mm_set1_ps (2.0f * gamma)), r0);
    const __m128 rest = _mm_add_ps (_mm_add_ps (c, _mm_mul_ps (Az, _mm_set1_ps (alpha))), _mm_mul_ps (_mm_mul_ps (Az, _mm_set1_ps (beta)), u));
    // gamma A z r0 (2 - f) + rest = (2 gamma A z r0 + rest) - gamma A z r0 f
    const __m128 chain = _mm_sub_ps (_mm_add_ps (e2, rest), _mm_mul_ps (e, f));
    if constexpr (withWeight)
    {
        const __m128 Wz = _mm_mul_ps (W, z);
        const __m128 poly = _mm_add_ps (_mm_set1_ps (alpha), _mm_mul_ps (_mm_set1_ps (beta), u));
        weighted = _mm_add_ps (_mm_mul_ps (Wz, poly),
                               _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (Wz, _mm_set1_ps (gamma)), r0), _mm_sub_ps (_mm_set1_ps (2.0f), f)));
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

// tanh (z) from the narrow fit, for |z| <= 2.
forcedinline __m128 narrowTanh (__m128 z) noexcept
{
    __m128 unused = _mm_setzero_ps();
    return narrowLink<false> (z, _mm_set1_ps (1.0f), _mm_setzero_ps(), _mm_setzero_ps(), unused, unused);
}

} // namespace ruvo::tanhfit
