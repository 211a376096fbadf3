#include "effects/Limitteri.h"

#include <algorithm>
#include <cmath>

namespace ruvo
{

namespace
{
    // One decimal place, with anything that rounds to zero written as 0.0 (never -0.0).
    juce::String oneDecimal (float value)
    {
        const double rounded = std::round ((double) value * 10.0) / 10.0;
        return juce::String (rounded == 0.0 ? 0.0 : rounded, 1);
    }

    juce::String lufsText (float value) { return value > -69.0f ? oneDecimal (value) : juce::String ("--"); }

    // What learning says when it stops short of its target (nothing when it is too loud at 0 dB).
    juce::String outOfReach (float missLu, float integrated, float gainDb)
    {
        if (missLu <= 0.0f)
            return {};
        const auto reached = oneDecimal (integrated) + " LUFS AT +" + oneDecimal (gainDb) + " dB";
        return gainDb >= 23.95f ? "TARGET OUT OF REACH AT FULL GAIN: " + reached
                                : "TARGET OUT OF REACH UNDER THE CEILING: " + reached;
    }
} // namespace

void Limitteri::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "gain", "Gain", 0.0f, 24.0f, 0.0f, Unit::Decibels, true, linear);
    addFloat (group, "ceiling", "Ceiling", -12.0f, 0.0f, -1.0f, Unit::Decibels, true, linear);
    addFloat (group, "release", "Release", 1.0f, 1000.0f, 80.0f, Unit::Milliseconds, true, 80.0f);
    addChoice (group, "style", "Style", { "Transparent", "Punchy", "Loud", "Safe" }, 0, true);
    addChoice (group, "target", "Target", loudnessTargetNames(), 1, true);
    addBool (group, "learn", "Learn Gain", false, true);
    addFloat (group, "lookahead", "Lookahead", 0.5f, 10.0f, 2.0f, Unit::Milliseconds, false, linear);
    addBool (group, "truepeak", "True Peak", true, false);
    addChoice (group, "dither", "Dither", { "Off", "16-bit", "24-bit" }, 0, false);
}

Limitteri::Timing Limitteri::styleTiming (int style, float lookaheadMs, float releaseMs, float ceilingDb) noexcept
{
    switch (style)
    {
        case 1: // Punchy
            return { std::max (lookaheadMs, 1.0f), releaseMs * 0.6f, ceilingDb, false };
        case 2: // Loud
            return { lookaheadMs, releaseMs * 0.5f, ceilingDb, true };
        case 3: // Safe
            return { std::max (lookaheadMs, 3.0f), releaseMs * 1.6f, ceilingDb - 0.3f, false };
        default: // Transparent
            return { lookaheadMs, releaseMs, ceilingDb, false };
    }
}

Limitteri::Timing Limitteri::applySettings() noexcept
{
    const auto timing = styleTiming (choiceParam (Param::style), floatParam (Param::lookahead), floatParam (Param::release),
                                     floatParam (Param::ceiling));
    limiter.setLookahead (timing.lookaheadMs);
    limiter.setParameters (timing.ceilingDb, timing.releaseMs, boolParam (Param::truepeak));
    latencySamples.store (limiter.getLatencySamples());
    return timing;
}

void Limitteri::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    limiter.prepare (sampleRate, 10.0f, (int) spec.numChannels);
    meter.prepare (sampleRate);
    gainRampLength = std::max (1, (int) std::lround (gainRampMs * 0.001 * sampleRate));
    clipperStep = 1.0f / (float) std::max (1.0, clipperFadeMs * 0.001 * sampleRate);
    // The host learns the latency from prepare, before the first block, so it follows the current settings.
    if (paramValues.size() == Param::count)
        applySettings();
    else
        latencySamples.store (limiter.getLatencySamples());
}

void Limitteri::reset()
{
    limiter.reset();
    meter.reset();
    for (auto& clipper : loudClipper)
        clipper.reset();
    // After a reset the settings apply at once.
    gainNow = gainTarget = paramValues.size() == Param::count ? std::exp (floatParam (Param::gain) * 0.115129255f) : 1.0f;
    gainRampLeft = 0;
    clipperMix = paramValues.size() == Param::count && styleTiming (choiceParam (Param::style), 0.0f, 0.0f, 0.0f).loudClipper ? 1.0f : 0.0f;
    // Restarting the dither sequence makes a render after reset repeat the previous one exactly.
    ditherState = randomSeed;
}

