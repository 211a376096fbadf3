#include "effects/Nakkimuki.h"

namespace ruvo
{

void Nakkimuki::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "fat", "Fat", 0.0f, 100.0f, 35.0f, Unit::Percent, true, linear);
    addFloat (group, "grease", "Grease", 0.0f, 100.0f, 20.0f, Unit::Percent, true, linear);
    addFloat (group, "lard", "Lard", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addChoice (group, "source", "Source",
               { "Drums", "Bass", "Vocal", "Synth", "Mix Bus", "Kick", "Snare", "Hat", "Cymbals" }, 0, true);
    addBool (group, "autogain", "Auto Gain", true, true);
    addFloat (group, "low", "Low Drive", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "mid", "Mid Drive", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "high", "Exciter", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "sub", "Sub Weight", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "squash", "Squash", 0.0f, 200.0f, 100.0f, Unit::Percent, false, linear);
    addBool (group, "ceiling", "Ceiling Clip", true, false);
    addBool (group, "monobass", "Mono Bass", true, false);
}

void Nakkimuki::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Nakkimuki::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Nakkimuki::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
