#include "effects/Presoori.h"

namespace ruvo
{

void Presoori::addParameters (juce::AudioProcessorParameterGroup& group)
{
    addFloat (group, "threshold", "Threshold", -60.0f, 0.0f, -18.0f, Unit::Decibels, true, linear);
    addFloat (group, "ratio", "Ratio", 1.0f, 20.0f, 4.0f, Unit::Ratio, true, 4.0f);
    addFloat (group, "attack", "Attack", 0.05f, 200.0f, 10.0f, Unit::Milliseconds, true, 10.0f);
    addFloat (group, "release", "Release", 5.0f, 2000.0f, 120.0f, Unit::Milliseconds, true, 150.0f);
    addFloat (group, "makeup", "Gain", -12.0f, 24.0f, 0.0f, Unit::Decibels, true, 0.0f);
    addChoice (group, "character", "Character", { "Clean", "Opto", "FET", "VCA", "Vari-Mu" }, 0, true);
    addFloat (group, "knee", "Knee", 0.0f, 24.0f, 6.0f, Unit::Decibels, false, linear);
    addBool (group, "automakeup", "Auto Gain", true, false);
    addBool (group, "autorelease", "Auto Release", false, false);
    addFloat (group, "rms", "Peak/RMS", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
    addFloat (group, "link", "Stereo Link", 0.0f, 100.0f, 100.0f, Unit::Percent, false, linear);
    addFloat (group, "lookahead", "Lookahead", 0.0f, 10.0f, 0.0f, Unit::Milliseconds, false, linear);
    addChoice (group, "scsource", "Sidechain", { "Internal", "External" }, 0, false);
    addFloat (group, "schp", "SC High-Pass", 20.0f, 1000.0f, 20.0f, Unit::Hertz, false, 120.0f);
    addFloat (group, "saturation", "Saturation", 0.0f, 100.0f, 0.0f, Unit::Percent, false, linear);
}

void Presoori::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }

void Presoori::reset() {}

// Pass-through until the effect's processing is built (see effects/PassThrough.h).
void Presoori::process (const ProcessContext& ctx) noexcept { juce::ignoreUnused (ctx); }

} // namespace ruvo
