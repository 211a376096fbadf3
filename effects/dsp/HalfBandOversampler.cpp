/*
 * Raises a stereo signal to 2x or 4x and brings it back, using two chains of allpass sections
 * whose outputs are interleaved on the way up and averaged on the way down. prepare() designs the
 * coefficients, works out the delay and sizes the buffers. Each block then runs processUp(), the
 * caller's changes to the returned frames, and processDown() with the same n. Both directions go
 * through dispatch(), which feeds a Path from a load callback and passes each result to a step
 * callback. Filter states, delayDown and the Thiran memory carry over between blocks until
 * reset().
 */
#include "effects/dsp/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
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
        // Sections of the two paths are paired index by index in one register, so the counts must
        // match or leave one direct section over.
        jassert (direct.size() == delayed.size() || direct.size() == delayed.size() + 1);
        jassert ((int) direct.size() <= HalfBandOversampler::Path::maxSections);

        path.common = std::min ((int) delayed.size(), HalfBandOversampler::Path::maxSections);
        // With 3 direct and 2 delayed sections, common is 2, extraDirect is true and 3 sections
        // are stored.
        path.extraDirect = direct.size() > delayed.size();
        const int sections = path.common + (path.extraDirect ? 1 : 0);
        for (int k = 0; k < sections; ++k)
        {
            const float d = direct[(size_t) k];
            // The left-over section has no delayed partner; its upper lanes get a zero
            // coefficient, and the run loops do not let them change the delayed path's signal.
            const float y = k < path.common ? delayed[(size_t) k] : 0.0f;
#if RUVO_HALFBAND_SSE2
            path.alpha[k] = _mm_setr_ps (d, d, y, y);
#else
            const float lanes[4] = { d, d, y, y };
            std::copy (lanes, lanes + 4, path.alpha[k]);
#endif
        }
    }

#if RUVO_HALFBAND_SSE2
    // The allpass sections of a path on one register: y = a x + s, s <- x - a y, as JUCE runs
    // them; with Extra, the direct path's last section on lanes 0 and 1 alone. JUCE snaps the
    // states to zero after every block; so does this.
    template <int Common, bool Extra, typename Load, typename Step>
    void runPath (HalfBandOversampler::Path& path, int n, Load load, Step step) noexcept
    {
        // Common is at least 1 in the instantiations dispatch() makes, so the local arrays never
        // have zero length. Coefficients and states are worked on as locals and the states go back
        // to the path only after the last sample.
        constexpr int count = Common + (Extra ? 1 : 0);
        __m128 a[count], s[count];
        for (int k = 0; k < count; ++k)
        {
            a[k] = path.alpha[k];
            s[k] = path.state[k];
        }
        const __m128 low = _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0));
        for (int i = 0; i < n; ++i)
        {
            __m128 x = load (i);
            for (int k = 0; k < Common; ++k)
            {
                const __m128 y = _mm_add_ps (_mm_mul_ps (a[k], x), s[k]);
                // The new state needs both the section's input and its output, so x may only be
                // replaced by y after this.
                s[k] = _mm_sub_ps (x, _mm_mul_ps (a[k], y));
                x = y;
            }
            if constexpr (Extra)
            {
                const __m128 y = _mm_add_ps (_mm_mul_ps (a[Common], x), s[Common]);
                s[Common] = _mm_sub_ps (x, _mm_mul_ps (a[Common], y));
                // Takes lanes 0 and 1 from y and lanes 2 and 3 from the old x, so the delayed path
                // leaves with the result of its last common section.
                x = _mm_or_ps (_mm_and_ps (low, y), _mm_andnot_ps (low, x));
            }
            step (i, x);
        }
        const __m128 limit = _mm_set1_ps (1.0e-8f);
        for (int k = 0; k < count; ++k)
        {
            // Each lane becomes all ones outside +-1e-8 and all zeros inside, and the AND below
            // then keeps or clears the state. A NaN fails both comparisons and is cleared too.
            const __m128 keep = _mm_or_ps (_mm_cmplt_ps (s[k], _mm_sub_ps (_mm_setzero_ps(), limit)), _mm_cmpgt_ps (s[k], limit));
            path.state[k] = _mm_and_ps (keep, s[k]);
        }
    }

    // Any section count, with the states in memory.
    template <typename Load, typename Step>
    void runPathAnyLength (HalfBandOversampler::Path& path, int n, Load load, Step step) noexcept
    {
        const __m128 low = _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0));
        for (int i = 0; i < n; ++i)
        {
            __m128 x = load (i);
            for (int k = 0; k < path.common; ++k)
            {
                const __m128 y = _mm_add_ps (_mm_mul_ps (path.alpha[k], x), path.state[k]);
                path.state[k] = _mm_sub_ps (x, _mm_mul_ps (path.alpha[k], y));
                x = y;
            }
            if (path.extraDirect)
            {
                // The unpaired section is stored right after the common ones, at index
                // path.common.
                const int k = path.common;
                const __m128 y = _mm_add_ps (_mm_mul_ps (path.alpha[k], x), path.state[k]);
                path.state[k] = _mm_sub_ps (x, _mm_mul_ps (path.alpha[k], y));
                x = _mm_or_ps (_mm_and_ps (low, y), _mm_andnot_ps (low, x));
            }
            step (i, x);
        }
        const __m128 limit = _mm_set1_ps (1.0e-8f);
        for (int k = 0; k < path.common + (path.extraDirect ? 1 : 0); ++k)
        {
            const __m128 s = path.state[k];
            const __m128 keep = _mm_or_ps (_mm_cmplt_ps (s, _mm_sub_ps (_mm_setzero_ps(), limit)), _mm_cmpgt_ps (s, limit));
            path.state[k] = _mm_and_ps (keep, s);
        }
    }

    template <typename Load, typename Step>
    void dispatch (HalfBandOversampler::Path& path, int n, Load load, Step step) noexcept
    {
        // The key packs both properties into one number: 2 common sections plus an extra one give
        // 2 * 2 + 1 = 5, which selects runPath<2, true>.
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
            // Takes paths with no common section (keys 0 and 1) as well as those with more than 4.
            default: runPathAnyLength (path, n, load, step); break;
        }
    }
