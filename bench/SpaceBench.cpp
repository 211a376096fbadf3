// The delay and the reverb through the processor's whole block path. Prints ns per stereo
// frame at 48 kHz (512-frame blocks) against each effect's budget, and the cost of the block
// in which a switch brings the effect back in at 192 kHz with its longest lines, against an
// ordinary block.
#include "effects/Diilei.h"
#include "effects/Riiverbi.h"
#include "bench/BenchSupport.h"

namespace
{
constexpr int diileiIndex = 4;
constexpr int riiverbiIndex = 5;
constexpr int iikuuIndex = 0;

using ruvo::bench::setPlain;

void selectEffect (ruvo::RuvoProcessor& processor, int index)
{
    setPlain (processor, "effect", (float) index);
    processor.effectSwitcher.select (index);
}

// The settings each figure is taken at: the budgeted ones, or those with the longest lines.
void configure (ruvo::RuvoProcessor& processor, int effectIndex, bool longestLines)
{
    if (effectIndex == diileiIndex)
    {
        for (const auto& [id, value] : ruvo::bench::diileiTapeFeedback50)
            setPlain (processor, juce::String ("diilei.") + id, value);
        if (longestLines)
        {
            setPlain (processor, "diilei.note", 16.0f);
            setPlain (processor, "diilei.spread", 50.0f);
        }
    }
    else if (longestLines)
    {
        setPlain (processor, "riiverbi.mode", 4.0f);
        setPlain (processor, "riiverbi.size", 100.0f);
        setPlain (processor, "riiverbi.predelay", 250.0f);
    }
}

void spaceBlockPath (benchmark::State& state, ruvo::bench::Timing timing)
{
    const int effectIndex = (int) state.range (0);
    ruvo::RuvoProcessor processor;
    configure (processor, effectIndex, false);
    setPlain (processor, "effect", (float) effectIndex);
    processor.setRateAndBufferSizeDetails (ruvo::bench::rate, timing.blockSize);
    processor.prepareToPlay (ruvo::bench::rate, timing.blockSize);

    const auto source = ruvo::bench::whiteNoise (timing.blockSize);
    ruvo::bench::timeBlockPath (state, processor, source, 100, timing);
    state.counters["budget_ns"] = effectIndex == diileiIndex ? 40.0 : 100.0;
    state.SetLabel (effectIndex == diileiIndex ? "diilei, tape, feedback 50 %" : "riiverbi, defaults");
}

// The same settings on a 1e-30 input: what a denormal slow-down would show on.
void spaceBlockPathTiny (benchmark::State& state)
{
    const int effectIndex = (int) state.range (0);
    ruvo::RuvoProcessor processor;
    configure (processor, effectIndex, false);
    setPlain (processor, "effect", (float) effectIndex);
    processor.setRateAndBufferSizeDetails (ruvo::bench::rate, ruvo::bench::block);
    processor.prepareToPlay (ruvo::bench::rate, ruvo::bench::block);

    const auto source = ruvo::bench::tinySignal (ruvo::bench::block);
    ruvo::bench::timeBlockPath (state, processor, source, 100);
    state.SetLabel (effectIndex == diileiIndex ? "diilei, tape, feedback 50 %, 1e-30 input" : "riiverbi, defaults, 1e-30 input");
}

// The effect has run, been switched away from and faded out, and is switched back in while
// still prepared: the switcher resets it on the audio thread inside the timed block.
void spaceSwitchIn (benchmark::State& state)
{
    const int effectIndex = (int) state.range (0);
    const int block = (int) state.range (1);
    constexpr double rate = 192000.0;
    ruvo::RuvoProcessor processor;
    configure (processor, effectIndex, true);
    setPlain (processor, "effect", (float) effectIndex);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    const auto source = ruvo::bench::whiteNoise (block);
    ruvo::bench::BlockRunner runner (processor, source, block);
    const int fadeBlocks = (int) (0.03 * rate) / block + 2;
    // Past this many blocks after a reset every slot of the lines has been rewritten.
    const int rewriteBlocks = (int) (5.5 * rate) / block + 1;

    double switchNs = 0.0, worstSwitchNs = 0.0, ordinaryNs = 0.0, worstOrdinaryNs = 0.0, rewritingNs = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < rewriteBlocks; ++i)
            runner.next();
        for (int i = 0; i < 16; ++i)
        {
            const double t = runner.next();
            ordinaryNs += t / 16.0;
            worstOrdinaryNs = juce::jmax (worstOrdinaryNs, t);
        }

        selectEffect (processor, iikuuIndex);
        for (int i = 0; i < fadeBlocks; ++i)
            runner.next();

        selectEffect (processor, effectIndex);
        const double s = runner.next();
        switchNs += s;
        worstSwitchNs = juce::jmax (worstSwitchNs, s);
        for (int i = 0; i < fadeBlocks; ++i)
            runner.next();
        for (int i = 0; i < 16; ++i)
            rewritingNs += runner.next() / 16.0;
    }

    // For comparison: what clearing the effect's lines whole in the switch block would cost.
    const auto clearStart = std::chrono::steady_clock::now();
    auto& effect = processor.effectSwitcher.effects[(size_t) effectIndex];
    if (auto* delay = dynamic_cast<ruvo::Diilei*> (effect.get()))
        delay->delayLine.clear();
    else if (auto* reverb = dynamic_cast<ruvo::Riiverbi*> (effect.get()))
    {
        reverb->preDelayLine.clear();
        reverb->earlyLine.clear();
        for (auto& line : reverb->diffusers)
            line.clear();
        for (auto& line : reverb->fdnLines)
            line.clear();
    }
    state.counters["whole_clear_us"] =
        (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - clearStart).count() * 1.0e-3;

    const double runs = (double) state.iterations();
    state.counters["ordinary_block_us"] = ordinaryNs / runs * 1.0e-3;
    state.counters["worst_ordinary_block_us"] = worstOrdinaryNs * 1.0e-3;
    state.counters["switch_block_us"] = switchNs / runs * 1.0e-3;
    state.counters["worst_switch_block_us"] = worstSwitchNs * 1.0e-3;
    state.counters["switch_minus_ordinary_us"] = (switchNs - ordinaryNs) / runs * 1.0e-3;
    // Blocks after the switch while the lines are still being rewritten (reads checked).
    state.counters["rewriting_block_us"] = rewritingNs / runs * 1.0e-3;
    state.SetLabel (
        juce::String (effectIndex == diileiIndex ? "diilei 4 s, offset 50 %" : "riiverbi arena, size 100, pre-delay 250 ms")
            .toStdString() +
        ", 192 kHz");
}
} // namespace

const bool spaceRegistered = ruvo::bench::registerTimings (
    "spaceBlockPath", spaceBlockPath,
    [] (auto* b, auto&) { b->Arg (diileiIndex)->Arg (riiverbiIndex)->Unit (benchmark::kMicrosecond); });
BENCHMARK (spaceBlockPathTiny)->Arg (diileiIndex)->Arg (riiverbiIndex)->Unit (benchmark::kMicrosecond);
BENCHMARK (spaceSwitchIn)
    ->Args ({ diileiIndex, 64 })
    ->Args ({ diileiIndex, 512 })
    ->Args ({ riiverbiIndex, 64 })
    ->Args ({ riiverbiIndex, 512 })
    ->Iterations (10)
    ->Unit (benchmark::kMillisecond);
