// libFuzzer harness: any bytes as the VST3 plug-in's component state, handed to the built
// Ruvo.vst3 by JUCE's own VST3 hosting or by a host stream that lies about its size (the first
// byte chooses; see Vst3StateRoad). A crash, a hang, a sanitizer report, a leak, a refused state
// that changed what was set, or a taken one that changes when saved and restored again stops
// the run.
#include "Vst3StateRoad.h"

#include <cstdlib>

namespace
{
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
ruvo::fuzz::Vst3StateRoad* road = nullptr;
juce::MemoryBlock* reference = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Made once and never destroyed: JUCE's own statics go away at exit before ours would.
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    road = new ruvo::fuzz::Vst3StateRoad (RUVO_VST3_PATH);
    if (! road->isLoaded())
        std::abort();
    // The state set before each input: not the default one, so that a change shows.
    for (auto* p : road->plugin().getParameters())
        p->setValueNotifyingHost (p->getValue() < 0.5f ? 0.7f : 0.2f);
    road->settle();
    reference = new juce::MemoryBlock (road->componentState());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    if (! road->inputIsHandled (*reference, data, size))
        std::abort();
    return 0;
}
