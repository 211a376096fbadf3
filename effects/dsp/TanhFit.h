#pragma once

// Rational fits of tanh for the saturators inside feedback loops, where the chain from argument
// to result must be short: their constants, and the generic forms (a float or a vector of the
// vector layer) of the two fits that stand alone.
#include "effects/dsp/simd/Simd.h"

namespace ruvo::tanhfit
{

// The full fit: k z (u - n1) (u + n2) (u + n3) / ((u + r1) (u + r2)), u = z^2, with z clamped
// to +-6 (a minimax fit with slope 1 at 0, within 1.4e-5 of tanh for every z and at most
// 0.9999935 in magnitude).
constexpr float k = -1.630145165e-4f, n1 = 494.11882f, n2 = 80.417432f, n3 = 10.122653f, r1 = 26.541200f, r2 = 2.4704818f;
constexpr float limit = 6.0f;
// Below 6^2, so that a lane under it needs no clamp.
constexpr float clampFree = 35.99f;

// The narrow fit for |z| <= 2: z (alpha + beta u) + gamma z / (u + r), slope 1 at 0, within
// 1.6e-5 of tanh there.
namespace narrow
{
    constexpr float alpha = 0.17969753f, beta = -0.0029990916f, gamma = 2.0381507f, r = 2.4846332f;
    // Below 2^2.
    constexpr float limitSquare = 3.99f;
}

// A coarse fit for |z| <= 2, alpha z + gamma z / (u + r), within 3.6e-4 of tanh: one
// multiply-add after the reciprocal, for a chain that carries the exact value beside it.
namespace coarse
{
    constexpr float alpha = 0.14551237f, gamma = 2.223994f, r = 2.6078458f;
}

// F (z) = tanh (5/3 tanh (z)) for |z| <= 2, the tanh (1.5 s) of a saturated output s = tanh (z) / 0.9,
// straight from z: z (alpha + beta u) + gamma1 z / (u + r1) + gamma2 z / (u + r2), slope 5/3 at 0,
// within 1.1e-5.
namespace fedBack
{
    constexpr float alpha = 0.19710660f, beta = -0.0041738948f, gamma1 = 0.94128296f, r1 = 2.8926566f, gamma2 = 0.66080061f, r2 = 0.57754428f;
}

// F's coarse fit, z (alpha + beta u) + gamma z / (u + r), within 1.4e-3 for |z| <= 2.
namespace fedBackCoarse
{
    constexpr float alpha = 0.33679074f, beta = -0.01667153f, gamma = 0.89364207f, r = 0.6776454f;
}

// tanh (z) from the full fit, for any z (NaN gives the value at -6). The division is a
// reciprocal estimate and one Newton step (at width one the exact reciprocal, so a float
// differs from a lane in the last bits).
template <class V> RUVO_SIMD_INLINE V tanh (V z) noexcept
{
    z = simd::min (simd::max (z, V (-limit)), V (limit));
    const V u = z * z;
    const V p = (u - n1) * ((u + n2) * (u + n3));
    const V q = (u + r1) * (u + r2);
    const V r0 = simd::reciprocalEstimate (q);
    const V t = 2.0f - q * r0;
    return ((k * p) * (z * r0)) * t;
}

// tanh (z) from the narrow fit, for |z| <= 2.
template <class V> RUVO_SIMD_INLINE V narrowTanh (V z) noexcept
{
    using namespace narrow;
    const V u = z * z;
    const V poly = alpha + beta * u;
    return z * (poly + gamma / (u + r));
}

} // namespace ruvo::tanhfit
