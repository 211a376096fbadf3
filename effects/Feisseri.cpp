#include "effects/Feisseri.h"
#include "effects/dsp/ModulationMath.h"
#include "effects/dsp/ParamRamp.h"
#include "effects/dsp/SweepMath.h"
#include "effects/dsp/TanhFit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>

namespace ruvo
{

void Feisseri::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "rate", "Rate", 0.02f, 10.0f, 0.4f, Unit::Hertz, true, 0.5f);
    addFloat (group, "depth", "Depth", 0.0f, 100.0f, 70.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "feedback", "Feedback", -95.0f, 95.0f, 40.0f, Unit::Percent, true, 0.0f);
    addChoice (group, "stages", "Stages", { "2", "4", "6", "8", "12", "16", "24" }, 1, true);
    addFloat (group, "centre", "Centre", 100.0f, 5000.0f, 800.0f, Unit::Hertz, true, 800.0f);
    addChoice (group, "style", "Style", { "Vintage", "Modern", "Endless" }, 0, true);
    addBool (group, "sync", "Sync", false, false);
    addChoice (group, "note", "Note", getNoteDivisionNames(), 14, false);
    addFloat (group, "stereo", "Stereo Phase", 0.0f, 180.0f, 90.0f, Unit::None, false, 0.0f);
}

void Feisseri::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Feisseri::reset()
{
    for (auto& chain : chains)
        chain = Chain {};
    for (auto& lfo : lfos)
        lfo.phase = 0.0f;
    endlessPhase = 0.0f;
    sweep = Sweep {};
    feedbackRamp.snapNext();
    depthGlide.snapNext();
    centreGlide.snapNext();
    stereoGlide.snapNext();
}

namespace
{
    using namespace modmath;

    constexpr int chunk = 64;

