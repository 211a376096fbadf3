#include "effects/Diilei.h"

namespace ruvo
{

void Diilei::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addBool (group, "sync", "Sync", true, true);
    addChoice (group, "note", "Note", getNoteDivisionNames(), 7, true);
    addFloat (group, "feedback", "Feedback", 0.0f, 110.0f, 35.0f, Unit::Percent, true, linear);
    addFloat (group, "level", "Echo Level", 0.0f, 100.0f, 50.0f, Unit::Percent, true, linear);
    addFloat (group, "tone", "Tone", 500.0f, 20000.0f, 7000.0f, Unit::Hertz, true, 4000.0f);
    addFloat (group, "duck", "Duck", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addChoice (group, "mode", "Mode", { "Digital", "Tape", "BBD" }, 1, true);
    addFloat (group, "time", "Time", 1.0f, 2000.0f, 375.0f, Unit::Milliseconds, false, 300.0f);
    addBool (group, "pingpong", "Ping-Pong", false, false);
    addFloat (group, "lowcut", "Low Cut", 20.0f, 2000.0f, 120.0f, Unit::Hertz, false, 200.0f);
    addFloat (group, "mod", "Modulation", 0.0f, 100.0f, 15.0f, Unit::Percent, false, linear);
    addFloat (group, "drive", "Saturation", 0.0f, 100.0f, 20.0f, Unit::Percent, false, linear);
    addFloat (group, "spread", "L/R Offset", 0.0f, 50.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "width", "Width", 0.0f, 100.0f, 100.0f, Unit::Percent, false, linear);
    addBool (group, "freeze", "Freeze", false, false);
    addBool (group, "killdry", "Kill Dry", false, false);
}

void Diilei::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Diilei::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Diilei::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