void Limitteri::process (const ProcessContext& ctx) noexcept
{
    auto& buffer = *ctx.buffer;
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();

    if (meterResetRequested.exchange (false))
        meter.reset();

    const auto timing = applySettings();

    // The gain and the clipper's knee are worked out again only when their settings move.
    const float gainDb = floatParam (Param::gain);
    if (! (gainDb == gainFromDb))
    {
        gainFromDb = gainDb;
        gainOfSetting = std::exp (gainDb * 0.115129255f);
    }
    const float gain = gainOfSetting;
    if (gain != gainTarget)
    {
        // A new value, from the host or from learning, is reached by a ramp from where the gain is now.
        gainTarget = gain;
        gainRampLeft = gainRampLength;
        gainStep = (gain - gainNow) / (float) gainRampLength;
    }
    if (gainRampLeft == 0)
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), gainNow, n);
    else
        rampGain (buffer, numChannels, n);

    // Loud: soft saturation toward 2 dB above the ceiling before the limiter, faded in and
    // out when the style changes.
    const float clipperTarget = timing.loudClipper ? 1.0f : 0.0f;
    if (clipperMix > 0.0f || clipperTarget > 0.0f)
    {
        if (! (timing.ceilingDb == kneeFromCeilingDb))
        {
            kneeFromCeilingDb = timing.ceilingDb;
            knee = std::exp ((timing.ceilingDb + 2.0f) * 0.115129255f);
            invKnee = 1.0f / knee;
        }
        if (clipperMix == 0.0f)
            for (auto& clipper : loudClipper)
                clipper.reset();
        // Non-finite samples go in as silence so the clipper's record stays finite.
        if (clipperMix == clipperTarget)
            for (int c = 0; c < numChannels; ++c)
                loudClipper[c].processBlock (buffer.getWritePointer (c), n, invKnee, knee);
        else
            fadeClipper (buffer, numChannels, n, clipperTarget);
    }

    limiter.process (buffer, n);

    const int ditherChoice = choiceParam (Param::dither);
    if (ditherChoice > 0)
    {
        const double lsb = ditherChoice == 1 ? 1.0 / 32768.0 : 1.0 / 8388608.0;
        const double steps = ditherChoice == 1 ? 32768.0 : 8388608.0;
        // The largest grid value under the ceiling: the dithered output keeps the ceiling too.
        const double top = std::floor ((double) limiter.ceiling * steps);
        uint32_t state = ditherState;
        for (int c = 0; c < numChannels; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                const uint32_t r1 = xorshift32 (state);
                const uint32_t r2 = xorshift32 (r1);
                state = r2;
                // In steps of the grid and in double: a float sum would round a 24-bit step's
                // noise to a sixteenth of a step near -20 dBFS.
                const double noiseSteps = ((double) (int32_t) r2 + (double) (int32_t) r1) * (0.5 / 2147483648.0);
                const double y = std::round ((double) x[i] * steps + noiseSteps);
                x[i] = (float) (juce::jlimit (-top, top, y) * lsb);
            }
        }
        ditherState = state;
    }

    meter.process (buffer, n);

    // A reset asked for during this block would be undone by publishing the old meter's values.
    if (! meterResetRequested.load())
    {
        integratedLufs.store (meter.integratedLufs);
        shortTermLufs.store (meter.shortTermLufs);
    }
    gainReductionDb.store (limiter.blockMaxGainReductionDb);
    limiter.blockMaxGainReductionDb = 0.0f;
}

void Limitteri::rampGain (juce::AudioBuffer<float>& buffer, int numChannels, int n) noexcept
{
    float* x[2] = { buffer.getWritePointer (0), buffer.getWritePointer (numChannels - 1) };
    for (int i = 0; i < n; ++i)
    {
        if (gainRampLeft > 0)
            gainNow = --gainRampLeft == 0 ? gainTarget : gainNow + gainStep;
        x[0][i] *= gainNow;
        if (numChannels == 2)
            x[1][i] *= gainNow;
    }
}