#else
    // Here load fills a four-float array instead of returning a register, and step reads the same
    // array after the last section.
    template <typename Load, typename Step>
    void dispatch (HalfBandOversampler::Path& path, int n, Load load, Step step) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            float x[4];
            load (i, x);
            const int count = path.common + (path.extraDirect ? 1 : 0);
            for (int k = 0; k < count; ++k)
                for (int lane = 0; lane < (k < path.common ? 4 : 2); ++lane)
                {
                    const float y = path.alpha[k][lane] * x[lane] + path.state[k][lane];
                    path.state[k][lane] = x[lane] - path.alpha[k][lane] * y;
                    x[lane] = y;
                }
            step (i, x);
        }
        for (int k = 0; k < path.common + (path.extraDirect ? 1 : 0); ++k)
            for (auto& s : path.state[k])
                if (! (s < -1.0e-8f || s > 1.0e-8f))
                    s = 0.0f;
    }
#endif
} // namespace

void HalfBandOversampler::prepare (int newNumStages, int maxBlockSize)
{
    numStages = juce::jlimit (1, 2, newNumStages);
    // At least one sample, so frames[0] is never empty after this and isPrepared() holds.
    maxBlock = std::max (1, maxBlockSize);
    for (int n = 0; n < numStages; ++n)
    {
        // Stage 0 gets half the transition width: 0.05 up and 0.06 down, against 0.10 and 0.12 for
        // stage 1. Its signal can reach close to the band edge, while stage 1 handles 2x material
        // with the upper part already filtered.
        const float scale = n == 0 ? 0.5f : 1.0f;
        designPath (stages[n].up, 0.10f * scale, -90.0f + 10.0f * (float) n);
        designPath (stages[n].down, 0.12f * scale, -75.0f + 10.0f * (float) n);
    }

    // The delay as JUCE's design states it, and its fractional delay to a whole sample.
    using Design = juce::dsp::Oversampling<float>;
    // A temporary built only to be asked for its latency. The last argument turns integer latency
    // off, so the figure is the filters' own, without compensation.
    const Design design (1, (size_t) numStages, Design::filterHalfBandPolyphaseIIR, true, false);
    const float uncompensated = design.getLatencyInSamples();
    // A latency of 4.3 needs 0.7 more and ends at 5. One of 4.6 would need 0.4, which is under
    // 0.618, so it becomes 1.4 and the total is 6. An already whole latency gives exactly 1 here
    // and is set to 0.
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
    // A fractional delay of 1.4 first splits into 1 and 0.4, then goes back to 0 and 1.4. The part
    // therefore lies between 0.618 and 1.618 whenever the Thiran step is on.
    if (part < 0.618f && whole >= 1)
    {
        ++part;
        --whole;
    }
    // For a part of 0.7 this is 0.3 / 1.7, about 0.18; for 1.4 it is -0.4 / 2.4, about -0.17.
    thiranAlpha = (1.0f - part) / (1.0f + part);

    // Two channels at twice the rate make 4 floats per input sample, and at four times the rate 8.
    frames[0].assign ((size_t) (4 * maxBlock), 0.0f);
    frames[1].assign (numStages > 1 ? (size_t) (8 * maxBlock) : 0u, 0.0f);
    // Path's state arrays have no initialiser, so this call is what gives them their first values.
    reset();
}

