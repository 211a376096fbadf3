#include "effects/Masteri.h"

#include "effects/dsp/LookaheadLimiter.h"

namespace ruvo
{

void Masteri::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "loudness", "Loudness", 0.0f, 24.0f, 3.0f, Unit::Decibels, true, linear);
    addFloat (group, "intensity", "Intensity", 0.0f, 100.0f, 60.0f, Unit::Percent, true, linear);
    addFloat (group, "tone", "Tone", -100.0f, 100.0f, 0.0f, Unit::Percent, true, 0.0f);
    addFloat (group, "glue", "Glue", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "width", "Width", 0.0f, 200.0f, 100.0f, Unit::Percent, true, linear);
    addChoice (group, "target", "Target", loudnessTargetNames(), 1, true);
    addBool (group, "assistant", "Assistant", false, true);
    addFloat (group, "bass", "Bass", -6.0f, 6.0f, 0.0f, Unit::Decibels, false, 0.0f);
    addFloat (group, "air", "Air", -6.0f, 6.0f, 0.0f, Unit::Decibels, false, 0.0f);
    addFloat (group, "warmth", "Warmth", 0.0f, 100.0f, 15.0f, Unit::Percent, false, linear);
    addFloat (group, "monobass", "Mono Bass", 20.0f, 300.0f, 120.0f, Unit::Hertz, false, 100.0f);
    addFloat (group, "ceiling", "Ceiling", -3.0f, 0.0f, -1.0f, Unit::Decibels, false, linear);
    addFloat (group, "release", "Release", 10.0f, 500.0f, 60.0f, Unit::Milliseconds, false, 80.0f);
}

void Masteri::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Masteri::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Masteri::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