    // The allpass coefficient of four stage frequencies f (clamped to 20 Hz .. 0.45 fs): the
    // one-pole G = t / (1 + t), t = tan(pi f / fs), as sin / (sin + cos).
    forcedinline __m128 stageCoefficient (__m128 f, __m128 lowest, __m128 highest, __m128 piOverFs) noexcept
    {
        f = _mm_max_ps (_mm_min_ps (f, highest), lowest);
        const __m128 x = _mm_mul_ps (f, piOverFs), x2 = _mm_mul_ps (x, x);
        const __m128 s = sweepmath::sinSeries (x, x2);
        __m128 c = _mm_add_ps (_mm_set1_ps (1.0f / 40320.0f),
                               _mm_mul_ps (x2, _mm_add_ps (_mm_set1_ps (-1.0f / 3628800.0f), _mm_mul_ps (x2, _mm_set1_ps (1.0f / 479001600.0f)))));
        c = _mm_add_ps (_mm_set1_ps (-1.0f / 720.0f), _mm_mul_ps (x2, c));
        c = _mm_add_ps (_mm_set1_ps (1.0f / 24.0f), _mm_mul_ps (x2, c));
        c = _mm_add_ps (_mm_set1_ps (-0.5f), _mm_mul_ps (x2, c));
        c = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (x2, c));
        return _mm_div_ps (s, _mm_add_ps (s, c));
    }

    // The lanes with non-finite samples replaced by 0.
    forcedinline __m128 finiteOnly (__m128 x0) noexcept
    {
        return _mm_and_ps (x0, _mm_cmpeq_ps (_mm_sub_ps (x0, x0), _mm_setzero_ps()));
    }

    // The chain states in four lanes, lane l from chain l; lanes at or past `lanes` start at 0.
    template <int N>
    struct LaneState
    {
        __m128 stage[N];
        float out[4] = {};

        void load (const Feisseri::Chain* chains, int lanes) noexcept
        {
            for (int k = 0; k < N; ++k)
            {
                alignas (16) float v[4] = {};
                for (int l = 0; l < lanes; ++l)
                    v[l] = chains[l].stage[k];
                stage[k] = _mm_load_ps (v);
            }
            for (int l = 0; l < lanes; ++l)
                out[l] = chains[l].feedback[l & 1];
        }

        void store (Feisseri::Chain* chains, int lanes, int channels) const noexcept
        {
            for (int k = 0; k < N; ++k)
            {
                alignas (16) float v[4];
                _mm_store_ps (v, stage[k]);
                for (int l = 0; l < lanes; ++l)
                    if ((l & 1) < channels)
                        chains[l].stage[k] = v[l];
            }
            for (int l = 0; l < lanes; ++l)
                if ((l & 1) < channels)
                    chains[l].feedback[l & 1] = out[l];
        }
    };

    // One frame's input samples in lanes 0 and 1 (0 in lane 1 for one channel).
    forcedinline __m128 loadFrame (const float* left, const float* right, int j) noexcept
    {
        const __m128 l = _mm_load_ss (left + j);
        return right != nullptr ? _mm_unpacklo_ps (l, _mm_load_ss (right + j)) : l;
    }

    forcedinline void storeFrame (float* left, float* right, int j, __m128 y) noexcept
    {
        _mm_store_ss (left + j, y);
        if (right != nullptr)
            _mm_store_ss (right + j, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // body (k) for k = From .. To - 1, unrolled: the stage loops, whose states then stay in registers.
    template <int From, int To, typename Body>
    forcedinline void unrolled (Body&& body) noexcept
    {
        if constexpr (From < To)
        {
            body (From);
            unrolled<From + 1, To> (body);
        }
    }

    // The four-lane coefficients (and weights) frame by frame: exact at every span-th frame
    // (counted from the start of the stretch, whatever the block boundaries), linear in
    // between; exact at every frame of a stretch in which a phase wraps (Endless), so that
    // its jump stays where it falls. source (j, w) gives the exact values at frame j of the
    // chunk (j up to n + span - 1) and sets w; wraps (j) tells whether a phase wraps in the
    // stretch from frame j.
    template <typename Source, typename Wraps, bool withWeights = true>
    struct Interpolated
    {
        Interpolated (Source& s, Wraps& wr, Feisseri::Sweep& state) noexcept : source (s), wraps (wr), sweep (state)
        {
            dw = w = _mm_setzero_ps();
            g0 = _mm_loadu_ps (sweep.g[0]);
            g1 = _mm_loadu_ps (sweep.g[1]);
            w0 = _mm_loadu_ps (sweep.w[0]);
            w1 = _mm_loadu_ps (sweep.w[1]);
            position = sweep.position;
            exact = sweep.exact;
            steps();
        }

        ~Interpolated()
        {
            _mm_storeu_ps (sweep.g[0], g0);
            _mm_storeu_ps (sweep.g[1], g1);
            _mm_storeu_ps (sweep.w[0], w0);
            _mm_storeu_ps (sweep.w[1], w1);
            sweep.position = position;
            sweep.exact = exact;
        }

        forcedinline void steps() noexcept
        {
            const __m128 perFrame = _mm_set1_ps (1.0f / (float) Feisseri::span);
            dg = _mm_mul_ps (_mm_sub_ps (g1, g0), perFrame);
            if constexpr (withWeights)
                dw = _mm_mul_ps (_mm_sub_ps (w1, w0), perFrame);
        }

        // At every frame j, before its values are read.
        forcedinline void next (int j) noexcept
        {
            if (position == Feisseri::span)
            {
                g0 = g1;
                w0 = w1;
                g1 = source (j + Feisseri::span, w1);
                exact = wraps (j);
                steps();
                position = 0;
            }
            if (exact && position > 0)
                g = source (j, w);
            else
            {
                const __m128 k = _mm_set1_ps ((float) position);
                g = _mm_add_ps (g0, _mm_mul_ps (dg, k));
                if constexpr (withWeights)
                    w = _mm_add_ps (w0, _mm_mul_ps (dw, k));
            }
            ++position;
        }

        Source& source;
        Wraps& wraps;
        Feisseri::Sweep& sweep;
        __m128 g0, g1, w0, w1, dg, dw, g, w;
        int position;
        bool exact;
    };

    // A fresh stretch: its far end at the current frame, so that the first frame, which
    // starts the next stretch, takes the exact values there.
    template <typename Source>
    void startSweep (Feisseri::Sweep& sweep, Source& source) noexcept
    {
        __m128 w;
        const __m128 g = source (0, w);
        _mm_storeu_ps (sweep.g[1], g);
        _mm_storeu_ps (sweep.w[1], w);
        _mm_storeu_ps (sweep.g[0], g);
        _mm_storeu_ps (sweep.w[0], w);
    }

    template <int N>
    struct Runner
    {
        // Clean stages on the four lanes of x, each a one-pole low-pass step with output 2 low - x,
        // written as y = (2G - 1) x + 2 (1 - G) s and s' = 2G x + (1 - 2G) s; the last output.
        static forcedinline __m128 cleanStages (__m128* stage, __m128 x, __m128 a, __m128 b, __m128 twoG) noexcept
        {
            unrolled<0, N> ([&] (int k) __attribute__ ((always_inline))
                            {
                                const __m128 s = stage[k];
                                const __m128 y = _mm_add_ps (_mm_mul_ps (a, x), _mm_mul_ps (b, s));
                                stage[k] = _mm_sub_ps (_mm_mul_ps (twoG, x), _mm_mul_ps (a, s));
                                x = y;
                            });
            return x;
        }

        // Modern over one chunk: both channels' chains in lanes 0 and 1.
        template <typename Source, typename Wraps>
        static void modern (Feisseri::Chain* chains, Feisseri::Sweep& sweep, float* left, float* right, int n, int channels, Source& source, Wraps& wraps,
                            float fb) noexcept
        {
            LaneState<N> st;
            st.load (chains, channels);
            __m128 out = _mm_loadu_ps (st.out);
            const __m128 fbv = _mm_set1_ps (fb), one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f), half = _mm_set1_ps (0.5f);
            Interpolated<Source, Wraps, false> coefficients (source, wraps, sweep);
            for (int j = 0; j < n; ++j)
            {
                coefficients.next (j);
                const __m128 x0 = loadFrame (left, right, j);
                const __m128 g = coefficients.g;
                const __m128 twoG = _mm_mul_ps (two, g);
                const __m128 a = _mm_sub_ps (twoG, one), b = _mm_sub_ps (two, twoG);
                __m128 x = _mm_add_ps (_mm_mul_ps (fbv, out), finiteOnly (x0));
                out = cleanStages (st.stage, x, a, b, twoG);
                storeFrame (left, right, j, _mm_mul_ps (_mm_add_ps (out, x0), half));
            }
            _mm_storeu_ps (st.out, out);
            st.store (chains, channels, channels);
        }

        // Endless over one chunk: lane c + 2k holds voice k of channel c (chain c + 2k), clean
        // stages; each channel's wet is its two voices weighted.
        template <typename Source, typename Wraps>
        static void endless (Feisseri::Chain* chains, Feisseri::Sweep& sweep, float* left, float* right, int n, int channels, Source& source, Wraps& wraps,
                             float fb) noexcept
        {
            LaneState<N> st;
            st.load (chains, 4);
            __m128 out = _mm_loadu_ps (st.out);
            const __m128 fbv = _mm_set1_ps (fb), one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f), half = _mm_set1_ps (0.5f);
            Interpolated<Source, Wraps> coefficients (source, wraps, sweep);
            for (int j = 0; j < n; ++j)
            {
                coefficients.next (j);
                __m128 x0 = loadFrame (left, right, j);
                x0 = _mm_movelh_ps (x0, x0);
                const __m128 g = coefficients.g;
                const __m128 twoG = _mm_mul_ps (two, g);
                const __m128 a = _mm_sub_ps (twoG, one), b = _mm_sub_ps (two, twoG);
                __m128 x = _mm_add_ps (_mm_mul_ps (fbv, out), finiteOnly (x0));
                out = cleanStages (st.stage, x, a, b, twoG);
                const __m128 weighted = _mm_mul_ps (coefficients.w, out);
                const __m128 wet = _mm_add_ps (weighted, _mm_movehl_ps (weighted, weighted));
                storeFrame (left, right, j, _mm_mul_ps (_mm_add_ps (wet, x0), half));
            }
            _mm_storeu_ps (st.out, out);
            st.store (chains, 4, channels);
        }
    };

} // namespace

