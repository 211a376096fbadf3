#include "effects/Chorus.h"
#include "effects/dsp/ModulationMath.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

void Chorus::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "rate", "Rate", 0.02f, 10.0f, 0.6f, Unit::Hertz, true, 0.8f);
    addFloat (group, "depth", "Depth", 0.0f, 100.0f, 35.0f, Unit::Percent, true, linear);
    addChoice (group, "voices", "Voices", { "1", "2", "3", "4", "5", "6", "7", "8" }, 3, true);
    addFloat (group, "width", "Width", 0.0f, 150.0f, 100.0f, Unit::Percent, true, linear);
    addFloat (group, "level", "Chorus Level", 0.0f, 100.0f, 60.0f, Unit::Percent, true, linear);
    addChoice (group, "style", "Style",
               { "Modern", "Ensemble", "Dimension", "Tape", "Poly 60 I", "Poly 60 II", "Poly 60 I+II", "Poly 8",
                 "Blue Pedal" },
               0, true);
    addFloat (group, "delay", "Delay", 2.0f, 30.0f, 10.0f, Unit::Milliseconds, false, 10.0f);
    addFloat (group, "feedback", "Feedback", -80.0f, 80.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "tone", "Tone", 1000.0f, 20000.0f, 12000.0f, Unit::Hertz, false, 5000.0f);
    addFloat (group, "lowcut", "Low Cut", 20.0f, 1000.0f, 120.0f, Unit::Hertz, false, 150.0f);
    addFloat (group, "drift", "Drift", 0.0f, 100.0f, 20.0f, Unit::Percent, false, linear);
    addFloat (group, "warmth", "Warmth", 0.0f, 100.0f, 10.0f, Unit::Percent, false, linear);
    addBool (group, "sync", "Sync", false, false);
    addChoice (group, "note", "Note", getNoteDivisionNames(), 14, false);
    addBool (group, "killdry", "Kill Dry", false, false);
}

void Chorus::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    delayLine.prepare ((int) std::ceil (sampleRate * 0.08), 2);
    const double controlRate = sampleRate * 0.0625;
    slowCoeff = (float) (1.0 - std::exp (-1.0 / (controlRate * 0.05)));
    fastCoeff = (float) (1.0 - std::exp (-1.0 / (controlRate * 0.005)));
}

void Chorus::releaseResources() { delayLine.release(); }

void Chorus::reset()
{
    delayLine.clear();
    lowCutFilter.reset();
    toneFilter.reset();
    for (auto& s : saturator)
        s.reset();
    for (int j = 0; j < maxVoices; ++j)
        drift[j] = RandomLfo { (float) j / 8.0f, 0.0f, 0.0f, randomSeed };
    lastWet[0] = lastWet[1] = 0.0f;
    phase = phase2 = 0.0f;
    controlCounter = 0;
    snap = true;
}

namespace
{
    constexpr float twoPi = 6.2831853f;

    inline float fractionOf (float x) noexcept { return x - std::floor (x); }

    // Triangle from -1 at whole numbers to +1 at halves.
    inline float triangle (float x) noexcept { return 1.0f - 4.0f * std::abs (fractionOf (x) - 0.5f); }

    struct StyleConstants
    {
        float toneCapHz, extraWarmth, rightOffset;
        float fixedBaseMs; // 0: the base follows the delay control
    };

    constexpr StyleConstants styleConstants[] = {
        { 20000.0f, 0.0f, 0.25f, 0.0f },  { 7500.0f, 0.4f, 0.25f, 0.0f },  { 20000.0f, 0.0f, 0.5f, 0.0f },
        { 9500.0f, 0.4f, 0.25f, 0.0f },   { 8000.0f, 0.4f, 0.5f, 3.505f }, { 8000.0f, 0.4f, 0.5f, 3.505f },
        { 8000.0f, 0.4f, 0.5f, 3.5f },    { 10000.0f, 0.4f, 0.25f, 0.0f }, { 6500.0f, 0.6f, 0.0f, 0.0f },
    };

    constexpr float fixedRates[] = { 0.513f, 0.863f, 9.75f };
} // namespace

