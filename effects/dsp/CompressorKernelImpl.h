#pragma once

// The compressor core's operations over the vector layer, for the block kernel's units and
// for the core's one-frame form. A stereo frame sits in a pair of lanes (lanes 0 and 1, the two
// channels; simd::makePair): the recurrences (mean square, envelopes) step frame by frame on
// such pairs, and the stages between them (targets, gains) run width / 2 frames per vector.
// Every decision is a lane selection instead of a branch (noise at the threshold would make
// branches guess wrong half the time). The level and gain conversions are fastlog's (within
// 0.001 dB); the Opto release power c^(1 / (1 + env / 6)) is e^(6 ln(c) / (6 + env)) with ln(c)
// worked out per block and the power by its series.
#include "effects/dsp/CompressorKernel.h"
#include "effects/dsp/FastGainMath.h"
#include "effects/dsp/simd/Lanes.h"

#include <algorithm>
#include <cfloat>

namespace ruvo::compressor::detail
{

// Below this a detector sample, a mean square or an envelope counts as zero: far under every
// level the core can tell apart, and it keeps the arithmetic out of denormals.
constexpr float negligible = 1e-20f;

// The block's values in every lane.
template <class A> struct Lanes
{
    using F = simd::Float<A>;
    F rmsCoefficient, rmsWeight, peakWeight, link, ownWeight, threshold, slope, ratioExcess, halfKnee, kneeScale, release,
        releaseLog6, attack, slowAttack, slowRelease;
    bool variMu, opto, knee, autoRelease;
};

template <class A> RUVO_SIMD_INLINE Lanes<A> lanesOf (const BlockLaws& k) noexcept
{
    using F = simd::Float<A>;
    return { F (k.rmsCoefficient), F (k.rmsWeight), F (k.peakWeight), F (k.link), F (k.ownWeight), F (k.threshold), F (k.slope),
             F (k.ratioExcess), F (k.halfKnee), F (k.kneeScale), F (k.release), F (k.releaseLog6), F (k.attack), F (k.slowAttack),
             F (k.slowRelease), k.variMu, k.opto, k.knee, k.autoRelease };
}

// The recurrences' state in pair lanes.
template <class A> struct StateLanes
{
    simd::Float<A> ms, env, slow, blockMax;
};

template <class A> RUVO_SIMD_INLINE StateLanes<A> stateLanesOf (const BlockState& s, int channels) noexcept
{
    // A mono core runs its first channel in both lanes and leaves the second channel's state alone.
    const int second = channels == 2 ? 1 : 0;
    return { simd::makePair<A> (s.meanSquare[0], s.meanSquare[second]), simd::makePair<A> (s.gainReductionDb[0], s.gainReductionDb[second]),
             simd::makePair<A> (s.slowGainReductionDb[0], s.slowGainReductionDb[second]), simd::Float<A> (s.blockMax) };
}

template <class A> RUVO_SIMD_INLINE void storeStateLanes (BlockState& s, const StateLanes<A>& st, int channels) noexcept
{
    alignas (64) float lanes[3][2];
    simd::storePair (lanes[0], st.ms);
    simd::storePair (lanes[1], st.env);
    simd::storePair (lanes[2], st.slow);
    for (int ch = 0; ch < channels; ++ch)
    {
        s.meanSquare[ch] = lanes[0][ch];
        s.gainReductionDb[ch] = lanes[1][ch];
        s.slowGainReductionDb[ch] = lanes[2][ch];
    }
    s.blockMax = simd::reduceMax (st.blockMax);
}

// A detector sample below negligible becomes 0 (NaN too).
template <class V> RUVO_SIMD_INLINE V clean (V x) noexcept { return simd::keepWhere (simd::abs (x) >= negligible, x); }

// Off the per-frame chains, every few dozen frames and at the end of a call: a non-finite mean
// square (it would stay so for good) starts again from zero, and negligible mean squares and
// envelopes become zero before their decay reaches the denormals (within 64 frames even the
// fastest release only falls by a few decades).
template <class A> RUVO_SIMD_INLINE void settle (StateLanes<A>& st) noexcept
{
    st.ms = simd::keepWhere ((st.ms <= FLT_MAX) & (st.ms >= negligible), st.ms);
    st.env = clean (st.env);
    st.slow = clean (st.slow);
}

// The envelope's target in dB (minus the gain computer's reduction) for each lane's level: the
// soft-knee gain computer of softKneeGainDb as lane selections, with Vari-Mu's ratio, which
// grows from 30 % of its excess over 1 at the threshold to the full ratio 8.4 dB above.
template <class A> RUVO_SIMD_INLINE simd::Float<A> targets (simd::Float<A> levelDb, const Lanes<A>& k) noexcept
{
    using F = simd::Float<A>;
    F slope = k.slope;
    if (k.variMu)
    {
        const F t = simd::min (simd::max ((levelDb - k.threshold) * (1.0f / 12.0f) + 0.3f, F (0.3f)), F (1.0f));
        const F ratio = 1.0f + t * k.ratioExcess;
        slope = 1.0f / simd::max (ratio, F (1.0f)) - 1.0f;
    }
    const F over = levelDb - k.threshold;
    F gainDb = simd::keepWhere (over > 0.0f, over * slope);
    if (k.knee)
    {
        const F t = over + k.halfKnee;
        const F inKnee = ((t * t) * slope) * k.kneeScale;
        gainDb = simd::select (simd::abs (over) < k.halfKnee, inKnee, gainDb);
    }
    return 0.0f - gainDb;
}

// The detector's level of frames in pairs of lanes (cleaned samples, mean squares), and its targets.
template <class A> RUVO_SIMD_INLINE simd::Float<A> levelTargets (simd::Float<A> x, simd::Float<A> ms, const Lanes<A>& k) noexcept
{
    using F = simd::Float<A>;
    // 1.414 puts a sine's RMS reading at its peak.
    const F level = k.rmsWeight * simd::sqrt (ms) + k.peakWeight * simd::abs (x);
    const F peak = simd::max (level, simd::swapInPairs (level));
    const F linked = k.link * peak + k.ownWeight * level;
    // NaN falls on the floor; infinity reads as the largest float.
    const F floorLevel (1e-9f);
    const F clamped = simd::select (linked > floorLevel, simd::min (linked, F (FLT_MAX)), floorLevel);
    return targets (6.0205999f * fastlog::log2 (clamped), k);
}

// e^y for the small negative y of a release coefficient's power (|y| under 0.1 at 44.1 kHz and
// above: the log of a coefficient of 0.35 ms or longer), by its series to y^5: a relative error
// under 1e-8 and a short chain, as it sits on the envelope's recurrence.
template <class V> RUVO_SIMD_INLINE V expOfSmall (V y) noexcept
{
    // 1 + y + y^2 (1/2 + y/6) + y^4 (1/24 + y/120), in pairs so that the chain stays short.
    const V y2 = y * y;
    const V p01 = 1.0f + y;
    const V p23 = 0.5f + y * (1.0f / 6.0f);
    const V p45 = (1.0f / 24.0f) + y * (1.0f / 120.0f);
    return p01 + y2 * (p23 + y2 * p45);
}

// One frame's envelope step; returns the reduction in use.
template <class A>
RUVO_SIMD_INLINE simd::Float<A> envelope (simd::Float<A> target, simd::Float<A>& env, simd::Float<A>& slow, const Lanes<A>& k) noexcept
{
    using F = simd::Float<A>;
    // Where target and envelope are equal the coefficient has no effect, so the Opto release
    // needs no test of its own.
    const F release = k.opto ? expOfSmall (k.releaseLog6 / (6.0f + env)) : k.release;
    env = target + (env - target) * simd::select (target > env, k.attack, release);
    if (! k.autoRelease)
        return env;
    slow = target + (slow - target) * simd::select (target > slow, k.slowAttack, k.slowRelease);
    return simd::max (env, slow);
}

// Gains of the reductions in use.
template <class V> RUVO_SIMD_INLINE V gains (V used) noexcept { return fastlog::exp2 ((0.0f - used) * 0.16609640f); }

// One frame: the block's operations on one pair of lanes, without its buffers.
template <class A>
RUVO_SIMD_INLINE void frame (const BlockLaws& laws, BlockState& state, float in0, float in1, float& gain0, float& gain1, int channels) noexcept
{
    using F = simd::Float<A>;
    const Lanes<A> k = lanesOf<A> (laws);
    StateLanes<A> st = stateLanesOf<A> (state, channels);
    const F x = clean (simd::makePair<A> (in0, channels == 2 ? in1 : in0));
    const F x2 = x * x;
    st.ms = x2 + (st.ms - x2) * k.rmsCoefficient;
    const F used = envelope (levelTargets (x, st.ms, k), st.env, st.slow, k);
    st.blockMax = simd::max (st.blockMax, used);
    const F gain = gains (used);
    settle (st);
    storeStateLanes (state, st, channels);
    gain0 = simd::firstLane (gain);
    // One channel: the second gain is the first.
    gain1 = channels == 2 ? simd::firstLane (simd::swapInPairs (gain)) : gain0;
}

} // namespace ruvo::compressor::detail