void HalfBandOversampler::release()
{
    // Empty frames make isPrepared() false. maxBlock keeps its old value, so prepare() has to run
    // again before any processing.
    frames[0] = {};
    frames[1] = {};
}

void HalfBandOversampler::reset() noexcept
{
    // Clears both stages even when one is in use. Coefficients, latency and the contents of frames
    // stay as they are.
    for (auto& stage : stages)
    {
        for (auto* path : { &stage.up, &stage.down })
            for (auto& s : path->state)
            {
#if RUVO_HALFBAND_SSE2
                s = _mm_setzero_ps();
#else
                std::fill (s, s + 4, 0.0f);
#endif
            }
        stage.delayDown[0] = stage.delayDown[1] = 0.0f;
    }
    thiranInput[0] = thiranInput[1] = 0.0f;
    thiranOutput[0] = thiranOutput[1] = 0.0f;
}

float* HalfBandOversampler::processUp (const float* left, const float* right, int n) noexcept
{
    // Samples beyond maxBlock are not processed, since the buffers have no room for them.
    n = std::min (n, maxBlock);
    float* out0 = frames[0].data();
#if RUVO_HALFBAND_SSE2
    dispatch (
        stages[0].up, n,
        [left, right] (int i) {
            const float r = right != nullptr ? right[i] : 0.0f;
            // Both paths get the same input sample. The result holds the direct path's left and
            // right, then the delayed path's, which stored in that order are the two output frames
            // 2i and 2i + 1.
            return _mm_setr_ps (left[i], r, left[i], r);
        },
        [out0] (int i, __m128 y) { _mm_storeu_ps (out0 + 4 * i, y); });
    if (numStages == 1)
        return out0;
    float* out1 = frames[1].data();
    dispatch (
        stages[1].up, 2 * n, [out0] (int i) { return _mm_castpd_ps (_mm_load1_pd (reinterpret_cast<const double*> (out0 + 2 * i))); },
        [out1] (int i, __m128 y) { _mm_storeu_ps (out1 + 4 * i, y); });
    return out1;
#else
    dispatch (
        stages[0].up, n,
        [left, right] (int i, float* x) {
            const float r = right != nullptr ? right[i] : 0.0f;
            x[0] = x[2] = left[i];
            x[1] = x[3] = r;
        },
        [out0] (int i, const float* y) { std::copy (y, y + 4, out0 + 4 * i); });
    if (numStages == 1)
        return out0;
    float* out1 = frames[1].data();
    dispatch (
        stages[1].up, 2 * n,
        [out0] (int i, float* x) {
            x[0] = x[2] = out0[2 * i];
            x[1] = x[3] = out0[2 * i + 1];
        },
        [out1] (int i, const float* y) { std::copy (y, y + 4, out1 + 4 * i); });
    return out1;
#endif
}

