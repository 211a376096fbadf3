#pragma once

#include "effects/dsp/DelayLine.h"
#include "effects/dsp/RandomLfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ruvo
{

// Constant-time clearing of delay lines that advance together, one frame at a time, so that
// an effect with seconds of lines can be reset on the audio thread. reset() leaves the rings
// as they are and restarts a count of the frames written since; the lazy reads below treat
// every slot older than that count as silence until each ring has been rewritten whole.
struct LazyClear
{
    // The lines were just allocated full of zeros; `largestRing` is the largest ring size.
    void prepared (int largestRing) noexcept
    {
        horizon = largestRing;
        framesWritten = largestRing;
        touched = false;
    }

    // Instead of clearing the lines: nothing to do when nothing was written since.
    void reset() noexcept
    {
        if (touched)
            framesWritten = 0;
        touched = false;
    }

    // True while some slot written before the last reset may still be read.
    bool pending() const noexcept { return framesWritten < horizon; }

    void advance (int frames) noexcept
    {
        touched = true;
        framesWritten = std::min (framesWritten + frames, horizon);
    }

    int64_t framesWritten = 0;
    int64_t horizon = 0;
    bool touched = false;
};

// One channel of a DelayLine as raw storage for a block's loop: the ring and its mask. The
// write position stays the line's own.
struct RingView
{
    RingView() = default;
    RingView (DelayLine& line, int channel) noexcept
        : ring (line.buffers[(size_t) channel].data()),
          mask (line.mask)
    {
    }

    float* ring = nullptr;
    int32_t mask = 0;
};

// A fractional delay resolved once: whole part i (age of y0) and the Catmull-Rom weights of
// the taps at ages i - 1, i, i + 1 and i + 2. The same clamps and polynomial as
// DelayLine::readCubic: delays below 1 read at 1, beyond the ring at mask - 3.
struct CubicTap
{
    static CubicTap of (float delay, int32_t mask) noexcept
    {
        const float d = delay < 1.0f ? 1.0f : std::min (delay, (float) (mask - 3));
        CubicTap t;
        t.i = (int32_t) d;
        const float f = d - (float) t.i;
        const float f2 = f * f, f3 = f2 * f;
        t.w[0] = -0.5f * f + f2 - 0.5f * f3;
        t.w[1] = 1.0f - 2.5f * f2 + 1.5f * f3;
        t.w[2] = 0.5f * f + 2.0f * f2 - 1.5f * f3;
        t.w[3] = -0.5f * f2 + 0.5f * f3;
        return t;
    }

    int32_t i = 1;
    float w[4] = { 0.0f, 1.0f, 0.0f, 0.0f };
};

// Reads of a ring at `pos`, the line's write position. With Lazy, `k` is the number of frames
// written since the reset before the current one; a slot is live when it was written at most
// k frames ago. `written` says whether the current frame's slot has been written yet: before
// that, the write slot holds the oldest sample in the ring (age mask + 1).
template <bool Lazy>
struct RingRead
{
    static float slot (const RingView& v, int32_t pos, int32_t age, int64_t k, bool written) noexcept
    {
        const float x = v.ring[(pos - age) & v.mask];
        if constexpr (! Lazy)
        {
            (void) k;
            (void) written;
            return x;
        }
        else
        {
            const int64_t trueAge = (age == 0 && ! written) ? (int64_t) v.mask + 1 : (int64_t) age;
            return trueAge <= k ? x : 0.0f;
        }
    }

    static float tap (const RingView& v, int32_t pos, const CubicTap& t, int64_t k, bool written) noexcept
    {
        return t.w[0] * slot (v, pos, t.i - 1, k, written) + t.w[1] * slot (v, pos, t.i, k, written) +
               t.w[2] * slot (v, pos, t.i + 1, k, written) + t.w[3] * slot (v, pos, t.i + 2, k, written);
    }

    // DelayLine::readCubic's arithmetic, on a delay that changes every frame.
    static float cubic (const RingView& v, int32_t pos, float delay, int64_t k, bool written) noexcept
    {
        const float d = delay < 1.0f ? 1.0f : std::min (delay, (float) (v.mask - 3));
        const auto i = (int32_t) d;
        const float f = d - (float) i;
        const float ym1 = slot (v, pos, i - 1, k, written);
        const float y0 = slot (v, pos, i, k, written);
        const float y1 = slot (v, pos, i + 1, k, written);
        const float y2 = slot (v, pos, i + 2, k, written);
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    }
};

// out[i * stride] = the Catmull-Rom read of ring `v` at delays[i] (delays below 1 read at 1,
// beyond the ring at mask - 3), for the frames whose write positions are pos .. pos + m - 1
// (m at most 32), each read before its own frame is written. Where the whole part of the delay
// stays the same over the run and its slots lie in one stretch of the ring, the loop runs on
// plain pointers and vectorises; the arithmetic is RingRead::cubic's either way. With Lazy, a
// run whose slots are all live takes that path too and one whose slots are all stale reads 0.
template <bool Lazy>
inline void readCubicRun (const RingView& v, int32_t pos, const float* delays, float* out, int stride, int m, int64_t k) noexcept
{
    float d[32];
    int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
    const float top = (float) (v.mask - 3);
    for (int i = 0; i < m; ++i)
    {
        d[i] = delays[i] < 1.0f ? 1.0f : std::min (delays[i], top);
        const auto w = (int32_t) d[i];
        lo = std::min (lo, w);
        hi = std::max (hi, w);
    }
    const bool live = ! Lazy || (k >= (int64_t) hi + 2 && lo >= 2);
    const int32_t base = (pos - lo - 2) & v.mask;
    if (live && lo == hi && base + m + 2 <= v.mask)
    {
        const float* p = v.ring + base;
        const float whole = (float) lo;
        for (int i = 0; i < m; ++i)
        {
            const float f = d[i] - whole;
            const float ym1 = p[i + 3], y0 = p[i + 2], y1 = p[i + 1], y2 = p[i];
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
            out[i * stride] = ((c3 * f + c2) * f + c1) * f + y0;
        }
        return;
    }
    if (Lazy && k + m < (int64_t) lo)
    {
        for (int i = 0; i < m; ++i)
            out[i * stride] = 0.0f;
        return;
    }
    for (int i = 0; i < m; ++i)
        out[i * stride] = RingRead<Lazy>::cubic (v, (pos + i) & v.mask, delays[i], k + i, false);
}

// Writes m frames into a ring from pos on.
inline void writeRun (const RingView& v, int32_t pos, const float* in, int m) noexcept
{
    if (pos + m <= v.mask + 1)
    {
        std::copy (in, in + m, v.ring + pos);
        return;
    }
    for (int i = 0; i < m; ++i)
        v.ring[(pos + i) & v.mask] = in[i];
}

// The sine of a slow RandomLfo over a run of frames, as a straight line from the value at the
// first frame to the value one run later; the LFO is advanced over the whole run at once.
// Over 32 frames a modulation below 10 Hz is off by less than 1e-4 of its depth.
struct SineRamp
{
    void start (RandomLfo& lfo, float increment, int frames) noexcept
    {
        value = lfo.sine();
        lfo.advance (increment * (float) frames);
        step = (lfo.sine() - value) / (float) frames;
    }

    float next() noexcept
    {
        const float v = value;
        value += step;
        return v;
    }

    float value = 0.0f;
    float step = 0.0f;
};

// Non-finite input samples count as silence; finite ones are held within +-1e5 (+100 dBFS),
// which keeps every linear state of the effects far from overflow.
inline float saneInput (float x) noexcept
{
    if (std::abs (x) <= 1.0e5f)
        return x;
    return std::isfinite (x) ? std::copysign (1.0e5f, x) : 0.0f;
}

} // namespace ruvo
