#pragma once

#include "effects/dsp/Filters.h"

namespace ruvo
{

// Where a section of an SvfChain works on a stereo pair: both channels, the mid or the side
// ((L + R) / 2, (L - R) / 2, put back as mid + side, mid - side), or one channel only. Mid
// and side use the section's channel-0 state.
enum class SvfRoute : int
{
    stereo = 0,
    mid,
    side,
    left,
    right
};

// A chain of Svf sections in series over a stereo block, run as a wavefront: at step t
// section k works on sample t - k, so the sections of one step do not wait for each other
// and two of them (both channels each) share one four-lane register. Every section does the same
// operations as Svf::processSample, so the output is the serial chain's to the bit; a state
// left non-finite by the block is cleared at its end (not at the sample, as processSample
// does). Up to maxSections sections.
struct SvfChain
{
    static constexpr int maxSections = 24;

    // inRight may be inLeft (a one-channel buffer run as if both channels held it) and
    // outRight may be null; the outputs may be the inputs. routes may be null (all stereo).
    static void process (Svf* const* sections, const SvfRoute* routes, int count, const float* inLeft,
                         const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;
};

} // namespace ruvo
