#pragma once

// A four-lane vector's lanes moved up by one, the lowest filled from another vector: the
// previous sample of each lane of a run of consecutive samples.
#include "effects/dsp/simd/Lanes.h"

namespace ruvo::simd
{

// [before3 x0 x1 x2]: lane 0 takes the last lane of before, lane i the lane i - 1 of x.
template <class A> RUVO_SIMD_INLINE Batch<A> shiftInLast (const Batch<A>& x, const Batch<A>& before) noexcept
{
    static_assert (hasFourLanes<A>);
#if RUVO_SIMD_X86
    const __m128i up = _mm_slli_si128 (_mm_castps_si128 (x), 4);
    return _mm_castsi128_ps (_mm_or_si128 (up, _mm_srli_si128 (_mm_castps_si128 (before), 12)));
#else
    return vextq_f32 (before, x, 3);
#endif
}

} // namespace ruvo::simd