namespace
{
    // The Vintage chunk on plain SSE2.
    namespace sse2
    {
        forcedinline __m128 madd (__m128 a, __m128 b, __m128 c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }
        forcedinline __m128 nmadd (__m128 a, __m128 b, __m128 c) noexcept { return _mm_sub_ps (c, _mm_mul_ps (a, b)); }

#include "effects/FeisseriVintage.inc"
    } // namespace sse2
} // namespace

// The Vintage chunk with fused multiply-adds, for the processors that have them.
#if defined(__clang__)
#pragma clang attribute push (__attribute__ ((target ("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target ("avx2,fma")
#endif

namespace
{
    namespace withFma
    {
        forcedinline __m128 madd (__m128 a, __m128 b, __m128 c) noexcept { return _mm_fmadd_ps (a, b, c); }
        forcedinline __m128 nmadd (__m128 a, __m128 b, __m128 c) noexcept { return _mm_fnmadd_ps (a, b, c); }

        // As the one outside, built for this instruction set so that it can inline the stage bodies.
        template <int From, int To, typename Body>
        forcedinline void unrolled (Body&& body) noexcept
        {
            if constexpr (From < To)
            {
                body (From);
                unrolled<From + 1, To> (body);
            }
        }

#include "effects/FeisseriVintage.inc"
    } // namespace withFma
} // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace
{
    std::atomic<bool> fmaAllowed { true };

    // Looked up once at load, not on the audio thread.
    const bool fmaPresent = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }();

    // Whether this processor runs the fused multiply-add Vintage chunk.
    bool useFma() noexcept { return fmaPresent && fmaAllowed.load (std::memory_order_relaxed); }

    template <typename Fn>
    void withStageCount (int N, Fn&& fn)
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
} // namespace

