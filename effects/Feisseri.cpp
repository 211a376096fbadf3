#include "effects/Feisseri.h"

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

void Feisseri::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Feisseri::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
