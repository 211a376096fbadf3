#include "DoubleLanesProbe.h"

#include "effects/dsp/AdaaKernels.h"

namespace ruvo::test
{

template <class A> int DoubleLanesProbe<A>::width() noexcept { return simd::doubleWidth<A>; }

template <class A> void DoubleLanesProbe<A>::run (DoubleProbe which, const DoubleProbeData& d) noexcept
{
    using D = simd::Double<A>;
    using Bits = simd::DoubleBits<A>;
    constexpr int w = simd::doubleWidth<A>;
    const auto each = [&] (auto f)
    {
        for (int i = 0; i + w <= d.n; i += w)
            f (D::load_unaligned (d.x + i), D::load_unaligned (d.y + i)).store_unaligned (d.out + i);
    };
    switch (which)
    {
        case DoubleProbe::lnCosh: each ([] (D x, D) { return adaa::lanes::lnCosh<A> (x); }); break;
        case DoubleProbe::atan: each ([] (D x, D) { return adaa::lanes::atan<A> (x); }); break;
        case DoubleProbe::log1p: each ([] (D x, D) { return adaa::lanes::log1p<A> (simd::absOf (x)); }); break;
        case DoubleProbe::tanhCentredMean: each ([] (D x, D y) { return adaa::lanes::Tanh<A>::centredMean (x, y * D (0.05)); }); break;
        case DoubleProbe::atanAntiderivative: each ([] (D x, D) { return adaa::lanes::Atan<A>::antiderivative (x); }); break;
        case DoubleProbe::cubicAntiderivative: each ([] (D x, D) { return adaa::lanes::Cubic<A>::antiderivative (x); }); break;
        case DoubleProbe::expParts:
            each ([] (D x, D)
                  {
                      D scale, p;
                      adaa::lanes::expParts<A> (D (-30.0) * simd::absOf (x), scale, p);
                      return scale + scale * p;
                  });
            break;
        case DoubleProbe::splitExponent:
            each ([] (D x, D)
                  {
                      D m, k;
                      adaa::lanes::splitExponent<A> (simd::absOf (x) + D (1.0e-3), m, k);
                      return m + D (1000.0) * k;
                  });
            break;
        case DoubleProbe::absOf: each ([] (D x, D) { return simd::absOf (x); }); break;
        case DoubleProbe::withSignOf: each ([] (D x, D y) { return simd::withSignOf (x, y); }); break;
        case DoubleProbe::minOf: each ([] (D x, D y) { return simd::minOf (x, y); }); break;
        case DoubleProbe::gather:
            each ([&d] (D x, D)
                  {
                      Bits i;
                      adaa::lanes::nearestInteger<A> (x, i);
                      return simd::gatherByLowWords<A> (d.table, i);
                  });
            break;
        case DoubleProbe::laneBits:
            for (int i = 0; i + w <= d.n; i += w)
            {
                const int bits = simd::laneBits (D::load_unaligned (d.x + i) > D::load_unaligned (d.y + i));
                for (int lane = 0; lane < w; ++lane)
                    d.out[i + lane] = (double) ((bits >> lane) & 1);
            }
            break;
        case DoubleProbe::countIf:
            each ([] (D x, D y)
                  {
                      const Bits count = simd::countIf (simd::countIf (Bits (0), x > y), x > D (0.0));
                      D k;
                      // The count back as a double: 2^52 + count, less 2^52.
                      k = simd::doublesFromBits<A> (count | Bits (INT64_C (0x4330000000000000))) - D (4503599627370496.0);
                      return k;
                  });
            break;
        case DoubleProbe::shiftInPairs: each ([] (D x, D y) { return simd::shiftInPairs (x, y); }); break;
        case DoubleProbe::floats:
            for (int i = 0; i + w <= d.n; i += w)
                simd::storeAsFloats<A> (d.fout + i, simd::floatsAsDoubles<A> (d.fx + i) * D (3.0));
            break;
        case DoubleProbe::count: break;
    }
}

} // namespace ruvo::test

RUVO_SIMD_INSTANTIATE (ruvo::test::DoubleLanesProbe)
