#include "effects/Riiverbi.h"

namespace ruvo
{

void Riiverbi::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addChoice (group, "mode", "Space", { "Room", "Hall", "Plate", "Chamber", "Arena" }, 1, true);
    addFloat (group, "size", "Size", 0.0f, 100.0f, 50.0f, Unit::Percent, true, linear);
    addFloat (group, "decay", "Decay", 0.2f, 20.0f, 2.2f, Unit::Seconds, true, 2.0f);
    addFloat (group, "predelay", "Pre-delay", 0.0f, 250.0f, 15.0f, Unit::Milliseconds, true, 40.0f);
    addFloat (group, "damping", "Tone", 1000.0f, 20000.0f, 7000.0f, Unit::Hertz, true, 5000.0f);
    addFloat (group, "level", "Reverb Level", 0.0f, 100.0f, 30.0f, Unit::Percent, true, linear);
    addFloat (group, "lowcut", "Low Cut", 20.0f, 1000.0f, 100.0f, Unit::Hertz, false, 150.0f);
    addFloat (group, "highcut", "High Cut", 2000.0f, 20000.0f, 16000.0f, Unit::Hertz, false, 8000.0f);
    addFloat (group, "early", "Early/Late", 0.0f, 100.0f, 40.0f, Unit::Percent, false, linear);
    addFloat (group, "diffusion", "Diffusion", 0.0f, 100.0f, 75.0f, Unit::Percent, false, linear);
    addFloat (group, "moddepth", "Modulation", 0.0f, 100.0f, 30.0f, Unit::Percent, false, linear);
    addFloat (group, "width", "Width", 0.0f, 150.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "bassmult", "Bass Decay", 0.5f, 2.0f, 1.1f, Unit::Multiplier, false, 1.0f);
    addFloat (group, "duck", "Duck", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addBool (group, "freeze", "Freeze", false, false);
    addBool (group, "killdry", "Kill Dry", false, false);
}

void Riiverbi::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Riiverbi::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Riiverbi::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
