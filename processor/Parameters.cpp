#include "processor/Parameters.h"

#include <cmath>

namespace ruvo
{

bool startsWithFiniteNumber (const juce::String& text)
{
    auto p = text.trimStart().getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit (*p))
        ++p, ++digits;
    if (*p == '.')
        for (++p; juce::CharacterFunctions::isDigit (*p); ++p)
            ++digits;
    return digits > 0 && std::isfinite (text.getDoubleValue());
}

float FloatParameter::getValueForText (const juce::String& text) const
{
    const juce::AudioProcessorParameter& self = *this;
    const auto trimmed = text.trim();
    if (trimmed.startsWith (juce::CharPointer_UTF8 ("\xe2\x88\x9e")))
        return 1.0f;
    if (! startsWithFiniteNumber (trimmed))
        return self.getValue();

    auto value = trimmed.getDoubleValue();
    const auto suffix = trimmed.trimCharactersAtStart ("+-0123456789.eE").trim().toLowerCase();
    if ((textUnit == TextUnit::hertz && suffix.startsWith ("k"))
        || (textUnit == TextUnit::milliseconds && (suffix == "s" || suffix.startsWith ("s ") || suffix.startsWith ("sec"))))
        value *= 1000.0;
    return convertTo0to1 ((float) value);
}

} // namespace ruvo
