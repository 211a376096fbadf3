#include "FusedProbe.h"

#include "effects/dsp/simd/Simd.h"

namespace ruvo::test
{

template <class A> bool FusedProbe<A>::run (const float* a, const float* b, const float* c, float* out, int n) noexcept
{
    if constexpr (simd::hasFusedMultiplyAdd<A>)
    {
        for (int i = 0; i + simd::width<A> <= n; i += simd::width<A>)
            simd::storeu (out + i, simd::fma<A> (simd::loadu<A> (a + i), simd::loadu<A> (b + i), simd::loadu<A> (c + i)));
        return true;
    }
    else
        return false;
}

} // namespace ruvo::test

RUVO_SIMD_INSTANTIATE (ruvo::test::FusedProbe)
