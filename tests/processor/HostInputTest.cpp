// What a host may hand the processor that no musician meant: NaN and infinite samples on
// the main and side-chain inputs, samples so large that their squares overflow, effects that
// emit non-finite samples, and tempos of every kind (none, not a number, extreme).
#include "ProbeEffect.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
const float nanValue = std::numeric_limits<float>::quiet_NaN();
const float infValue = std::numeric_limits<float>::infinity();

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// A probe that records whether anything non-finite reached it, on either input, and can be
// told to emit one bad sample of its own.
class CheckingProbe : public ProbeEffect
{
public:
    using ProbeEffect::ProbeEffect;

    void process (const ProcessContext& ctx) noexcept override
    {
        sawNonFinite = sawNonFinite || ! allFinite (*ctx.buffer);
        if (ctx.sidechain != nullptr)
        {
            sawSidechainNonFinite = sawSidechainNonFinite || ! allFinite (*ctx.sidechain);
            sidechainPeak = juce::jmax (sidechainPeak, ctx.sidechain->getMagnitude (0, ctx.sidechain->getNumSamples()));
        }
        ProbeEffect::process (ctx);
        if (emitOnce != 0.0f)
        {
            ctx.buffer->setSample (0, 3, emitOnce);
            emitOnce = 0.0f;
        }
    }

    bool sawNonFinite = false, sawSidechainNonFinite = false;
    float sidechainPeak = 0.0f;
    float emitOnce = 0.0f;
};

CheckingProbe& installCheckingProbe (RuvoProcessor& processor, float gain)
{
    auto probe = std::make_unique<CheckingProbe> (0, gain);
    auto& ref = *probe;
    processor.effectSwitcher.effects[0] = std::move (probe);
    return ref;
}

// A host's play head: a position with a tempo, a position without one, or no position.
class FixedTempoPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (hasTempo)
            info.setBpm (bpm);
        return info;
    }
    double bpm = 120.0;
    bool hasPosition = true, hasTempo = true;
};
} // namespace

TEST (HostInput, NonFiniteSamplesBecomeSilenceBeforeTheEffectOnBothInputs)
{
    RuvoProcessor processor;
    auto& probe = installCheckingProbe (processor, 1.0f);
    ASSERT_TRUE (processor.enableAllBuses());
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (4, block);
    juce::MidiBuffer midi;
    for (int round = 0; round < 4; ++round)
    {
        buffer.clear();
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, 0.25f);
        for (int c = 0; c < 4; ++c)
            for (int i : { 0, 5, 6, 7, 100, 255 })
                buffer.setSample (c, i, (i + c + round) % 3 == 0 ? nanValue : ((i + c) % 2 ? infValue : -infValue));
        processor.processBlock (buffer, midi);
        // The main output is the clean input: bad samples read as zeros, the others pass.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const bool wasBad = i == 0 || (i >= 5 && i <= 7) || i == 100 || i == 255;
                ASSERT_EQ (buffer.getSample (c, i), wasBad ? 0.0f : 0.25f) << c << " " << i;
            }
    }
    EXPECT_FALSE (probe.sawNonFinite);
    EXPECT_FALSE (probe.sawSidechainNonFinite);
    EXPECT_FLOAT_EQ (probe.sidechainPeak, 0.25f);
    EXPECT_FLOAT_EQ (processor.meters[0].exchange (0.0f), 0.25f);
}

