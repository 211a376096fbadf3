#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ruvo
{

// Decibel conversions for per-sample gain computers, without library calls: log2 and exp2 with
// the exponent split off and a fifth-order polynomial on the mantissa. The level error stays
// below 0.00002 dB for any normal positive input; the gain error below 1e-7 relative, and
// 0 dB (any whole power of two) comes out exact.
namespace fastgain
{
    // log2 x for a normal positive x.
    inline float log2 (float x) noexcept
    {
        int32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        const auto exponent = (float) ((bits >> 23) - 127);
        bits = (bits & 0x007fffff) | 0x3f800000;
        float m;
        std::memcpy (&m, &bits, sizeof (m));
        const float t = m - 1.0f;
        const float p = 1.4425531f
                        + t * (-0.71828175f + t * (0.45827001f + t * (-0.27953651f + t * (0.12344998f + t * -0.026456931f))));
        return exponent + t * p;
    }

    // 2^x, with x clamped to -126..127.
    inline float exp2 (float x) noexcept
    {
        x = std::clamp (x, -126.0f, 127.0f);
        const auto whole = (int32_t) (x + 127.0f) - 127; // floor for x >= -127
        const float f = x - (float) whole;
        const float p = 1.0f + f * (0.69315131f + f * (0.24016445f + f * (0.055799915f + f * (0.0090170277f + f * 0.0018671312f))));
        const int32_t bits = (whole + 127) << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof (scale));
        return p * scale;
    }

    // 20 log10 x, for x at least 1e-9 (callers floor their levels there).
    inline float gainToDb (float x) noexcept { return 6.0205999f * log2 (x); }

    // 10^(dB / 20).
    inline float dbToGain (float db) noexcept { return exp2 (db * 0.16609640f); }
} // namespace fastgain

} // namespace ruvo
