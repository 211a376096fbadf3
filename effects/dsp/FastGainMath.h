#pragma once

// Decibel conversions for per-sample gain computers, without library calls: log2 and exp2 with
// the exponent split off and a fifth-order polynomial on the mantissa. Each is one generic form
// over a float or a vector of the vector layer (simd::Float<A>), the same operations per lane
// on every instruction set, so a vector gives each lane the bits of the float form.
#include "effects/dsp/simd/Simd.h"

namespace ruvo
{

// The fine fits: the level error stays below 0.00002 dB for any normal positive input; the
// gain error below 1e-7 relative, and 0 dB (any whole power of two) comes out exact.
namespace fastgain
{
    // log2 x for a normal positive x.
    template <class V> RUVO_SIMD_INLINE V log2 (V x) noexcept
    {
        const auto bits = simd::bitsOf (x);
        const V exponent = simd::toFloat (simd::shiftRightArithmetic<23> (bits) - 127);
        const V m = simd::fromBits ((bits & 0x007fffff) | 0x3f800000);
        const V t = m - 1.0f;
        V p = 0.12344998f + t * -0.026456931f;
        p = -0.27953651f + t * p;
        p = 0.45827001f + t * p;
        p = -0.71828175f + t * p;
        p = 1.4425531f + t * p;
        return exponent + t * p;
    }

    // 2^x, with x clamped to -126..127 (NaN gives 2^-126).
    template <class V> RUVO_SIMD_INLINE V exp2 (V x) noexcept
    {
        x = simd::min (simd::max (x, V (-126.0f)), V (127.0f));
        // floor for x >= -127
        const auto biased = simd::truncateToInt (x + 127.0f);
        const V f = x - simd::toFloat (biased - 127);
        V p = 0.0090170277f + f * 0.0018671312f;
        p = 0.055799915f + f * p;
        p = 0.24016445f + f * p;
        p = 0.69315131f + f * p;
        p = 1.0f + f * p;
        return p * simd::fromBits (simd::shiftLeft<23> (biased));
    }

    // 20 log10 x, for x at least 1e-9 (callers floor their levels there). (Qualified: for a
    // vector, a plain log2 would find xsimd's own by its argument's namespace.)
    template <class V> RUVO_SIMD_INLINE V gainToDb (V x) noexcept { return 6.0205999f * fastgain::log2 (x); }

    // 10^(dB / 20).
    template <class V> RUVO_SIMD_INLINE V dbToGain (V db) noexcept { return fastgain::exp2 (db * 0.16609640f); }
} // namespace fastgain

// The coarse fits of the compressor core's detector and gains: the error stays below 3e-5 in
// log2 (0.0002 dB) and 2e-7 relative in exp2 (plus float rounding), for any normal positive
// input (log2) and any input in -126..127 (exp2; the input is clamped to that range).
namespace fastlog
{
    template <class V> RUVO_SIMD_INLINE V log2 (V x) noexcept
    {
        const auto bits = simd::bitsOf (x);
        const V exponent = simd::toFloat (simd::shiftRightLogical<23> (bits) & 0xff) - 127.0f;
        // m in [1, 2): log2(m) by a minimax polynomial in (m - 1).
        const V t = simd::fromBits ((bits & 0x007fffff) | 0x3f800000) - 1.0f;
        V p = -0.194565758f + t * 0.0459188969f;
        p = 0.415603463f + t * p;
        p = -0.708769392f + t * p;
        p = 1.44183938f + t * p;
        return exponent + t * p;
    }

    // NaN falls on the lower clamp.
    template <class V> RUVO_SIMD_INLINE V exp2 (V x) noexcept
    {
        x = simd::min (simd::max (x, V (-126.0f)), V (127.0f));
        // floor: truncate, then step down where that rounded a negative fraction up.
        auto whole = simd::truncateToInt (x);
        whole = whole + simd::maskBits (simd::toFloat (whole) > x);
        const V f = x - simd::toFloat (whole);
        // 2^f on [0, 1) by a minimax polynomial.
        V p = 0.00901328141f + f * 0.0018668928f;
        p = 0.0558070318f + f * p;
        p = 0.240160575f + f * p;
        p = 0.693151914f + f * p;
        p = 1.0f + f * p;
        return p * simd::fromBits (simd::shiftLeft<23> (whole + 127));
    }

    // 20 log10(x) for a normal x > 0 and 10^(dB / 20), within 0.001 dB of the exact forms.
    template <class V> RUVO_SIMD_INLINE V gainToDb (V x) noexcept { return 6.0205999f * fastlog::log2 (x); }
    template <class V> RUVO_SIMD_INLINE V dbToGain (V db) noexcept { return fastlog::exp2 (db * 0.16609640f); }
} // namespace fastlog

} // namespace ruvo
