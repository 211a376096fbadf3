// The limiter and the mastering suite through the whole processor, 48 kHz stereo, 512-sample
// blocks, on pink noise loud enough that the limiter and the glue compressor work all the
// time; and the same on 1e-30 input, which must cost no more (no denormal slow-down).
// Prints ns per stereo frame.
#include "bench/BenchSupport.h"

namespace
{
void masteringBlockPath (benchmark::State& state, const char* key, bool tiny, int limiterStyle = 0)
{
    ruvo::bench::Settings settings;
    if (std::string (key) == "masteri")
        settings = { { "loudness", 9.0f } };
    else
        settings = { { "gain", 9.0f }, { "truepeak", 1.0f }, { "style", (float) limiterStyle } };
    auto processor = ruvo::bench::processorWith (key, settings);

    // Pink noise at about -12 dBFS RMS, left and right partly correlated.
    const int samples = ruvo::bench::block * 64;
    const auto source = tiny ? ruvo::bench::tinySignal (samples) : ruvo::bench::pinkNoise (samples, 0.25f, 0.5f, 4321);
    ruvo::bench::timeBlockPath (state, *processor, source, 100);
    state.counters["gain_reduction_db"] = processor->effectSwitcher.getActiveEffect().getGainReductionDb();
}
} // namespace

BENCHMARK_CAPTURE (masteringBlockPath, limitteri_pink, "limitteri", false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (masteringBlockPath, limitteri_tiny, "limitteri", true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (masteringBlockPath, limitteri_loud_style_pink, "limitteri", false, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (masteringBlockPath, masteri_pink, "masteri", false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (masteringBlockPath, masteri_tiny, "masteri", true)->Unit (benchmark::kMicrosecond);
