#include "effects/Feisseri.h"

#include <algorithm>
#include <cmath>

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
    constexpr float twoPi = 6.2831853f;

    // Allpass coefficient of the common stage frequency: the one-pole G = t / (1 + t),
    // t = tan(pi f / fs), with f already clamped to 20 Hz .. 0.45 fs.
    inline float stageCoefficient (float frequencyHz, float piOverFs) noexcept
    {
        const float t = std::tan (frequencyHz * piOverFs);
        return t / (1.0f + t);
    }

    // N first-order allpass stages: each a one-pole low-pass step with output 2 low - x,
    // written as y = (2G - 1) x + 2 (1 - G) s and s' = 2G x + (1 - 2G) s.
    template <bool saturate>
    inline float runStages (float* state, int numStages, float x, float G) noexcept
    {
        const float a = 2.0f * G - 1.0f;
        const float b = 2.0f - 2.0f * G;
        const float twoG = 2.0f * G;
        for (int k = 0; k < numStages; ++k)
        {
            const float s = state[k];
            float y = a * x + b * s;
            state[k] = twoG * x - a * s;
            if constexpr (saturate)
                y = std::tanh (0.9f * y) * (1.0f / 0.9f);
            x = y;
        }
        return x;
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
    const auto sweepCoefficient = [&] (float multiplier)
    { return stageCoefficient (juce::jlimit (20.0f, top, centre * multiplier), piOverFs); };

    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    if (style == endless)
    {
        const float D = std::max (depth, 0.2f);
        for (int i = 0; i < numSamples; ++i)
        {
            endlessPhase += increment;
            endlessPhase -= std::floor (endlessPhase);
            for (int c = 0; c < channels; ++c)
            {
                const float x0 = data[c][i];
                const float x = std::isfinite (x0) ? x0 : 0.0f;
                const float o = c == 1 ? offset : 0.0f;
                float w = 0.0f;
                for (int k = 0; k < 2; ++k)
                {
                    float p = 0.5f * (float) k + endlessPhase + o;
                    p -= std::floor (p);
                    const float G = sweepCoefficient (std::exp2 ((p - 0.5f) * 6.0f * D));
                    auto& chain = chains[c + 2 * k];
                    const float y = runStages<false> (chain.stage, N, fb * chain.feedback[c] + x, G);
                    chain.feedback[c] = y;
                    const float weight = std::sin (3.1415927f * p);
                    w += weight * weight * y;
                }
                data[c][i] = (w + x0) * 0.5f;
            }
        }
    }
    else
    {
        const bool isVintage = style != modern;
        for (int i = 0; i < numSamples; ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                auto& lfo = lfos[c];
                float u = lfo.phase + (c == 1 ? offset : 0.0f);
                u -= std::floor (u);
                const float G = sweepCoefficient (std::exp2 (std::sin (twoPi * u) * 2.5f * depth));
                lfo.advance (increment);

                const float x0 = data[c][i];
                const float x = std::isfinite (x0) ? x0 : 0.0f;
                auto& chain = chains[c];
                const float s = chain.feedback[c];
                float y;
                if (isVintage)
                    y = runStages<true> (chain.stage, N, fb * std::tanh (1.5f * s) * (1.0f / 1.5f) + x, G);
                else
                    y = runStages<false> (chain.stage, N, fb * s + x, G);
                chain.feedback[c] = y;
                data[c][i] = (y + x0) * 0.5f;
            }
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
