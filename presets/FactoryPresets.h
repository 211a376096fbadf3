#pragma once

#include <utility>
#include <vector>

namespace ruvo
{

// One factory preset: the effect it belongs to, its name (UTF-8) and the plain values it
// sets, by short parameter id ("mix" for the global mix).
struct FactoryPreset
{
    int effectIndex;
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

// The 773 factory presets, grouped by effect in registry order; built on first use.
const std::vector<FactoryPreset>& getFactoryPresets();

} // namespace ruvo
