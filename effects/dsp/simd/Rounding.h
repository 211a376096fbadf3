#pragma once

// Float to integer lanes, rounded to the nearest integer (ties to even, the processor's default
// rounding), for values inside the integer range: x86's cvtps2dq on every width.
#include "effects/dsp/simd/Simd.h"

namespace ruvo::simd
{

RUVO_SIMD_INLINE int32_t roundToInt (float x) noexcept { return (int32_t) std::nearbyint (x); }
template <class A> RUVO_SIMD_INLINE IntBatch<A> roundToInt (const Batch<A>& x) noexcept { return xsimd::nearbyint_as_int (x); }

} // namespace ruvo::simd
