/*
 * Runs up to 24 filter sections in series over a stereo block and writes the result sample by
 * sample. process() clamps the count, handles empty input and picks a path. With SSE2 it chooses a
 * routed or all-stereo variant and dispatch() picks the register count; a Wavefront then loads
 * coefficients and states into lanes, steps through the block and stores the states back. Without
 * SSE2, runSerial() takes each sample through the sections in order. The filter states in the
 * caller's Svf objects are the only thing carried from one block to the next, so blocks must be
 * passed in order.
 */
#include "effects/dsp/SvfChain.h"
#include "effects/dsp/VectorMath.h"

#include <algorithm>

namespace ruvo
{

namespace
{
#if RUVO_SSE2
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

    // R registers of two sections each: lanes 0, 1 hold section 2r (left, right), lanes 2, 3
    // section 2r + 1. A missing last section has zero coefficients and passes nothing on.
    template <int R, bool routed> struct Wavefront
    {
        // All arrays are indexed by register. ic1 and ic2 are working copies of the filter states,
        // valid between load() and store(); y holds each section's output from the latest step,
        // which the next section reads one step later.
        __m128 a1[R], a2[R], a3[R], m0[R], m1[R], m2[R], ic1[R], ic2[R], y[R];
        // Lane masks, all ones or all zeros: midSide marks sections that need encoding and
        // decoding, filtered marks lanes whose filter output is used instead of their input.
        __m128 midSide[R], filtered[R];
        // The section number of each lane, subtracted from t in masked steps to find the sample
        // the section is working on.
        __m128i index[R];

        void load (Svf* const* sections, const SvfRoute* routes, int count) noexcept
        {
            for (int r = 0; r < R; ++r)
            {
                alignas (16) float c[6][4], s1[4], s2[4], ms[4], fl[4];
                alignas (16) int32_t k[4];
                for (int lane = 0; lane < 4; ++lane)
                {
                    // Two lanes per section: for r = 1, lanes 0 and 1 give section 2, lanes 2 and
                    // 3 give section 3. With an odd count the last register's upper half has no
                    // section and takes the zero branch, so sections[] is not read past its end.
                    const int section = 2 * r + lane / 2;
                    k[lane] = section;
                    if (section < count)
                    {
                        const Svf& f = *sections[section];
                        const SvfRoute route = routes != nullptr ? routes[section] : SvfRoute::stereo;
                        const int slot = stateSlot (route, lane & 1);
                        // The a coefficients are doubled and m1, m2 halved, so step() gets 2 *
                        // band and 2 * low directly. The state update needs those doubled values,
                        // and the halved mix gains cancel the factor in the output. Scaling by a
                        // power of two leaves the rounding unchanged in the normal float range.
                        // These scalings must be changed together.
                        c[0][lane] = 2.0f * f.a1;
                        c[1][lane] = 2.0f * f.a2;
                        c[2][lane] = 2.0f * f.a3;
                        c[3][lane] = f.m0;
                        c[4][lane] = 0.5f * f.m1;
                        c[5][lane] = 0.5f * f.m2;
                        s1[lane] = slot >= 0 ? f.state[slot].ic1eq : 0.0f;
                        s2[lane] = slot >= 0 ? f.state[slot].ic2eq : 0.0f;
                        ms[lane] = isMidSide (route) ? -1.0f : 0.0f;
                        fl[lane] = slot >= 0 ? -1.0f : 0.0f;
                    }
                    else
                    {
                        for (auto& row : c)
                            row[lane] = 0.0f;
                        s1[lane] = s2[lane] = ms[lane] = fl[lane] = 0.0f;
                    }
                }
                a1[r] = _mm_load_ps (c[0]);
                a2[r] = _mm_load_ps (c[1]);
                a3[r] = _mm_load_ps (c[2]);
                m0[r] = _mm_load_ps (c[3]);
                m1[r] = _mm_load_ps (c[4]);
                m2[r] = _mm_load_ps (c[5]);
                ic1[r] = _mm_load_ps (s1);
                ic2[r] = _mm_load_ps (s2);
                // -1.0f has the sign bit set: a lane mask from the sign.
                midSide[r] = _mm_castsi128_ps (_mm_srai_epi32 (_mm_castps_si128 (_mm_load_ps (ms)), 31));
                filtered[r] = _mm_castsi128_ps (_mm_srai_epi32 (_mm_castps_si128 (_mm_load_ps (fl)), 31));
                index[r] = _mm_load_si128 (reinterpret_cast<const __m128i*> (k));
                y[r] = _mm_setzero_ps();
            }
        }

        void store (Svf* const* sections, const SvfRoute* routes, int count) noexcept
        {
            for (int r = 0; r < R; ++r)
            {
                alignas (16) float s1[4], s2[4];
                _mm_store_ps (s1, ic1[r]);
                _mm_store_ps (s2, ic2[r]);
                for (int lane = 0; lane < 4; ++lane)
                {
                    const int section = 2 * r + lane / 2;
                    if (section >= count)
                        continue;
                    const SvfRoute route = routes != nullptr ? routes[section] : SvfRoute::stereo;
                    const int slot = stateSlot (route, lane & 1);
                    // Only slots the route uses are written, so a mid section leaves state[1] as
                    // it was. The finite check covers the pair: if either value is infinite or
                    // NaN, both are reset, so a bad block does not carry over into the next.
                    if (slot >= 0)
                        sections[section]->state[slot] =
                            bothFinite (s1[lane], s2[lane]) ? Svf::ChannelState { s1[lane], s2[lane] } : Svf::ChannelState {};
                }
            }
        }

        static __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
        {
            return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
        }

        // [a1 + a0, a0 - a1] in each pair of lanes, written as the serial code writes it.
        static __m128 sumAndDifference (__m128 a) noexcept
        {
            // Flips the sign of lanes 1 and 3, so adding the swapped pair gives a sum and a
            // difference. With L = 3, R = 1 the result is [4, 2], halved to mid 2 and side 1;
            // applied again without the halving it gives [3, 1], the original pair.
            const __m128 oddSign = _mm_castsi128_ps (_mm_setr_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000));
            return _mm_add_ps (_mm_shuffle_ps (a, a, _MM_SHUFFLE (2, 3, 0, 1)), _mm_xor_ps (a, oddSign));
        }

