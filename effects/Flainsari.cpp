#include "effects/Flainsari.h"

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

void Flainsari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Flainsari::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Flainsari::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
