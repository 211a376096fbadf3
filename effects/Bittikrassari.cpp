#include "effects/Bittikrassari.h"

namespace ruvo
{

void Bittikrassari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "bits", "Bits", 1.0f, 16.0f, 8.0f, Unit::Bits, true, 6.0f);
    addFloat (group, "rate", "Rate", 200.0f, 48000.0f, 11025.0f, Unit::Hertz, true, 6000.0f);
    addFloat (group, "noise", "Noise", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addFloat (group, "wobble", "Wobble", 0.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addFloat (group, "wobblerate", "Wobble Rate", 0.05f, 20.0f, 2.0f, Unit::Hertz, false, 1.0f);
    addChoice (group, "quantizer", "Quantizer", { "Linear", "Mu-law", "Soft Input" }, 0, false);
    addBool (group, "antialias", "Anti-Alias", false, false);
    addBool (group, "smooth", "Smooth Output", false, false);
    addFloat (group, "jitter", "Jitter", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addChoice (group, "model", "Model", { "Free", "Sampler", "Console", "Broken Digital" }, 0, true);
    addFloat (group, "glitch", "Glitch", 0.0f, 100.0f, 30.0f, Unit::Percent, false, linear);
}

void Bittikrassari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Bittikrassari::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Bittikrassari::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
