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
    if (! startsWithFiniteNumber (text))
        return self.getValue();
    return convertTo0to1 (text.getFloatValue());
}

} // namespace ruvo
