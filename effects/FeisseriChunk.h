#pragma once

// The phaser's chunk machinery over four lanes (lane l from chain l), shared by its Modern and
// Endless chunks (effects/Feisseri.cpp, at the baseline) and its Vintage kernel (built per
// instruction set): the chain states in lanes, a frame's samples, the stage coefficients and
// their interpolation along the sweep. Templates over the four-lane set Q (simd::Quad) only.
#include "effects/FeisseriKernel.h"
#include "effects/dsp/ModulationMath.h"
#include "effects/dsp/simd/Quad.h"

#include <type_traits>

namespace ruvo::phaser
{

template <class Q> using Lanes = simd::Batch<Q>;

// The allpass coefficient of four stage frequencies f (clamped to lowest .. highest): the
// one-pole G = t / (1 + t), t = tan(pi f / fs), as sin / (sin + cos).
template <class Q>
RUVO_SIMD_INLINE Lanes<Q> stageCoefficient (Lanes<Q> f, Lanes<Q> lowest, Lanes<Q> highest, Lanes<Q> piOverFs) noexcept
{
    using F = Lanes<Q>;
    f = simd::max (simd::min (f, highest), lowest);
    const F x = f * piOverFs, x2 = x * x;
    const F s = modmath::sinSeries (x, x2);
    F c = F (1.0f / 40320.0f) + x2 * (F (-1.0f / 3628800.0f) + x2 * F (1.0f / 479001600.0f));
    c = F (-1.0f / 720.0f) + x2 * c;
    c = F (1.0f / 24.0f) + x2 * c;
    c = F (-0.5f) + x2 * c;
    c = F (1.0f) + x2 * c;
    return s / (s + c);
}

// The lanes with non-finite samples replaced by 0.
template <class Q> RUVO_SIMD_INLINE Lanes<Q> finiteOnly (Lanes<Q> x0) noexcept
{
    return simd::keepWhere ((x0 - x0) == Lanes<Q> (0.0f), x0);
}

// One frame's input samples in lanes 0 and 1 (0 in lane 1 for one channel).
template <class Q> RUVO_SIMD_INLINE Lanes<Q> loadFrame (const float* left, const float* right, int j) noexcept
{
    return right != nullptr ? simd::loadFirstTwo<Q> (left + j, right + j) : simd::loadFirst<Q> (left + j);
}

template <class Q> RUVO_SIMD_INLINE void storeFrame (float* left, float* right, int j, Lanes<Q> y) noexcept
{
    simd::storeLane<0> (left + j, y);
    if (right != nullptr)
        simd::storeLane<1> (right + j, y);
}

// body (k) for k = From .. To - 1, unrolled: the stage loops, whose states then stay in registers.
template <int From, int To, typename Body> RUVO_SIMD_INLINE void unrolled (Body&& body) noexcept
{
    if constexpr (From < To)
    {
        body (From);
        unrolled<From + 1, To> (body);
    }
}

// The chain states in four lanes, lane l from chain l; lanes at or past `lanes` start at 0.
template <class Q, int N> struct LaneState
{
    Lanes<Q> stage[N];
    alignas (16) float out[4] = {};

    RUVO_SIMD_INLINE void load (const Chain* chains, int lanes) noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            alignas (16) float v[4] = {};
            for (int l = 0; l < lanes; ++l)
                v[l] = chains[l].stage[k];
            stage[k] = simd::load<Q> (v);
        }
        for (int l = 0; l < lanes; ++l)
            out[l] = chains[l].feedback[l & 1];
    }

    RUVO_SIMD_INLINE void store (Chain* chains, int lanes, int channels) const noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            alignas (16) float v[4];
            simd::store (v, stage[k]);
            for (int l = 0; l < lanes; ++l)
                if ((l & 1) < channels)
                    chains[l].stage[k] = v[l];
        }
        for (int l = 0; l < lanes; ++l)
            if ((l & 1) < channels)
                chains[l].feedback[l & 1] = out[l];
    }
};

// The sine sweep of Vintage and Modern: at frame j, the coefficients of the stage frequencies
// centre 2^(octaves sin (2 pi phase)), one row of phases per frame.
template <class Q> struct SineSweep
{
    using F = Lanes<Q>;

    // Once per stretch: out of the frame loop's line.
    __attribute__ ((noinline)) F operator() (int j, F& w) const noexcept
    {
        w = F (0.0f);
        const F m = modmath::exp2Approx (modmath::sinTwoPi (simd::load<Q> (phases[j])) * octaves);
        return stageCoefficient<Q> (centre * m, lowest, highest, piOverFs);
    }

    const float (*phases)[4];
    F centre, octaves, lowest, highest, piOverFs;
};

