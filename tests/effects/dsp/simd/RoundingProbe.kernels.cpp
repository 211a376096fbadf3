#include "RoundingProbe.h"

#include "effects/dsp/simd/Rounding.h"

namespace ruvo::test
{

template <class A> void RoundingProbe<A>::run (const float* x, int32_t* out, int n) noexcept
{
    constexpr int w = simd::width<A>;
    for (int i = 0; i + w <= n; i += w)
    {
        const auto k = simd::roundToInt (simd::loadu<A> (x + i));
        if constexpr (simd::isScalar<A>)
            out[i] = k;
        else
            k.store_unaligned (out + i);
    }
}

} // namespace ruvo::test

RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::test::RoundingProbe)
