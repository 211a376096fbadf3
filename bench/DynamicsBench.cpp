// The compressor, multiband compressor and de-esser through the whole processor: 48 kHz stereo,
// 512-sample blocks, on pink noise loud enough to keep each one reducing, and on a block of
// 1e-30 samples (a denormal slow-down would show there). Prints ns per stereo frame.
#include "bench/BenchSupport.h"

namespace
{
// range(0): 0 compressor, 1 multiband, 2 de-esser; range(1): 0 pink noise, 1 a block of 1e-30.
void dynamicsBlockPath (benchmark::State& state, ruvo::bench::Timing timing)
{
    const char* keys[] = { "presoori", "moltibandi", "diiassari" };
    const char* key = keys[state.range (0)];
    const bool tiny = state.range (1) != 0;

    // Thresholds low enough that pink noise at -14 dBFS RMS keeps every effect reducing.
    ruvo::bench::Settings settings;
    if (state.range (0) != 1)
        settings = ruvo::bench::dynamicsReducing;
    auto processor = ruvo::bench::processorWith (key, settings, ruvo::bench::rate, timing.blockSize);

    const int samples = ruvo::bench::block * 64;
    const auto source = tiny ? ruvo::bench::tinySignal (samples) : ruvo::bench::pinkNoise (samples, 0.2f);
    ruvo::bench::timeBlockPath (state, *processor, source, 200, timing);
    state.counters["reduction_db"] = processor->effectSwitcher.getActiveEffect().getGainReductionDb();
    state.SetLabel (std::string (key) + (tiny ? ", 1e-30 input" : ", pink noise"));
}
} // namespace

// Cold on pink noise only.
const bool dynamicsRegistered = ruvo::bench::registerTimings (
    "dynamicsBlockPath", dynamicsBlockPath,
    [] (auto* b, const ruvo::bench::Timing& timing)
    {
        b->ArgsProduct ({ { 0, 1, 2 }, timing.cold ? std::vector<int64_t> { 0 } : std::vector<int64_t> { 0, 1 } })
            ->Unit (benchmark::kMicrosecond);
    });
