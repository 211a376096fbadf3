/*
 * Clips two channels at once on four double lanes, two samples of each, mainly by dividing a
 * difference of the curve's antiderivative by the step between inputs. flatStereo is the loop
 * shared by the three flat forms, with the curve as a template parameter; TanhFrames has its own
 * loop for interleaved frames. Both carry the previous inputs from pass to pass and recompute
 * lanes whose step is too short for the quotient. An odd last sample is left to the caller.
 */
#pragma once

// The bodies of the kernels of StereoAdaaKernels.h (included by StereoAdaa.kernels.cpp only).
#include "effects/dsp/AdaaKernels.h"
#include "effects/dsp/StereoAdaaKernels.h"

#include <cstring>

namespace ruvo::adaa
{

namespace
{
    // False for any width but four, wider ones included; the kernels then return 0 and leave the
    // outputs and records untouched.
    template <class A> constexpr bool fourDoubleLanes = ! simd::isScalar<A> && simd::doubleWidth<A> == 4;

    template <class A, class Curve>
    RUVO_SIMD_INLINE int flatStereo (float* a, float* b, int numSamples, const float* prevInputs, float* lastInputs,
                                     double* lastAntiderivatives) noexcept
    {
        if constexpr (! fourDoubleLanes<A>)
            return 0;
        else
        {
            using D = simd::Double<A>;
            D x1 = simd::doublesOf<A> (0.0f, prevInputs[0], 0.0f, prevInputs[1]);
            float lastA = prevInputs[0], lastB = prevInputs[1];
            int i = 0;
            // With 7 samples the loop does 6 and leaves the last; with fewer than 2 it does none,
            // and the values handed back come from prevInputs.
            for (; i + 1 < numSamples; i += 2)
            {
                const float a0 = a[i], a1 = a[i + 1], b0 = b[i], b1 = b[i + 1];
                const D x = simd::doublesOf<A> (a0, a1, b0, b1);
                // Each lane's step from the sample before it in its channel: with 0.1 before the
                // pair 0.3, 0.6, channel a's lanes give 0.2 and 0.3.
                const D d = x - simd::shiftInPairs (x1, x);
                const D half = D (0.5) * d;
                const auto longStep = simd::abs (d) > D (Curve::seriesStep);
                const int longSteps = simd::laneBits (longStep);
                D y;
                if (longSteps == 0)
                    y = Curve::centredMean (x, half);
                else
                {
                    // The mean of the curve over a width of |d| centred on x, so both ends need an
                    // antiderivative and none carries over from the last pass.
                    const D q = (Curve::antiderivative (x + half) - Curve::antiderivative (x - half)) / d;
                    // At 15 all four lanes are long and the series is skipped; otherwise the
                    // select also discards the quotient of a zero step, which is 0 / 0.
                    y = longSteps == 15 ? q : xsimd::select (longStep, q, Curve::centredMean (x, half));
                }
                float out[4];
                simd::storeAsFloats<A> (out, y);
                // A clear bit marks a step of at most 1e-4, or a NaN, and that lane takes the
                // curve at the sample itself: with steep = 13 only lane 1, a[i + 1], is replaced.
                const int steep = simd::laneBits (simd::abs (d) > D (1e-4));
                if (steep != 15)
                {
                    const float in[4] = { a0, a1, b0, b1 };
                    for (int lane = 0; lane < 4; ++lane)
                        if ((steep & (1 << lane)) == 0)
                            out[lane] = Curve::curve (in[lane]);
                }
                a[i] = out[0];
                a[i + 1] = out[1];
                b[i] = out[2];
                b[i + 1] = out[3];
                x1 = x;
                lastA = a1;
                lastB = b1;
            }
            lastInputs[0] = lastA;
            lastInputs[1] = lastB;
            // Only the last inputs need their antiderivatives, for the records.
            alignas (A::alignment()) double records[4];
            Curve::antiderivative (simd::doublesOf<A> (lastA, lastB, 0.0f, 0.0f)).store_aligned (records);
            lastAntiderivatives[0] = records[0];
            lastAntiderivatives[1] = records[1];
            return i;
        }
    }
} // namespace

template <class A> int FlatStereoTanh<A>::run (float* a, float* b, int n, const float* prevInputs, float* lastInputs, double* lastAntiderivatives) noexcept
{
    return flatStereo<A, lanes::Tanh<A>> (a, b, n, prevInputs, lastInputs, lastAntiderivatives);
}

template <class A> int FlatStereoAtan<A>::run (float* a, float* b, int n, const float* prevInputs, float* lastInputs, double* lastAntiderivatives) noexcept
{
    return flatStereo<A, lanes::Atan<A>> (a, b, n, prevInputs, lastInputs, lastAntiderivatives);
}

template <class A> int FlatStereoCubic<A>::run (float* a, float* b, int n, const float* prevInputs, float* lastInputs, double* lastAntiderivatives) noexcept
{
    return flatStereo<A, lanes::Cubic<A>> (a, b, n, prevInputs, lastInputs, lastAntiderivatives);
}

template <class A> int TanhFrames<A>::run (const float* in, float* out, int numFrames, float* prevInputs, double* prevAntiderivatives) noexcept
{
    if constexpr (! fourDoubleLanes<A>)
        return 0;
    else
    {
        using D = simd::Double<A>;
        using Curve = lanes::Tanh<A>;
        const int pairs = numFrames / 2;
        if (pairs == 0)
            return 0;
        // The previous frame sits in the upper two lanes.
        D x1 = simd::doublesOf<A> (0.0f, 0.0f, prevInputs[0], prevInputs[1]);
        D F1 { 0.0, 0.0, prevAntiderivatives[0], prevAntiderivatives[1] };
        float lastL = prevInputs[0], lastR = prevInputs[1];
        const D threshold (1e-4);
        CurveMemo<Curve, A> curveL, curveR;
        for (int j = 0; j < pairs; ++j)
        {
            const float* p = in + 4 * j;
            // Copied before the store below, because out may be in and the midpoints still need
            // the inputs.
            const float a0 = p[0], b0 = p[1], a1 = p[2], b1 = p[3];
            const D x = simd::floatsAsDoubles<A> (p);
            const D Fx = Curve::antiderivative (x);
            const D d = x - simd::crossHalves (x1, x);
            float* o = out + 4 * j;
            simd::storeAsFloats<A> (o, (Fx - simd::crossHalves (F1, Fx)) / d);
            const int steep = simd::laneBits (simd::abs (d) > threshold);
            if (steep != 15)
            {
                if ((steep & 1) == 0)
                    o[0] = curveL ((a0 + lastL) * 0.5f);
                if ((steep & 2) == 0)
                    o[1] = curveR ((b0 + lastR) * 0.5f);
                // The second frame's midpoint is taken with the first frame of this pair, not with
                // lastL, which still holds the frame before the pair.
                if ((steep & 4) == 0)
                    o[2] = curveL ((a1 + a0) * 0.5f);
                if ((steep & 8) == 0)
                    o[3] = curveR ((b1 + b0) * 0.5f);
            }
            x1 = x;
            F1 = Fx;
            lastL = a1;
            lastR = b1;
        }
        alignas (A::alignment()) double last[4];
        F1.store_aligned (last);
        prevInputs[0] = lastL;
        prevInputs[1] = lastR;
        // Lanes 2 and 3 are the later frame's left and right, matching the inputs saved in lastL
        // and lastR.
        prevAntiderivatives[0] = last[2];
        prevAntiderivatives[1] = last[3];
        return 2 * pairs;
    }
}

} // namespace ruvo::adaa
