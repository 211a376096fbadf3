#include "effects/Limitteri.h"

#include "effects/dsp/LookaheadLimiter.h"

namespace ruvo
{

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

void Limitteri::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Limitteri::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Limitteri::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
