#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>

namespace ruvo
{

// What a saved state block restores, read from outside bytes into the state layout alone:
// the parameter tree (the root's type and its carried attributes, then one "PARAM" per
// known parameter id, the first one, with its value as a finite number or none), the view
// mode, the preset name and the "LINES" subtree (invalid when the block has none).
struct RestoredState
{
    juce::ValueTree parameters;
    bool uiAdvanced = false;
    juce::String presetName { "Default" };
    juce::ValueTree lines;
};

// Largest XML text a state block may carry.
constexpr size_t maxStateXmlBytes = 4 << 20;

// Reads a block in JUCE's binary XML form (magic "VC2!", little-endian length, UTF-8 text)
// whose root is `rootType`; nothing when the block or its XML is refused.
// `isParameterId` tells which "PARAM" ids belong to the processor.
std::optional<RestoredState> readStateBlock (const void* data, int sizeInBytes, const juce::Identifier& rootType,
                                             const std::function<bool (const juce::String&)>& isParameterId);

} // namespace ruvo
