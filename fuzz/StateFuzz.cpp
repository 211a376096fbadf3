// libFuzzer harness: any bytes as a saved state block. A crash, a hang, a sanitizer report,
// a leak or a state that changes when saved and restored again stops the run.
#include "FuzzChecks.h"

#include <cstdlib>

namespace
{
ruvo::RuvoProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static ruvo::RuvoProcessor instance;
    processor = &instance;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    if (! ruvo::fuzz::stateSurvivesRoundTrip (*processor, data, size))
        std::abort();
    return 0;
}
