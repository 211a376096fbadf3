#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo
{

class EffectBase;

// One row of the effect registry: identity, names and colour scheme of an effect.
struct EffectInfo
{
    int id;
    std::string_view key;
    std::string_view displayName;
    std::string_view description;
    std::string_view schemeName;
    juce::uint32 background, surface, accent, secondAccent, trim, text;
};

constexpr int numEffects = 14;

extern const std::array<EffectInfo, numEffects> effectRegistry;

const std::array<EffectInfo, numEffects>& getEffectRegistry();
const EffectInfo& getEffectInfo (int index);
std::string getEffectLabel (int index);

// One object of every effect class, in registry order (entry i has type id i).
std::vector<std::unique_ptr<EffectBase>> createAllEffects();

} // namespace ruvo
