#include "effects/Bittikrassari.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    // Nearest integer, halves away from zero.
    inline float nearest (float v) noexcept { return std::round (v); }

    inline float signOf (float v) noexcept { return v < 0.0f ? -1.0f : 1.0f; }

    constexpr float inputLimit = 1000.0f;
    constexpr float ln256 = 5.5451774f;
} // namespace

void Bittikrassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "bits", "Bits", 1.0f, 16.0f, 8.0f, Unit::Bits, true, 6.0f);
    addFloat (group, "rate", "Rate", 200.0f, 48000.0f, 11025.0f, Unit::Hertz, true, 6000.0f);
    addFloat (group, "noise", "Noise", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addFloat (group, "wobble", "Wobble", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addFloat (group, "wobblerate", "Wobble Rate", 0.05f, 20.0f, 2.0f, Unit::Hertz, false, 1.0f);
    addChoice (group, "quantizer", "Quantizer", { "Linear", "Mu-law", "Soft Input" }, 0, false);
    addBool (group, "antialias", "Anti-Alias", false, false);
    addBool (group, "smooth", "Smooth Output", false, false);
    addFloat (group, "jitter", "Jitter", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addChoice (group, "model", "Model", { "Free", "Sampler", "Console", "Broken Digital" }, 0, true);
    addFloat (group, "glitch", "Glitch", 0.0f, 100.0f, 30.0f, Unit::Percent, false, linear);
}

void Bittikrassari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Bittikrassari::reset()
{
    holdPhase = 1.0f;
    heldSample[0] = heldSample[1] = 0.0f;
    antiAlias.reset();
    smoothing.reset();
    consoleHighPassState[0] = consoleHighPassState[1] = 0.0f;
    consoleLowPassState[0] = consoleLowPassState[1] = 0.0f;
    glitchCounter = 0;
    glitchMute = false;
    glitchGain = 1.0f;
    // The random sources restart too, so that a run after reset repeats exactly.
    wobble = RandomLfo {};
    noiseRandom = randomSeed;
}

void Bittikrassari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int numSamples = buffer.getNumSamples();
    const int ch = std::min (buffer.getNumChannels(), 2);
    if (numSamples <= 0 || ch <= 0)
        return;

    const double fsd = sampleRate;
    const float fs = (float) fsd;
    const int model = juce::jlimit (0, 3, choiceParam (Param::model));
    const float bits = juce::jlimit (1.0f, 16.0f, floatParam (Param::bits));
    const float rate = std::min (fs, floatParam (Param::rate));
    const float c = std::exp2 (bits - 1.0f);
    const float noiseAmount = floatParam (Param::noise) / 100.0f;
    const float wobbleAmount = floatParam (Param::wobble) / 100.0f;
    const float wobbleIncrement = floatParam (Param::wobblerate) / fs;
    const float jitterAmount = floatParam (Param::jitter) / 100.0f;
    const int quantizer = model == BrokenDigital ? (int) MuLaw : juce::jlimit (0, 2, choiceParam (Param::quantizer));

    bool antiAliasOn = false, smoothingOn = false;
    if (model == Free)
    {
        antiAliasOn = boolParam (Param::antialias);
        smoothingOn = boolParam (Param::smooth);
        if (antiAliasOn)
            antiAlias.setup (false, fsd, 0.45f * rate, 4);
        if (smoothingOn)
            smoothing.setup (false, fsd, 0.45f * rate, 4);
    }
    else if (model == Sampler)
    {
        antiAliasOn = smoothingOn = true;
        antiAlias.setup (false, fsd, 0.5f * rate, 2);
        smoothing.setup (false, fsd, 0.45f * rate, 2);
    }
    else if (model == Console)
    {
        consoleHighPassCoefficient = onePoleCoefficient (nullptr, fsd, 90.0f);
        consoleLowPassCoefficient = onePoleCoefficient (nullptr, fsd, 14000.0f);
    }

    const float glitchRate = model == BrokenDigital ? floatParam (Param::glitch) * 3.0f / 100.0f : 0.0f;
    const float glitchProbability = glitchRate / fs;
    const float glitchStep = 1.0f / (0.002f * fs);
    const float noiseScale = noiseAmount * 0.5f / c * 2.0f;

    float* data[2] = { buffer.getWritePointer (0), ch > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int i = 0; i < numSamples; ++i)
    {
        float r = rate;
        if (wobbleAmount > 0.0f)
        {
            const float v = wobble.smoothRandom();
            wobble.advance (wobbleIncrement);
            r *= std::exp2 (v * 2.0f * wobbleAmount);
        }
        if (jitterAmount > 0.0f)
            r *= 1.0f + nextNoise() * jitterAmount * 0.5f;

        holdPhase += r / fs;
        bool take = holdPhase >= 1.0f;
        if (take)
            holdPhase -= std::floor (holdPhase);
        // A non-finite rate would leave the clock stuck; it restarts on the next sample.
        if (!(holdPhase >= 0.0f && holdPhase < 1.0f))
            holdPhase = 0.0f;

        if (glitchRate > 0.0f)
        {
            if (glitchCounter > 0)
                --glitchCounter;
            else
            {
                const float u0 = 0.5f * nextNoise() + 0.5f;
                if (glitchProbability > u0)
                {
                    glitchMute = nextNoise() < 0.0f;
                    glitchCounter = (int32_t) (((0.5f * nextNoise() + 0.5f) * 0.035f + 0.015f) * fs);
                }
            }

            float target = 1.0f;
            if (glitchCounter > 0)
            {
                if (glitchMute)
                    target = 0.0f;
                else
                    take = false;
            }
            glitchGain = target > glitchGain ? std::min (target, glitchGain + glitchStep)
                                             : std::max (target, glitchGain - glitchStep);
        }

        for (int j = 0; j < ch; ++j)
        {
            float x = data[j][i];
            // Non-finite samples become silence so that no filter state is poisoned.
            x = std::isfinite (x) ? juce::jlimit (-inputLimit, inputLimit, x) : 0.0f;
            if (antiAliasOn)
                x = antiAlias.processSample (x, j);
            if (model == Sampler)
                x = std::tanh (1.3f * x) * (1.0f / std::tanh (1.3f));

            if (take)
            {
                const float a = nextNoise();
                const float b = nextNoise();
                const float n = noiseScale * (a + b);
                float held;
                if (quantizer == MuLaw)
                {
                    // The companded value is held within +-1 (after the noise and after rounding to
                    // the step) so that the expansion never goes beyond full scale.
                    const float y = signOf (x) * std::log1p (255.0f * std::min (std::abs (x), 1.0f)) / ln256 + n;
                    const float q = juce::jlimit (-1.0f, 1.0f, nearest (juce::jlimit (-1.0f, 1.0f, y) * c) / c);
                    held = signOf (q) * (std::exp (std::abs (q) * ln256) - 1.0f) * (1.0f / 255.0f);
                }
                else
                {
                    if (quantizer == SoftInput)
                        x = std::tanh (1.4f * x) * (1.0f / std::tanh (1.4f));
                    held = juce::jlimit (-1.0f, 1.0f, nearest ((x + n) * c) / c);
                }
                if (model == Console)
                    held = signOf (held) * std::pow (std::abs (held), 0.92f);
                heldSample[j] = held;
            }

            float v = heldSample[j];
            if (smoothingOn)
                v = smoothing.processSample (v, j);
            if (model == Console)
            {
                v = OnePole::highPass (v, consoleHighPassState[j], consoleHighPassCoefficient);
                v = OnePole::lowPass (v, consoleLowPassState[j], consoleLowPassCoefficient);
            }
            if (glitchRate > 0.0f)
                v *= glitchGain;
            data[j][i] = v;
        }
    }
}

} // namespace ruvo
