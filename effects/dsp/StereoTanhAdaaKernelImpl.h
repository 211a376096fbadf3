#pragma once

// The body of StereoTanhAdaa's block kernel. Each channel runs on its own vector, width frames
// at a time: frame i's step needs only the input and the antiderivative of frame i - 1, so the
// whole vector's antiderivatives are taken at once and the previous ones are the same vector
// one lane back. ln cosh is adaa::lnCosh's arithmetic lane by lane, in the same order, so the
// results are the same bits at every width.
#include "effects/dsp/StereoTanhAdaaKernel.h"
#include "effects/dsp/simd/DoubleLanes.h"
#include "effects/dsp/simd/Lanes.h"

#include <cmath>

namespace ruvo::stereoadaa::detail
{

template <class A> using D = std::conditional_t<simd::isScalar<A>, double, simd::Double<A>>;
template <class A> struct WidthOf
{
    static constexpr int value = (int) simd::Double<A>::size;
};
template <> struct WidthOf<simd::Scalar>
{
    static constexpr int value = 1;
};
template <class A> constexpr int widthOf = WidthOf<A>::value;

template <class A> RUVO_SIMD_INLINE D<A> loadDoubles (const float* p) noexcept
{
    if constexpr (simd::isScalar<A>)
        return (double) *p;
    else
        return simd::loadAsDoubles<A> (p);
}

// ln cosh x; |x| - ln 2 above 15. Below, with exp(-2|x|) = E (1 + p) for the nearest step E
// of the table: |x| + ln((1 + E) / 2) + ln(1 + p E / (1 + E)).
template <class A> RUVO_SIMD_INLINE D<A> lnCosh (const D<A>& x, const Tables& tables) noexcept
{
    using V = D<A>;
    constexpr int w = widthOf<A>;
    const V a = simd::abs (x);
    const V t = V (-2.0) * simd::min (a, V (15.0));
    // Adding 1.5 2^52 rounds to the nearest integer and leaves it in the low bits.
    const V shift (6755399441055744.0);
    const V shifted = t * V (23.083120654223414) + shift;
    const V k = shifted - shift;
    // ln 2 / 16 in two parts; k times the first is exact.
    const V r = (t - k * V (0.04332166910171509)) - k * V (2.9683281493948668e-08);
    const V r2 = r * r, r4 = r2 * r2;
    // exp(r) - 1, |r| <= ln 2 / 32: Taylor series to r^7.
    const V p = (r + r2 * (V (0.5) + r * V (1.0 / 6.0))) + r4 * ((V (1.0 / 24.0) + r * V (1.0 / 120.0)) + r2 * (V (1.0 / 720.0) + r * V (1.0 / 5040.0)));
    int32_t index[w];
    simd::storeLowWords (index, shifted);
    alignas (64) double weight[w], logHalfSum[w];
    for (int j = 0; j < w; ++j)
    {
        weight[j] = tables.weight[-index[j]];
        logHalfSum[j] = tables.logHalfSum[-index[j]];
    }
    V weights, logHalfSums;
    if constexpr (simd::isScalar<A>)
    {
        weights = weight[0];
        logHalfSums = logHalfSum[0];
    }
    else
    {
        weights = V::load_aligned (weight);
        logHalfSums = V::load_aligned (logHalfSum);
    }
    const V q = p * weights;
    const V q2 = q * q, q4 = q2 * q2;
    // ln(1 + q), |q| <= 0.011: Taylor series to q^8.
    const V l = (q + q2 * (V (-0.5) + q * V (1.0 / 3.0))) +
                q4 * ((V (-0.25) + q * V (0.2)) + q2 * ((V (-1.0 / 6.0) + q * V (1.0 / 7.0)) + q2 * V (-0.125)));
    const V f = a + (logHalfSums + l);
    return simd::select (a > V (15.0), a - V (0.6931471805599453), f);
}

// The last input and antiderivative of one channel, in every lane.
template <class A> struct Channel
{
    D<A> x, F;
    float prev;
};

// width<A> frames of one channel in place.
template <class A>
RUVO_SIMD_INLINE void step (Channel<A>& c, const Tables& tables, float* io, float gainIn, float gainOut) noexcept
{
    using V = D<A>;
    constexpr int w = widthOf<A>;
    alignas (64) float in[w], y[w];
    for (int j = 0; j < w; ++j)
        in[j] = gainIn * io[j];
    const V x = loadDoubles<A> (in);
    const V Fx = lnCosh<A> (x, tables);
    const V d = x - simd::oneBack (c.x, x);
    simd::storeAsFloats (y, (Fx - simd::oneBack (c.F, Fx)) / d);
    for (int j = 0; j < w; ++j)
        y[j] *= gainOut;
    const auto steep = simd::abs (d) > V (1e-4);
    if (! simd::allOf (steep))
    {
        // Steps too short for the quotient take the curve at the midpoint.
        bool taken[w];
        simd::storeConditions (taken, steep);
        for (int j = 0; j < w; ++j)
            if (! taken[j])
                y[j] = std::tanh ((in[j] + (j == 0 ? c.prev : in[j - 1])) * 0.5f) * gainOut;
    }
    for (int j = 0; j < w; ++j)
        io[j] = y[j];
    c.x = x;
    c.F = Fx;
    c.prev = in[w - 1];
}

template <class A> RUVO_SIMD_INLINE double lastLane (const D<A>& v) noexcept
{
    if constexpr (simd::isScalar<A>)
        return v;
    else
    {
        alignas (64) double lanes[widthOf<A>];
        v.store_aligned (lanes);
        return lanes[widthOf<A> - 1];
    }
}

// Frames of both channels in vectors, as far as whole vectors go; returns how many.
template <class A>
RUVO_SIMD_INLINE int run (State& s, const Tables& tables, float* left, float* right, int n, float gainIn, float gainOut) noexcept
{
    constexpr int w = widthOf<A>;
    if (n < w)
        return 0;
    Channel<A> l { D<A> (s.x[0]), D<A> (s.F[0]), s.prev[0] }, r { D<A> (s.x[1]), D<A> (s.F[1]), s.prev[1] };
    int i = 0;
    for (; i + w <= n; i += w)
    {
        step<A> (l, tables, left + i, gainIn, gainOut);
        step<A> (r, tables, right + i, gainIn, gainOut);
    }
    s.x[0] = lastLane<A> (l.x);
    s.x[1] = lastLane<A> (r.x);
    s.F[0] = lastLane<A> (l.F);
    s.F[1] = lastLane<A> (r.F);
    s.prev[0] = l.prev;
    s.prev[1] = r.prev;
    return i;
}

} // namespace ruvo::stereoadaa::detail

namespace ruvo::stereoadaa
{

template <class A>
void Block<A>::run (State& state, const Tables& tables, float* left, float* right, int n, float gainIn, float gainOut) noexcept
{
    const int i = detail::run<A> (state, tables, left, right, n, gainIn, gainOut);
    if constexpr (! simd::isScalar<A>)
        if (i < n)
            detail::run<simd::Scalar> (state, tables, left + i, right + i, n - i, gainIn, gainOut);
}

} // namespace ruvo::stereoadaa
