#include "effects/Feisseri.h"
#include "effects/dsp/ModulationMath.h"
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

    // Per-frame coefficients of a Vintage chain in the tanh-argument form z = 0.9 y: each link
    // takes the tanh T of one stage's argument z to the next's, z' = a T + 0.9 b s, and to that
    // stage's state, s' = 2G / 0.9 T - a s. The scales ending in k carry the full fit's k.
    struct VintageStep
    {
        __m128 a, b9, g, ak, gk;     // the stage links (scales with k for the full fit)
        __m128 fa, fg, fak, fgk;     // the fed-back link: tanh (1.5 s) scaled by 0.9 a fb / 1.5 and 2G fb / 1.5
        __m128 x9a, x2g;             // the dry input scaled by 0.9 a and by 2G
    };

    // The fed-back tanh of the output straight from the last stage's argument z, |z| <= 2:
    // tanh (1.5 tanh (z) / 0.9) as z (alpha + beta u) + gamma1 z / (u + r1) + gamma2 z / (u + r2),
    // u = z^2, slope 5/3 at 0, within 1.1e-5; chain = A (that) + c, weighted = W (that). One link
    // in place of the output's and the fed-back one's, each reciprocal an estimate and one
    // Newton step folded into its use.
    forcedinline __m128 fedBackLink (__m128 z, __m128 A, __m128 c, __m128 W, __m128& weighted) noexcept
    {
        constexpr float alpha = 0.19710660f, beta = -0.0041738948f, gamma1 = 0.94128296f, r1 = 2.8926566f, gamma2 = 0.66080061f, r2 = 0.57754428f;
        const __m128 u = _mm_mul_ps (z, z);
        const __m128 d1 = _mm_add_ps (u, _mm_set1_ps (r1)), d2 = _mm_add_ps (u, _mm_set1_ps (r2));
        const __m128 q1 = _mm_rcp_ps (d1), q2 = _mm_rcp_ps (d2);
        const __m128 f1 = _mm_mul_ps (d1, q1), f2 = _mm_mul_ps (d2, q2);
        const __m128 Az = _mm_mul_ps (A, z);
        const __m128 e1 = _mm_mul_ps (_mm_mul_ps (Az, _mm_set1_ps (gamma1)), q1), e2 = _mm_mul_ps (_mm_mul_ps (Az, _mm_set1_ps (gamma2)), q2);
        const __m128 twice1 = _mm_mul_ps (_mm_mul_ps (Az, _mm_set1_ps (2.0f * gamma1)), q1);
        const __m128 twice2 = _mm_mul_ps (_mm_mul_ps (Az, _mm_set1_ps (2.0f * gamma2)), q2);
        const __m128 rest = _mm_add_ps (_mm_add_ps (c, _mm_mul_ps (Az, _mm_set1_ps (alpha))), _mm_mul_ps (_mm_mul_ps (Az, _mm_set1_ps (beta)), u));
        const __m128 chain = _mm_sub_ps (_mm_add_ps (_mm_add_ps (twice1, rest), twice2), _mm_add_ps (_mm_mul_ps (e1, f1), _mm_mul_ps (e2, f2)));
        const __m128 Wz = _mm_mul_ps (W, z), two = _mm_set1_ps (2.0f);
        const __m128 poly = _mm_add_ps (_mm_set1_ps (alpha), _mm_mul_ps (_mm_set1_ps (beta), u));
        weighted = _mm_add_ps (_mm_mul_ps (Wz, poly),
                               _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_mul_ps (Wz, _mm_set1_ps (gamma1)), q1), _mm_sub_ps (two, f1)),
                                           _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (Wz, _mm_set1_ps (gamma2)), q2), _mm_sub_ps (two, f2))));
        return chain;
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
    template <typename Source, typename Wraps>
    struct Interpolated
    {
        Interpolated (Source& s, Wraps& wr, Feisseri::Sweep& state) noexcept : source (s), wraps (wr), sweep (state)
        {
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
        // Modern over one chunk: both channels' chains in lanes 0 and 1. Each stage is a
        // one-pole low-pass step with output 2 low - x, written as y = (2G - 1) x + 2 (1 - G) s
        // and s' = 2G x + (1 - 2G) s.
        template <typename Source, typename Wraps>
        static void modern (Feisseri::Chain* chains, Feisseri::Sweep& sweep, float* left, float* right, int n, int channels, Source& source, Wraps& wraps,
                            float fb) noexcept
        {
            LaneState<N> st;
            st.load (chains, channels);
            __m128 out = _mm_loadu_ps (st.out);
            const __m128 fbv = _mm_set1_ps (fb), one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f), half = _mm_set1_ps (0.5f);
            Interpolated<Source, Wraps> coefficients (source, wraps, sweep);
            for (int j = 0; j < n; ++j)
            {
                coefficients.next (j);
                const __m128 x0 = loadFrame (left, right, j);
                const __m128 g = coefficients.g;
                const __m128 twoG = _mm_mul_ps (two, g);
                const __m128 a = _mm_sub_ps (twoG, one), b = _mm_sub_ps (two, twoG);
                __m128 x = _mm_add_ps (_mm_mul_ps (fbv, out), finiteOnly (x0));
                unrolled<0, N> ([&] (int k) __attribute__ ((always_inline))
                                {
                                    const __m128 s = st.stage[k];
                                    const __m128 y = _mm_add_ps (_mm_mul_ps (a, x), _mm_mul_ps (b, s));
                                    st.stage[k] = _mm_sub_ps (_mm_mul_ps (twoG, x), _mm_mul_ps (a, s));
                                    x = y;
                                });
                out = x;
                storeFrame (left, right, j, _mm_mul_ps (_mm_add_ps (out, x0), half));
            }
            _mm_storeu_ps (st.out, out);
            st.store (chains, channels, channels);
        }

        // Vintage over one chunk. Every stage output y is saturated as tanh (0.9 y) / 0.9 before
        // it feeds the next stage, and the fed-back output s enters as fb tanh (1.5 s) / 1.5. The
        // chain runs on the tanh arguments (see VintageStep); the last link gives 1.5 times the
        // output, the argument of the next frame's fed-back tanh.
        // Each chunk starts in mode 0, the narrow fit, valid while every argument stays within
        // +-2; a frame that leaves it runs again in mode 1, the full fit without its clamp (which
        // changes nothing while no argument reaches it), and one that reaches the clamp runs again
        // in mode 2, with it; the rest of the chunk stays in the mode reached. Every mode is within
        // the fits' 1.6e-5 of tanh.
        template <int mode, bool withWeight = true>
        static forcedinline __m128 link (__m128 z, __m128 A, __m128 Ak, __m128 c, __m128 W, __m128 Wk, __m128& weighted, __m128& uMax) noexcept
        {
            if constexpr (mode == 0)
                return tanhfit::narrowLink<withWeight> (z, A, c, W, weighted, uMax);
            else
                return tanhfit::link<mode == 2, withWeight> (z, Ak, _mm_add_ps (Ak, Ak), c, Wk, weighted, uMax);
        }

        // One frame from the stored output (1.5 times it in v15) or, in mode 0 after a frame of
        // mode 0, from the last frame's last argument zLast; sets zLast to this frame's.
        template <int mode, bool fromArgument = false>
        static forcedinline __m128 vintageFrame (const __m128* state, __m128* next, __m128 v15, __m128& zLast, const VintageStep& v, __m128& uMax) noexcept
        {
            __m128 weighted;
            const __m128 s0 = state[0];
            const __m128 c0 = _mm_add_ps (v.x9a, _mm_mul_ps (v.b9, s0));
            __m128 z;
            if constexpr (fromArgument)
                z = fedBackLink (zLast, v.fa, c0, v.fg, weighted);
            else
                z = link<mode> (v15, v.fa, v.fak, c0, v.fg, v.fgk, weighted, uMax);
            next[0] = _mm_sub_ps (_mm_add_ps (weighted, v.x2g), _mm_mul_ps (v.a, s0));
            unrolled<1, N> ([&] (int k) __attribute__ ((always_inline))
                            {
                                const __m128 s = state[k];
                                z = link<mode> (z, v.a, v.ak, _mm_mul_ps (v.b9, s), v.g, v.gk, weighted, uMax);
                                next[k] = _mm_sub_ps (weighted, _mm_mul_ps (v.a, s));
                            });
            zLast = z;
            const __m128 scale = _mm_set1_ps (1.5f / 0.9f), scaleK = _mm_set1_ps (tanhfit::k * 1.5f / 0.9f);
            return link<mode, false> (z, scale, scaleK, _mm_setzero_ps(), scale, scaleK, weighted, uMax);
        }

        template <typename Source, typename Wraps>
        static void vintage (Feisseri::Chain* chains, Feisseri::Sweep& sweep, float* left, float* right, int n, int channels, Source& source, Wraps& wraps,
                             float fb) noexcept
        {
            LaneState<N> st;
            st.load (chains, channels);
            // The stored output s, as 1.5 s.
            __m128 v15 = _mm_mul_ps (_mm_loadu_ps (st.out), _mm_set1_ps (1.5f));
            __m128 bank[2][N];
            std::copy (st.stage, st.stage + N, bank[0]);
            int current = 0;
            int mode = 0;
            bool fromArgument = false;
            __m128 zLast = _mm_setzero_ps();
            const __m128 one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f), half = _mm_set1_ps (0.5f);
            const __m128 nine = _mm_set1_ps (0.9f), kv = _mm_set1_ps (tanhfit::k), inv9 = _mm_set1_ps (1.0f / 0.9f);
            const __m128 fbA = _mm_set1_ps (0.9f * fb / 1.5f), fbG = _mm_set1_ps (fb / 1.5f);
            const __m128 toOut = _mm_set1_ps (1.0f / 1.5f), free = _mm_set1_ps (tanhfit::clampFree),
                         narrowFree = _mm_set1_ps (tanhfit::narrow::limitSquare);
            VintageStep v;
            Interpolated<Source, Wraps> coefficients (source, wraps, sweep);
            for (int j = 0; j < n; ++j)
            {
                coefficients.next (j);
                const __m128 x0 = loadFrame (left, right, j);
                const __m128 g = coefficients.g;
                const __m128 twoG = _mm_mul_ps (two, g);
                v.a = _mm_sub_ps (twoG, one);
                v.b9 = _mm_mul_ps (nine, _mm_sub_ps (two, twoG));
                v.g = _mm_mul_ps (twoG, inv9);
                v.ak = _mm_mul_ps (v.a, kv);
                v.gk = _mm_mul_ps (v.g, kv);
                v.fa = _mm_mul_ps (v.a, fbA);
                v.fg = _mm_mul_ps (twoG, fbG);
                v.fak = _mm_mul_ps (v.fa, kv);
                v.fgk = _mm_mul_ps (v.fg, kv);
                const __m128 x = finiteOnly (x0);
                v.x9a = _mm_mul_ps (_mm_mul_ps (nine, v.a), x);
                v.x2g = _mm_mul_ps (twoG, x);
                const __m128* state = bank[current];
                __m128* next = bank[current ^ 1];
                // A frame whose arguments leave its mode's range runs again in the next mode,
                // and so does the rest of the chunk.
                __m128 y, z = zLast;
                for (;;)
                {
                    __m128 uMax = _mm_setzero_ps();
                    if (mode == 0)
                        y = fromArgument ? vintageFrame<0, true> (state, next, v15, z, v, uMax) : vintageFrame<0> (state, next, v15, z, v, uMax);
                    else if (mode == 1)
                        y = vintageFrame<1> (state, next, v15, z, v, uMax);
                    else
                        y = vintageFrame<2> (state, next, v15, z, v, uMax);
                    if (mode == 2 || _mm_movemask_ps (_mm_cmpgt_ps (uMax, mode == 0 ? narrowFree : free)) == 0)
                        break;
                    ++mode;
                    z = zLast;
                }
                zLast = z;
                fromArgument = mode == 0;
                v15 = y;
                current ^= 1;
                storeFrame (left, right, j, _mm_mul_ps (_mm_add_ps (_mm_mul_ps (v15, toOut), x0), half));
            }
            std::copy (bank[current], bank[current] + N, st.stage);
            _mm_storeu_ps (st.out, _mm_mul_ps (v15, toOut));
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
                unrolled<0, N> ([&] (int k) __attribute__ ((always_inline))
                                {
                                    const __m128 s = st.stage[k];
                                    const __m128 y = _mm_add_ps (_mm_mul_ps (a, x), _mm_mul_ps (b, s));
                                    st.stage[k] = _mm_sub_ps (_mm_mul_ps (twoG, x), _mm_mul_ps (a, s));
                                    x = y;
                                });
                out = x;
                const __m128 weighted = _mm_mul_ps (coefficients.w, out);
                const __m128 wet = _mm_add_ps (weighted, _mm_movehl_ps (weighted, weighted));
                storeFrame (left, right, j, _mm_mul_ps (_mm_add_ps (wet, x0), half));
            }
            _mm_storeu_ps (st.out, out);
            st.store (chains, 4, channels);
        }
    };

} // namespace

