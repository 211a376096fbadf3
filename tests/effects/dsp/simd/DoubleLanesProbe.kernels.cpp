/*
 * Applies each double-lane operation to the same two inputs and stores every result in its own
 * array, for the tests to compare across instruction sets. Plain doubles go through the same calls
 * at width one, and the other targets take whole vectors, leaving any remainder unwritten. The
 * returned width tells the caller how to read the results that exist once per vector.
 */
#include "DoubleLanesProbe.h"

#include "effects/dsp/simd/DoubleLanes.h"

namespace ruvo::test
{

// Returns the width it ran at.
template <class A> int DoubleLanesProbe<A>::run (const DoubleProbeData& d) noexcept
{
    if constexpr (simd::isScalar<A>)
    {
        for (int i = 0; i < d.n; ++i)
        {
            const double a = d.a[i], b = d.b[i];
            d.back[i] = simd::oneBack (a, b);
            simd::storeAsFloats (d.narrowed + i, b);
            simd::storeLowWords (d.words + i, b);
            d.smaller[i] = simd::min (a, b);
            d.magnitude[i] = simd::abs (b);
            d.chosen[i] = simd::select (a > b, a, b);
            d.all[i] = simd::allOf (a > b);
            simd::storeConditions (d.conditions + i, a > b);
        }
        return 1;
    }
    else
    {
        using D = simd::Double<A>;
        constexpr int w = (int) D::size;
        // i counts elements and v counts vectors. Only all is indexed by v: eight values at width
        // four fill all[0] and all[1], while the other arrays get eight entries.
        for (int i = 0, v = 0; i + w <= d.n; i += w, ++v)
        {
            const D a = D::load_unaligned (d.a + i), b = D::load_unaligned (d.b + i);
            simd::oneBack (a, b).store_unaligned (d.back + i);
            simd::storeAsFloats (d.narrowed + i, b);
            simd::storeLowWords (d.words + i, b);
            simd::min (a, b).store_unaligned (d.smaller + i);
            simd::abs (b).store_unaligned (d.magnitude + i);
            simd::select (a > b, a, b).store_unaligned (d.chosen + i);
            d.all[v] = simd::allOf (a > b);
            simd::storeConditions (d.conditions + i, a > b);
        }
        return w;
    }
}

} // namespace ruvo::test

RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::test::DoubleLanesProbe)
