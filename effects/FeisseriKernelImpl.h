#pragma once

// The phaser's Vintage chunk (see FeisseriKernel.h), written once over the four lanes of the
// unit's instruction set: madd (a, b, c) = a b + c and nmadd (a, b, c) = c - a b, rounded once
// where the unit has FMA, as is the step of the coefficients' interpolation and the first
// stage's sum of its saturated output and its input.
#include "effects/FeisseriChunk.h"
#include "effects/dsp/TanhFit.h"

namespace ruvo::phaser
{

template <class Q> struct VintageChain
{
    using F = Lanes<Q>;
    static constexpr bool fused = simd::quadFuses<Q>;

    static RUVO_SIMD_INLINE F madd (F a, F b, F c) noexcept
    {
        if constexpr (fused)
            return simd::fusedMultiplyAdd (a, b, c);
        else
            return a * b + c;
    }
    static RUVO_SIMD_INLINE F nmadd (F a, F b, F c) noexcept
    {
        if constexpr (fused)
            return simd::fusedNegatedMultiplyAdd (a, b, c);
        else
            return c - a * b;
    }

    // The per-frame scales of the full fit's frames (modes 1 and 2): a = 2G - 1, 0.9 (2 - 2G), and
    // the scales ending in k, with the full fit's k: a, 2G / 0.9, 0.9 a fb / 1.5 and 2G fb / 1.5;
    // then the dry input scaled by 0.9 a and by 2G.
    struct Step
    {
        F a, b9, ak, gk, fak, fgk, x9a, x2g;
    };

    // The full fit's link: chain = A tanh (z) + c from the scale Ak, and W tanh (z) from the
    // scale Wk as the product of `weight` and `t`; z clamped to +-6 when `clamped` (otherwise its
    // square gathered into uMax). The division is a reciprocal estimate and one Newton step,
    // r0 (2 - q r0).
    template <bool clamped, bool withWeight>
    static RUVO_SIMD_INLINE F fullLink (F z, F Ak, F c, F Wk, F& weight, F& t, F& uMax) noexcept
    {
        using namespace tanhfit;
        if constexpr (clamped)
            z = simd::min (simd::max (z, F (-limit)), F (limit));
        const F u = z * z;
        if constexpr (! clamped)
            uMax = simd::max (u, uMax);
        const F q = madd (z, z, F (r1)) * madd (z, z, F (r2));
        const F r0 = simd::reciprocalEstimate (q);
        const F p = madd (z, z, F (-n1)) * (madd (z, z, F (n2)) * madd (z, z, F (n3)));
        t = nmadd (q, r0, F (2.0f));
        const F zr = z * r0;
        const F chain = madd ((Ak * p) * zr, t, c);
        if constexpr (withWeight)
            weight = (Wk * p) * zr;
        return chain;
    }

    // Mode 0, the narrow fit, in a form built for the length of the chain. The states are held
    // as 0.9 s: with T the tanh a stage passes on, its next argument is z' = a T + b (0.9 s),
    // b = 2 - 2G, and its next state 0.9 s' = 2G T - a (0.9 s), which is z' + T - 0.9 s.
    //
    // The chain itself runs on a coarse tanh: zh, the argument it carries from stage to
    // stage, takes tanh (z) as alpha z + gamma z / (z^2 + r) with the bare reciprocal
    // estimate, so that a link waits for one multiply-add, the estimate and one multiply-add.
    // Beside it, zt is the argument of the exact recursion: each link takes the narrow fit
    // (by a true division) at zh, and the difference zt - zh on through the tanh's slope
    // 1 - T^2, so zt stays within about the square of zt - zh of what the exact link gives.
    // zt - zh is the chain's response to the coarse tanh's error, a few 1e-3 at most, except
    // where a feedback resonance builds it up: past 3e-3 at the end of a frame, the links take
    // the second-order step as well. The states and the output come from zt.
    struct Carried
    {
        static constexpr float alpha = tanhfit::narrow::alpha, beta = tanhfit::narrow::beta, gamma = tanhfit::narrow::gamma,
                               r = tanhfit::narrow::r;
        static constexpr float coarseAlpha = tanhfit::coarse::alpha, coarseGamma = tanhfit::coarse::gamma, coarseR = tanhfit::coarse::r;
        // The narrow fit in d = z^2 + coarseR: z (alpha' + beta d) + gamma z / (d + shift).
        static constexpr float alphaD = alpha - beta * coarseR, shift = r - coarseR;
        // Every d at most this: |z| below 2 (the narrow fit's range).
        static constexpr float dFree = tanhfit::narrow::limitSquare + coarseR;

        // The fed-back tanh of the output straight from the last argument (see fedBackLink), and
        // its coarse form in d = z^2 + r: z (alpha' + beta d) + gamma z / d.
        static constexpr float fbAlpha = tanhfit::fedBack::alpha, fbBeta = tanhfit::fedBack::beta, fbGamma1 = tanhfit::fedBack::gamma1,
                               fbR1 = tanhfit::fedBack::r1, fbGamma2 = tanhfit::fedBack::gamma2, fbR2 = tanhfit::fedBack::r2;
        static constexpr float fbCoarseBeta = tanhfit::fedBackCoarse::beta, fbCoarseGamma = tanhfit::fedBackCoarse::gamma,
                               fbCoarseR = tanhfit::fedBackCoarse::r,
                               fbCoarseAlphaD = tanhfit::fedBackCoarse::alpha - fbCoarseBeta * fbCoarseR;

        // The per-frame scales: a = 2G - 1 and b = 2 - 2G, a times the coarse tanh's alpha and
        // gamma, fa = a phi (phi = 0.6 fb, the weight of the fed-back tanh in 0.9 times the
        // first stage's input) and fa times the coarse F's alpha', beta and gamma; 0.9 x and
        // a 0.9 x.
        struct Scales
        {
            F a, b, aa, ag, fa, faa, fab, fag, phi, x9, ax9;
        };

        // scale tanh (z) from the narrow fit for |z| <= 2, its d gathered into dMax.
        static RUVO_SIMD_INLINE F tanh (F z, F scale, F& dMax) noexcept
        {
            const F d = madd (z, z, F (coarseR));
            dMax = simd::max (d, dMax);
            const F poly = madd (F (beta), d, F (alphaD));
            return (scale * z) * (poly + F (gamma) / (d + F (shift)));
        }

        // One stage: its state sigma (0.9 s) in, its next state out; zh and zt become its argument.
        // With `secondOrder`, the step from zh to zt takes the tanh's curvature too:
        // tanh (z + e) = T + (1 - T^2) e (1 - T e) to second order in e.
        template <bool secondOrder> static RUVO_SIMD_INLINE F link (F& zh, F& zt, F sigma, const Scales& v, F& dMax) noexcept
        {
            const F z = zh;
            const F d = madd (z, z, F (coarseR));
            dMax = simd::max (d, dMax);
            const F c = v.b * sigma;
            zh = madd (v.ag * z, simd::reciprocalEstimate (d), madd (v.aa, z, c));
            const F poly = madd (F (beta), d, F (alphaD));
            const F T = z * (poly + F (gamma) / (d + F (shift)));
            const F e = zt - z, slope = nmadd (T, T, F (1.0f));
            F Tt;
            if constexpr (secondOrder)
                Tt = madd (slope * e, nmadd (T, e, F (1.0f)), T);
            else
                Tt = madd (slope, e, T);
            zt = madd (v.a, Tt, c);
            return zt + (Tt - sigma);
        }

        // The first stage from the last frame's last arguments, through the fed-back tanh F.
        // zt's step takes the fit's own slope, alpha + 3 beta u + sum gamma (r - u) / (u + r)^2.
        static RUVO_SIMD_INLINE F fedBackLink (F& zh, F& zt, F sigma, const Scales& v) noexcept
        {
            const F z = zh;
            const F d = madd (z, z, F (fbCoarseR));
            const F c = madd (v.b, sigma, v.ax9);
            const F rest = madd (v.fab * z, d, madd (v.faa, z, c));
            zh = madd (v.fag * z, simd::reciprocalEstimate (d), rest);
            const F u = z * z;
            const F q1 = F (1.0f) / (u + F (fbR1));
            const F q2 = F (1.0f) / (u + F (fbR2));
            const F poly = madd (F (fbBeta), u, F (fbAlpha));
            const F Fz = z * madd (F (fbGamma2), q2, madd (F (fbGamma1), q1, poly));
            // (r - u) / (u + r)^2 = q (2 r q - 1)
            const F slope = madd (q2, madd (F (2.0f * fbGamma2 * fbR2), q2, F (-fbGamma2)),
                                  madd (q1, madd (F (2.0f * fbGamma1 * fbR1), q1, F (-fbGamma1)), madd (F (3.0f * fbBeta), u, F (fbAlpha))));
            const F Ft = madd (slope, zt - z, Fz);
            zt = madd (v.fa, Ft, c);
            return zt + (madd (v.phi, Ft, v.x9) - sigma);
        }
    };

    template <int N> struct Length
    {
        // A frame of mode 1 or 2 from the stored output (1.5 times it in v15), on the stage
        // states themselves; returns 1.5 times the output.
        template <int mode> static RUVO_SIMD_INLINE F frame (const F* state, F* next, F v15, const Step& v, F& uMax) noexcept
        {
            F weight, t;
            const F s0 = state[0];
            F z = fullLink<mode == 2, true> (v15, v.fak, madd (v.b9, s0, v.x9a), v.fgk, weight, t, uMax);
            next[0] = nmadd (v.a, s0, madd (weight, t, v.x2g));
            unrolled<1, N> ([&] (int k) __attribute__ ((always_inline))
                            {
                                const F s = state[k];
                                z = fullLink<mode == 2, true> (z, v.ak, v.b9 * s, v.gk, weight, t, uMax);
                                next[k] = nmadd (v.a, s, weight * t);
                            });
            const F scaleK (tanhfit::k * 1.5f / 0.9f);
            return fullLink<mode == 2, false> (z, scaleK, F (0.0f), scaleK, weight, t, uMax);
        }

        // A frame of mode 0 on the states as 0.9 s (see Carried), from the last frame's last
        // arguments zh and zt or, at the start of a chunk, from v15; zh and zt become this
        // frame's. Returns 1.5 times the output.
        template <bool fromArgument, bool secondOrder>
        static RUVO_SIMD_INLINE F carriedFrame (const F* state, F* next, F v15, F& zh, F& zt, const typename Carried::Scales& v, F& dMax) noexcept
        {
            const F sigma0 = state[0];
            if constexpr (fromArgument)
                next[0] = Carried::fedBackLink (zh, zt, sigma0, v);
            else
            {
                // |v15| is at most 1.5 / 0.9, within the fit's range.
                F unused (0.0f);
                const F T = Carried::tanh (v15, F (1.0f), unused);
                zh = zt = madd (v.fa, T, madd (v.b, sigma0, v.ax9));
                next[0] = zt + (madd (v.phi, T, v.x9) - sigma0);
            }
            unrolled<1, N> ([&] (int k) __attribute__ ((always_inline)) { next[k] = Carried::template link<secondOrder> (zh, zt, state[k], v, dMax); });
            return Carried::tanh (zt, F (1.5f / 0.9f), dMax);
        }

        // A frame on the full fit (mode 1, or 2 once an argument reaches the clamp; see run), out
        // of the line of the narrow fit's frames, which most chunks run throughout.
        static __attribute__ ((noinline)) F fullFrame (const F* state, F* next, F v15, F a, F twoG, F x, F fbA, F fbG, int& mode) noexcept
        {
            const F two (2.0f), nine (0.9f), kv (tanhfit::k), inv9 (1.0f / 0.9f), free (tanhfit::clampFree);
            Step v;
            v.a = a;
            v.b9 = nine * (two - twoG);
            v.ak = a * kv;
            v.gk = (twoG * inv9) * kv;
            v.fak = (a * fbA) * kv;
            v.fgk = (twoG * fbG) * kv;
            v.x9a = (nine * a) * x;
            v.x2g = twoG * x;
            for (;;)
            {
                F uMax (0.0f);
                const F y = mode == 1 ? frame<1> (state, next, v15, v, uMax) : frame<2> (state, next, v15, v, uMax);
                if (mode == 2 || ! simd::anyLane (uMax > free))
                    return y;
                ++mode;
            }
        }

        // Vintage over one chunk: both channels' chains in lanes 0 and 1. Every stage output y is
        // saturated as tanh (0.9 y) / 0.9 before it feeds the next stage, and the fed-back
        // output s enters as fb tanh (1.5 s) / 1.5.
        // Each chunk starts in mode 0, the narrow fit, valid while every argument stays within
        // +-2 (see Carried); a frame that leaves it runs again in mode 1, the full fit without
        // its clamp (which changes nothing while no argument reaches it), and one that reaches
        // the clamp runs again in mode 2, with it; the rest of the chunk stays in the mode
        // reached. Mode 0 holds the states as 0.9 s, and a frame that leaves it turns them
        // back before it runs again.
        static RUVO_SIMD_INLINE void run (const VintageChunk& chunk) noexcept
        {
            const int n = chunk.frames, channels = chunk.channels;
            float* const left = chunk.left;
            float* const right = chunk.right;
            const float fb = chunk.feedback;
            const SineSweep<Q> source { chunk.phases, F (chunk.centre), F (chunk.octaves), F (chunk.lowest), F (chunk.highest), F (chunk.piOverFs) };
            const NeverWraps wraps;
            LaneState<Q, N> st;
            st.load (chunk.chains, channels);
            F v15 = simd::load<Q> (st.out) * F (1.5f);
            const F one (1.0f), two (2.0f), half (0.5f), nine (0.9f);
            F bank[2][N];
            for (int k = 0; k < N; ++k)
                bank[0][k] = st.stage[k] * nine;
            int current = 0;
            int mode = 0;
            bool fromArgument = false;
            F zh (0.0f), zt = zh;
            // Whether the last frame ended with zt - zh past curvedFrom (see Carried).
            bool curved = false;
            const F curvedFrom (3.0e-3f);
            const F fbA (0.9f * fb / 1.5f), fbG (fb / 1.5f);
            const F toOut (1.0f / 1.5f), dFree (Carried::dFree);
            typename Carried::Scales c;
            c.phi = fbA;
            Interpolated<Q, SineSweep<Q>, NeverWraps, false, fused> coefficients (source, wraps, *chunk.sweep);
            for (int j = 0; j < n; ++j)
            {
                coefficients.next (j);
                const F x0 = loadFrame<Q> (left, right, j);
                const F x = finiteOnly<Q> (x0);
                const F twoG = two * coefficients.g;
                const F a = twoG - one;
                F* const next = bank[current ^ 1];
                F y;
                if (mode == 0)
                {
                    c.a = a;
                    c.b = two - twoG;
                    c.aa = a * F (Carried::coarseAlpha);
                    c.ag = a * F (Carried::coarseGamma);
                    c.fa = a * fbA;
                    c.faa = c.fa * F (Carried::fbCoarseAlphaD);
                    c.fab = c.fa * F (Carried::fbCoarseBeta);
                    c.fag = c.fa * F (Carried::fbCoarseGamma);
                    c.x9 = nine * x;
                    c.ax9 = a * c.x9;
                    F dMax (0.0f), zh1 = zh, zt1 = zt;
                    if (! fromArgument)
                        y = carriedFrame<false, false> (bank[current], next, v15, zh1, zt1, c, dMax);
                    else if (curved)
                        y = carriedFrame<true, true> (bank[current], next, v15, zh1, zt1, c, dMax);
                    else
                        y = carriedFrame<true, false> (bank[current], next, v15, zh1, zt1, c, dMax);
                    if (! simd::anyLane (dMax > dFree))
                    {
                        zh = zh1;
                        zt = zt1;
                        fromArgument = true;
                        curved = simd::anyLane (simd::abs (zt - zh) > curvedFrom);
                    }
                    else
                    {
                        // Out of the narrow range (or NaN): the rest of the chunk on the full fit.
                        for (int k = 0; k < N; ++k)
                            bank[current][k] = bank[current][k] / nine;
                        mode = 1;
                    }
                }
                if (mode > 0)
                    y = fullFrame (bank[current], next, v15, a, twoG, x, fbA, fbG, mode);
                v15 = y;
                current ^= 1;
                storeFrame<Q> (left, right, j, madd (v15, toOut, x0) * half);
            }
            for (int k = 0; k < N; ++k)
                st.stage[k] = mode == 0 ? bank[current][k] / nine : bank[current][k];
            simd::store (st.out, v15 * toOut);
            st.store (chunk.chains, channels, channels);
        }
    };
};

template <class A> void Vintage<A>::run (const VintageChunk& chunk) noexcept
{
    withStageCount (chunk.stages, [&] (auto count) { VintageChain<simd::Quad<A>>::template Length<decltype (count)::value>::run (chunk); });
}

} // namespace ruvo::phaser
