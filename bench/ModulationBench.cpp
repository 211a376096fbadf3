// Equaliser, flanger, phaser and chorus through the whole processor block path, 48 kHz
// stereo, 512-frame blocks, at the settings their budgets name. Prints ns per stereo frame.
#include "bench/BenchSupport.h"
#include "effects/Feisseri.h"

namespace
{
using ruvo::bench::Settings;

using ruvo::bench::Timing;

// The processor is built and warmed up before the timed loop, so construction and prepareToPlay
// stay out of the figure.
void runEffect (benchmark::State& state, const Timing& timing, const char* key, const Settings& settings, const char* label)
{
    auto processor = ruvo::bench::processorWith (key, settings, ruvo::bench::rate, timing.blockSize);
    // One block of noise is enough: BlockRunner finds no second full block in it and returns to
    // position 0, so each call gets the same input.
    const auto source = ruvo::bench::whiteNoise (timing.blockSize);
    // The 20 warm-up blocks run warm even for a cold case; at 512 frames they cover 10240 frames,
    // about 213 ms.
    ruvo::bench::timeBlockPath (state, *processor, source, 20, timing);
    state.SetLabel (label);
}

void iikuuSixBands (benchmark::State& state, Timing timing)
{
    // The qualified name picks the settings list, not this function of the same name.
    runEffect (state, timing, "iikuu", ruvo::bench::iikuuSixBands, "six bands active (budget 50 ns)");
}

void flainsariDefault (benchmark::State& state, Timing timing)
{
    // The argument is both the style value and the index into the labels, so it must stay within 0
    // to 3.
    const float style = (float) state.range (0);
    static const char* const labels[] = { "jet, triangle (budget 40 ns)", "tape, triangle (budget 40 ns)",
                                          "studio 70s, triangle, noise (budget 40 ns)", "through-zero, triangle (budget 40 ns)" };
    runEffect (state, timing, "flainsari", { { "style", style } }, labels[state.range (0)]);
}

void feisseriTwelveStages (benchmark::State& state, Timing timing)
{
    const float style = (float) state.range (0);
    static const char* const labels[] = { "vintage, 12 stages (budget 65 ns)", "modern, 12 stages (budget 65 ns)",
                                          "endless, 12 stages (budget 65 ns)" };
    runEffect (state, timing, "feisseri", { { "stages", 4.0f }, { "style", style } }, labels[state.range (0)]);
}

// Vintage on the plain SSE2 path, where the processor would take the fused multiply-add one.
void feisseriVintageSse2 (benchmark::State& state)
{
    // The switch is static, not per instance, so it is turned off before runEffect builds the
    // processor and stays off through warm-up and timing.
    ruvo::Feisseri::allowFma (false);
    runEffect (state, {}, "feisseri", { { "stages", 4.0f }, { "style", 0.0f } }, "vintage, 12 stages, SSE2 path (budget 65 ns)");
    // Turned on again so that benchmarks run later in this process do not inherit the SSE2
    // setting.
    ruvo::Feisseri::allowFma (true);
}

void chorusEightVoices (benchmark::State& state, Timing timing)
{
    runEffect (state, timing, "chorus", { { "voices", 7.0f }, { "style", (float) state.range (0) } },
               state.range (0) == 1 ? "ensemble, eight voices (budget 100 ns)" : "modern, eight voices (budget 100 ns)");
}
} // namespace

// Runs during static initialisation. registerTimings returns true, so the && chain reaches every
// call; each adds a warm case, "/cold1024" and "/cold512".
const bool modulationRegistered =
    ruvo::bench::registerTimings ("iikuuSixBands", iikuuSixBands, [] (auto* b, auto&) { b->Unit (benchmark::kMicrosecond); }) &&
    ruvo::bench::registerTimings ("flainsariDefault", flainsariDefault,
                                  [] (auto* b, auto&) { b->Arg (0)->Arg (2)->Arg (3)->Unit (benchmark::kMicrosecond); }) &&
    ruvo::bench::registerTimings ("feisseriTwelveStages", feisseriTwelveStages,
                                  [] (auto* b, auto&) { b->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond); }) &&
    ruvo::bench::registerTimings ("chorusEightVoices", chorusEightVoices,
                                  [] (auto* b, auto&) { b->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond); });
// Registered directly, so it has no cold variants and no min and max statistics.
BENCHMARK (feisseriVintageSse2)->Unit (benchmark::kMicrosecond);