void Feisseri::allowFma (bool allowed) noexcept { fmaAllowed.store (allowed, std::memory_order_relaxed); }

void Feisseri::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels == 0 || numSamples == 0)
        return;

    static constexpr int stageCounts[] = { 2, 4, 6, 8, 12, 16, 24 };
    const int N = stageCounts[juce::jlimit (0, 6, choiceParam (Param::stages))];
    const int style = choiceParam (Param::style);

    double rateHz = boolParam (Param::sync) ? noteDivisionRateHz (choiceParam (Param::note), ctx.bpm)
                                            : (double) floatParam (Param::rate);
    if (! (rateHz > 0.0))
        rateHz = 0.0;
    const float increment = (float) juce::jmin (rateHz / sampleRate, 0.5);

    const float depthTarget = floatParam (Param::depth) / 100.0f;
    const float fbTarget = floatParam (Param::feedback) / 100.0f;
    stereoGlide.setTime (sampleRate, 6.0);
    stereoGlide.setTarget (floatParam (Param::stereo) / 360.0f);
    const float offset = stereoGlide.value();
    const float centreTarget = floatParam (Param::centre);
    const float fs = (float) sampleRate;

    // Feedback ramps over 20 ms; depth and centre (in octaves) glide, their speed never
    // jumping. While one moves, the chain runs a frame at a time with the values of that frame.
    feedbackRamp.setTarget (fbTarget, rampLength (sampleRate, 20.0));
    depthGlide.setTime (sampleRate, 6.0);
    depthGlide.setTarget (depthTarget);
    centreGlide.setTime (sampleRate, 8.0);
    centreGlide.setTarget (std::log2 (centreTarget));
    const bool moving = feedbackRamp.moving() || depthGlide.moving() || centreGlide.moving();
    float depth = depthGlide.value(), fb = feedbackRamp.value();
    float centre = centreGlide.moving() ? std::exp2 (centreGlide.value()) : centreTarget;

    const __m128 piOverFs = _mm_set1_ps (3.1415927f / fs);
    const __m128 lowest = _mm_set1_ps (20.0f), top = _mm_set1_ps (0.45f * fs);
    __m128 centreV, D, octaves;
    const auto sweepValues = [&]
    {
        centreV = _mm_set1_ps (centre);
        D = _mm_set1_ps (std::max (depth, 0.2f));
        octaves = _mm_set1_ps (2.5f * depth);
    };
    sweepValues();
    // The next frame's values of whatever moves.
    const auto step = [&]
    {
        fb = feedbackRamp.next();
        depth = depthGlide.next();
        if (centreGlide.moving())
        {
            const float octave = centreGlide.next();
            centre = centreGlide.moving() ? std::exp2 (octave) : centreTarget;
        }
        sweepValues();
    };

    const bool withFmaPath = useFma();
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    // The phases of a chunk first, one four-lane vector per frame (lane = chain), for span
    // frames past its end too (on a copy of the LFO), where the last stretch ends.
    alignas (16) float U[chunk + span][4] = {};
    bool fresh = sweep.style != style;
    if (fresh)
    {
        sweep = Sweep {};
        sweep.style = style;
        sweep.position = span; // the first frame starts a stretch
    }

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        // The frame of the chunk that the runners' frame 0 is: 0, or each frame in turn while
        // something moves.
        int base = 0;
        // runner (l, r, frames) over the chunk, or frame by frame.
        const auto runChunk = [&] (auto&& runner)
        {
            if (! moving)
            {
                runner (left + start, right != nullptr ? right + start : nullptr, n);
                return;
            }
            for (base = 0; base < n; ++base)
            {
                step();
                runner (left + start + base, right != nullptr ? right + start + base : nullptr, 1);
            }
            base = 0;
        };
        if (style == endless)
        {
            const __m128 half = _mm_set1_ps (0.5f);
            // Voice k of channel c in lane c + 2k, half a cycle apart. The phase on a local
            // (the stores to U could otherwise alias it); below 1.5 here, where floorFast is exact.
            const float shifts[4] = { 0.0f, offset, 0.5f, 0.5f + offset };
            float phase = endlessPhase;
            // A moving stereo phase glides frame by frame (on a copy for the frames past the chunk).
            SmoothGlide stereo = stereoGlide;
            const bool stereoMoving = stereo.moving();
            for (int j = 0; j < n + span; ++j)
            {
                if (j == n)
                {
                    endlessPhase = phase;
                    stereoGlide = stereo;
                }
                phase += increment;
                phase -= floorFast (phase);
                for (int lane = 0; lane < 4; ++lane)
                    U[j][lane] = phase + shifts[lane];
                if (stereoMoving)
                {
                    const float o = stereo.next();
                    U[j][1] = phase + o;
                    U[j][3] = phase + (0.5f + o);
                }
            }
            // Each voice's phase p gives its coefficient and its weight sin^2(pi p).
            auto source = [&] (int j, __m128& w)
            {
                __m128 p = _mm_load_ps (U[base + j]);
                p = _mm_sub_ps (p, sweepmath::floorFast (p));
                const __m128 m = sweepmath::exp2Approx (_mm_mul_ps (_mm_mul_ps (_mm_sub_ps (p, half), _mm_set1_ps (6.0f)), D));
                const __m128 sw = sweepmath::sinTwoPi (_mm_mul_ps (half, p));
                w = _mm_mul_ps (sw, sw);
                return stageCoefficient (_mm_mul_ps (centreV, m), lowest, top, piOverFs);
            };
            auto wraps = [&] (int j)
            {
                const __m128 from = _mm_load_ps (U[base + j]), to = _mm_load_ps (U[base + j + span]);
                const __m128 p0 = _mm_sub_ps (from, sweepmath::floorFast (from)), p1 = _mm_sub_ps (to, sweepmath::floorFast (to));
                return _mm_movemask_ps (_mm_cmplt_ps (p1, p0)) != 0;
            };
            if (fresh)
                startSweep (sweep, source);
            withStageCount (N, [&] (auto count)
                            {
                                runChunk ([&] (float* l, float* r, int frames)
                                          { Runner<decltype (count)::value>::endless (chains, sweep, l, r, frames, channels, source, wraps, fb); });
                            });
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                RandomLfo lfo = lfos[c];
                const float o = c == 1 ? offset : 0.0f;
                if (c == 1 && stereoGlide.moving())
                {
                    // A moving stereo phase glides frame by frame (on a copy for the frames past the chunk).
                    SmoothGlide stereo = stereoGlide;
                    for (int j = 0; j < n + span; ++j)
                    {
                        if (j == n)
                        {
                            lfos[c] = lfo;
                            stereoGlide = stereo;
                        }
                        U[j][c] = lfo.phase + stereo.next();
                        lfo.advance (increment);
                    }
                    continue;
                }
                for (int j = 0; j < n + span; ++j)
                {
                    if (j == n)
                        lfos[c] = lfo;
                    U[j][c] = lfo.phase + o;
                    lfo.advance (increment);
                }
            }
            auto source = [&] (int j, __m128& w)
            {
                w = _mm_setzero_ps();
                const __m128 m = sweepmath::exp2Approx (_mm_mul_ps (sweepmath::sinTwoPi (_mm_load_ps (U[base + j])), octaves));
                return stageCoefficient (_mm_mul_ps (centreV, m), lowest, top, piOverFs);
            };
            // The sine sweep never jumps.
            auto wraps = [] (int) { return false; };
            if (fresh)
                startSweep (sweep, source);
            const bool vintage = style != modern;
            withStageCount (N, [&] (auto count)
                            {
                                constexpr int stages = decltype (count)::value;
                                runChunk ([&] (float* l, float* r, int frames)
                                          {
                                              if (vintage && withFmaPath)
                                                  withFma::Vintage<stages>::vintage (chains, sweep, l, r, frames, channels, source, wraps, fb);
                                              else if (vintage)
                                                  sse2::Vintage<stages>::vintage (chains, sweep, l, r, frames, channels, source, wraps, fb);
                                              else
                                                  Runner<stages>::modern (chains, sweep, l, r, frames, channels, source, wraps, fb);
                                          });
                            });
        }
        fresh = false;
    }

    // A state driven past the float range by huge input is started afresh.
    for (auto& chain : chains)
    {
        float sum = chain.feedback[0] + chain.feedback[1];
        for (float s : chain.stage)
            sum += s;
        if (! std::isfinite (sum))
            chain = Chain {};
    }
}

} // namespace ruvo