        // One step: x (left, right in lanes 0, 1) enters section 0, every section takes the
        // output its predecessor gave at the last step. Masked steps update only the sections
        // whose sample t - k lies in the block.
        template <bool masked> inline void step (__m128 x, int t, int n) noexcept
        {
            // All inputs are gathered before any y is overwritten. Otherwise a section would read
            // its predecessor's output from this step rather than the last one, and samples would
            // skip ahead.
            __m128 in[R];
            in[0] = _mm_movelh_ps (x, y[0]);
            // Moves the chain on by one section: the lower lanes take the upper half of the
            // previous register, the upper lanes take the lower half of this register.
            for (int r = 1; r < R; ++r)
                in[r] = _mm_shuffle_ps (y[r - 1], y[r], _MM_SHUFFLE (1, 0, 3, 2));
            for (int r = 0; r < R; ++r)
            {
                __m128 u = in[r];
                if constexpr (routed)
                    u = select (midSide[r], _mm_mul_ps (sumAndDifference (u), _mm_set1_ps (0.5f)), u);
                const __m128 d = _mm_sub_ps (u, ic2[r]);
                const __m128 band2 = _mm_add_ps (_mm_mul_ps (a1[r], ic1[r]), _mm_mul_ps (a2[r], d));
                // The order of the additions matters as well as the terms, since regrouping them
                // would change the rounding and the output would no longer match the serial chain
                // to the bit.
                const __m128 low2 = _mm_add_ps (_mm_add_ps (_mm_add_ps (ic2[r], ic2[r]), _mm_mul_ps (a2[r], ic1[r])), _mm_mul_ps (a3[r], d));
                __m128 next1 = _mm_sub_ps (band2, ic1[r]);
                __m128 next2 = _mm_sub_ps (low2, ic2[r]);
                __m128 out = _mm_add_ps (_mm_add_ps (_mm_mul_ps (m0[r], u), _mm_mul_ps (m1[r], band2)), _mm_mul_ps (m2[r], low2));
                if constexpr (routed)
                {
                    // Lanes without a filter take their input back before decoding. For a mid
                    // section this restores the untouched side signal, which the decode then
                    // combines with the filtered mid.
                    out = select (filtered[r], out, u);
                    out = select (midSide[r], sumAndDifference (out), out);
                }
                if constexpr (masked)
                {
                    // A section is active when 0 <= t - k < n. At t = 1, sections 0 and 1 have
                    // samples and section 2 does not. SSE2 has no >= compare for integers, hence
                    // the test against -1.
                    const __m128i tk = _mm_sub_epi32 (_mm_set1_epi32 (t), index[r]);
                    const __m128 active = _mm_castsi128_ps (
                        _mm_and_si128 (_mm_cmpgt_epi32 (tk, _mm_set1_epi32 (-1)), _mm_cmplt_epi32 (tk, _mm_set1_epi32 (n))));
                    // Inactive sections keep their states, so they neither advance before their
                    // first sample nor run on after their last. Their outputs need no mask: the
                    // section that reads one on the next step is inactive then too.
                    next1 = select (active, next1, ic1[r]);
                    next2 = select (active, next2, ic2[r]);
                }
                ic1[r] = next1;
                ic2[r] = next2;
                y[r] = out;
            }
        }

