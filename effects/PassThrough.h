#pragma once

#include <array>
#include <string_view>

namespace ruvo
{

// The effects whose signal processing is not built yet. Each of them registers its full
// parameter set but passes audio through unchanged; remove a key here when its effect's
// processing lands (the tests hold every listed effect to exact transparency).
inline constexpr std::array<std::string_view, 13> passThroughEffectKeys {
    "moltibandi",    "masteri",   "presoori",  "diilei",    "riiverbi",  "flainsari",
    "feisseri",  "dissari",       "bittikrassari", "nakkimuki", "limitteri", "diiassari", "chorus",
};

} // namespace ruvo