void HalfBandOversampler::processDown (float* left, float* right, int n) noexcept
{
    // Must be the same n as in the processUp() call before, as the frames are laid out for that
    // count.
    n = std::min (n, maxBlock);
    float* f0 = frames[0].data();
#if RUVO_HALFBAND_SSE2
    const __m128 half = _mm_set1_ps (0.5f);
    if (numStages > 1)
    {
        // 4x to 2x, in place: frame i is written after frames 2i and 2i + 1 are read.
        const float* f1 = frames[1].data();
        // Stage 1 has to run first: it overwrites the 2x frames in frames[0], which stage 0 reads
        // next.
        auto& stage = stages[1];
        __m128 delay = _mm_setr_ps (stage.delayDown[0], stage.delayDown[1], 0.0f, 0.0f);
        dispatch (
            stage.down, 2 * n, [f1] (int i) { return _mm_loadu_ps (f1 + 4 * i); },
            [f0, &delay, half] (int i, __m128 y) {
                // Averages the direct path's output for this frame with the delayed path's output
                // from the frame before. With 0.2 held in delay and 0.4 in y, the result is 0.3.
                const __m128 out = _mm_mul_ps (_mm_add_ps (delay, y), half);
                // Moves the delayed path's pair from lanes 2 and 3 down to lanes 0 and 1, ready
                // for the next frame.
                delay = _mm_movehl_ps (y, y);
                _mm_storel_pi (reinterpret_cast<__m64*> (f0 + 2 * i), out);
            });
        float lanes[4];
        _mm_storeu_ps (lanes, delay);
        stage.delayDown[0] = lanes[0];
        stage.delayDown[1] = lanes[1];
    }

    auto& stage = stages[0];
    __m128 delay = _mm_setr_ps (stage.delayDown[0], stage.delayDown[1], 0.0f, 0.0f);
    __m128 thiranX = _mm_setr_ps (thiranInput[0], thiranInput[1], 0.0f, 0.0f);
    __m128 thiranY = _mm_setr_ps (thiranOutput[0], thiranOutput[1], 0.0f, 0.0f);
    const __m128 alpha = _mm_set1_ps (thiranAlpha);
    const bool thiran = thiranOn;
    dispatch (
        stage.down, n, [f0] (int i) { return _mm_loadu_ps (f0 + 4 * i); },
        [&] (int i, __m128 y) {
            __m128 out = _mm_mul_ps (_mm_add_ps (delay, y), half);
            delay = _mm_movehl_ps (y, y);
            if (thiran)
            {
                // juce::dsp::DelayLine's Thiran step: y = x[n-1] + alpha (x[n] - y[n-1]).
                const __m128 t = _mm_add_ps (thiranX, _mm_mul_ps (alpha, _mm_sub_ps (out, thiranY)));
                // The unshifted sample is stored before out is replaced, because the next step
                // needs the filter's input as well as its output.
                thiranX = out;
                thiranY = t;
                out = t;
            }
            left[i] = _mm_cvtss_f32 (out);
            if (right != nullptr)
                right[i] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        });
    // Only lanes 0 and 1 carry left and right state; the upper two are dropped.
    float lanes[4];
    _mm_storeu_ps (lanes, delay);
    stage.delayDown[0] = lanes[0];
    stage.delayDown[1] = lanes[1];
    _mm_storeu_ps (lanes, thiranX);
    thiranInput[0] = lanes[0];
    thiranInput[1] = lanes[1];
    _mm_storeu_ps (lanes, thiranY);
    thiranOutput[0] = lanes[0];
    thiranOutput[1] = lanes[1];
#else
    if (numStages > 1)
    {
        const float* f1 = frames[1].data();
        auto& stage = stages[1];
        dispatch (
            stage.down, 2 * n, [f1] (int i, float* x) { std::copy (f1 + 4 * i, f1 + 4 * i + 4, x); },
            [f0, &stage] (int i, const float* y) {
                for (int c = 0; c < 2; ++c)
                {
                    f0[2 * i + c] = (stage.delayDown[c] + y[c]) * 0.5f;
                    // Must follow the line above, which still needs the value from the previous
                    // frame.
                    stage.delayDown[c] = y[2 + c];
                }
            });
    }
    auto& stage = stages[0];
    dispatch (
        stage.down, n, [f0] (int i, float* x) { std::copy (f0 + 4 * i, f0 + 4 * i + 4, x); },
        [&] (int i, const float* y) {
            float out[2];
            for (int c = 0; c < 2; ++c)
            {
                out[c] = (stage.delayDown[c] + y[c]) * 0.5f;
                stage.delayDown[c] = y[2 + c];
                if (thiranOn)
                {
                    // Runs at the base rate, after the last halving. The right channel's state
                    // advances even when right is null.
                    const float t = thiranInput[c] + thiranAlpha * (out[c] - thiranOutput[c]);
                    thiranInput[c] = out[c];
                    thiranOutput[c] = t;
                    out[c] = t;
                }
            }
            left[i] = out[0];
            if (right != nullptr)
                right[i] = out[1];
        });
#endif
}

} // namespace ruvo
