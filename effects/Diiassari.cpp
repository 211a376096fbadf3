#include "effects/Diiassari.h"

namespace ruvo
{

void Diiassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "threshold", "Threshold", -40.0f, 0.0f, -14.0f, Unit::Decibels, true, 0.0f);
    addFloat (group, "freq", "Frequency", 2000.0f, 16000.0f, 6500.0f, Unit::Hertz, true, 6000.0f);
    addFloat (group, "range", "Max Reduction", 0.0f, 24.0f, 10.0f, Unit::Decibels, true, 0.0f);
    addChoice (group, "mode", "Mode", { "Split-band", "Wideband" }, 0, true);
    addBool (group, "listen", "Listen", false, true);
    addBool (group, "tracking", "Auto-Track", true, false);
    addChoice (group, "detection", "Detection", { "Relative", "Absolute" }, 0, false);
    addFloat (group, "attack", "Attack", 0.1f, 10.0f, 0.5f, Unit::Milliseconds, false, 0.0f);
    addFloat (group, "release", "Release", 5.0f, 300.0f, 50.0f, Unit::Milliseconds, false, 50.0f);
}

void Diiassari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Diiassari::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Diiassari::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