TEST (HostInput, LevelMatchStaysFiniteAndRecoversWithinABlock)
{
    struct Case
    {
        const char* name;
        float inputValue;  // written into the host input, or 0
        float effectValue; // emitted once by the effect, or 0
    };
    const Case cases[] = {
        { "NaN input", nanValue, 0.0f },         { "+inf input", infValue, 0.0f },          { "1e30 input", 1.0e30f, 0.0f },
        { "3e38 input", 3.0e38f, 0.0f },    { "NaN from the effect", 0.0f, nanValue }, { "+inf from the effect", 0.0f, infValue },
        { "1e38 from the effect", 0.0f, 1.0e38f },
    };
    for (const auto& c : cases)
    {
        RuvoProcessor processor;
        auto& probe = installCheckingProbe (processor, 0.5f);
        setPlain (processor, "gain_match", 1.0f);
        prepare (processor, rate, block);
        run (processor, noise (2, (int) rate), block);
        EXPECT_NEAR (processor.levelMatchDb.load(), 6.02f, 0.2f) << c.name;

        auto bad = noise (2, block, 0.5f, 7);
        if (c.inputValue != 0.0f)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 10; i < 20; ++i)
                    bad.setSample (ch, i, c.inputValue);
        probe.emitOnce = c.effectValue;
        run (processor, bad, block);

        // One block of clean input later the readout and the output are finite.
        const auto after = run (processor, noise (2, block, 0.5f, 8), block);
        EXPECT_TRUE (std::isfinite (processor.levelMatchDb.load())) << c.name;
        EXPECT_TRUE (allFinite (after)) << c.name;
        EXPECT_GE (processor.levelMatchDb.load(), -24.1f) << c.name;
        EXPECT_LE (processor.levelMatchDb.load(), 24.1f) << c.name;
        EXPECT_TRUE (std::isfinite (processor.levelMatchGain.getNextValue())) << c.name;

        // Where the bad block left the averages finite and sane the match carries on as before
        // (a huge but finite level stays in the averages for its 1.5 s time constants).
        const bool huge = c.inputValue == 1.0e30f || c.inputValue == 3.0e38f || c.effectValue == 1.0e38f;
        if (! huge)
        {
            EXPECT_NEAR (processor.levelMatchDb.load(), 6.02f, 0.3f) << c.name;
            run (processor, noise (2, (int) rate * 2, 0.5f, 9), block);
            EXPECT_NEAR (processor.levelMatchDb.load(), 6.02f, 0.3f) << c.name;
        }
    }
}

TEST (HostInput, AnyFinitePositiveHostTempoReachesTheEffects)
{
    RuvoProcessor processor;
    auto& probe = installCheckingProbe (processor, 1.0f);
    FixedTempoPlayHead playHead;
    prepare (processor, rate, block);
    const auto input = noise (2, block);

    // Without a play head the effects run at 120.
    run (processor, input, block);
    EXPECT_EQ (probe.lastBpm, 120.0);

    processor.setPlayHead (&playHead);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    enum Given
    {
        tempo,
        noTempo,
        noPosition
    };
    struct Step
    {
        Given given;
        double host, expected;
    };
    // A host tempo that is no number or not above 0 keeps the tempo in use; no tempo is 120.
    const Step steps[] = { { tempo, 140.0, 140.0 },    { tempo, 10.0, 10.0 },      { tempo, 15.0, 15.0 },
                           { tempo, 1000.0, 1000.0 },  { tempo, nan, 1000.0 },     { tempo, 0.0, 1000.0 },
                           { tempo, -120.0, 1000.0 },  { tempo, inf, 1000.0 },     { tempo, -inf, 1000.0 },
                           { noTempo, 0.0, 120.0 },    { tempo, 19.99, 19.99 },    { noPosition, 0.0, 120.0 },
                           { tempo, 999.5, 999.5 },    { tempo, 1.0e-3, 1.0e-3 },  { tempo, 1.0e6, 1.0e6 },
                           { tempo, nan, 1.0e6 },      { noTempo, 0.0, 120.0 },    { tempo, nan, 120.0 },
                           { tempo, 174.0, 174.0 } };
    for (const auto& s : steps)
    {
        playHead.hasPosition = s.given != noPosition;
        playHead.hasTempo = s.given == tempo;
        playHead.bpm = s.host;
        run (processor, input, block);
        EXPECT_EQ (probe.lastBpm, s.expected) << s.host << " (" << (int) s.given << ")";
    }
    processor.setPlayHead (nullptr);
    run (processor, input, block);
    EXPECT_EQ (probe.lastBpm, 120.0);
}

TEST (HostInput, TheDelayTakesTheHostTempoWithinItsOwnLimits)
{
    // Kaikuu synced to 1/4: 60000 / bpm ms, with the tempo floored at 20 bpm by the delay.
    RuvoProcessor processor;
    FixedTempoPlayHead playHead;
    processor.setPlayHead (&playHead);
    setPlain (processor, "effect", 4.0f);
    setPlain (processor, "diilei.sync", 1.0f);
    setPlain (processor, "diilei.note", 9.0f);
    prepare (processor, rate, block);
    struct Step
    {
        bool hasTempo;
        double host;
        const char* status;
    };
    const Step steps[] = { { true, 140.0, "428.571 ms" }, { true, 10.0, "3000 ms" }, { true, 15.0, "3000 ms" },
                           { true, 1000.0, "60 ms" },     { false, 0.0, "500 ms" } };
    for (const auto& s : steps)
    {
        playHead.hasTempo = s.hasTempo;
        playHead.bpm = s.host;
        run (processor, noise (2, block), block);
        EXPECT_EQ (processor.effectSwitcher.getActiveEffect().getStatusText(), s.status) << s.host;
    }
    processor.setPlayHead (nullptr);
}
