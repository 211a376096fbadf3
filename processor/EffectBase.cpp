/*
 * Registers an effect's parameters, connects them to the parameter tree and turns their values
 * into text. addFloat, addChoice and addBool build the parameter under its full id and then call
 * registerParam, so the order of these calls fixes the index that the readers for process() use.
 * bind must follow registration, because it walks paramIds and gives the mirror one source per id.
 * setParam goes the other way, from the effect to its parameter. The free functions below serve
 * the value texts and the tempo-synced times.
 */
#include "processor/EffectBase.h"

#include "processor/EffectRegistry.h"
#include "processor/Parameters.h"

#include <cmath>
#include <cstdio>

namespace ruvo
{

void EffectBase::bind (juce::AudioProcessorValueTreeState& apvts)
{
    std::vector<ParameterMirror::Source> sources;
    for (const auto& id : paramIds)
    {
        auto* raw = apvts.getRawParameterValue (id);
        // A source is added even when the id finds no parameter, with 0 as its value, so later
        // parameters keep their index.
        sources.push_back ({ dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id)), ParameterMirror::Reading::treeRaw,
                             raw != nullptr ? raw->load() : 0.0f });
    }
    // The values are bound before afterBind runs, so an override can already use the readers.
    bindValues (sources);
    afterBind (apvts);
}

void EffectBase::bindValues (const std::vector<ParameterMirror::Source>& sources)
{
    paramMirror.attach (sources);
    paramValues.clear();
    for (size_t i = 0; i < paramMirror.size(); ++i)
        paramValues.push_back (paramMirror.slot (i));
}

juce::String EffectBase::makeParamId (const juce::String& id) const
{
    const auto& info = getEffectInfo (typeId);
    // The key is a string_view, which need not end in a null character, hence the std::string in
    // between.
    return juce::String (std::string (info.key)) + "." + id;
}

juce::String EffectBase::makeParamName (const juce::String& name) const
{
    const auto& info = getEffectInfo (typeId);
    return juce::String::fromUTF8 (info.displayName.data(), (int) info.displayName.size()) + " " + name;
}

float shortestEquivalentValue (float value, const juce::NormalisableRange<float>& range)
{
    // Zero has no logarithm, and a value that is not finite has no digits to shorten.
    if (value == 0.0f || ! std::isfinite (value))
        return value;

    const float normalised = range.convertTo0to1 (value);
    // A few steps of the normalised value's own precision: what one more round trip moves.
    const float tolerance = 4.0f * std::numeric_limits<float>::epsilon() * juce::jmax (normalised, 1.0e-6f);
    const int order = (int) std::floor (std::log10 (std::abs ((double) value)));
    // Tries one significant digit first, then more. For 999.99994 the order is 2, so one digit
    // gives scale 0.01: 9.9999994 rounds to 10, and the candidate is 1000. For 0.25 the order is
    // -1: one digit gives 0.3, which is too far off, and two digits give 0.25.
    for (int digits = 1; digits <= 7; ++digits)
    {
        const double scale = std::pow (10.0, digits - 1 - order);
        const auto candidate = (float) (std::round ((double) value * scale) / scale);
        // Rounding can carry a candidate past an end of the range, so the limits are tested before
        // the distance.
        if (candidate >= range.start && candidate <= range.end
            && std::abs (range.convertTo0to1 (candidate) - normalised) <= tolerance)
            return candidate;
    }
    return value;
}

void EffectBase::addFloat (juce::AudioProcessorParameterGroup& group, const juce::String& id, const juce::String& name,
                           float min, float max, float defaultValue, Unit unit, bool main, float centre)
{
    juce::NormalisableRange<float> range (min, max, 0.0f, 1.0f, false);
    // Chooses the skew that puts `centre` at normalised 0.5: for 0 to 100 with centre 25 it is log
    // 0.5 / log 0.25 = 0.5, and 0.25 to the power 0.5 is 0.5. A centre on or outside the limits
    // leaves the skew at 1.
    if (min < centre && centre < max)
        range.skew = std::log (0.5f) / std::log ((centre - min) / (max - min));

    // The lambda outlives this call, so it holds its own copy of the range, taken after the skew
    // is set.
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
        [unit, range] (float v, int) { return formatParameterValue (shortestEquivalentValue (v, range), unit); });

    auto parameter = std::make_unique<FloatParameter> (juce::ParameterID { makeParamId (id), 1 }, makeParamName (name), range,
                                                        defaultValue, attributes);
    // Must happen before the move below, which leaves `parameter` null.
    if (unit == Unit::Hertz)
        parameter->textUnit = FloatParameter::TextUnit::hertz;
    else if (unit == Unit::Milliseconds)
        parameter->textUnit = FloatParameter::TextUnit::milliseconds;
    group.addChild (std::move (parameter));
    registerParam (id, name, main);
}

void EffectBase::addChoice (juce::AudioProcessorParameterGroup& group, const juce::String& id, const juce::String& name,
                            const juce::StringArray& choices, int defaultIndex, bool main)
{
    group.addChild (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { makeParamId (id), 1 },
                                                                  makeParamName (name), choices, defaultIndex));
    registerParam (id, name, main);
}