namespace ruvo::compressor
{

// Chunk by chunk, in stages: the recurrences (mean square, envelopes) each run alone over the
// chunk, a frame per step; everything between them runs width / 2 frames per vector, free of
// any chain, so that the processor can overlap it at will. Each lane sees the operations of the
// one-frame form, so the same bits on every instruction set.
template <class A>
void Block<A>::run (const BlockLaws& laws, BlockState& state, const float* a, const float* b, float* ga, float* gb, int numSamples,
                    int channels) noexcept
{
    using namespace detail;
    using F = simd::Float<A>;
    constexpr int lanes = simd::width<A>;
    constexpr int perVector = lanes / 2;
    constexpr int chunk = 64;
    static_assert (chunk % perVector == 0);

    const Lanes<A> k = lanesOf<A> (laws);
    StateLanes<A> st = stateLanesOf<A> (state, channels);
    // One channel reads only its own input.
    if (channels != 2)
        b = a;

    // Interleaved frames: xs the cleaned samples, then their mean squares, targets, and the
    // reductions in use, which become the gains. Frames past the chunk's end up to a whole
    // vector are zero.
    alignas (64) float xs[2 * chunk];
    alignas (64) float squares[2 * chunk];
    alignas (64) float targetLanes[2 * chunk];
    alignas (64) float used[2 * chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int len = std::min (chunk, numSamples - start);
        const int vectors = (len + perVector - 1) / perVector;
        const int padded = 2 * perVector * vectors;
        const float* ca = a + start;
        const float* cb = b + start;

        int i = 0;
        for (; i + lanes <= len; i += lanes)
        {
            const auto frames = simd::interleave (clean (simd::loadu<A> (ca + i)), clean (simd::loadu<A> (cb + i)));
            simd::store (xs + 2 * i, frames.low);
            simd::store (xs + 2 * i + lanes, frames.high);
        }
        for (; i < len; ++i)
        {
            xs[2 * i] = clean (ca[i]);
            xs[2 * i + 1] = clean (cb[i]);
        }
        for (int j = 2 * len; j < padded; ++j)
            xs[j] = 0.0f;

        F ms = st.ms;
        for (i = 0; i < len; ++i)
        {
            const F x = simd::loadPair<A> (xs + 2 * i);
            const F x2 = x * x;
            ms = x2 + (ms - x2) * k.rmsCoefficient;
            simd::storePair (squares + 2 * i, ms);
        }
        st.ms = ms;
        for (int j = 2 * len; j < padded; ++j)
            squares[j] = 0.0f;

        F env = st.env, slow = st.slow;
        const auto targetsOf = [&] (int v) { return levelTargets (simd::load<A> (xs + lanes * v), simd::load<A> (squares + lanes * v), k); };
        const auto step = [&] (int frame) { simd::storePair (used + 2 * frame, envelope (simd::loadPair<A> (targetLanes + 2 * frame), env, slow, k)); };
        const auto gainsOf = [&] (int v)
        {
            const F u = simd::load<A> (used + lanes * v);
            st.blockMax = simd::max (st.blockMax, u);
            simd::store (used + lanes * v, gains (u));
        };

        if (k.opto)
        {
            // The Opto step is a long chain: the next vector's targets and the previous one's
            // gains, neither waiting on it, run beside it.
            simd::store (targetLanes, targetsOf (0));
            for (int v = 0; v < vectors; ++v)
            {
                const int end = std::min (len, perVector * (v + 1));
                for (int frame = perVector * v; frame < end; ++frame)
                    step (frame);
                if (v + 1 < vectors)
                    simd::store (targetLanes + lanes * (v + 1), targetsOf (v + 1));
                if (v > 0)
                    gainsOf (v - 1);
            }
            for (int j = 2 * len; j < padded; ++j)
                used[j] = 0.0f;
            gainsOf (vectors - 1);
        }
        else
        {
            for (int v = 0; v < vectors; ++v)
                simd::store (targetLanes + lanes * v, targetsOf (v));
            for (i = 0; i < len; ++i)
                step (i);
            for (int j = 2 * len; j < padded; ++j)
                used[j] = 0.0f;
            for (int v = 0; v < vectors; ++v)
                gainsOf (v);
        }
        st.env = env;
        st.slow = slow;

        // `used` holds the interleaved gains.
        float* ga0 = ga + start;
        float* gb0 = gb + start;
        for (i = 0; i + lanes <= len; i += lanes)
        {
            F g0, g1;
            simd::deinterleave (simd::load<A> (used + 2 * i), simd::load<A> (used + 2 * i + lanes), g0, g1);
            simd::storeu (ga0 + i, g0);
            if (channels == 2)
                simd::storeu (gb0 + i, g1);
        }
        for (; i < len; ++i)
        {
            ga0[i] = used[2 * i];
            // One channel: the second gain is the first (processFrame's gain1).
            gb0[i] = used[2 * i + (channels == 2 ? 1 : 0)];
        }
        settle (st);
    }
    storeStateLanes (state, st, channels);
}

} // namespace ruvo::compressor
