#pragma once

#include <algorithm>
#include <cmath>

namespace ruvo
{

// How much of a duck amount applies at a dry-signal envelope level: none at -40 dBFS and
// below, all of it from -6 dBFS up, linear in dB between (the delay's and the reverb's ducking).
inline float duckShare (float envelope) noexcept
{
    if (envelope <= 0.01f)
        return 0.0f;
    if (envelope >= 0.50118723f)
        return 1.0f;
    return std::clamp ((20.0f * std::log10 (envelope) + 40.0f) / 34.0f, 0.0f, 1.0f);
}

} // namespace ruvo