// The Vintage chunk again with fused multiply-adds, for processors that have them: every link's
// chain from argument to argument is a multiply-add, a reciprocal estimate and two multiply-adds.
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
        // a b + c and c - a b.
        forcedinline __m128 madd (__m128 a, __m128 b, __m128 c) noexcept { return _mm_fmadd_ps (a, b, c); }
        forcedinline __m128 nmadd (__m128 a, __m128 b, __m128 c) noexcept { return _mm_fnmadd_ps (a, b, c); }

        // The per-frame scales: those of VintageStep, a times the narrow fit's gamma (ah), and the
        // fed-back link's scales times its two gammas (and twice those, fah2*).
        struct Step
        {
            __m128 a, b9, g, ak, gk, fa, fg, fak, fgk, x9a, x2g;
            __m128 ah, fah1, fah21, fah2, fah22, fgh1, fgh2;
        };

        // The narrow link: A T (z) + c with T (z) = z (alpha + beta u) + gamma z / d, d = z^2 + r;
        // 1 / d as r0 (2 - d r0), so that A gamma z / d = r0 (2 h - h d r0), h = A gamma z = h1 z.
        template <bool withWeight>
        forcedinline __m128 narrowLink (__m128 z, __m128 A, __m128 h1, __m128 c, __m128 W, __m128& weighted, __m128& uMax) noexcept
        {
            using namespace tanhfit::narrow;
            const __m128 u = _mm_mul_ps (z, z);
            uMax = _mm_max_ps (u, uMax);
            const __m128 d = madd (z, z, _mm_set1_ps (r));
            const __m128 r0 = _mm_rcp_ps (d);
            const __m128 poly = madd (_mm_set1_ps (beta), u, _mm_set1_ps (alpha));
            const __m128 h = _mm_mul_ps (h1, z);
            const __m128 rest = madd (_mm_mul_ps (A, z), poly, c);
            const __m128 chain = madd (r0, nmadd (_mm_mul_ps (h, d), r0, _mm_add_ps (h, h)), rest);
            if constexpr (withWeight)
            {
                // W z (poly + gamma r0 (2 - d r0))
                const __m128 t = nmadd (d, r0, _mm_set1_ps (2.0f));
                weighted = _mm_mul_ps (_mm_mul_ps (W, z), madd (_mm_mul_ps (r0, _mm_set1_ps (gamma)), t, poly));
            }
            return chain;
        }

        // The full fit's link (see tanhfit::link), z clamped to +-6 when `clamped`.
        template <bool clamped, bool withWeight>
        forcedinline __m128 fullLink (__m128 z, __m128 Ak, __m128 c, __m128 Wk, __m128& weighted, __m128& uMax) noexcept
        {
            using namespace tanhfit;
            if constexpr (clamped)
                z = _mm_min_ps (_mm_max_ps (z, _mm_set1_ps (-limit)), _mm_set1_ps (limit));
            const __m128 u = _mm_mul_ps (z, z);
            if constexpr (! clamped)
                uMax = _mm_max_ps (u, uMax);
            const __m128 q = _mm_mul_ps (madd (z, z, _mm_set1_ps (r1)), madd (z, z, _mm_set1_ps (r2)));
            const __m128 r0 = _mm_rcp_ps (q);
            const __m128 p = _mm_mul_ps (madd (z, z, _mm_set1_ps (-n1)), _mm_mul_ps (madd (z, z, _mm_set1_ps (n2)), madd (z, z, _mm_set1_ps (n3))));
            const __m128 t = nmadd (q, r0, _mm_set1_ps (2.0f));
            const __m128 zr = _mm_mul_ps (z, r0);
            const __m128 chain = madd (_mm_mul_ps (_mm_mul_ps (Ak, p), zr), t, c);
            if constexpr (withWeight)
                weighted = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (Wk, p), zr), t);
            return chain;
        }

        // The fed-back tanh straight from the last stage's argument (see fedBackLink above).
        forcedinline __m128 fedBackLink (__m128 z, __m128 A, const Step& v, __m128 c, __m128 W, __m128& weighted) noexcept
        {
            constexpr float alpha = 0.19710660f, beta = -0.0041738948f, r1 = 2.8926566f, r2 = 0.57754428f;
            const __m128 u = _mm_mul_ps (z, z);
            const __m128 d1 = madd (z, z, _mm_set1_ps (r1)), d2 = madd (z, z, _mm_set1_ps (r2));
            const __m128 q1 = _mm_rcp_ps (d1), q2 = _mm_rcp_ps (d2);
            const __m128 poly = madd (_mm_set1_ps (beta), u, _mm_set1_ps (alpha));
            const __m128 rest = madd (_mm_mul_ps (A, z), poly, c);
            const __m128 k1 = nmadd (_mm_mul_ps (_mm_mul_ps (v.fah1, z), d1), q1, _mm_mul_ps (v.fah21, z));
            const __m128 k2 = nmadd (_mm_mul_ps (_mm_mul_ps (v.fah2, z), d2), q2, _mm_mul_ps (v.fah22, z));
            const __m128 chain = _mm_add_ps (madd (q1, k1, rest), _mm_mul_ps (q2, k2));
            const __m128 two = _mm_set1_ps (2.0f);
            const __m128 t1 = nmadd (d1, q1, two), t2 = nmadd (d2, q2, two);
            weighted = madd (_mm_mul_ps (_mm_mul_ps (v.fgh1, z), q1), t1,
                             madd (_mm_mul_ps (_mm_mul_ps (v.fgh2, z), q2), t2, _mm_mul_ps (_mm_mul_ps (W, z), poly)));
            return chain;
        }

        template <int mode, bool withWeight = true>
        forcedinline __m128 link (__m128 z, __m128 A, __m128 Ak, __m128 h1, __m128 c, __m128 W, __m128 Wk, __m128& weighted, __m128& uMax) noexcept
        {
            if constexpr (mode == 0)
                return narrowLink<withWeight> (z, A, h1, c, W, weighted, uMax);
            else
                return fullLink<mode == 2, withWeight> (z, Ak, c, Wk, weighted, uMax);
        }

        template <int From, int To, typename Body>
        forcedinline void unrolled (Body&& body) noexcept
        {
            if constexpr (From < To)
            {
                body (From);
                unrolled<From + 1, To> (body);
            }
        }

        template <int N>
        struct Runner
        {
            template <int mode, bool fromArgument = false>
            static forcedinline __m128 frame (const __m128* state, __m128* next, __m128 v15, __m128& zLast, const Step& v, __m128& uMax) noexcept
            {
                __m128 weighted;
                const __m128 s0 = state[0];
                const __m128 c0 = madd (v.b9, s0, v.x9a);
                __m128 z;
                if constexpr (fromArgument)
                    z = fedBackLink (zLast, v.fa, v, c0, v.fg, weighted);
                else
                {
                    z = link<mode> (v15, v.fa, v.fak, _mm_mul_ps (v.fa, _mm_set1_ps (tanhfit::narrow::gamma)), c0, v.fg, v.fgk, weighted, uMax);
                }
                next[0] = nmadd (v.a, s0, _mm_add_ps (weighted, v.x2g));
                unrolled<1, N> ([&] (int k) __attribute__ ((always_inline))
                                {
                                    const __m128 s = state[k];
                                    z = link<mode> (z, v.a, v.ak, v.ah, _mm_mul_ps (v.b9, s), v.g, v.gk, weighted, uMax);
                                    next[k] = nmadd (v.a, s, weighted);
                                });
                zLast = z;
                const __m128 scale = _mm_set1_ps (1.5f / 0.9f), scaleK = _mm_set1_ps (tanhfit::k * 1.5f / 0.9f);
                const __m128 scaleH = _mm_set1_ps (1.5f / 0.9f * tanhfit::narrow::gamma);
                return link<mode, false> (z, scale, scaleK, scaleH, _mm_setzero_ps(), scale, scaleK, weighted, uMax);
            }

            // As ::Runner::vintage.
            template <typename Source, typename Wraps>
            static void vintage (Feisseri::Chain* chains, Feisseri::Sweep& sweep, float* left, float* right, int n, int channels, Source& source, Wraps& wraps,
                                 float fb) noexcept
            {
                LaneState<N> st;
                st.load (chains, channels);
                __m128 v15 = _mm_mul_ps (_mm_loadu_ps (st.out), _mm_set1_ps (1.5f));
                __m128 bank[2][N];
                std::copy (st.stage, st.stage + N, bank[0]);
                int current = 0;
                int mode = 0;
                bool fromArgument = false;
                __m128 zLast = _mm_setzero_ps();
                const __m128 one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f), half = _mm_set1_ps (0.5f);
                const __m128 nine = _mm_set1_ps (0.9f), kv = _mm_set1_ps (tanhfit::k), inv9 = _mm_set1_ps (1.0f / 0.9f);
                const __m128 fbA = _mm_set1_ps (0.9f * fb / 1.5f), fbG = _mm_set1_ps (fb / 1.5f);
                const __m128 toOut = _mm_set1_ps (1.0f / 1.5f), free = _mm_set1_ps (tanhfit::clampFree),
                             narrowFree = _mm_set1_ps (tanhfit::narrow::limitSquare);
                const __m128 gamma = _mm_set1_ps (tanhfit::narrow::gamma);
                const __m128 gamma1 = _mm_set1_ps (0.94128296f), gamma2 = _mm_set1_ps (0.66080061f);
                Step v;
                Interpolated<Source, Wraps> coefficients (source, wraps, sweep);
                for (int j = 0; j < n; ++j)
                {
                    coefficients.next (j);
                    const __m128 x0 = loadFrame (left, right, j);
                    const __m128 g = coefficients.g;
                    const __m128 twoG = _mm_mul_ps (two, g);
                    v.a = _mm_sub_ps (twoG, one);
                    v.b9 = _mm_mul_ps (nine, _mm_sub_ps (two, twoG));
                    v.g = _mm_mul_ps (twoG, inv9);
                    v.ak = _mm_mul_ps (v.a, kv);
                    v.gk = _mm_mul_ps (v.g, kv);
                    v.fa = _mm_mul_ps (v.a, fbA);
                    v.fg = _mm_mul_ps (twoG, fbG);
                    v.fak = _mm_mul_ps (v.fa, kv);
                    v.fgk = _mm_mul_ps (v.fg, kv);
                    v.ah = _mm_mul_ps (v.a, gamma);
                    v.fah1 = _mm_mul_ps (v.fa, gamma1);
                    v.fah21 = _mm_add_ps (v.fah1, v.fah1);
                    v.fah2 = _mm_mul_ps (v.fa, gamma2);
                    v.fah22 = _mm_add_ps (v.fah2, v.fah2);
                    v.fgh1 = _mm_mul_ps (v.fg, gamma1);
                    v.fgh2 = _mm_mul_ps (v.fg, gamma2);
                    const __m128 x = finiteOnly (x0);
                    v.x9a = _mm_mul_ps (_mm_mul_ps (nine, v.a), x);
                    v.x2g = _mm_mul_ps (twoG, x);
                    const __m128* state = bank[current];
                    __m128* next = bank[current ^ 1];
                    __m128 y, z = zLast;
                    for (;;)
                    {
                        __m128 uMax = _mm_setzero_ps();
                        if (mode == 0)
                            y = fromArgument ? frame<0, true> (state, next, v15, z, v, uMax) : frame<0> (state, next, v15, z, v, uMax);
                        else if (mode == 1)
                            y = frame<1> (state, next, v15, z, v, uMax);
                        else
                            y = frame<2> (state, next, v15, z, v, uMax);
                        if (mode == 2 || _mm_movemask_ps (_mm_cmpgt_ps (uMax, mode == 0 ? narrowFree : free)) == 0)
                            break;
                        ++mode;
                        z = zLast;
                    }
                    zLast = z;
                    fromArgument = mode == 0;
                    v15 = y;
                    current ^= 1;
                    storeFrame (left, right, j, _mm_mul_ps (madd (v15, toOut, x0), half));
                }
                std::copy (bank[current], bank[current] + N, st.stage);
                _mm_storeu_ps (st.out, _mm_mul_ps (v15, toOut));
                st.store (chains, channels, channels);
            }
        };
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

    const float depth = floatParam (Param::depth) / 100.0f;
    const float fb = floatParam (Param::feedback) / 100.0f;
    const float offset = floatParam (Param::stereo) / 360.0f;
    const float centre = floatParam (Param::centre);
    const float fs = (float) sampleRate;
    const __m128 piOverFs = _mm_set1_ps (3.1415927f / fs);
    const __m128 lowest = _mm_set1_ps (20.0f), top = _mm_set1_ps (0.45f * fs), centreV = _mm_set1_ps (centre);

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
        float* const l = left + start;
        float* const r = right != nullptr ? right + start : nullptr;
        if (style == endless)
        {
            const __m128 D = _mm_set1_ps (std::max (depth, 0.2f)), half = _mm_set1_ps (0.5f);
            // Voice k of channel c in lane c + 2k, half a cycle apart. The phase on a local
            // (the stores to U could otherwise alias it); below 1.5 here, where floorFast is exact.
            const float shifts[4] = { 0.0f, offset, 0.5f, 0.5f + offset };
            float phase = endlessPhase;
            for (int j = 0; j < n + span; ++j)
            {
                if (j == n)
                    endlessPhase = phase;
                phase += increment;
                phase -= floorFast (phase);
                for (int lane = 0; lane < 4; ++lane)
                    U[j][lane] = phase + shifts[lane];
            }
            // Each voice's phase p gives its coefficient and its weight sin^2(pi p).
            auto source = [&] (int j, __m128& w)
            {
                __m128 p = _mm_load_ps (U[j]);
                p = _mm_sub_ps (p, sweepmath::floorFast (p));
                const __m128 m = sweepmath::exp2Approx (_mm_mul_ps (_mm_mul_ps (_mm_sub_ps (p, half), _mm_set1_ps (6.0f)), D));
                const __m128 sw = sweepmath::sinTwoPi (_mm_mul_ps (half, p));
                w = _mm_mul_ps (sw, sw);
                return stageCoefficient (_mm_mul_ps (centreV, m), lowest, top, piOverFs);
            };
            auto wraps = [&] (int j)
            {
                const __m128 from = _mm_load_ps (U[j]), to = _mm_load_ps (U[j + span]);
                const __m128 p0 = _mm_sub_ps (from, sweepmath::floorFast (from)), p1 = _mm_sub_ps (to, sweepmath::floorFast (to));
                return _mm_movemask_ps (_mm_cmplt_ps (p1, p0)) != 0;
            };
            if (fresh)
                startSweep (sweep, source);
            withStageCount (N, [&] (auto count) { Runner<decltype (count)::value>::endless (chains, sweep, l, r, n, channels, source, wraps, fb); });
        }
        else
        {
            const __m128 octaves = _mm_set1_ps (2.5f * depth);
            for (int c = 0; c < channels; ++c)
            {
                RandomLfo lfo = lfos[c];
                const float o = c == 1 ? offset : 0.0f;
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
                const __m128 m = sweepmath::exp2Approx (_mm_mul_ps (sweepmath::sinTwoPi (_mm_load_ps (U[j])), octaves));
                return stageCoefficient (_mm_mul_ps (centreV, m), lowest, top, piOverFs);
            };
            // The sine sweep never jumps.
            auto wraps = [] (int) { return false; };
            if (fresh)
                startSweep (sweep, source);
            const bool vintage = style != modern;
            withStageCount (N, [&] (auto count)
                            {
                                using R = Runner<decltype (count)::value>;
                                if (vintage && withFmaPath)
                                    withFma::Runner<decltype (count)::value>::vintage (chains, sweep, l, r, n, channels, source, wraps, fb);
                                else if (vintage)
                                    R::vintage (chains, sweep, l, r, n, channels, source, wraps, fb);
                                else
                                    R::modern (chains, sweep, l, r, n, channels, source, wraps, fb);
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
