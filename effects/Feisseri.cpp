#include "effects/Feisseri.h"
#include "effects/FeisseriChunk.h"
#include "effects/dsp/ParamRamp.h"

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

void Feisseri::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // The glides' and the ramp's speeds depend on the rate alone.
    stereoGlide.setTime (sampleRate, 6.0);
    depthGlide.setTime (sampleRate, 6.0);
    centreGlide.setTime (sampleRate, 8.0);
    feedbackRampLength = rampLength (sampleRate, 20.0);
}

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
    using namespace phaser;
    using Q = simd::Baseline;
    using F = Lanes<Q>;

    constexpr int chunk = 64;

    template <int N> struct Runner
    {
        // Clean stages on the four lanes of x, each a one-pole low-pass step with output 2 low - x,
        // written as y = (2G - 1) x + 2 (1 - G) s and s' = 2G x + (1 - 2G) s; the last output.
        static RUVO_SIMD_INLINE F cleanStages (F* stage, F x, F a, F b, F twoG) noexcept
        {
            unrolled<0, N> ([&] (int k) __attribute__ ((always_inline))
                            {
                                const F s = stage[k];
                                const F y = a * x + b * s;
                                stage[k] = twoG * x - a * s;
                                x = y;
                            });
            return x;
        }

        // Modern over one chunk: both channels' chains in lanes 0 and 1.
        template <typename Source, typename Wraps>
        static void modern (Chain* chains, Sweep& sweep, float* left, float* right, int n, int channels, const Source& source, const Wraps& wraps,
                            float fb) noexcept
        {
            LaneState<Q, N> st;
            st.load (chains, channels);
            F out = simd::load<Q> (st.out);
            const F fbv (fb), one (1.0f), two (2.0f), half (0.5f);
            Interpolated<Q, Source, Wraps, false> coefficients (source, wraps, sweep);
            for (int j = 0; j < n; ++j)
            {
                coefficients.next (j);
                const F x0 = loadFrame<Q> (left, right, j);
                const F g = coefficients.g;
                const F twoG = two * g;
                const F a = twoG - one, b = two - twoG;
                const F x = fbv * out + finiteOnly<Q> (x0);
                out = cleanStages (st.stage, x, a, b, twoG);
                storeFrame<Q> (left, right, j, (out + x0) * half);
            }
            simd::store (st.out, out);
            st.store (chains, channels, channels);
        }

        // Endless over one chunk: lane c + 2k holds voice k of channel c (chain c + 2k), clean
        // stages; each channel's wet is its two voices weighted.
        template <typename Source, typename Wraps>
        static void endless (Chain* chains, Sweep& sweep, float* left, float* right, int n, int channels, const Source& source, const Wraps& wraps,
                             float fb) noexcept
        {
            LaneState<Q, N> st;
            st.load (chains, 4);
            F out = simd::load<Q> (st.out);
            const F fbv (fb), one (1.0f), two (2.0f), half (0.5f);
            Interpolated<Q, Source, Wraps> coefficients (source, wraps, sweep);
            for (int j = 0; j < n; ++j)
            {
                coefficients.next (j);
                F x0 = loadFrame<Q> (left, right, j);
                x0 = simd::lowHalves (x0, x0);
                const F g = coefficients.g;
                const F twoG = two * g;
                const F a = twoG - one, b = two - twoG;
                const F x = fbv * out + finiteOnly<Q> (x0);
                out = cleanStages (st.stage, x, a, b, twoG);
                const F weighted = coefficients.w * out;
                const F wet = weighted + simd::highHalves (weighted, weighted);
                storeFrame<Q> (left, right, j, (wet + x0) * half);
            }
            simd::store (st.out, out);
            st.store (chains, 4, channels);
        }
    };

    std::atomic<bool> fmaAllowed { true };

    using VintageDispatch = simd::Dispatch<phaser::Vintage, phaser::VintageTargets>;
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
    stereoGlide.setTarget (floatParam (Param::stereo) / 360.0f);
    const float offset = stereoGlide.value();
    const float centreTarget = floatParam (Param::centre);
    const float fs = (float) sampleRate;

    // Feedback ramps over 20 ms; depth and centre (in octaves) glide, their speed never
    // jumping. While one moves, the chain runs a frame at a time with the values of that frame.
    feedbackRamp.setTarget (fbTarget, feedbackRampLength);
    depthGlide.setTarget (depthTarget);
    if (centreTarget != centreSeen)
    {
        centreSeen = centreTarget;
        centreOctave = std::log2 (centreTarget);
    }
    centreGlide.setTarget (centreOctave);
    const bool moving = feedbackRamp.moving() || depthGlide.moving() || centreGlide.moving();
    float depth = depthGlide.value(), fb = feedbackRamp.value();
    float centre = centreGlide.moving() ? std::exp2 (centreGlide.value()) : centreTarget;

    const float piOverFs = 3.1415927f / fs, lowest = 20.0f, top = 0.45f * fs;
    const F piOverFsV (piOverFs), lowestV (lowest), topV (top);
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
    };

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
                phase -= modmath::floorFast (phase);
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
            const auto sweepFrom = [&] (int from)
            { return RisingSweep<Q> { U + from, F (centre), F (std::max (depth, 0.2f)), lowestV, topV, piOverFsV }; };
            if (fresh)
                startSweep<Q> (sweep, sweepFrom (0));
            withStageCount (N, [&] (auto count)
                            {
                                runChunk ([&] (float* l, float* r, int frames)
                                          {
                                              Runner<decltype (count)::value>::endless (chains, sweep, l, r, frames, channels, sweepFrom (base),
                                                                                        PhaseWraps<Q> { U + base }, fb);
                                          });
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
            if (fresh)
                startSweep<Q> (sweep, SineSweep<Q> { U, F (centre), F (2.5f * depth), lowestV, topV, piOverFsV });
            if (style != modern)
            {
                const auto vintage = VintageDispatch::atLevel (fmaAllowed.load (std::memory_order_relaxed) ? simd::activeLevel() : 0);
                runChunk ([&] (float* l, float* r, int frames)
                          {
                              vintage ({ chains, &sweep, l, r, U + base, frames, channels, N, fb, centre, 2.5f * depth, lowest, top, piOverFs });
                          });
            }
            else
                withStageCount (N, [&] (auto count)
                                {
                                    runChunk ([&] (float* l, float* r, int frames)
                                              {
                                                  const SineSweep<Q> source { U + base, F (centre), F (2.5f * depth), lowestV, topV, piOverFsV };
                                                  Runner<decltype (count)::value>::modern (chains, sweep, l, r, frames, channels, source, NeverWraps {},
                                                                                           fb);
                                              });
                                });
        }
        fresh = false;
    }

    // A state driven past the float range by huge input is started afresh (the chains that ran).
    for (int used = style == endless ? 4 : channels, c = 0; c < used; ++c)
    {
        auto& chain = chains[c];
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
