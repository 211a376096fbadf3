// libFuzzer harness: any bytes as a saved state block. A crash, a hang, a sanitizer report,
// a leak or a state that changes when saved and restored again stops the run.
#include "FuzzChecks.h"

#include <cstdlib>

namespace
{
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
ruvo::RuvoProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Made once and never destroyed: JUCE's own statics go away at exit before ours would.
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    processor = new ruvo::RuvoProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    if (! ruvo::fuzz::stateSurvivesRoundTrip (*processor, data, size))
        std::abort();
    return 0;
}