namespace ruvo
{
double Feisseri::getTailLengthSeconds() const
{
    // The chain's resonances lose the feedback's share once per pass, a pass lasting about
    // the chain's group delay (N stages of 1 / (2 pi fc) near the centre): the time to fall
    // 60 dB, fitted to rendered ring-outs of noise bursts (a wide sweep spreads the resonance
    // and shortens it), plus the chain's own dispersion to -60 dB, N + 6.9 sqrt N over 2 pi fc.
    static constexpr int stageCounts[] = { 2, 4, 6, 8, 12, 16, 24 };
    const double N = stageCounts[juce::jlimit (0, 6, choiceParam (Param::stages))];
    const double centre = juce::jlimit (20.0, 0.45 * sampleRate, (double) floatParam (Param::centre));
    const double depth = floatParam (Param::depth) / 100.0;
    const double octaves = choiceParam (Param::style) == endless ? 3.0 * juce::jmax (depth, 0.2) : 2.5 * depth;
    const double twoPi = juce::MathConstants<double>::twoPi;
    double tail = (N + 6.9 * std::sqrt (N)) / (twoPi * centre) + 0.03;
    const double fb = std::abs (floatParam (Param::feedback) / 100.0);
    if (fb > 0.0)
    {
        const double passes = std::log (1000.0) / std::log (1.0 / juce::jmin (fb, 0.999));
        // Above the lowest centres the resonance rings on past the fit, Endless's crossfaded
        // chains by up to half as long again, the other styles by up to a tenth: the margins
        // keep the report on the safe side.
        const double octavesUp = std::log2 (centre / 100.0);
        const double margin = choiceParam (Param::style) == endless ? juce::jlimit (1.08, 1.5, 1.08 + 0.22 * octavesUp)
                                                                   : juce::jlimit (1.0, 1.1, 1.0 + 0.05 * octavesUp);
        const double spread = 1.3 - 0.1 * juce::jmin (octaves / 1.75, 1.0);
        tail += margin * spread * std::pow (N, 0.9) / (twoPi * 100.0) * std::pow (100.0 / centre, 0.75) * passes;
    }
    return tail;
}
} // namespace ruvo