void Chorus::updateControls (int style) noexcept
{
    const float fs = (float) sampleRate;
    const float o = snap ? 1.0f : slowCoeff;

    const float lv = floatParam (Param::level) / 100.0f;
    float dryTarget, wetTarget;
    if (boolParam (Param::killdry))
    {
        dryTarget = 0.0f;
        wetTarget = lv;
    }
    else
    {
        const float n = std::sqrt (1.0f + lv * lv);
        dryTarget = 1.0f / n;
        wetTarget = lv / n;
    }
    // A snap lands exactly on the targets, so that a run after reset repeats bit for bit.
    const auto glide = [this] (float& value, float target, float coeff)
    { value = snap ? target : value + (target - value) * coeff; };
    glide (dryGain, dryTarget, o);
    glide (wetGain, wetTarget, o);
    glide (wetWidth, floatParam (Param::width) / 100.0f, o);
    glide (delayMs, floatParam (Param::delay), o);
    glide (depthCents, floatParam (Param::depth) * 0.5f, o);

    const float ratio = std::exp2 (depthCents / 1200.0f);
    const float r = std::max (rateHz, 0.01f);
    phase = fractionOf (phase + r * 16.0f / fs);
    const float r2 = std::min (6.0f * r, 7.0f);
    phase2 = fractionOf (phase2 + r2 * 16.0f / fs);

    const float dev = (ratio - 1.0f) * 1000.0f;
    const float E = std::min (dev / (twoPi * r), 12.0f);
    const float E2 = std::min (dev / (twoPi * r2), 12.0f);
    const float T = std::min (dev / (4.0f * r), 12.0f);

    const int heard = style == poly8 ? 2
                      : (style >= poly60One && style <= poly60Both) || style == bluePedal
                          ? 1
                          : juce::jlimit (0, 7, choiceParam (Param::voices)) + 1;
    const float dr = floatParam (Param::drift) / 100.0f * (style == tape ? 2.5f : 1.2f);
    const float driftBase = style == tape ? 0.9f : 0.3f;
    const float controlRate = fs * 0.0625f;
    const auto& sc = styleConstants[style];
    const float msToSamples = fs * 0.001f;
    const float q = snap ? 1.0f : fastCoeff;

    float sumG = 0.0f, sumG2 = 0.0f;
    for (int j = 0; j < maxVoices; ++j)
    {
        auto& v = voices[j];
        const float tg = j < heard ? 1.0f : 0.0f;
        float G = v.gain;
        glide (G, tg, o);
        v.gainStep = (G - v.gain) / 16.0f;
        sumG += G;
        sumG2 += G * G;

        const float dj = drift[j].smoothRandom() * dr;
        drift[j].advance ((0.05f * (float) j + driftBase) / controlRate);

        for (int k = 0; k < 2; ++k)
        {
            const float x = 0.618034f * (float) j + phase + (k == 1 ? sc.rightOffset : 0.0f);
            float a, f;
            switch (style)
            {
                case ensemble:
                {
                    const float y = 0.618034f * (float) j + phase2 + (k == 1 ? 0.33f : 0.0f);
                    a = 0.75f * E * std::sin (twoPi * x) + 0.25f * E2 * std::sin (twoPi * y);
                    f = E;
                    break;
                }
                case poly8:
                {
                    const float y = 0.618034f * (float) j + phase2 + (k == 1 ? 0.25f : 0.0f);
                    a = 0.85f * E * std::sin (twoPi * x) + 0.15f * E2 * std::sin (twoPi * y);
                    f = E;
                    break;
                }
                case dimension:
                case bluePedal:
                    a = T * triangle (x);
                    f = T;
                    break;
                case poly60One:
                case poly60Two:
                    a = 1.845f * triangle (x);
                    f = 1.845f;
                    break;
                case poly60Both:
                    a = 0.2f * std::sin (twoPi * x);
                    f = 0.2f;
                    break;
                default:
                    a = E * std::sin (twoPi * x);
                    f = E;
                    break;
            }
            const float B = sc.fixedBaseMs > 0.0f ? std::max (dr + f + 0.25f, sc.fixedBaseMs)
                                                  : std::max (dr + f + 1.0f, (1.0f + 0.07f * (float) j) * delayMs);
            const float d = msToSamples * (B + a + dj);
            float& target = delayTargets[j][k];
            glide (target, d, q);
            float& present = k == 0 ? v.delayL : v.delayR;
            if (snap)
                present = target;
            (k == 0 ? v.stepL : v.stepR) = (target - present) / 16.0f;
        }
        if (snap)
        {
            v.gain = G;
            v.gainStep = 0.0f;
        }
    }
    feedbackNorm = 1.0f / std::max (sumG, 1.0f);
    outputNorm = 1.0f / std::sqrt (std::max (sumG2, 1.0f));
    snap = false;
}

