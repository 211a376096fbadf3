/*
 * Runs each half-band filter as two allpass chains, direct and delayed, with both chains of both
 * channels side by side in one register. prepare() must come first: it derives the coefficients,
 * the delay compensation and the buffer sizes that the other calls rely on. Going up, one input
 * sample feeds both chains and their outputs become two successive frames. Going down, two
 * successive frames feed one chain each and the outputs are averaged. The down pass reads the
 * frames the last up pass left in the shared buffers, and filter states carry over between runs.
 */
#include "effects/dsp/HalfBandOversampler.h"

#include "effects/dsp/simd/Lanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    using A = simd::Baseline;
    using F = simd::Float<A>;
    static_assert (simd::width<A> == 4, "the paths fill four lanes: two channels of two polyphase paths");

    // One direction of a stage from JUCE's half-band polyphase allpass design.
    void designPath (HalfBandOversampler::Path& path, float transitionWidth, float stopbandDb)
    {
        const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
        std::vector<float> direct, delayed;
        for (int i = 0; i < structure.directPath.size(); ++i)
            direct.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
        // The first delayed section is the polyphase delay itself.
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            delayed.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
        // The shared loop needs the chains to pair up: equal lengths, or the direct one longer by
        // a single section.
        jassert (direct.size() == delayed.size() || direct.size() == delayed.size() + 1);
        jassert ((int) direct.size() <= HalfBandOversampler::Path::maxSections);

        path.common = std::min ((int) delayed.size(), HalfBandOversampler::Path::maxSections);
        path.extraDirect = direct.size() > delayed.size();
        const int sections = path.common + (path.extraDirect ? 1 : 0);
        for (int k = 0; k < sections; ++k)
        {
            // With three direct and two delayed sections, common is 2 and extraDirect is true, so
            // the third row is { d, d, 0, 0 }. The zeros are mere filler, as the loops discard
            // lanes 2 and 3 of that last section.
            const float d = direct[(size_t) k];
            const float y = k < path.common ? delayed[(size_t) k] : 0.0f;
            const float lanes[4] = { d, d, y, y };
            std::copy (lanes, lanes + 4, path.alpha[k]);
        }
    }

    // Lanes 0 and 1: the direct path's, which alone has a last extra section.
    RUVO_SIMD_INLINE simd::Mask<A> directLanes() noexcept { return simd::lowPairs (F (1.0f), F (0.0f)) > F (0.5f); }

    // The allpass sections of a path in registers: y = a x + s, s <- x - a y, as JUCE runs them;
    // with Extra, the direct path's last section on lanes 0 and 1 alone.
    template <int Common, bool Extra, typename Load, typename Step>
    void runPath (HalfBandOversampler::Path& path, int n, Load load, Step step) noexcept
    {
        constexpr int count = Common + (Extra ? 1 : 0);
        // Coefficients and states live in locals for the whole run and the states go back to
        // memory once at the end, so the sample loop need not reload them after each write to the
        // output.
        F a[count], s[count];
        for (int k = 0; k < count; ++k)
        {
            a[k] = simd::load<A> (path.alpha[k]);
            s[k] = simd::load<A> (path.state[k]);
        }
        const auto low = directLanes();
        for (int i = 0; i < n; ++i)
        {
            F x = load (i);
            for (int k = 0; k < Common; ++k)
            {
                // The order matters: y uses the state left by the previous sample, and the new
                // state needs this y. With a = 0.5 and s = 0, an input of 1, 0 gives y = 0.5 and s
                // = 0.75, then y = 0.75 and s = -0.375.
                const F y = a[k] * x + s[k];
                s[k] = x - a[k] * y;
                x = y;
            }
            if constexpr (Extra)
            {
                const F y = a[Common] * x + s[Common];
                s[Common] = x - a[Common] * y;
                // The delayed path is already complete, so its lanes pass x through unchanged.
                x = simd::select (low, y, x);
            }
            step (i, x);
        }
        for (int k = 0; k < count; ++k)
            simd::store (path.state[k], s[k]);
    }

    // Any section count, with the states in memory.
    template <typename Load, typename Step>
    void runPathAnyLength (HalfBandOversampler::Path& path, int n, Load load, Step step) noexcept
    {
        const auto low = directLanes();
        for (int i = 0; i < n; ++i)
        {
            F x = load (i);
            for (int k = 0; k < path.common; ++k)
            {
                const F a = simd::load<A> (path.alpha[k]);
                const F y = a * x + simd::load<A> (path.state[k]);
                simd::store (path.state[k], x - a * y);
                x = y;
            }
            if (path.extraDirect)
            {
                const int k = path.common;
                const F a = simd::load<A> (path.alpha[k]);
                const F y = a * x + simd::load<A> (path.state[k]);
                simd::store (path.state[k], x - a * y);
                x = simd::select (low, y, x);
            }
            step (i, x);
        }
    }

    template <typename Load, typename Step>
    void dispatch (HalfBandOversampler::Path& path, int n, Load load, Step step) noexcept
    {
        // The key is twice the common count plus one for the extra section: two common sections
        // and an extra give 5, hence runPath<2, true>. Keys 0 and 1 (no common section) and those
        // from 10 up take the general loop.
        switch (path.common * 2 + (path.extraDirect ? 1 : 0))
        {
            case 2: runPath<1, false> (path, n, load, step); break;
            case 3: runPath<1, true> (path, n, load, step); break;
            case 4: runPath<2, false> (path, n, load, step); break;
            case 5: runPath<2, true> (path, n, load, step); break;
            case 6: runPath<3, false> (path, n, load, step); break;
            case 7: runPath<3, true> (path, n, load, step); break;
            case 8: runPath<4, false> (path, n, load, step); break;
            case 9: runPath<4, true> (path, n, load, step); break;
            default: runPathAnyLength (path, n, load, step); break;
        }
    }

    // JUCE snaps the states to zero after every block; so does this.
    void settlePath (HalfBandOversampler::Path& path) noexcept
    {
        // Lanes within +-1e-8 become exactly zero, so a decaying tail ends there and does not run
        // on through subnormal numbers, which are slow on many processors.
        const F limit (1.0e-8f);
        for (int k = 0; k < path.common + (path.extraDirect ? 1 : 0); ++k)
        {
            const F s = simd::load<A> (path.state[k]);
            simd::store (path.state[k], simd::keepWhere ((s < F (0.0f) - limit) | (s > limit), s));
        }
    }
} // namespace

