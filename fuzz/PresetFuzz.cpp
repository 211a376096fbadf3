// libFuzzer harness: any bytes as a user preset file, listed and loaded through the preset
// store. A crash, a hang, a sanitizer report, a leak, a refused file that changed anything,
// or a loaded one that does not load back the same after saving stops the run.
#include "FuzzChecks.h"

#include <cstdlib>

namespace
{
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
ruvo::RuvoProcessor* processor = nullptr;
juce::File folder;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Made once and never destroyed: JUCE's own statics go away at exit before ours would.
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    processor = new ruvo::RuvoProcessor();
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ruvo_preset_fuzz_" + juce::Uuid().toString());
    std::atexit ([] { folder.deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    if (! ruvo::fuzz::presetFileIsHandled (*processor, folder, data, size))
        std::abort();
    return 0;
}