void Chorus::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int c = juce::jmin (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (c == 0 || ! delayLine.isPrepared())
        return;

    const int style = juce::jlimit (0, 8, choiceParam (Param::style));
    if (style >= poly60One && style <= poly60Both)
        rateHz = fixedRates[style - poly60One];
    else if (boolParam (Param::sync))
        rateHz = (float) noteDivisionRateHz (choiceParam (Param::note), ctx.bpm);
    else
        rateHz = floatParam (Param::rate);
    if (! std::isfinite (rateHz))
        rateHz = 0.0f;

    lowCutFilter.setup (true, sampleRate, floatParam (Param::lowcut), 2);
    toneFilter.setup (false, sampleRate, std::min (styleConstants[style].toneCapHz, floatParam (Param::tone)), 2);
    const float dg = 1.0f + 3.0f * floatParam (Param::warmth) / 100.0f + styleConstants[style].extraWarmth;
    const float invDg = 1.0f / dg;
    const float fb = floatParam (Param::feedback) / 100.0f;
    const bool isDimension = style == dimension;

    float* out0 = buffer.getWritePointer (0);
    float* out1 = c == 2 ? buffer.getWritePointer (1) : nullptr;
    const float* in1 = c == 2 ? out1 : out0;

    // Runs of up to 16 samples between control updates, on local copies of the voices,
    // filters and saturators, which the compiler can keep apart from the buffer.
    for (int i = 0; i < numSamples;)
    {
        if (controlCounter == 0)
            updateControls (style);
        const int n = std::min (numSamples - i, 16 - controlCounter);
        controlCounter = (controlCounter + n) & 15;

        ChorusVoice v[maxVoices];
        std::copy (std::begin (voices), std::end (voices), v);
        SvfCascade lowCut = lowCutFilter, tone = toneFilter;
        TanhAdaa sat[2] = { saturator[0], saturator[1] };
        float wet0 = lastWet[0], wet1 = lastWet[1];
        const float fbNorm = feedbackNorm, outNorm = outputNorm;
        const float wg = wetGain, dryG = dryGain, width = wetWidth;

        for (const int end = i + n; i < end; ++i)
        {
            const float L = out0[i], R = in1[i];

            // Voices, read before this sample is written.
            float accL = 0.0f, accR = 0.0f;
            for (auto& voice : v)
            {
                voice.gain += voice.gainStep;
                voice.delayL += voice.stepL;
                voice.delayR += voice.stepR;
                if (voice.gain > 1.0e-4f)
                {
                    accL += voice.gain * delayLine.readCubic (0, voice.delayL);
                    accR += voice.gain * delayLine.readCubic (1, voice.delayR);
                }
            }

            // Non-finite input is kept out of the line and the filters, so it cannot outlive its block.
            const float lineL = std::isfinite (L) ? L : 0.0f;
            const float lineR = std::isfinite (R) ? R : 0.0f;
            const float vL = lowCut.processSample (lineL, 0) + modmath::tanhApprox (fb * wet0);
            delayLine.write (0, sat[0].process (dg * vL) * invDg);
            wet0 = accL * fbNorm;
            float wetL = tone.processSample (accL * outNorm, 0);

            const float vR = lowCut.processSample (lineR, 1) + modmath::tanhApprox (fb * wet1);
            delayLine.write (1, sat[1].process (dg * vR) * invDg);
            wet1 = accR * fbNorm;
            float wetR = tone.processSample (accR * outNorm, 1);
            delayLine.advance();

            if (isDimension)
            {
                const float l = wetL, r = wetR;
                wetL = (l - 0.5f * r) * 0.894f;
                wetR = (r - 0.5f * l) * 0.894f;
            }

            const float mid = (wetL + wetR) * 0.5f;
            const float side = (wetL - wetR) * 0.5f * width;
            out0[i] = (mid + side) * wg + L * dryG;
            if (out1 != nullptr)
                out1[i] = (mid - side) * wg + R * dryG;
        }

        std::copy (std::begin (v), std::end (v), voices);
        lowCutFilter = lowCut;
        toneFilter = tone;
        saturator[0] = sat[0];
        saturator[1] = sat[1];
        lastWet[0] = wet0;
        lastWet[1] = wet1;
    }

    // Recursions driven past the float range by huge input start afresh.
    if (! std::isfinite (lastWet[0] + lastWet[1]))
        lastWet[0] = lastWet[1] = 0.0f;
    bool finite = true;
    for (const auto* cascade : { &lowCutFilter, &toneFilter })
        for (const auto& s : cascade->sections)
            finite = finite && std::isfinite (s.state[0].ic1eq + s.state[0].ic2eq + s.state[1].ic1eq + s.state[1].ic2eq);
    if (! finite)
    {
        lowCutFilter.reset();
        toneFilter.reset();
    }
    for (auto& s : saturator)
        if (! std::isfinite (s.prevInput) || ! std::isfinite (s.prevAntiderivative))
            s.reset();
}

juce::String Chorus::getStatusText() const
{
    const int style = juce::jlimit (0, 8, choiceParam (Param::style));
    if (style >= poly60One && style <= poly60Both)
    {
        static const char* const modes[] = { "MODE I", "MODE II", "MODE I+II" };
        return juce::String (modes[style - poly60One]) + ", " + juce::String (fixedRates[style - poly60One], 2)
               + " HZ, FIXED LIKE THE ORIGINAL";
    }
    const int heard = style == poly8 ? 2 : style == bluePedal ? 1 : juce::jlimit (0, 7, choiceParam (Param::voices)) + 1;
    const int cents = juce::roundToInt (floatParam (Param::depth) * 50.0f / 100.0f);
    return juce::String (heard) + (heard == 1 ? " VOICE, " : " VOICES, ") + juce::String (cents) + " CENTS";
}

} // namespace ruvo
