// The limiter and the mastering suite through the whole processor, 48 kHz stereo, 512-sample
// blocks, on pink noise loud enough that the limiter and the glue compressor work all the
// time; and the same on 1e-30 input, which must cost no more (no denormal slow-down).
// Prints ns per stereo frame.
#include "bench/BenchSupport.h"

namespace
{
void masteringBlockPath (benchmark::State& state, const ruvo::bench::Timing& timing, const char* key, bool tiny, int limiterStyle)
{
    ruvo::bench::Settings settings;
    if (std::string (key) == "masteri")
        settings = { { "loudness", 9.0f } };
    else
        settings = { { "gain", 9.0f }, { "truepeak", 1.0f }, { "style", (float) limiterStyle } };
    auto processor = ruvo::bench::processorWith (key, settings, ruvo::bench::rate, timing.blockSize);

    // Pink noise at about -12 dBFS RMS, left and right partly correlated.
    const int samples = ruvo::bench::block * 64;
    const auto source = tiny ? ruvo::bench::tinySignal (samples) : ruvo::bench::pinkNoise (samples, 0.25f, 0.5f, 4321);
    ruvo::bench::timeBlockPath (state, *processor, source, 100, timing);
    state.counters["gain_reduction_db"] = processor->effectSwitcher.getActiveEffect().getGainReductionDb();
}

// Registered as "masteringBlockPath/<name>": warm and cold on pink noise, warm alone on 1e-30.
bool registerMastering (const char* name, const char* key, bool tiny, int limiterStyle = 0)
{
    return ruvo::bench::registerTimings (
        std::string ("masteringBlockPath/") + name,
        [=] (benchmark::State& state, const ruvo::bench::Timing& timing)
        { masteringBlockPath (state, timing, key, tiny, limiterStyle); },
        [] (auto* b, auto&) { b->Unit (benchmark::kMicrosecond); },
        tiny ? std::vector<ruvo::bench::Timing> { {} } : ruvo::bench::warmAndCold);
}
} // namespace

const bool masteringRegistered =
    registerMastering ("limitteri_pink", "limitteri", false) && registerMastering ("limitteri_tiny", "limitteri", true) &&
    registerMastering ("limitteri_loud_style_pink", "limitteri", false, 2) &&
    registerMastering ("masteri_pink", "masteri", false) && registerMastering ("masteri_tiny", "masteri", true);