void HalfBandOversampler::prepare (int newNumStages, int maxBlockSize)
{
    numStages = juce::jlimit (1, 2, newNumStages);
    maxBlock = std::max (1, maxBlockSize);
    for (int n = 0; n < numStages; ++n)
    {
        // The first stage gets half the transition width (0.05 up, 0.06 down) because the signal
        // fills most of the band there. At the second stage's doubled rate it fills at most about
        // half as much, so 0.10 and 0.12 suffice, with 10 dB less stopband attenuation.
        const float scale = n == 0 ? 0.5f : 1.0f;
        designPath (stages[n].up, 0.10f * scale, -90.0f + 10.0f * (float) n);
        designPath (stages[n].down, 0.12f * scale, -75.0f + 10.0f * (float) n);
    }

    // The delay as JUCE's design states it, and its fractional delay to a whole sample.
    using Design = juce::dsp::Oversampling<float>;
    // Built just to be asked for its latency. The last argument turns integer latency off, so the
    // figure comes back without any compensation.
    const Design design (1, (size_t) numStages, Design::filterHalfBandPolyphaseIIR, true, false);
    const float uncompensated = design.getLatencyInSamples();
    // Keeps the added delay at zero or from 0.618 up to about 1.618 samples. An uncompensated 3.2
    // gets 0.8 and a latency of 4; 3.7 would get 0.3, which is raised to 1.3 for a latency of 5; a
    // whole 4.0 gets nothing and leaves the Thiran filter off.
    float fractional = 1.0f - (uncompensated - std::floor (uncompensated));
    if (fractional == 1.0f)
        fractional = 0.0f;
    else if (fractional < 0.618f)
        fractional += 1.0f;
    latency = uncompensated + fractional;
    thiranOn = fractional > 0.0f;
    // The split of juce::dsp::DelayLine's Thiran interpolation: all of it fractional.
    int whole = (int) std::floor (fractional);
    float part = fractional - (float) whole;
    // For 1.3, whole is 1 and part 0.3, so the whole sample moves into part, giving 1.3 and alpha
    // = -0.3 / 2.3, about -0.13. As fractional stays below about 1.618, no whole sample is left
    // over for a separate delay.
    if (part < 0.618f && whole >= 1)
    {
        ++part;
        --whole;
    }
    thiranAlpha = (1.0f - part) / (1.0f + part);

    // Floats per input sample: two frames of two channels at 2x, four frames of two at 4x.
    frames[0].assign ((size_t) (4 * maxBlock), 0.0f);
    frames[1].assign (numStages > 1 ? (size_t) (8 * maxBlock) : 0u, 0.0f);
    // States from an earlier design do not fit the new coefficients, so they are cleared last.
    reset();
}

void HalfBandOversampler::release()
{
    // Empty frames make isPrepared() false. Coefficients, latency and maxBlock stay as they were,
    // so prepare() has to run again before any processing.
    frames[0] = {};
    frames[1] = {};
}

void HalfBandOversampler::reset() noexcept
{
    // Both stages are cleared, even when one is in use; coefficients and latency are kept.
    for (auto& stage : stages)
    {
        for (auto* path : { &stage.up, &stage.down })
            for (auto& s : path->state)
                std::fill (s, s + 4, 0.0f);
        stage.delayDown[0] = stage.delayDown[1] = 0.0f;
    }
    thiranInput[0] = thiranInput[1] = 0.0f;
    thiranOutput[0] = thiranOutput[1] = 0.0f;
}

