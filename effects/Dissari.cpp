#include "effects/Dissari.h"

namespace ruvo
{

void Dissari::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "drive", "Drive", 0.0f, 48.0f, 12.0f, Unit::Decibels, true, linear);
    addChoice (group, "character", "Character",
               { "Warm Tube", "Tape", "Crunch", "Fuzz", "Rectify", "Fold", "Green Overdrive", "Rodent Distortion",
                 "Germanium Fuzz", "Triangle Fuzz", "Plexi Crunch", "British Stack", "US Clean Amp" },
               0, true);
    addFloat (group, "tone", "Tone", -100.0f, 100.0f, 0.0f, Unit::Percent, true, linear);
    addBool (group, "autogain", "Auto Gain", true, true);
    addFloat (group, "bias", "Bias", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "dynamics", "Dynamic Drive", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "prehp", "Pre High-Pass", 20.0f, 1000.0f, 20.0f, Unit::Hertz, false, 120.0f);
    addFloat (group, "postlp", "Post Low-Pass", 1000.0f, 20000.0f, 20000.0f, Unit::Hertz, false, 6000.0f);
    addChoice (group, "quality", "Quality", { "Good (2x)", "Best (4x)" }, 0, false);
    addChoice (group, "cabinet", "Cabinet",
               { "Off", "1x12 Open Back", "2x12 Vintage", "4x12 British", "4x10 Bass", "Radio Speaker" }, 0, true);
}

void Dissari::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Dissari::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Dissari::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
