#include "effects/Chorus.h"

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

void Chorus::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Chorus::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Chorus::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