float* HalfBandOversampler::processUp (const float* left, const float* right, int n) noexcept
{
    // Samples past maxBlock are not processed, as the frame buffers have no room for them.
    float* frames = upSubBlock (left, right, std::min (n, maxBlock));
    settle (true, false);
    return frames;
}

void HalfBandOversampler::processDown (float* left, float* right, int n) noexcept
{
    downSubBlock (left, right, std::min (n, maxBlock));
    settle (false, true);
}

void HalfBandOversampler::settle (bool up, bool down) noexcept
{
    for (int n = 0; n < numStages; ++n)
    {
        if (up)
            settlePath (stages[n].up);
        if (down)
            settlePath (stages[n].down);
    }
}

float* HalfBandOversampler::upSubBlock (const float* left, const float* right, int n) noexcept
{
    float* out0 = frames[0].data();
    // The null test sits outside the sample loop, and each case passes its own loader.
    if (right != nullptr)
        dispatch (
            stages[0].up, n,
            [left, right] (int i) {
                const F x = simd::loadPair<A> (left + i, right + i);
                // Both paths get the same input, as (left, right, left, right). The result holds
                // the direct pair, then the delayed pair, so one store writes frames 2i and 2i + 1
                // in time order. No gain is applied here; the halving is in the down pass.
                return simd::lowPairs (x, x);
            },
            [out0] (int i, F y) { simd::storeu (out0 + 4 * i, y); });
    else
        dispatch (
            stages[0].up, n,
            [left] (int i) {
                // The right lanes still run on zeros, so an earlier right-channel tail decays
                // through its states.
                const F x = simd::makePair<A> (left[i], 0.0f);
                return simd::lowPairs (x, x);
            },
            [out0] (int i, F y) { simd::storeu (out0 + 4 * i, y); });
    if (numStages == 1)
        return out0;
    float* out1 = frames[1].data();
    // Each of the 2n frames at 2x becomes two at 4x, filling 8n floats.
    dispatch (
        stages[1].up, 2 * n,
        [out0] (int i) {
            const F x = simd::loadPair<A> (out0 + 2 * i);
            return simd::lowPairs (x, x);
        },
        [out1] (int i, F y) { simd::storeu (out1 + 4 * i, y); });
    return out1;
}

void HalfBandOversampler::downSubBlock (float* left, float* right, int n) noexcept
{
    float* f0 = frames[0].data();
    const F half (0.5f);
    if (numStages > 1)
    {
        // 4x to 2x: frame i of the 2x rate from frames 2i and 2i + 1 of the 4x rate.
        const float* f1 = frames[1].data();
        auto& stage = stages[1];
        // Holds the delayed path's last output of the previous run, so that the first frame of
        // this one continues without a step.
        F delay = simd::loadPair<A> (stage.delayDown);
        dispatch (
            stage.down, 2 * n, [f1] (int i) { return simd::loadu<A> (f1 + 4 * i); },
            [f0, &delay, half] (int i, F y) {
                // Averages this frame's direct output with the delayed path's output from the
                // frame before; the upper pair of y is then kept for the next frame. Just the
                // lower two lanes of out are meaningful.
                const F out = (delay + y) * half;
                delay = simd::highPairs (y, y);
                // Overwrites the 2x frames of the up pass, which the first stage below then reads
                // as its input.
                simd::storePair (f0 + 2 * i, out);
            });
        simd::storePair (stage.delayDown, delay);
    }

    auto& stage = stages[0];
    F delay = simd::loadPair<A> (stage.delayDown);
    F thiranX = simd::loadPair<A> (thiranInput);
    F thiranY = simd::loadPair<A> (thiranOutput);
    const F alpha (thiranAlpha);
    const bool thiran = thiranOn;
    dispatch (
        stage.down, n, [f0] (int i) { return simd::loadu<A> (f0 + 4 * i); },
        [&] (int i, F y) {
            F out = (delay + y) * half;
            delay = simd::highPairs (y, y);
            if (thiran)
            {
                // juce::dsp::DelayLine's Thiran step: y = x[n-1] + alpha (x[n] - y[n-1]).
                const F t = thiranX + alpha * (out - thiranY);
                thiranX = out;
                thiranY = t;
                out = t;
            }
            left[i] = simd::firstLane (out);
            // Without a right channel its lane is computed and dropped.
            if (right != nullptr)
                right[i] = simd::lane<1> (out);
        });
    // The states go back to the members so that the next sub-block or block picks up where this
    // one ended.
    simd::storePair (stage.delayDown, delay);
    simd::storePair (thiranInput, thiranX);
    simd::storePair (thiranOutput, thiranY);
}

} // namespace ruvo
