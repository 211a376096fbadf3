#include "QuadProbe.h"

#include "effects/dsp/simd/Quad.h"

namespace ruvo::test
{

template <class A> bool QuadProbe<A>::run (const float* a, const float* b, const float* c, float* out) noexcept
{
    using Q = simd::Quad<A>;
    using F = simd::Float<Q>;
    const F va = simd::loadu<Q> (a), vb = simd::loadu<Q> (b), vc = simd::loadu<Q> (c);
    simd::storeu (out, simd::loadFirst<Q> (a));
    simd::storeu (out + 4, simd::loadFirstTwo<Q> (a, b));
    simd::storeLane<0> (out + 8, va);
    simd::storeLane<1> (out + 9, va);
    simd::storeLane<2> (out + 10, va);
    simd::storeLane<3> (out + 11, va);
    simd::storeu (out + 12, simd::lowHalves (va, vb));
    simd::storeu (out + 16, simd::highHalves (va, vb));
    if constexpr (simd::quadFuses<Q>)
    {
        simd::storeu (out + 20, simd::fusedMultiplyAdd (va, vb, vc));
        simd::storeu (out + 24, simd::fusedNegatedMultiplyAdd (va, vb, vc));
    }
    else
    {
        simd::storeu (out + 20, va * vb + vc);
        simd::storeu (out + 24, vc - va * vb);
    }
    out[28] = simd::anyLane (va > vb) ? 1.0f : 0.0f;
    out[29] = simd::anyLane (va > va) ? 1.0f : 0.0f;
    out[30] = out[31] = 0.0f;
    return simd::quadFuses<Q>;
}

RUVO_SIMD_INSTANTIATE (QuadProbe)

} // namespace ruvo::test
