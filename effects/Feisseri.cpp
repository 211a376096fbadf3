#include "effects/Feisseri.h"
#include "effects/dsp/ModulationMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
}

namespace
{
    using namespace modmath;

    // The allpass coefficient of a stage frequency f (clamped to 20 Hz .. 0.45 fs): the
    // one-pole G = t / (1 + t), t = tan(pi f / fs), as sin / (sin + cos).
    forcedinline float stageCoefficient (float f, float lowest, float highest, float piOverFs) noexcept
    {
        f = f < lowest ? lowest : (f > highest ? highest : f);
        const float x = f * piOverFs, x2 = x * x;
        const float s = x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f))))));
        const float c = 1.0f + x2 * (-0.5f + x2 * (1.0f / 24.0f + x2 * (-1.0f / 720.0f + x2 * (1.0f / 40320.0f + x2 * (-1.0f / 3628800.0f + x2 * (1.0f / 479001600.0f))))));
        return s / (s + c);
    }

    // N first-order allpass stages: each a one-pole low-pass step with output 2 low - x,
    // written as y = (2G - 1) x + 2 (1 - G) s and s' = 2G x + (1 - 2G) s.
    template <int N, bool saturate>
    forcedinline float runStages (float* state, float x, float G) noexcept
    {
        const float a = 2.0f * G - 1.0f;
        const float b = 2.0f - 2.0f * G;
        const float twoG = 2.0f * G;
        for (int k = 0; k < N; ++k)
        {
            const float s = state[k];
            float y = a * x + b * s;
            state[k] = twoG * x - a * s;
            if constexpr (saturate)
                y = tanhApprox (0.9f * y) * (1.0f / 0.9f);
            x = y;
        }
        return x;
    }

    constexpr int chunk = 64;

    template <int N>
    struct Runner
    {
        // Vintage (saturated) or Modern over one chunk, with the stage coefficients per sample.
        template <bool vintage>
        static void sweep (Feisseri::Chain* chains, float* const* data, int start, int n, int channels,
                           const float (*G)[chunk], float fb) noexcept
        {
            // Both channels in one loop: two independent chains that the processor overlaps.
            float state[2][N];
            float s[2] = { chains[0].feedback[0], chains[1].feedback[1] };
            for (int c = 0; c < channels; ++c)
                std::copy (chains[c].stage, chains[c].stage + N, state[c]);
            const auto step = [&] (int c, int j)
            {
                float* d = data[c] + start;
                const float x0 = d[j];
                const float x = std::isfinite (x0) ? x0 : 0.0f;
                const float in = vintage ? fb * tanhApprox (1.5f * s[c]) * (1.0f / 1.5f) + x : fb * s[c] + x;
                s[c] = runStages<N, vintage> (state[c], in, G[c][j]);
                d[j] = (s[c] + x0) * 0.5f;
            };
            if (channels == 2)
                for (int j = 0; j < n; ++j)
                {
                    step (0, j);
                    step (1, j);
                }
            else
                for (int j = 0; j < n; ++j)
                    step (0, j);
            for (int c = 0; c < channels; ++c)
            {
                std::copy (state[c], state[c] + N, chains[c].stage);
                chains[c].feedback[c] = s[c];
            }
        }

        // Endless over one chunk: two clean chains per channel, weighted.
        static void endless (Feisseri::Chain* chains, float* const* data, int start, int n, int channels,
                             const float (*G)[chunk], const float (*W)[chunk], float fb) noexcept
        {
            for (int c = 0; c < channels; ++c)
            {
                float state0[N], state1[N];
                std::copy (chains[c].stage, chains[c].stage + N, state0);
                std::copy (chains[c + 2].stage, chains[c + 2].stage + N, state1);
                float s0 = chains[c].feedback[c], s1 = chains[c + 2].feedback[c];
                float* d = data[c] + start;
                for (int j = 0; j < n; ++j)
                {
                    const float x0 = d[j];
                    const float x = std::isfinite (x0) ? x0 : 0.0f;
                    s0 = runStages<N, false> (state0, fb * s0 + x, G[c][j]);
                    s1 = runStages<N, false> (state1, fb * s1 + x, G[2 + c][j]);
                    d[j] = (W[c][j] * s0 + W[2 + c][j] * s1 + x0) * 0.5f;
                }
                std::copy (state0, state0 + N, chains[c].stage);
                std::copy (state1, state1 + N, chains[c + 2].stage);
                chains[c].feedback[c] = s0;
                chains[c + 2].feedback[c] = s1;
            }
        }
    };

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

void Feisseri::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels == 0)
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
    const float piOverFs = 3.1415927f / fs;
    const float top = 0.45f * fs;

    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
    float G[4][chunk], W[4][chunk], U[4][chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        if (style == endless)
        {
            const float D = std::max (depth, 0.2f);
            for (int j = 0; j < n; ++j)
            {
                endlessPhase += increment;
                endlessPhase -= std::floor (endlessPhase);
                U[0][j] = endlessPhase;
            }
            // Voice k of channel c at index c + 2k: its phase p, coefficient and weight sin^2(pi p).
            for (int v = 0; v < 2 * channels; ++v)
            {
                const float shift = 0.5f * (float) (v / 2) + ((v & 1) == 1 ? offset : 0.0f);
                const int c = v & 1, k = v / 2;
                float* g = G[c + 2 * k];
                float* w = W[c + 2 * k];
                for (int j = 0; j < n; ++j)
                {
                    float p = U[0][j] + shift;
                    p -= floorFast (p);
                    g[j] = stageCoefficient (centre * exp2Approx ((p - 0.5f) * 6.0f * D), 20.0f, top, piOverFs);
                    const float sw = sinTwoPi (0.5f * p);
                    w[j] = sw * sw;
                }
            }
            withStageCount (N, [&] (auto count)
                            { Runner<decltype (count)::value>::endless (chains, data, start, n, channels, G, W, fb); });
        }
        else
        {
            for (int j = 0; j < n; ++j)
                for (int c = 0; c < channels; ++c)
                {
                    auto& lfo = lfos[c];
                    U[c][j] = lfo.phase + (c == 1 ? offset : 0.0f);
                    lfo.advance (increment);
                }
            const float octaves = 2.5f * depth;
            for (int c = 0; c < channels; ++c)
                for (int j = 0; j < n; ++j)
                    G[c][j] = stageCoefficient (centre * exp2Approx (sinTwoPi (U[c][j]) * octaves), 20.0f, top, piOverFs);
            const bool vintage = style != modern;
            withStageCount (N, [&] (auto count)
                            {
                                constexpr int stages = decltype (count)::value;
                                if (vintage)
                                    Runner<stages>::template sweep<true> (chains, data, start, n, channels, G, fb);
                                else
                                    Runner<stages>::template sweep<false> (chains, data, start, n, channels, G, fb);
                            });
        }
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
