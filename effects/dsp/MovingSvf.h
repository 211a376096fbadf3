#pragma once

#include "effects/dsp/Filters.h"

#include <algorithm>

namespace ruvo
{

// Svf sections in series over a run of samples while their design moves: each section's
// coefficients go in a straight line, sample by sample, from those of `before` (the design the
// run starts from) to the section's own (the new design, which it holds exactly afterwards),
// so that a redesign lands without a step in the output. right may be null (mono).
inline void runMovingSvf (Svf* const* sections, const Svf* before, int count, float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    constexpr int maxSections = 8;
    count = std::min (count, maxSections);
    Svf target[maxSections];
    for (int k = 0; k < count; ++k)
        target[k] = *sections[k];
    const float perSample = 1.0f / (float) n;
    for (int i = 0; i < n; ++i)
    {
        const float w = (float) (i + 1) * perSample;
        for (int k = 0; k < count; ++k)
        {
            Svf& s = *sections[k];
            const Svf& a = before[k];
            const Svf& b = target[k];
            s.a1 = a.a1 + w * (b.a1 - a.a1);
            s.a2 = a.a2 + w * (b.a2 - a.a2);
            s.a3 = a.a3 + w * (b.a3 - a.a3);
            s.m0 = a.m0 + w * (b.m0 - a.m0);
            s.m1 = a.m1 + w * (b.m1 - a.m1);
            s.m2 = a.m2 + w * (b.m2 - a.m2);
            left[i] = s.processSample (left[i], 0);
            if (right != nullptr)
                right[i] = s.processSample (right[i], 1);
        }
    }
    for (int k = 0; k < count; ++k)
        sections[k]->takeCoefficientsOf (target[k]);
}

} // namespace ruvo
