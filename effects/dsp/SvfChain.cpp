#include "effects/dsp/SvfChain.h"
#include "effects/dsp/simd/Lanes.h"

#include <algorithm>

namespace ruvo
{

namespace
{
    using A = simd::Baseline;
    using F = simd::Float<A>;
    using I = simd::Int<A>;
    using M = simd::Mask<A>;

    // The state slot (0 or 1) that lane `lane` (0 left, 1 right) of a section on `route` uses,
    // or -1 where the lane passes its input through.
    inline int stateSlot (SvfRoute route, int lane) noexcept
    {
        switch (route)
        {
            // Mid and side both use slot 0 but sit in different lanes, because the encoded pair is
            // [mid, side]. Right alone uses slot 1, so its state is the one a stereo section would
            // use for that channel.
            case SvfRoute::mid:
            case SvfRoute::left: return lane == 0 ? 0 : -1;
            case SvfRoute::side: return lane == 1 ? 0 : -1;
            case SvfRoute::right: return lane == 1 ? 1 : -1;
            case SvfRoute::stereo:
            default: return lane;
        }
    }

    inline bool isMidSide (SvfRoute route) noexcept { return route == SvfRoute::mid || route == SvfRoute::side; }

    // R four-lane registers of two sections each: lanes 0, 1 hold section 2r (left, right),
    // lanes 2, 3 section 2r + 1. A missing last section has zero coefficients and passes
    // nothing on.
    template <int R, bool routed> struct Wavefront
    {
        static_assert (simd::width<A> == 4);
        F a1[R], a2[R], a3[R], m0[R], m1[R], m2[R], ic1[R], ic2[R], y[R];
        M midSide[R], filtered[R];
        I index[R];

        void load (Svf* const* sections, const SvfRoute* routes, int count) noexcept
        {
            for (int r = 0; r < R; ++r)
            {
                alignas (16) float c[6][4], s1[4], s2[4], ms[4], fl[4];
                alignas (16) int32_t k[4];
                for (int lane = 0; lane < 4; ++lane)
                {
                    const int section = 2 * r + lane / 2;
                    k[lane] = section;
                    if (section < count)
                    {
                        const Svf& f = *sections[section];
                        const SvfRoute route = routes != nullptr ? routes[section] : SvfRoute::stereo;
                        const int slot = stateSlot (route, lane & 1);
                        c[0][lane] = 2.0f * f.a1;
                        c[1][lane] = 2.0f * f.a2;
                        c[2][lane] = 2.0f * f.a3;
                        c[3][lane] = f.m0;
                        c[4][lane] = 0.5f * f.m1;
                        c[5][lane] = 0.5f * f.m2;
                        s1[lane] = slot >= 0 ? f.state[slot].ic1eq : 0.0f;
                        s2[lane] = slot >= 0 ? f.state[slot].ic2eq : 0.0f;
                        ms[lane] = isMidSide (route) ? 1.0f : 0.0f;
                        fl[lane] = slot >= 0 ? 1.0f : 0.0f;
                    }
                    else
                    {
                        for (auto& row : c)
                            row[lane] = 0.0f;
                        s1[lane] = s2[lane] = ms[lane] = fl[lane] = 0.0f;
                    }
                }
                a1[r] = simd::load<A> (c[0]);
                a2[r] = simd::load<A> (c[1]);
                a3[r] = simd::load<A> (c[2]);
                m0[r] = simd::load<A> (c[3]);
                m1[r] = simd::load<A> (c[4]);
                m2[r] = simd::load<A> (c[5]);
                ic1[r] = simd::load<A> (s1);
                ic2[r] = simd::load<A> (s2);
                midSide[r] = simd::load<A> (ms) > 0.0f;
                filtered[r] = simd::load<A> (fl) > 0.0f;
                index[r] = I::load_aligned (k);
                y[r] = F (0.0f);
            }
        }

        void store (Svf* const* sections, const SvfRoute* routes, int count) noexcept
        {
            for (int r = 0; r < R; ++r)
            {
                alignas (16) float s1[4], s2[4];
                simd::store (s1, ic1[r]);
                simd::store (s2, ic2[r]);
                for (int lane = 0; lane < 4; ++lane)
                {
                    const int section = 2 * r + lane / 2;
                    if (section >= count)
                        continue;
                    const SvfRoute route = routes != nullptr ? routes[section] : SvfRoute::stereo;
                    const int slot = stateSlot (route, lane & 1);
                    if (slot >= 0)
                        sections[section]->state[slot] =
                            bothFinite (s1[lane], s2[lane]) ? Svf::ChannelState { s1[lane], s2[lane] } : Svf::ChannelState {};
                }
            }
        }

        // [a1 + a0, a0 - a1] in each pair of lanes, written as the serial code writes it.
        static F sumAndDifference (F a) noexcept
        {
            const F oddSign = simd::fromBits (I { 0, INT32_MIN, 0, INT32_MIN });
            return simd::swapInPairs (a) + (a ^ oddSign);
        }

        // One step: x (left, right in lanes 0, 1) enters section 0, every section takes the
        // output its predecessor gave at the last step. Masked steps update only the sections
        // whose sample t - k lies in the block.
        template <bool masked> inline void step (F x, int t, int n) noexcept
        {
            F in[R];
            in[0] = simd::lowPairs (x, y[0]);
            for (int r = 1; r < R; ++r)
                in[r] = simd::crossPairs (y[r - 1], y[r]);
            for (int r = 0; r < R; ++r)
            {
                F u = in[r];
                if constexpr (routed)
                    u = simd::select (midSide[r], sumAndDifference (u) * 0.5f, u);
                const F d = u - ic2[r];
                const F band2 = a1[r] * ic1[r] + a2[r] * d;
                const F low2 = ((ic2[r] + ic2[r]) + a2[r] * ic1[r]) + a3[r] * d;
                F next1 = band2 - ic1[r];
                F next2 = low2 - ic2[r];
                F out = (m0[r] * u + m1[r] * band2) + m2[r] * low2;
                if constexpr (routed)
                {
                    out = simd::select (filtered[r], out, u);
                    out = simd::select (midSide[r], sumAndDifference (out), out);
                }
                if constexpr (masked)
                {
                    const I tk = I (t) - index[r];
                    const M active = xsimd::bool_cast ((tk > I (-1)) & (tk < I (n)));
                    next1 = simd::select (active, next1, ic1[r]);
                    next2 = simd::select (active, next2, ic2[r]);
                }
                ic1[r] = next1;
                ic2[r] = next2;
                y[r] = out;
            }
        }

        void run (int count, const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
        {
            // The last section is in the last register (R is (count + 1) / 2), high pair when count is even.
            const int lag = count - 1;
            const bool lastHigh = (lag & 1) != 0;
            const auto input = [&] (int t) { return t < n ? simd::loadPair<A> (inL + t, inR + t) : F (0.0f); };
            const auto output = [&] (int t)
            {
                const F v = lastHigh ? simd::highPairs (y[R - 1], y[R - 1]) : y[R - 1];
                outL[t - lag] = simd::firstLane (v);
                if (outR != nullptr)
                    outR[t - lag] = simd::lane<1> (v);
            };
            const int total = n + lag;
            const int fillEnd = std::min (lag, total), bodyEnd = std::max (fillEnd, n);
            int t = 0;
            for (; t < fillEnd; ++t)
            {
                this->template step<true> (input (t), t, n);
                if (t >= lag)
                    output (t);
            }
            for (; t < bodyEnd; ++t)
            {
                this->template step<false> (input (t), t, n);
                output (t);
            }
            for (; t < total; ++t)
            {
                this->template step<true> (input (t), t, n);
                output (t);
            }
        }
    };

    template <int R, bool routed>
    void runWavefront (Svf* const* sections, const SvfRoute* routes, int count, const float* inL, const float* inR,
                       float* outL, float* outR, int n) noexcept
    {
        Wavefront<R, routed> w;
        w.load (sections, routes, count);
        w.run (count, inL, inR, outL, outR, n);
        w.store (sections, routes, count);
    }

    template <bool routed>
    void dispatch (Svf* const* sections, const SvfRoute* routes, int count, const float* inL, const float* inR,
                   float* outL, float* outR, int n) noexcept
    {
        switch ((count + 1) / 2)
        {
            case 1: runWavefront<1, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 2: runWavefront<2, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 3: runWavefront<3, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 4: runWavefront<4, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 5: runWavefront<5, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 6: runWavefront<6, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 7: runWavefront<7, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 8: runWavefront<8, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 9: runWavefront<9, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 10: runWavefront<10, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 11: runWavefront<11, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            case 12: runWavefront<12, routed> (sections, routes, count, inL, inR, outL, outR, n); break;
            default: break;
        }
    }
} // namespace

void SvfChain::process (Svf* const* sections, const SvfRoute* routes, int count, const float* inLeft,
                        const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    count = std::min (count, maxSections);
    if (count <= 0 || numSamples <= 0)
    {
        if (count <= 0)
            for (int i = 0; i < numSamples; ++i)
            {
                const float l = inLeft[i], r = inRight[i];
                outLeft[i] = l;
                if (outRight != nullptr)
                    outRight[i] = r;
            }
        return;
    }
    bool routed = false;
    for (int k = 0; k < count && routes != nullptr; ++k)
        routed = routed || routes[k] != SvfRoute::stereo;
    if (routed)
        dispatch<true> (sections, routes, count, inLeft, inRight, outLeft, outRight, numSamples);
    else
        dispatch<false> (sections, routes, count, inLeft, inRight, outLeft, outRight, numSamples);
}

} // namespace ruvo
