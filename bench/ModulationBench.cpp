// Equaliser, flanger, phaser and chorus through the whole processor block path, 48 kHz
// stereo, 512-frame blocks, at the settings their budgets name. Prints ns per stereo frame.
#include "bench/BenchSupport.h"
#include "effects/Feisseri.h"

namespace
{
using ruvo::bench::Settings;

// Builds a fresh processor for each run, sends one repeating block of white noise through it, and
// leaves warm-up, timing and counters to timeBlockPath. The benchmarks below only choose an
// effect, its settings and a label; setting ids are short because processorWith puts the effect's
// key in front. Budgets appear in the label text alone, so nothing fails when one is exceeded.
void runEffect (benchmark::State& state, const char* key, const Settings& settings, const char* label)
{
    auto processor = ruvo::bench::processorWith (key, settings);
    const auto source = ruvo::bench::whiteNoise (ruvo::bench::block);
    ruvo::bench::timeBlockPath (state, *processor, source, 20);
    state.SetLabel (label);
}

// Bands 1 and 6 are given only a frequency, bands 2 to 5 only a gain. The label counts all six as
// active, so keep it in step with this list.
void iikuuSixBands (benchmark::State& state)
{
    runEffect (state, "iikuu",
               { { "b1freq", 40.0f }, { "b2gain", 3.0f }, { "b3gain", -4.0f }, { "b4gain", 5.0f }, { "b5gain", -3.0f },
                 { "b6freq", 16000.0f } },
               "six bands active (budget 50 ns)");
}

void flainsariDefault (benchmark::State& state)
{
    const float style = (float) state.range (0);
    // Indexed by the style value itself, so the order must follow the styles, including style 1,
    // which is not among the registered arguments.
    static const char* const labels[] = { "jet, triangle (budget 40 ns)", "tape, triangle (budget 40 ns)",
                                          "studio 70s, triangle, noise (budget 40 ns)", "through-zero, triangle (budget 40 ns)" };
    runEffect (state, "flainsari", { { "style", style } }, labels[state.range (0)]);
}

void feisseriTwelveStages (benchmark::State& state)
{
    const float style = (float) state.range (0);
    static const char* const labels[] = { "vintage, 12 stages (budget 65 ns)", "modern, 12 stages (budget 65 ns)",
                                          "endless, 12 stages (budget 65 ns)" };
    // The value 4 stands for twelve stages, as the labels say; it is not the count itself.
    runEffect (state, "feisseri", { { "stages", 4.0f }, { "style", style } }, labels[state.range (0)]);
}

// Vintage on the plain SSE2 path, where the processor would take the fused multiply-add one.
void feisseriVintageSse2 (benchmark::State& state)
{
    // A static switch that outlives this function, so it is set before the processor is built and
    // turned on again afterwards; left off, later runs of this effect would be held to the SSE2
    // path too.
    ruvo::Feisseri::allowFma (false);
    runEffect (state, "feisseri", { { "stages", 4.0f }, { "style", 0.0f } }, "vintage, 12 stages, SSE2 path (budget 65 ns)");
    ruvo::Feisseri::allowFma (true);
}

void chorusEightVoices (benchmark::State& state)
{
    runEffect (state, "chorus", { { "voices", 7.0f }, { "style", (float) state.range (0) } },
               state.range (0) == 1 ? "ensemble, eight voices (budget 100 ns)" : "modern, eight voices (budget 100 ns)");
}
} // namespace

BENCHMARK (iikuuSixBands)->Unit (benchmark::kMicrosecond);
BENCHMARK (flainsariDefault)->Arg (0)->Arg (2)->Arg (3)->Unit (benchmark::kMicrosecond);
BENCHMARK (feisseriTwelveStages)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (feisseriVintageSse2)->Unit (benchmark::kMicrosecond);
BENCHMARK (chorusEightVoices)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