void Limitteri::fadeClipper (juce::AudioBuffer<float>& buffer, int numChannels, int n, float clipperTarget) noexcept
{
    constexpr int part = 64;
    float clipped[part];
    float mix = clipperMix;
    for (int start = 0; start < n; start += part)
    {
        const int len = std::min (part, n - start);
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = buffer.getWritePointer (c) + start;
            std::copy (x, x + len, clipped);
            loudClipper[c].processBlock (clipped, len, invKnee, knee);
            float m = clipperMix;
            for (int i = 0; i < len; ++i)
            {
                m = clipperTarget > m ? std::min (clipperTarget, m + clipperStep) : std::max (clipperTarget, m - clipperStep);
                x[i] += (clipped[i] - x[i]) * m;
            }
            mix = m;
        }
        clipperMix = mix;
    }
}

void Limitteri::requestMeterReset() noexcept
{
    meterResetRequested.exchange (true);
    // The readout shows no value until the next block has measured afresh, also while playback is stopped.
    integratedLufs.store (-70.0f);
    shortTermLufs.store (-70.0f);
}

void Limitteri::messageThreadTick (juce::AudioProcessorValueTreeState& apvts)
{
    if (! boolParam (Param::learn))
    {
        wasLearning = false;
        return;
    }

    if (! wasLearning)
    {
        requestMeterReset();
        learnTicks = 0;
        learnPhase = LearnPhase::measuring;
        learnCorrections = 0;
        learnMessage = {};
    }
    wasLearning = true;

    const int target = choiceParam (Param::target);
    // Where the tick switches learning off itself, switching it on again before the next tick starts afresh.
    if (target <= 0)
    {
        wasLearning = false;
        setParam (apvts, "learn", 0.0f);
        return;
    }

    ++learnTicks;
    const float integrated = integratedLufs.load();
    const int ticksNeeded = learnPhase == LearnPhase::measuring ? learnMeasureTicks : learnCheckTicks;
    if (learnTicks < ticksNeeded || integrated <= -60.0f)
        return;

    const float targetLufs = loudnessTargetLufs (target);
    const float gainDb = floatParam (Param::gain);
    const float missLu = targetLufs - integrated;
    auto finish = [&] (const juce::String& message)
    {
        learnMessage = message;
        setParam (apvts, "learn", 0.0f);
        requestMeterReset();
        wasLearning = false;
    };

    float newGain;
    if (learnPhase == LearnPhase::measuring)
        // Open loop first: the loudness follows the gain decibel for decibel until the limiter works.
        newGain = gainDb + missLu;
    else
    {
        if (std::abs (missLu) <= learnToleranceLu)
        {
            finish ({});
            return;
        }
        // How the loudness answered the last change: under heavy limiting a decibel of gain
        // brings less than a decibel of loudness.
        const float gainChange = gainDb - learnedFromGainDb;
        const float slope = std::abs (gainChange) > 0.05f ? (integrated - learnedFromLufs) / gainChange : 1.0f;
        const bool atTop = missLu > 0.0f && gainDb >= 23.95f;
        if (atTop || (missLu > 0.0f && slope < 0.05f) || learnCorrections >= learnMaxCorrections)
        {
            finish (outOfReach (missLu, integrated, gainDb));
            return;
        }
        newGain = gainDb + missLu / juce::jlimit (0.05f, 1.0f, slope);
        ++learnCorrections;
    }
    newGain = juce::jlimit (0.0f, 24.0f, newGain);
    if (learnPhase == LearnPhase::checking && std::abs (newGain - gainDb) < 0.01f)
    {
        // Clamped where it stands: nothing more to try.
        finish (outOfReach (missLu, integrated, gainDb));
        return;
    }
    learnedFromGainDb = gainDb;
    learnedFromLufs = integrated;
    setParam (apvts, "gain", newGain);
    // Measure again at the new gain.
    requestMeterReset();
    learnPhase = LearnPhase::checking;
    learnTicks = 0;
}

juce::String Limitteri::getStatusText() const
{
    const float integrated = integratedLufs.load();
    const auto base = "I " + lufsText (integrated) + "  S " + lufsText (shortTermLufs.load()) + " LUFS";

    if (boolParam (Param::learn))
        return "LEARNING...  " + base;
    if (learnMessage.isNotEmpty())
        return learnMessage + "  " + base;

    const int target = choiceParam (Param::target);
    if (target > 0 && integrated > -60.0f)
    {
        const float targetLufs = loudnessTargetLufs (target);
        const auto delta = oneDecimal (integrated - targetLufs);
        return base + "  " + (delta.startsWithChar ('-') ? "" : "+") + delta + " vs " +
               juce::String (juce::roundToInt (targetLufs));
    }

    return base;
}

} // namespace ruvo
