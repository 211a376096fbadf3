#pragma once

// The body of exptanh::Block (ExpTanh.h), included by ExpTanh.kernels.cpp only.
#include "effects/dsp/ExpTanh.h"
#include "effects/dsp/simd/Rounding.h"

#include <algorithm>

namespace ruvo::exptanh
{

// (e - 1) / (e + 1) with e = exp (2 x), x clamped to +-10; the exponential as 2^k exp (r),
// |r| <= ln 2 / 2, with its Taylor series to r^7 (within an ulp or so of the library's expf).
template <class V> RUVO_SIMD_INLINE V tanhOf (V x) noexcept
{
    const V t = V (2.0f) * simd::min (V (10.0f), simd::max (V (-10.0f), x));
    const auto ki = simd::roundToInt (t * 1.44269504f);
    using I = std::remove_const_t<decltype (ki)>;
    const V k = simd::toFloat (ki);
    // ln 2 in two parts; k times the first is exact.
    const V r = (t - k * 0.693145752f) - k * 1.42860677e-6f;
    V p (1.0f / 5040.0f);
    for (float coefficient : { 1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f })
        p = p * r + coefficient;
    const V e = p * simd::fromBits (simd::shiftLeft<23> (ki + I (127)));
    return (e - 1.0f) / (e + 1.0f);
}

template <class A> void Block<A>::run (const float* in, float* out, int n) noexcept
{
    constexpr int w = simd::width<A>;
    int i = 0;
    for (; i + w <= n; i += w)
        simd::storeu (out + i, tanhOf (simd::loadu<A> (in + i)));
    // The rest lane by lane: each lane's operations are a float's.
    for (; i < n; ++i)
        out[i] = tanhOf (in[i]);
}

} // namespace ruvo::exptanh
