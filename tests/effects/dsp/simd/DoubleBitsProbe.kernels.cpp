/*
 * Runs one chosen double-lane operation or clipper kernel over arrays, so that the tests can call
 * the same code on each instruction set. The caller fills a DoubleBitsProbeData and passes an
 * operation; run loads x and y a vector at a time, applies the operation and stores to out, or to
 * fout for the float conversion. It keeps no state between calls. Kernels with two results fold
 * them into one double, so every operation fits the same output array.
 */
#include "DoubleBitsProbe.h"

#include "effects/dsp/AdaaKernels.h"

namespace ruvo::test
{

template <class A> int DoubleBitsProbe<A>::width() noexcept { return simd::doubleWidth<A>; }

template <class A> void DoubleBitsProbe<A>::run (DoubleBitsOp which, const DoubleBitsProbeData& d) noexcept
{
    using D = simd::Double<A>;
    using Bits = simd::DoubleBits<A>;
    constexpr int w = simd::doubleWidth<A>;
    // Only whole vectors are processed: the last n % w elements of out stay untouched, so callers
    // pass an n that is a multiple of every width.
    const auto each = [&] (auto f)
    {
        for (int i = 0; i + w <= d.n; i += w)
            f (D::load_unaligned (d.x + i), D::load_unaligned (d.y + i)).store_unaligned (d.out + i);
    };
    switch (which)
    {
        case DoubleBitsOp::lnCosh: each ([] (D x, D) { return adaa::lanes::lnCosh<A> (x); }); break;
        case DoubleBitsOp::atan: each ([] (D x, D) { return adaa::lanes::atan<A> (x); }); break;
        case DoubleBitsOp::log1p: each ([] (D x, D) { return adaa::lanes::log1p<A> (simd::abs (x)); }); break;
        case DoubleBitsOp::tanhCentredMean: each ([] (D x, D y) { return adaa::lanes::Tanh<A>::centredMean (x, y * D (0.05)); }); break;
        case DoubleBitsOp::atanAntiderivative: each ([] (D x, D) { return adaa::lanes::Atan<A>::antiderivative (x); }); break;
        case DoubleBitsOp::cubicAntiderivative: each ([] (D x, D) { return adaa::lanes::Cubic<A>::antiderivative (x); }); break;
        case DoubleBitsOp::expParts:
            // The kernel returns the exponential in two parts, to be joined as scale * (1 + p).
            // The argument is never positive, so the result does not exceed 1 by more than
            // rounding.
            each ([] (D x, D)
                  {
                      D scale, p;
                      adaa::lanes::expParts<A> (D (-30.0) * simd::abs (x), scale, p);
                      return scale + scale * p;
                  });
            break;
        case DoubleBitsOp::splitExponent:
            // Packs mantissa and exponent into one number: 6 is 1.5 * 2^2 and gives 2001.5. The
            // added 1e-3 keeps zero, which has no such split, out of the kernel.
            each ([] (D x, D)
                  {
                      D m, k;
                      adaa::lanes::splitExponent<A> (simd::abs (x) + D (1.0e-3), m, k);
                      return m + D (1000.0) * k;
                  });
            break;
        case DoubleBitsOp::magnitude: each ([] (D x, D) { return simd::abs (x); }); break;
        case DoubleBitsOp::withSignOf: each ([] (D x, D y) { return simd::withSignOf (x, y); }); break;
        case DoubleBitsOp::minimum: each ([] (D x, D y) { return simd::min (x, y); }); break;
        case DoubleBitsOp::gather:
            each ([&d] (D x, D)
                  {
                      // Only the integer that nearestInteger leaves in i is used; its low word in
                      // each lane is the table index, which must lie in 0..63.
                      Bits i;
                      adaa::lanes::nearestInteger<A> (x, i);
                      return simd::gatherByLowWords<A> (d.table, i);
                  });
            break;
        case DoubleBitsOp::laneBits:
            for (int i = 0; i + w <= d.n; i += w)
            {
                // Lane 0 is the lowest bit, so with four lanes a value of 5 unpacks to 1, 0, 1, 0.
                const int bits = simd::laneBits (D::load_unaligned (d.x + i) > D::load_unaligned (d.y + i));
                for (int lane = 0; lane < w; ++lane)
                    d.out[i + lane] = (double) ((bits >> lane) & 1);
            }
            break;
        case DoubleBitsOp::countIf:
            each ([] (D x, D y)
                  {
                      // The inner count feeds the outer one, so a lane ends at 0, 1 or 2. At 2^52
                      // the lowest mantissa bit is worth 1, which is why OR-ing in the small count
                      // adds it exactly.
                      const Bits count = simd::countIf (simd::countIf (Bits (0), x > y), x > D (0.0));
                      D k;
                      // The count back as a double: 2^52 + count, less 2^52.
                      k = simd::doublesFromBits<A> (count | Bits (INT64_C (0x4330000000000000))) - D (4503599627370496.0);
                      return k;
                  });
            break;
        case DoubleBitsOp::shiftInPairs: each ([] (D x, D y) { return simd::shiftInPairs (x, y); }); break;
        case DoubleBitsOp::floats:
            for (int i = 0; i + w <= d.n; i += w)
                simd::storeAsFloats<A> (d.fout + i, simd::floatsAsDoubles<A> (d.fx + i) * D (3.0));
            break;
        case DoubleBitsOp::count: break;
    }
}

} // namespace ruvo::test

RUVO_SIMD_INSTANTIATE (ruvo::test::DoubleBitsProbe)