void EffectBase::addBool (juce::AudioProcessorParameterGroup& group, const juce::String& id, const juce::String& name,
                          bool defaultValue, bool main)
{
    group.addChild (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { makeParamId (id), 1 },
                                                                makeParamName (name), defaultValue));
    registerParam (id, name, main);
}

// Both lists grow together, so one index fits both. The section is copied now: currentSection has
// to be set before the parameters that belong to it are added.
void EffectBase::registerParam (const juce::String& id, const juce::String& name, bool main)
{
    const auto fullId = makeParamId (id);
    paramIds.push_back (fullId);
    paramInfos.push_back ({ fullId, name, main, currentSection });
}

void EffectBase::setParam (juce::AudioProcessorValueTreeState& apvts, const juce::String& id, float plainValue)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (makeParamId (id)));
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return;

    const auto& range = parameter->getNormalisableRange();
    // Snapping comes before normalising, so a value beyond the range ends at its nearest limit.
    const auto snapped = range.snapToLegalValue (plainValue);
    const auto normalised = range.convertTo0to1 (snapped);
    // Held-back writes keep their call order, so the last of several writes to one parameter wins.
    if (deferringWrites)
        deferredWrites.push_back ({ parameter, normalised });
    else
        parameter->setValueNotifyingHost (normalised);
}

namespace
{
    juce::String fixed (float v, int decimals) { return juce::String ((double) v, decimals); }

    // Six significant digits with trailing zeros dropped, like a default-formatted stream.
    juce::String general (float v)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%g", (double) v);
        return juce::String (text);
    }
} // namespace

juce::String formatParameterValue (float value, EffectBase::Unit unit)
{
    using Unit = EffectBase::Unit;
    // Tiny values print as plain zero: -0.004 dB reads "0.0 dB", without a minus sign.
    const float v = std::abs (value) < 0.005f ? 0.0f : value;

    switch (unit)
    {
        case Unit::Decibels:
            return (std::abs (v) < 10.0f ? fixed (v, 1) : general (v)) + " dB";
        case Unit::Hertz:
            // The unit changes at exactly 1000, so 999.99994 would print as "1000 Hz" where 1000
            // gives "1.00 kHz"; addFloat shortens the value first for this reason. 12500 gives
            // "12.5 kHz" and 50 gives "50.0 Hz".
            if (v >= 1000.0f)
                return fixed (v / 1000.0f, v < 10000.0f ? 2 : 1) + " kHz";
            return (v < 100.0f ? fixed (v, 1) : general (v)) + " Hz";
        case Unit::Milliseconds:
            if (v >= 1000.0f)
                return fixed (v / 1000.0f, 2) + " s";
            if (v < 10.0f)
                return fixed (v, 2) + " ms";
            return (v < 100.0f ? fixed (v, 1) : general (v)) + " ms";
        case Unit::Percent:
            return juce::String (juce::roundToInt (v)) + " %";
        case Unit::Ratio:
            // Ratios of 20 and above all share one text, while 4 gives "4.0:1".
            if (v >= 20.0f)
                return juce::String::fromUTF8 ("\xe2\x88\x9e") + ":1";
            return (v < 10.0f ? fixed (v, 1) : general (v)) + ":1";
        case Unit::Seconds:
            return fixed (v, v < 10.0f ? 2 : 1) + " s";
        case Unit::Semitones:
            return fixed (v, 1) + " st";
        case Unit::Bits:
            return fixed (v, 1) + " bit";
        case Unit::Multiplier:
            return fixed (v, 2) + "x";
        case Unit::None:
        default:
            return fixed (v, 2);
    }
}

const juce::StringArray& getNoteDivisionNames()
{
    static const juce::StringArray names { "1/64", "1/32", "1/16T", "1/16", "1/16D", "1/8T", "1/8", "1/8D", "1/4T",
                                           "1/4",  "1/4D", "1/2T",  "1/2",  "1/2D",  "1/1",  "2/1", "4/1" };
    return names;
}

// Lengths in quarter notes, entry by entry in the order of getNoteDivisionNames. A T entry is 2/3
// and a D entry 3/2 of the plain note: 1/8T is 0.5 * 2/3 = 1/3. The values do not rise steadily,
// as 1/4D (1.5) stands before 1/2T (4/3).
const double noteDivisionBeats[numNoteDivisions] = { 0.0625, 0.125, 1.0 / 6.0, 0.25, 0.375, 1.0 / 3.0, 0.5, 0.75, 2.0 / 3.0,
                                                     1.0,    1.5,   4.0 / 3.0, 2.0,  3.0,   4.0,       8.0, 16.0 };

double noteDivisionDelayMs (int index, double bpm) noexcept
{
    // An index outside the table takes the nearest end. At 120 bpm 1/8D gives 0.75 * 60000 / 120 =
    // 375 ms; the tempo floor caps the result at 16 * 3000 = 48000 ms.
    const auto beats = noteDivisionBeats[juce::jlimit (0, numNoteDivisions - 1, index)];
    return beats * 60000.0 / std::max (bpm, 20.0);
}

double noteDivisionRateHz (int index, double bpm) noexcept
{
    const auto beats = noteDivisionBeats[juce::jlimit (0, numNoteDivisions - 1, index)];
    // The tempo only multiplies here, so it needs no floor: 0 bpm gives 0 Hz, and 1/4 at 120 bpm
    // gives 2 Hz.
    return (bpm / 60.0) / beats;
}

} // namespace ruvo
