#pragma once

#include "effects/dsp/Clippers.h"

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

    float prevInput = 0.0f;
};

} // namespace ruvo
