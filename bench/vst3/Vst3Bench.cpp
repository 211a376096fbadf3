// Ruvo.vst3 and the bench's pass-through JUCE plug-in loaded through JUCE's own VST3 hosting,
// as a host loads them: 48 kHz stereo, the time of one processBlock call in ns per stereo frame,
// warm at 512 frames and cold (caches swept between calls) at 1024 and 512 frames. Ruvo at its
// defaults is the processor's path around the flat equaliser; the effects run at the settings
// of their budgets. The figures include JUCE's hosting and wrapper on both sides of the call.
#include "bench/BenchSupport.h"

#include <thread>

namespace
{
using ruvo::bench::Settings;
using ruvo::bench::Timing;

// The VST3 id JUCE gives a parameter: h = 31 h + c over its id's code points, top bit cleared.
juce::String vst3ParamId (const juce::String& id)
{
    juce::uint32 h = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (juce::uint32) *p;
    return juce::String (h & 0x7FFFFFFFu);
}

struct Vst3Case
{
    const char* name;
    const char* bundle;
    // The effect and its settings; none for Ruvo at its defaults and for the pass-through.
    const char* key;
    Settings settings;
    bool pinkNoise;
};

const std::vector<Vst3Case>& vst3Cases()
{
    static const std::vector<Vst3Case> cases {
        { "passthrough", RUVO_PASSTHROUGH_VST3_PATH, nullptr, {}, false },
        { "ruvo_defaults", RUVO_VST3_PATH, nullptr, {}, false },
        { "riiverbi_defaults", RUVO_VST3_PATH, "riiverbi", {}, false },
        { "diilei_tape_feedback50", RUVO_VST3_PATH, "diilei", ruvo::bench::diileiTapeFeedback50, false },
        { "presoori_reducing", RUVO_VST3_PATH, "presoori", ruvo::bench::dynamicsReducing, true },
        { "flainsari_jet", RUVO_VST3_PATH, "flainsari", {}, false },
        { "iikuu_six_bands", RUVO_VST3_PATH, "iikuu", ruvo::bench::iikuuSixBands, false },
        { "feisseri_vintage_12_stages", RUVO_VST3_PATH, "feisseri", { { "stages", 4.0f }, { "style", 0.0f } }, false },
        { "nakkimuki_defaults", RUVO_VST3_PATH, "nakkimuki", {}, false },
    };
    return cases;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::VST3PluginFormat& format, const juce::String& bundle, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (bundle).getFullPathName());
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], ruvo::bench::rate, blockSize, error);
    if (plugin != nullptr)
    {
        plugin->enableAllBuses();
        plugin->disableNonMainBuses();
        plugin->prepareToPlay (ruvo::bench::rate, blockSize);
    }
    return plugin;
}

// Sets the hosted parameter `fullId` to `plain`, normalised by the range of the processor's own.
bool setPlain (juce::AudioPluginInstance& plugin, const ruvo::RuvoProcessor& reference, const juce::String& fullId, float plain)
{
    const auto* own = reference.apvts.getParameter (fullId);
    const auto id = vst3ParamId (fullId);
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); own != nullptr && hosted != nullptr)
            if (hosted->getParameterID() == id)
            {
                p->setValueNotifyingHost (own->convertTo0to1 (plain));
                return true;
            }
    return false;
}

// Blocks for a second of audio with pauses between, in which the plug-in's own message thread
// runs its timers (Ruvo switches effects there); the crossfades and smoothers end meanwhile.
void settle (juce::AudioProcessor& plugin, const juce::AudioBuffer<float>& source, int blockSize)
{
    ruvo::bench::BlockRunner runner (plugin, source, blockSize);
    for (int round = 0; round < 4; ++round)
    {
        for (int i = 0; i < (int) (0.25 * ruvo::bench::rate) / blockSize; ++i)
            runner.next();
        std::this_thread::sleep_for (std::chrono::milliseconds (60));
    }
}

// RMS of (output - input) over RMS of the input, for one block of `source` (from its start).
double changeOf (juce::AudioProcessor& plugin, const juce::AudioBuffer<float>& source, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, source, c, 0, blockSize);
    plugin.processBlock (buffer, midi);
    double difference = 0.0, input = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
        {
            const double x = source.getSample (c, i), y = buffer.getSample (c, i);
            difference += (y - x) * (y - x);
            input += x * x;
        }
    return std::sqrt (difference / input);
}

void vst3BlockPath (benchmark::State& state, const Timing& timing, const Vst3Case& c)
{
    juce::VST3PluginFormat format;
    auto plugin = loadPlugin (format, c.bundle, timing.blockSize);
    if (plugin == nullptr)
    {
        state.SkipWithError ("the plug-in did not load");
        return;
    }
    if (c.key != nullptr)
    {
        const ruvo::RuvoProcessor reference;
        bool found = setPlain (*plugin, reference, "effect", (float) ruvo::bench::effectIndexOf (c.key));
        for (const auto& [id, value] : c.settings)
            found = setPlain (*plugin, reference, juce::String (c.key) + "." + id, value) && found;
        if (! found)
        {
            state.SkipWithError ("a parameter was not found");
            return;
        }
    }

    const auto source =
        c.pinkNoise ? ruvo::bench::pinkNoise (timing.blockSize * 64, 0.2f) : ruvo::bench::whiteNoise (timing.blockSize);
    settle (*plugin, source, timing.blockSize);
    // The pass-through and the flat equaliser leave the input as it is; an effect must not.
    const double change = changeOf (*plugin, source, timing.blockSize);
    if ((c.key != nullptr) != (change > 1.0e-3))
    {
        state.SkipWithError ("the plug-in's output is not what its settings make");
        return;
    }

    ruvo::bench::timeBlockPath (state, *plugin, source, 20, timing);
    state.counters["output_change"] = change;
    state.SetLabel (plugin->getName().toStdString());
}

const bool vst3Registered = []
{
    for (const auto& c : vst3Cases())
        ruvo::bench::registerTimings (
            std::string ("vst3/") + c.name,
            [&c] (benchmark::State& state, const Timing& timing) { vst3BlockPath (state, timing, c); },
            [] (auto* b, auto&) { b->Unit (benchmark::kMicrosecond); });
    return true;
}();
} // namespace
