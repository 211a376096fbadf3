#include "effects/Flainsari.h"
#include "effects/dsp/ModulationMath.h"

#include "effects/dsp/Filters.h"

#include <cmath>
#include <type_traits>

namespace ruvo
{

void Flainsari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "rate", "Rate", 0.02f, 10.0f, 0.25f, Unit::Hertz, true, 0.5f);
    addFloat (group, "depth", "Depth", 0.0f, 100.0f, 70.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "feedback", "Feedback", -95.0f, 95.0f, 50.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "manual", "Manual", 0.2f, 10.0f, 2.5f, Unit::Milliseconds, true, 2.0f);
    addChoice (group, "style", "Style", { "Jet", "Tape", "Studio 70s", "Through-Zero" }, 0, true);
    addBool (group, "sync", "Sync", false, false);
    addChoice (group, "note", "Note", getNoteDivisionNames(), 14, false);
    addFloat (group, "stereo", "Stereo Phase", 0.0f, 180.0f, 90.0f, Unit::None, false, 0.0f);
    addChoice (group, "shape", "LFO Shape", { "Sine", "Triangle", "Random" }, 1, false);
    addFloat (group, "age", "Age", 0.0f, 100.0f, 20.0f, Unit::Percent, false, 0.0f);
}

void Flainsari::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    delayLine.prepare ((int) std::ceil (0.025 * sampleRate), 2);
    dryDelay.prepare ((int) std::ceil (0.012 * sampleRate), 2);
}

void Flainsari::releaseResources()
{
    delayLine.release();
    dryDelay.release();
}

void Flainsari::reset()
{
    delayLine.clear();
    dryDelay.clear();
    for (int c = 0; c < 2; ++c)
    {
        toneState[c] = 0.0f;
        feedbackState[c] = 0.0f;
        // The random draws and the noise restart too, so that a render after reset repeats.
        lfos[c] = RandomLfo {};
    }
    noiseState = randomSeed;
}

template <int shape, bool throughZeroStyle, bool noise>
void Flainsari::runBlock (float* const* data, int channels, int numSamples, const BlockSettings& b) noexcept
{
    // The recursions run on locals, which the compiler can keep apart from the buffer.
    RandomLfo lfo[2] = { lfos[0], lfos[1] };
    float tone[2] = { toneState[0], toneState[1] };
    float fbState[2] = { feedbackState[0], feedbackState[1] };
    uint32_t noiseValue = noiseState;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            float u = lfo[c].phase + (c == 1 ? b.offset : 0.0f);
            u -= modmath::floorFast (u);
            float A;
            if constexpr (shape == 0)
                A = modmath::sinTwoPi (u);
            else if constexpr (shape == 1)
                A = 1.0f - 4.0f * std::abs (u - 0.5f);
            else // cos(pi u) = sin(2 pi (1/4 - u/2))
                A = lfo[c].held + (lfo[c].current - lfo[c].held) * (0.5f - 0.5f * modmath::sinTwoPi (0.25f - 0.5f * u));
            lfo[c].advance (b.increment);

            const float delay = throughZeroStyle ? (A * b.depth + 1.0f) * b.manual
                                                 : ((A * 0.5f + 0.5f) * 0.95f * b.depth + 1.0f) * b.manual * 0.5f + 0.2f;
            float wet = OnePole::lowPass (delayLine.readCubic (c, delay), tone[c], b.toneCoefficient);
            if constexpr (noise)
            {
                noiseValue = xorshift32 (noiseValue);
                wet += (float) (int32_t) noiseValue * b.noiseGain;
            }

            const float input = data[c][i];
            // Non-finite input is kept out of the lines, so it cannot outlive its own block.
            const float x = std::isfinite (input) ? input : 0.0f;
            // The dry reference line runs in every style, so that entering Through-Zero
            // never replays old audio.
            dryDelay.write (c, x);
            float dry = input;
            if constexpr (throughZeroStyle)
                dry = dryDelay.readCubic (c, b.manual);

            delayLine.write (c, modmath::tanhApprox (b.feedback * fbState[c]) + x);
            fbState[c] = wet;

            data[c][i] = (b.wetSign * wet + dry) * 0.5f;
        }
        delayLine.advance();
        dryDelay.advance();
    }

    for (int c = 0; c < 2; ++c)
    {
        lfos[c] = lfo[c];
        toneState[c] = tone[c];
        feedbackState[c] = fbState[c];
    }
    noiseState = noiseValue;
}

void Flainsari::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels == 0 || ! delayLine.isPrepared())
        return;

    const int style = choiceParam (Param::style);
    double rateHz = boolParam (Param::sync) ? noteDivisionRateHz (choiceParam (Param::note), ctx.bpm)
                                            : (double) floatParam (Param::rate);
    if (! (rateHz > 0.0))
        rateHz = 0.0;
    const float increment = (float) juce::jmin (rateHz / sampleRate, 0.5);
    const int shape = choiceParam (Param::shape);

    const float age = floatParam (Param::age) / 100.0f;
    const float cutoffHz = style == studio70s ? 9000.0f - 6000.0f * age
                           : style == tape    ? 12000.0f - 5000.0f * age
                                              : 18000.0f - 8000.0f * age;
    onePoleCoefficient (&toneCoefficient, sampleRate, cutoffHz);
    const float G = toneCoefficient;

    const float depth = floatParam (Param::depth) / 100.0f;
    const float offset = floatParam (Param::stereo) / 360.0f;
    const float manual = (float) sampleRate * floatParam (Param::manual) * 0.001f;
    const float fb = floatParam (Param::feedback) / 100.0f * (style == tape ? 0.8f : 1.0f);
    const bool tz = style == throughZero;
    const bool invertWet = style == jet && fb < 0.0f;
    const float noiseGain = style == studio70s && age > 0.0f ? 4.656613e-10f * age * 0.0003f : 0.0f;

    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
    const BlockSettings settings { increment, G, depth, offset, manual, fb, noiseGain, invertWet ? -1.0f : 1.0f };

    // One loop per shape and style family, so that the sample loop carries no choice.
    const auto run = [&] (auto shapeTag, auto tzTag, auto noiseTag)
    { runBlock<decltype (shapeTag)::value, decltype (tzTag)::value, decltype (noiseTag)::value> (data, channels, numSamples, settings); };
    using Shape0 = std::integral_constant<int, 0>;
    using Shape1 = std::integral_constant<int, 1>;
    using Shape2 = std::integral_constant<int, 2>;
    const auto withShape = [&] (auto tzTag, auto noiseTag)
    {
        if (shape == 0)
            run (Shape0 {}, tzTag, noiseTag);
        else if (shape == 1)
            run (Shape1 {}, tzTag, noiseTag);
        else
            run (Shape2 {}, tzTag, noiseTag);
    };
    if (tz)
        withShape (std::true_type {}, std::false_type {});
    else if (noiseGain > 0.0f)
        withShape (std::false_type {}, std::true_type {});
    else
        withShape (std::false_type {}, std::false_type {});

    for (int c = 0; c < 2; ++c)
        if (! std::isfinite (toneState[c] + feedbackState[c]))
            toneState[c] = feedbackState[c] = 0.0f;

    latencySamples.exchange (tz ? juce::roundToInt (manual) : 0);
}

} // namespace ruvo
