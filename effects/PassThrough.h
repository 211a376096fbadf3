#pragma once

#include <array>
#include <string_view>

namespace ruvo
{

// The effects whose signal processing is not built yet. Each of them registers its full
// parameter set but passes audio through unchanged; remove a key here when its effect's
// processing lands (the tests hold every listed effect to exact transparency).
inline constexpr std::array<std::string_view, 10> passThroughEffectKeys {
    "moltibandi",    "masteri",   "presoori",  "diilei",    "riiverbi",
    "dissari",       "bittikrassari", "nakkimuki", "limitteri", "diiassari",
};

} // namespace ruvo