        void run (int count, const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
        {
            // A sample leaves the last section lag steps after it enters the first. With 4
            // sections, lag is 3 and the result is in the upper half of register 1; with 3
            // sections, lag is 2 and it is in the lower half.
            const int lag = count - 1, lastReg = lag >> 1;
            const bool lastHigh = (lag & 1) != 0;
            // Past the end of the block zeros are fed in while the later sections finish, so
            // nothing is read beyond n samples.
            const auto input = [&] (int t)
            { return t < n ? _mm_unpacklo_ps (_mm_load_ss (inL + t), _mm_load_ss (inR + t)) : _mm_setzero_ps(); };
            const auto output = [&] (int t)
            {
                const __m128 v = lastHigh ? _mm_movehl_ps (y[lastReg], y[lastReg]) : y[lastReg];
                // Writes sample t - lag, which is never ahead of the sample just read, so the
                // outputs can share the input buffers.
                _mm_store_ss (outL + t - lag, v);
                if (outR != nullptr)
                    _mm_store_ss (outR + t - lag, _mm_shuffle_ps (v, v, 1));
            };
            const int total = n + lag;
            // For 4 sections and 8 samples, steps 0 to 2 are masked, 3 to 7 are plain and 8 to 10
            // are masked. In the plain range every section has a sample, so the mask can be left
            // out. If the block is no longer than lag, that range is empty and all steps are
            // masked.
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
        // Rounds up to whole registers: 5 sections need 3. The cases reach 12 registers, which
        // matches maxSections = 24; raising that limit needs more cases here, or the default would
        // leave the outputs unwritten.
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
#else
    // Section by section per sample, where there is no SSE2.
    void runSerial (Svf* const* sections, const SvfRoute* routes, int count, const float* inL, const float* inR,
                    float* outL, float* outR, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            // Both channels are read before either output is written, since the outputs may be the
            // inputs.
            float L = inL[i], R = inR[i];
            for (int k = 0; k < count; ++k)
            {
                Svf& s = *sections[k];
                switch (routes != nullptr ? routes[k] : SvfRoute::stereo)
                {
                    case SvfRoute::mid:
                    {
                        // Both halves are computed from the old L and R before either is replaced.
                        // Only mid goes through the filter; side is carried along unfiltered.
                        const float mid = s.processSample ((L + R) * 0.5f, 0), side = (L - R) * 0.5f;
                        L = mid + side;
                        R = mid - side;
                        break;
                    }
                    case SvfRoute::side:
                    {
                        const float mid = (L + R) * 0.5f, side = s.processSample ((L - R) * 0.5f, 0);
                        L = mid + side;
                        R = mid - side;
                        break;
                    }
                    case SvfRoute::left: L = s.processSample (L, 0); break;
                    case SvfRoute::right: R = s.processSample (R, 1); break;
                    case SvfRoute::stereo:
                    default:
                        L = s.processSample (L, 0);
                        R = s.processSample (R, 1);
                        break;
                }
            }
            outL[i] = L;
            if (outR != nullptr)
                outR[i] = R;
        }
    }
#endif
} // namespace

void SvfChain::process (Svf* const* sections, const SvfRoute* routes, int count, const float* inLeft,
                        const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    // Sections beyond the limit are ignored and their states stay as they were.
    count = std::min (count, maxSections);
    if (count <= 0 || numSamples <= 0)
    {
        // An empty chain copies input to output. Left and right are read first because outLeft may
        // be the same buffer as inRight, as with one-channel input processed in place.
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
#if RUVO_SSE2
    // A single route other than stereo selects the routed variant for the whole chain; a null
    // routes array or all-stereo routes avoid the encoding and selection work in each step.
    bool routed = false;
    for (int k = 0; k < count && routes != nullptr; ++k)
        routed = routed || routes[k] != SvfRoute::stereo;
    if (routed)
        dispatch<true> (sections, routes, count, inLeft, inRight, outLeft, outRight, numSamples);
    else
        dispatch<false> (sections, routes, count, inLeft, inRight, outLeft, outRight, numSamples);
#else
    runSerial (sections, routes, count, inLeft, inRight, outLeft, outRight, numSamples);
#endif
}

} // namespace ruvo
