#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/simd/ShiftLanes.h"

#include <cfloat>
#include <cmath>

namespace ruvo
{

// The centred anti-aliased tanh of TanhAdaa::processFlat (the mean of tanh over a segment of
// the input's last step, centred on the current input), computed as 2 atanh(tanh(x) tanh(d/2)) / d:
// the identity ln cosh(x + h) - ln cosh(x - h) = 2 atanh(tanh x tanh h) has no cancellation, so
// single precision suffices where the antiderivative difference needs double. Used by the
// stages that saturate at the base rate (the limiter's Loud clipper, the mastering warmth).
struct CentredTanh
{
    // tanh within a few units in the last place: the odd Taylor series near 0 (terms to x^9,
    // 5e-8 relative at 0.3), else 1 - 2 / (e^2|x| + 1).
    static float tanhSingle (float x) noexcept
    {
        const float a = std::abs (x);
        if (a < 0.3f)
        {
            const float x2 = x * x;
            return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f + x2 * (-17.0f / 315.0f + x2 * (62.0f / 2835.0f)))));
        }
        return std::copysign (1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f), x);
    }

    // atanh for |z| < 0.99: the odd series near 0 (terms to z^9, 1e-11 relative at 0.1), else the logarithm.
    static float atanhSingle (float z) noexcept
    {
        if (std::abs (z) < 0.1f)
        {
            const float z2 = z * z;
            return z * (1.0f + z2 * (1.0f / 3.0f + z2 * (1.0f / 5.0f + z2 * (1.0f / 7.0f + z2 * (1.0f / 9.0f)))));
        }
        return 0.5f * std::log ((1.0f + z) / (1.0f - z));
    }

    float process (float x) noexcept
    {
        const float d = x - prevInput;
        prevInput = x;
        if (! (std::abs (d) > 1.0e-4f))
            return tanhSingle (x);
        const float z = tanhSingle (x) * tanhSingle (0.5f * d);
        if (std::abs (z) < 0.99f)
            return 2.0f * atanhSingle (z) / d;
        // Deep in saturation the product nears 1 and loses its digits: the antiderivative difference instead.
        const double h = 0.5 * (double) d;
        const auto F = adaa::TanhCurve::antiderivative (adaa::d2 ((double) x + h, (double) x - h));
        return (float) ((adaa::lane0 (F) - adaa::lane1 (F)) / (double) d);
    }

    void reset() noexcept { prevInput = 0.0f; }

    // Block form for a whole channel: each sample x becomes process (x * inScale) * outScale,
    // a non-finite x counting as 0. Four samples at a time (polynomial exp and log within a
    // few units in the last place of the library's), the deep-saturation case and the rest of
    // the block through process.
    void processBlock (float* x, int numSamples, float inScale, float outScale) noexcept
    {
        using A = simd::Baseline;
        using F = simd::Float<A>;
        static_assert (simd::width<A> == 4, "the previous input of each lane is the lane before it");
        int i = 0;
        const F largest (FLT_MAX), in (inScale), out (outScale);
        F previous (prevInput);
        for (; i + 4 <= numSamples; i += 4)
        {
            const F raw = simd::loadu<A> (x + i);
            const F u = simd::keepWhere (simd::abs (raw) <= largest, raw * in);
            // The previous input of each lane: the last lane of the group before, then lanes 0..2.
            const F d = u - simd::shiftInLast<A> (u, previous);
            const F tanhU = tanhLanes (u);
            const F z = tanhU * tanhLanes (F (0.5f) * d);
            const auto step = simd::abs (d) > F (1.0e-4f);
            // Deep saturation, or a non-finite value from the scaling: those groups go the scalar way.
            if (xsimd::any (step && ! (simd::abs (z) < F (0.99f))))
            {
                prevInput = simd::lane<3> (previous);
                alignas (16) float lanes[4];
                simd::store (lanes, u);
                for (int t = 0; t < 4; ++t)
                    x[i + t] = process (lanes[t]) * outScale;
                previous = u;
                continue;
            }
            // 2 atanh (z) / d, where the step is large enough; tanh (u) where it is not.
            const F ratio = (F (2.0f) * atanhLanes (z)) / (d | simd::keepWhere (! step, F (1.0f)));
            simd::storeu (x + i, simd::select (step, ratio, tanhU) * out);
            previous = u;
        }
        prevInput = simd::lane<3> (previous);
        for (; i < numSamples; ++i)
        {
            const float u = std::isfinite (x[i]) ? x[i] * inScale : 0.0f;
            x[i] = process (u) * outScale;
        }
    }

    float prevInput = 0.0f;

    using Lanes = simd::Float<simd::Baseline>;

    // e^v for 0 <= v, clamped below overflow: 2^k times a polynomial on the remainder.
    static Lanes expNonNegativeLanes (Lanes v) noexcept
    {
        using F = Lanes;
        v = simd::min (v, F (88.0f));
        const auto whole = simd::truncateToInt (v * F (1.44269504089f) + F (0.5f));
        const F k = simd::toFloat (whole);
        F r = v - k * F (0.693359375f);
        r = r - k * F (-2.12194440e-4f);
        F p (1.9875691500e-4f);
        p = p * r + F (1.3981999507e-3f);
        p = p * r + F (8.3334519073e-3f);
        p = p * r + F (4.1665795894e-2f);
        p = p * r + F (1.6666665459e-1f);
        p = p * r + F (5.0000001201e-1f);
        p = ((p * r) * r + r) + F (1.0f);
        const auto bits = simd::shiftLeft<23> (simd::truncateToInt (k) + simd::Int<simd::Baseline> (127));
        return p * simd::fromBits (bits);
    }

    // Natural logarithm of positive normal values.
    static Lanes logLanes (Lanes w) noexcept
    {
        using F = Lanes;
        using I = simd::Int<simd::Baseline>;
        const I bits = simd::bitsOf (w);
        F e = simd::toFloat (simd::shiftRightLogical<23> (bits) - I (126));
        // The mantissa in [0.5, 1).
        F m = simd::fromBits (bits & I (0x007fffff)) | F (0.5f);
        const auto low = m < F (0.707106781186547524f);
        e = e - simd::keepWhere (low, F (1.0f));
        m = (m + simd::keepWhere (low, m)) - F (1.0f);
        const F m2 = m * m;
        F p (7.0376836292e-2f);
        p = p * m + F (-1.1514610310e-1f);
        p = p * m + F (1.1676998740e-1f);
        p = p * m + F (-1.2420140846e-1f);
        p = p * m + F (1.4249322787e-1f);
        p = p * m + F (-1.6668057665e-1f);
        p = p * m + F (2.0000714765e-1f);
        p = p * m + F (-2.4999993993e-1f);
        p = p * m + F (3.3333331174e-1f);
        F y = (p * m) * m2;
        y = y + e * F (-2.12194440e-4f);
        y = y - F (0.5f) * m2;
        return (m + y) + e * F (0.693359375f);
    }

    // tanhSingle on four lanes.
    static Lanes tanhLanes (Lanes x) noexcept
    {
        using F = Lanes;
        const F signMask = simd::fromBits (simd::Int<simd::Baseline> ((int32_t) 0x80000000u));
        const F a = simd::abs (x);
        const F x2 = x * x;
        F p = x2 * F (62.0f / 2835.0f) + F (-17.0f / 315.0f);
        p = x2 * p + F (2.0f / 15.0f);
        p = x2 * p + F (-1.0f / 3.0f);
        p = x2 * p + F (1.0f);
        const F series = x * p;
        const F e = expNonNegativeLanes (F (2.0f) * a);
        const F far = F (1.0f) - F (2.0f) / (e + F (1.0f));
        const F signedFar = far | (x & signMask);
        return simd::select (a < F (0.3f), series, signedFar);
    }

    // atanhSingle on four lanes, for |z| < 0.99.
    static Lanes atanhLanes (Lanes z) noexcept
    {
        using F = Lanes;
        const F z2 = z * z;
        F p = z2 * F (1.0f / 9.0f) + F (1.0f / 7.0f);
        p = z2 * p + F (1.0f / 5.0f);
        p = z2 * p + F (1.0f / 3.0f);
        p = z2 * p + F (1.0f);
        const F series = z * p;
        const F one (1.0f);
        const F logForm = F (0.5f) * logLanes ((one + z) / (one - z));
        return simd::select (simd::abs (z) < F (0.1f), series, logForm);
    }
};

} // namespace ruvo
