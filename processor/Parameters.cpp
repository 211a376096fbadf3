/*
 * Turns typed text into parameter values and names the parameters that act as triggers.
 * getValueForText trims the text, lets startsWithFiniteNumber decide whether it counts, then
 * applies the unit suffix and the range.
 */
#include "processor/Parameters.h"

#include "processor/SafeXml.h"

#include <cmath>

namespace ruvo
{

bool startsWithFiniteNumber (const juce::String& text)
{
    // The trimmed copy must outlive the pointer that walks it.
    const auto trimmed = text.trimStart();
    auto p = trimmed.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit (*p))
        ++p, ++digits;
    // Digits on either side of the point count, so "5." and ".5" pass while "." alone fails.
    if (*p == '.')
        for (++p; juce::CharacterFunctions::isDigit (*p); ++p)
            ++digits;
    return digits > 0 && std::isfinite (readNumber (trimmed));
}

bool isOneShotTrigger (const juce::String& parameterId)
{
    return parameterId == "limitteri.learn" || parameterId == "masteri.assistant";
}

float FloatParameter::getValueForText (const juce::String& text) const
{
    // AudioParameterFloat makes getValue private, so it is called through the base class.
    const juce::AudioProcessorParameter& self = *this;
    const auto trimmed = text.trim();
    if (trimmed.startsWith (juce::CharPointer_UTF8 ("\xe2\x88\x9e")))
        return 1.0f;
    if (! startsWithFiniteNumber (trimmed))
        return self.getValue();

    auto value = readNumber (trimmed);
    // "1.50 kHz" leaves "khz" here, and 1.5 becomes 1500 on a hertz parameter.
    const auto suffix = trimmed.trimCharactersAtStart ("+-0123456789.eE").trim().toLowerCase();
    if ((textUnit == TextUnit::hertz && suffix.startsWith ("k"))
        || (textUnit == TextUnit::milliseconds && (suffix == "s" || suffix.startsWith ("s ") || suffix.startsWith ("sec"))))
        value *= 1000.0;
    return convertTo0to1 ((float) juce::jlimit ((double) getNormalisableRange().start, (double) getNormalisableRange().end, value));
}

} // namespace ruvo
