#pragma once

// Four-lane SSE2 entry points to the modulation maths of ModulationMath.h, for the sweeps that
// still hold their lanes in SSE registers. Each forwards to the generic form.
#include "effects/dsp/ModulationMath.h"

namespace ruvo::sweepmath
{

using Lanes = simd::Batch<simd::Sse2>;

RUVO_SIMD_INLINE __m128 floorFast (__m128 x) noexcept { return modmath::floorFast (Lanes (x)); }
RUVO_SIMD_INLINE __m128 sinSeries (__m128 x, __m128 x2) noexcept { return modmath::sinSeries (Lanes (x), Lanes (x2)); }
RUVO_SIMD_INLINE __m128 sinTwoPi (__m128 u) noexcept { return modmath::sinTwoPi (Lanes (u)); }
RUVO_SIMD_INLINE __m128 exp2Approx (__m128 v) noexcept { return modmath::exp2Approx (Lanes (v)); }
RUVO_SIMD_INLINE __m128 tanhApprox (__m128 x) noexcept { return modmath::tanhApprox (Lanes (x)); }

} // namespace ruvo::sweepmath
