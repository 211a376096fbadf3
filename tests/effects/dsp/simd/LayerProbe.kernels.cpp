#include "LayerProbe.h"

#include "effects/dsp/BlockOps.h"
#include "effects/dsp/FastGainMath.h"
#include "effects/dsp/ModulationMath.h"
#include "effects/dsp/TanhFit.h"
#include "effects/dsp/simd/Lanes.h"

namespace ruvo::test
{

template <class A> void LayerProbe<A>::run (Probe which, const ProbeData& d) noexcept
{
    using F = simd::Float<A>;
    constexpr int w = simd::width<A>;
    const auto each = [&] (auto f)
    {
        for (int i = 0; i + w <= d.n; i += w)
            simd::storeu (d.out + i, f (simd::loadu<A> (d.x + i), simd::loadu<A> (d.y + i)));
    };
    switch (which)
    {
        case Probe::fastlogLog2: each ([] (F x, F) { return fastlog::log2 (x); }); break;
        case Probe::fastlogExp2: each ([] (F x, F) { return fastlog::exp2 (x); }); break;
        case Probe::fastgainLog2: each ([] (F x, F) { return fastgain::log2 (x); }); break;
        case Probe::fastgainExp2: each ([] (F x, F) { return fastgain::exp2 (x); }); break;
        case Probe::fastlogDecibels: each ([] (F x, F y) { return fastlog::gainToDb (x) + fastlog::dbToGain (y); }); break;
        case Probe::fastgainDecibels: each ([] (F x, F y) { return fastgain::gainToDb (x) + fastgain::dbToGain (y); }); break;
        case Probe::tanh: each ([] (F x, F) { return tanhfit::tanh (x); }); break;
        case Probe::narrowTanh: each ([] (F x, F) { return tanhfit::narrowTanh (x); }); break;
        case Probe::reciprocalEstimate: each ([] (F x, F) { return simd::reciprocalEstimate (x); }); break;
        case Probe::max: each ([] (F x, F y) { return simd::max (x, y); }); break;
        case Probe::min: each ([] (F x, F y) { return simd::min (x, y); }); break;
        case Probe::select: each ([] (F x, F y) { return simd::select (x > y, x, y * 2.0f); }); break;
        case Probe::keepWhere: each ([] (F x, F y) { return simd::keepWhere (x < y, x); }); break;
        case Probe::maskBits: each ([] (F x, F y) { return simd::toFloat (simd::maskBits (x >= y)); }); break;
        case Probe::bits:
            each ([] (F x, F)
                  {
                      const auto b = simd::bitsOf (x);
                      return simd::fromBits ((simd::shiftRightLogical<3> (b) + simd::shiftRightArithmetic<5> (b)) ^ simd::shiftLeft<7> (b));
                  });
            break;
        case Probe::truncate:
            each ([] (F x, F) { return simd::toFloat (simd::truncateToInt (simd::min (simd::max (x, F (-1.0e9f)), F (1.0e9f)))); });
            break;

        // The modulation maths, for arguments inside the range they are made for.
        case Probe::modFloor: each ([] (F x, F) { return modmath::floorFast (simd::min (simd::max (x, F (-1.0e9f)), F (1.0e9f))); }); break;
        case Probe::modSin: each ([] (F x, F) { return modmath::sinTwoPi (simd::min (simd::max (x, F (-1.0e6f)), F (1.0e6f))); }); break;
        case Probe::modExp2: each ([] (F x, F) { return modmath::exp2Approx (x); }); break;
        case Probe::modTanh: each ([] (F x, F) { return modmath::tanhApprox (x); }); break;

        case Probe::peakMagnitude: d.out[0] = blockops::peakMagnitude<A> (d.x, d.n); break;
        case Probe::replaceNonFinite:
            blockops::copy<A> (d.out, d.x, d.n);
            d.out2[0] = blockops::replaceNonFinite<A> (d.out, d.n);
            break;
        case Probe::mixAndPeak:
        case Probe::mixWetOnly:
            blockops::copy<A> (d.out, d.x, d.n);
            d.out2[0] = blockops::mixAndPeak<A> (d.out, d.y, 0.75f, which == Probe::mixAndPeak ? -1.25f : 0.0f, d.n);
            break;
        case Probe::sumOfSquares: d.sum[0] = blockops::sumOfSquares<A> (d.x, d.n); break;
        case Probe::copy: blockops::copy<A> (d.out, d.x, d.n); break;

        default:
            if constexpr (! simd::isScalar<A>)
            {
                for (int i = 0; i + 2 * w <= d.n; i += 2 * w)
                {
                    const F x = simd::loadu<A> (d.x + i), y = simd::loadu<A> (d.y + i);
                    float* out = d.out + i;
                    if (which == Probe::interleave)
                    {
                        const auto v = simd::interleave (x, y);
                        simd::storeu (out, v.low);
                        simd::storeu (out + w, v.high);
                    }
                    else if (which == Probe::deinterleave)
                    {
                        F a, b;
                        simd::deinterleave (x, y, a, b);
                        simd::storeu (out, a);
                        simd::storeu (out + w, b);
                    }
                    else if (which == Probe::swapInPairs)
                    {
                        simd::storeu (out, simd::swapInPairs (x));
                        simd::storeu (out + w, F (0.0f));
                    }
                    else if (which == Probe::pairs)
                    {
                        // makePair, loadPair, storePair and firstLane: out holds [x0 y0 0 ...],
                        // then [x2 x3 0 ...], then x1 and x1 + y1 over a vector of 7s.
                        simd::storeu (out, simd::makePair<A> (simd::firstLane (x), simd::firstLane (y)));
                        simd::storeu (out + w, F (7.0f));
                        simd::storePair (out + w, simd::loadPair<A> (d.x + i + 2));
                        out[w + 2] = simd::firstLane (simd::swapInPairs (x));
                        out[w + 3] = simd::firstLane (simd::swapInPairs (x + y));
                        // The two-pointer load: [x1 y3 0 ...] in out2.
                        simd::storeu (d.out2 + i, simd::loadPair<A> (d.x + i + 1, d.y + i + 3));
                    }
                    else if (which == Probe::widen)
                    {
                        // x's lanes as doubles, low half then high half, back as floats.
                        const auto v = simd::widen (x);
                        alignas (64) double lanes[64];
                        v.low.store_unaligned (lanes);
                        v.high.store_unaligned (lanes + w / 2);
                        for (int k = 0; k < w; ++k)
                            out[k] = (float) lanes[k];
                        simd::storeu (out + w, F (0.0f));
                    }
                    else if constexpr (simd::hasFourLanes<A>)
                    {
                        // fourLanes: lowPairs, highPairs; in out2 crossPairs, broadcastLane of lane
                        // 2, and the lanes of x from last to first.
                        simd::storeu (out, simd::lowPairs (x, y));
                        simd::storeu (out + 4, simd::highPairs (x, y));
                        float* more = d.out2 + 3 * i / 2;
                        simd::storeu (more, simd::crossPairs (x, y));
                        simd::storeu (more + 4, simd::broadcastLane<2> (y));
                        simd::storeu (more + 8, F { simd::lane<3> (x), simd::lane<2> (x), simd::lane<1> (x), simd::lane<0> (x) });
                    }
                }
            }
            break;
    }
}

template <class A> int LayerProbe<A>::width() noexcept { return simd::width<A>; }

template <class A> int LevelProbe<A>::run() noexcept { return simd::levelOf<A>; }

} // namespace ruvo::test

RUVO_SIMD_INSTANTIATE_WITH_SCALAR (ruvo::test::LayerProbe)
RUVO_SIMD_INSTANTIATE (ruvo::test::LevelProbe)