// Endless's sweep: voice phases p (one row per frame) give the coefficients of the stage
// frequencies centre 2^(6 (p - 1/2) depth) and the weights sin^2 (pi p).
template <class Q> struct RisingSweep
{
    using F = Lanes<Q>;

    // Once per stretch (or per frame of a stretch with a wrap): out of the frame loop's line.
    __attribute__ ((noinline)) F operator() (int j, F& w) const noexcept
    {
        const F half (0.5f);
        F p = simd::load<Q> (phases[j]);
        p = p - modmath::floorFast (p);
        const F m = modmath::exp2Approx (((p - half) * F (6.0f)) * depth);
        const F sw = modmath::sinTwoPi (half * p);
        w = sw * sw;
        return stageCoefficient<Q> (centre * m, lowest, highest, piOverFs);
    }

    const float (*phases)[4];
    F centre, depth, lowest, highest, piOverFs;
};

// Whether a voice's phase wraps in the stretch from frame j.
template <class Q> struct PhaseWraps
{
    RUVO_SIMD_INLINE bool operator() (int j) const noexcept
    {
        const Lanes<Q> from = simd::load<Q> (phases[j]), to = simd::load<Q> (phases[j + span]);
        const Lanes<Q> p0 = from - modmath::floorFast (from), p1 = to - modmath::floorFast (to);
        return simd::anyLane (p1 < p0);
    }

    const float (*phases)[4];
};

// The sine sweep never jumps.
struct NeverWraps
{
    RUVO_SIMD_INLINE bool operator() (int) const noexcept { return false; }
};

// The four-lane coefficients (and weights) frame by frame: exact at every span-th frame
// (counted from the start of the stretch, whatever the block boundaries), linear in
// between; exact at every frame of a stretch in which a phase wraps (Endless), so that
// its jump stays where it falls. source (j, w) gives the exact values at frame j of the
// chunk (j up to n + span - 1) and sets w; wraps (j) tells whether a phase wraps in the
// stretch from frame j. With `fused`, the linear steps round their multiply-add once.
template <class Q, typename Source, typename Wraps, bool withWeights = true, bool fused = false> struct Interpolated
{
    using F = Lanes<Q>;

    RUVO_SIMD_INLINE Interpolated (const Source& s, const Wraps& wr, Sweep& state) noexcept : source (s), wraps (wr), sweep (state)
    {
        dw = w = F (0.0f);
        g0 = simd::loadu<Q> (sweep.g[0]);
        g1 = simd::loadu<Q> (sweep.g[1]);
        w0 = simd::loadu<Q> (sweep.w[0]);
        w1 = simd::loadu<Q> (sweep.w[1]);
        position = sweep.position;
        exact = sweep.exact;
        steps();
    }

    RUVO_SIMD_INLINE ~Interpolated()
    {
        simd::storeu (sweep.g[0], g0);
        simd::storeu (sweep.g[1], g1);
        simd::storeu (sweep.w[0], w0);
        simd::storeu (sweep.w[1], w1);
        sweep.position = position;
        sweep.exact = exact;
    }

    RUVO_SIMD_INLINE void steps() noexcept
    {
        const F perFrame (1.0f / (float) span);
        dg = (g1 - g0) * perFrame;
        if constexpr (withWeights)
            dw = (w1 - w0) * perFrame;
    }

    // At every frame j, before its values are read.
    RUVO_SIMD_INLINE void next (int j) noexcept
    {
        if (position == span)
        {
            g0 = g1;
            w0 = w1;
            g1 = source (j + span, w1);
            exact = wraps (j);
            steps();
            position = 0;
        }
        if (exact && position > 0)
            g = source (j, w);
        else
        {
            const F k ((float) position);
            if constexpr (fused)
                g = simd::fusedMultiplyAdd (k, dg, g0);
            else
                g = g0 + dg * k;
            if constexpr (withWeights)
                w = w0 + dw * k;
        }
        ++position;
    }

    const Source& source;
    const Wraps& wraps;
    Sweep& sweep;
    F g0, g1, w0, w1, dg, dw, g, w;
    int position;
    bool exact;
};

// A fresh stretch: its far end at the current frame, so that the first frame, which starts
// the next stretch, takes the exact values there.
template <class Q, typename Source> void startSweep (Sweep& sweep, const Source& source) noexcept
{
    Lanes<Q> w;
    const Lanes<Q> g = source (0, w);
    simd::storeu (sweep.g[1], g);
    simd::storeu (sweep.w[1], w);
    simd::storeu (sweep.g[0], g);
    simd::storeu (sweep.w[0], w);
}

// fn (std::integral_constant<int, N>) for the stage count N.
template <typename Fn> RUVO_SIMD_INLINE void withStageCount (int N, Fn&& fn)
{
    switch (N)
    {
        case 2: fn (std::integral_constant<int, 2> {}); break;
        case 4: fn (std::integral_constant<int, 4> {}); break;
        case 6: fn (std::integral_constant<int, 6> {}); break;
        case 8: fn (std::integral_constant<int, 8> {}); break;
        case 12: fn (std::integral_constant<int, 12> {}); break;
        case 16: fn (std::integral_constant<int, 16> {}); break;
        default: fn (std::integral_constant<int, 24> {}); break;
    }
}

} // namespace ruvo::phaser
