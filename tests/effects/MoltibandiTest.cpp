// The multiband compressor: a flat crossover sum when idle (also at low sample rates, where the
// crossovers must stay below Nyquist), downward and upward static gains and output gain per band,
// the Speed times, status text, mono input, latency, bad input and the factory presets.
#include "DynamicsTestSupport.h"
#include "MotionTestSupport.h"

#include "effects/Moltibandi.h"

#include <gtest/gtest.h>

using namespace ruvo::test;

namespace
{
constexpr double rate = 48000.0;

void idle (EffectHarness& h)
{
    for (const char* id : { "lowamount", "midamount", "highamount" })
        h.set (id, 0.0f);
}

// Gain in dB of a steady sine of `frequency` at `levelDb` through the effect alone, once even
// the slowest Speed (400 ms) has settled.
double toneGainDb (EffectHarness& h, double frequency, double levelDb, double r = rate)
{
    h.prepareEffect (r, 512);
    const int n = (int) r * 6;
    const auto out = h.runEffect (sine (n, frequency, r, gainOfDb (levelDb)));
    return toneDb (out, 0, frequency, r, (int) r / 2) - levelDb;
}
} // namespace

TEST (Moltibandi, IdleCrossoverSumIsFlatAtEveryRate)
{
    struct Case
    {
        double rate;
        float lowX, highX;
    };
    // Low/Mid at 1000 Hz puts Mid/High at least at 1500 Hz; 12 kHz lies above Nyquist at 22.05
    // and 16 kHz, where both crossovers are held at 0.45 fs.
    const Case cases[] = { { 44100, 200, 3000 }, { 48000, 200, 3000 }, { 96000, 40, 12000 }, { 48000, 1000, 1000 },
                           { 22050, 1000, 12000 }, { 16000, 1000, 12000 }, { 8000, 1000, 12000 }, { 192000, 100, 8000 } };
    for (const auto& k : cases)
    {
        EffectHarness h ("moltibandi");
        idle (h);
        h.set ("upward", 100.0f); // scales with the amounts, so it does nothing here
        h.set ("lowx", k.lowX);
        h.set ("highx", k.highX);
        h.prepareEffect (k.rate, 512);
        std::vector<float> impulse (32768, 0.0f);
        impulse[0] = 1.0f;
        const auto out = h.runEffect (impulse);
        std::vector<double> response (impulse.size());
        for (size_t i = 0; i < response.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.getSample (0, (int) i))) << k.rate << " Hz";
            response[i] = out.getSample (0, (int) i);
        }
        for (double f = 20.0; f < 0.49 * k.rate; f *= 1.25)
            EXPECT_NEAR (dbOf (std::abs (dtft (response, f, k.rate))), 0.0, 0.01) << k.rate << " Hz, at " << f << " Hz";
    }
}

namespace
{
// A test tone per band with the crossovers far from it, so that it lies in that band alone;
// the other bands do nothing.
struct BandTone
{
    const char* key;
    double frequency;
    float lowX, highX;
};
const BandTone bandTones[] = { { "low", 40.0, 1000, 10000 }, { "mid", 1000.0, 40, 12000 }, { "high", 10000.0, 40, 1000 } };

void isolate (EffectHarness& h, const BandTone& tone)
{
    idle (h);
    h.set ("lowx", tone.lowX);
    h.set ("highx", tone.highX);
    h.set ("speed", 0.0f);
}
} // namespace

// The band envelope reads a steady sine a fixed fraction of a dB under its peak, so the static
// curves are measured by their slopes: above the threshold 10 dB more input gives
// 10 x (1 - 1/ratio) dB more reduction (ratio 1 + 7 x amount), below it nothing moves.
TEST (Moltibandi, DownwardRatioAndThresholdPerBand)
{
    for (int band = 0; band < 3; ++band)
        for (const float amount : { 0.0f, 30.0f, 60.0f, 100.0f })
        {
            const auto& tone = bandTones[band];
            auto gainAt = [&] (double levelDb)
            {
                EffectHarness h ("moltibandi");
                isolate (h, tone);
                h.set (juce::String (tone.key) + "thr", -40.0f);
                h.set (juce::String (tone.key) + "amount", amount);
                return toneGainDb (h, tone.frequency, levelDb);
            };
            const double ratio = 1.0 + 7.0 * amount / 100.0;
            const double where[] = { gainAt (-46.0), gainAt (-25.0), gainAt (-15.0) };
            EXPECT_NEAR (where[0], 0.0, 0.02) << tone.key << " band, amount " << amount;
            EXPECT_NEAR (where[2] - where[1], -10.0 * (1.0 - 1.0 / ratio), 0.1) << tone.key << " band, amount " << amount;
            EXPECT_LE (where[1], 1.0e-6);
        }
}

// Below the threshold the lift grows by amount x Upward x 0.5 dB per dB, up to 12 dB, faded in
// between -70 and -50 dB of band level; none at or below -70 dB, none without Upward.
TEST (Moltibandi, UpwardLiftPerBand)
{
    for (int band = 0; band < 3; ++band)
    {
        const auto& tone = bandTones[band];
        auto gainAt = [&] (double levelDb, float amount, float upward)
        {
            EffectHarness h ("moltibandi");
            isolate (h, tone);
            h.set ("upward", upward);
            h.set (juce::String (tone.key) + "thr", -10.0f);
            h.set (juce::String (tone.key) + "amount", amount);
            return toneGainDb (h, tone.frequency, levelDb);
        };
        EXPECT_NEAR (gainAt (-35.0, 100.0f, 50.0f) - gainAt (-25.0, 100.0f, 50.0f), 2.5, 0.1) << tone.key;
        EXPECT_NEAR (gainAt (-34.0, 50.0f, 100.0f) - gainAt (-26.0, 50.0f, 100.0f), 2.0, 0.1) << tone.key;
        EXPECT_NEAR (gainAt (-45.0, 100.0f, 100.0f), 12.0, 0.1) << tone.key << ": at most 12 dB";
        EXPECT_NEAR (gainAt (-40.0, 100.0f, 0.0f), 0.0, 0.02) << tone.key << ": Upward off";
        EXPECT_NEAR (gainAt (-40.0, 0.0f, 100.0f), 0.0, 0.02) << tone.key << ": the lift scales with the amount";
        EXPECT_NEAR (gainAt (-80.0, 100.0f, 100.0f), 0.0, 0.02) << tone.key << ": nothing under -70 dB";
        const double faded = gainAt (-62.0, 100.0f, 100.0f);
        EXPECT_GT (faded, 1.0) << tone.key;
        EXPECT_LT (faded, 7.0) << tone.key;
    }
}

TEST (Moltibandi, OutputGainPerBand)
{
    const float gains[] = { 6.0f, -6.0f, 12.0f };
    for (int band = 0; band < 3; ++band)
    {
        EffectHarness h ("moltibandi");
        isolate (h, bandTones[band]);
        h.set ("lowgain", gains[0]);
        h.set ("midgain", gains[1]);
        h.set ("highgain", gains[2]);
        EXPECT_NEAR (toneGainDb (h, bandTones[band].frequency, -20.0), gains[band], 0.02) << bandTones[band].key;
    }
}

TEST (Moltibandi, SpeedSetsAttackAndReleaseTimes)
{
    // A mid-band sine steps from -60 to -10 dB and back (threshold -30, 8:1): the time for the
    // gain to cover 63 % of the way each way lies between one and two of Speed's time constants
    // (the envelope and the gain are two followers in series).
    struct Case
    {
        float speed;
        double attackMs, releaseMs;
    };
    const Case cases[] = { { 0, 30.0, 400.0 }, { 50, 5.477, 126.5 }, { 100, 1.0, 40.0 } };
    for (const auto& k : cases)
    {
        EffectHarness h ("moltibandi");
        h.set ("speed", k.speed);
        h.set ("midthr", -30.0f);
        h.set ("midamount", 100.0f);
        h.prepareEffect (rate, 64);
        const int step = (int) rate;
        auto input = sine (3 * step, 1000.0, rate, gainOfDb (-60.0));
        for (int i = step; i < 2 * step; ++i)
            input[(size_t) i] *= (float) gainOfDb (50.0);
        auto& effect = dynamic_cast<ruvo::Moltibandi&> (h.effect());

        // The mid band's smoothed gain, sampled every 64-sample block.
        std::vector<float> gain;
        juce::AudioBuffer<float> buffer (2, (int) input.size());
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data(), (int) input.size());
        for (int start = 0; start < buffer.getNumSamples(); start += 64)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, 64);
            h.processEffect (block);
            gain.push_back (effect.gainDb[1]);
        }
        const float full = gain[(size_t) (2 * step / 64 - 1)];
        EXPECT_LT (full, -15.0f); // about 20 dB over at 8:1
        size_t attack = (size_t) (step / 64), release = (size_t) (2 * step / 64);
        while (gain[attack] > full * (1.0 - std::exp (-1.0)))
            ++attack;
        while (gain[release] < full * std::exp (-1.0))
            ++release;
        const double attackMs = ((double) attack * 64 - step) * 1000.0 / rate;
        const double releaseMs = ((double) release * 64 - 2 * step) * 1000.0 / rate;
        EXPECT_GE (attackMs, 0.8 * k.attackMs - 1.4) << "speed " << k.speed; // one block is 1.33 ms
        EXPECT_LE (attackMs, 2.0 * k.attackMs + 1.4) << "speed " << k.speed;
        EXPECT_GE (releaseMs, 0.8 * k.releaseMs) << "speed " << k.speed;
        EXPECT_LE (releaseMs, 2.0 * k.releaseMs) << "speed " << k.speed;
    }
}

TEST (Moltibandi, StatusTextShowsEachBandsReductionNeverANegativeZero)
{
    EffectHarness h ("moltibandi");
    h.set ("midthr", -30.0f);
    h.set ("midamount", 100.0f);
    h.set ("upward", 100.0f);
    h.prepareEffect (rate, 512);
    EXPECT_EQ (h.effect().getStatusText(), "L -0.0  M -0.0  H -0.0 dB");

    h.runEffect (std::vector<float> (48000, 0.0f));
    EXPECT_EQ (h.effect().getStatusText(), "L -0.0  M -0.0  H -0.0 dB");
    EXPECT_EQ (h.effect().getGainReductionDb(), 0.0f);

    // The mid band reduced by about 17 dB; the low band, fed a quiet tone, is only lifted.
    h.runEffect (sine (96000, 1000.0, rate, gainOfDb (-10.0)) + sine (96000, 60.0, rate, gainOfDb (-50.0)));
    const auto text = h.effect().getStatusText();
    EXPECT_TRUE (text.startsWith ("L -0.0  M -1")) << text;
    EXPECT_TRUE (text.endsWith ("  H -0.0 dB")) << text;
    EXPECT_FALSE (text.contains ("--")) << text;
    const float mid = text.fromFirstOccurrenceOf ("M -", false, false).getFloatValue();
    EXPECT_GT (mid, 15.0f) << text;
    EXPECT_NEAR (h.effect().getGainReductionDb(), mid, 0.05f);
}

TEST (Moltibandi, MonoInputIsProcessedAsOneChannel)
{
    const auto input = pinkNoise (24000, 0.2, 4);
    EffectHarness stereoRun ("moltibandi"), monoRun ("moltibandi");
    stereoRun.prepareEffect (rate, 512);
    monoRun.prepareEffect (rate, 512);
    const auto both = stereoRun.runEffect (input);
    juce::AudioBuffer<float> mono (1, (int) input.size());
    mono.copyFrom (0, 0, input.data(), (int) input.size());
    monoRun.processEffect (mono);
    for (int i = 0; i < mono.getNumSamples(); ++i)
        ASSERT_EQ (mono.getSample (0, i), both.getSample (0, i)) << "sample " << i;
}

TEST (Moltibandi, NoLatencyThroughTheProcessor)
{
    for (const double r : { 44100.0, 48000.0, 96000.0 })
        for (const float upward : { 0.0f, 60.0f })
        {
            EffectHarness h ("moltibandi");
            h.set ("upward", upward);
            h.prepareProcessor (r, 512);
            EXPECT_EQ (h.processor->getLatencySamples(), 0);
            EXPECT_EQ (impulseOnset (h, 8192), 0) << r << " Hz, upward " << upward;
        }
}

TEST (Moltibandi, NonFiniteInputActsAsSilenceAndExtremeSettingsStayBounded)
{
    const auto input = stereo (pinkNoise (8192, 0.3, 5), pinkNoise (8192, 0.3, 6));
    expectNonFiniteActsAsSilence ("moltibandi", [] (EffectHarness& h) { h.set ("upward", 80.0f); }, input, 512, 5);

    std::vector<float> square (48000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i < 24000 ? ((i / 30) % 2 == 0 ? 1.0f : -1.0f) : 0.0f;
    juce::Random random (8);
    for (int round = 0; round < 32; ++round)
    {
        EffectHarness h ("moltibandi");
        for (const auto& info : h.effect().getParamInfos())
            if (auto* p = h.param (info.id))
                p->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
        h.prepareEffect (round % 3 == 0 ? 22050.0 : 44100.0, 64 + 448 * (round % 2));
        const auto out = h.runEffect (square);
        EXPECT_TRUE (finiteAndBounded (out, 64.0f)) << "round " << round;
    }
}

TEST (Moltibandi, MinutesOfSilenceReturnToRest)
{
    expectSilenceReturnsToRest ("moltibandi", [] (EffectHarness& h) { h.set ("upward", 50.0f); }, pinkNoise (48000, 0.3, 23));
}

TEST (Moltibandi, FactoryPresetsDoWhatTheirNamesSay)
{
    const int n = 2 * (int) rate;
    // A mix-bus level of pink noise, -18 dBFS RMS, and a quiet one.
    const auto loud = pinkNoise (n, gainOfDb (-18.0), 9);
    const auto quiet = pinkNoise (n, gainOfDb (-45.0), 10);
    const auto presets = factoryPresetsOf (1);
    ASSERT_FALSE (presets.empty());
    for (const auto* preset : presets)
    {
        const juce::String name (juce::CharPointer_UTF8 (preset->name));
        auto render = [&] (const std::vector<float>& signal, float reductions[3])
        {
            EffectHarness h ("moltibandi");
            applyPreset (h, *preset);
            h.setGlobal ("mix", 100.0f);
            h.prepareProcessor (rate, 512);
            auto buffer = stereo (signal, signal);
            float mean[3] = {};
            int blocks = 0;
            auto& effect = dynamic_cast<ruvo::Moltibandi&> (h.effect());
            for (int start = n / 2; start < n; start += 512)
            {
                // Over the second half: the bands' mean reductions.
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (512, n - start));
                if (start == n / 2)
                {
                    juce::AudioBuffer<float> head (buffer.getArrayOfWritePointers(), 2, 0, n / 2);
                    h.processProcessor (head);
                }
                h.processProcessor (block);
                for (int b = 0; b < 3; ++b)
                    mean[b] += effect.bandGainReductionDb[b].load();
                ++blocks;
            }
            for (int b = 0; b < 3; ++b)
                reductions[b] = mean[b] / (float) blocks;
            EXPECT_TRUE (finiteAndBounded (buffer, 8.0f)) << name;
            return rmsDb (buffer.getReadPointer (0), n / 2, n) - rmsDb (signal.data(), n / 2, n);
        };

        float r[3];
        render (loud, r);
        const float largest = std::max ({ r[0], r[1], r[2] });
        if (name.containsIgnoreCase ("glue") || name.containsIgnoreCase ("gentle") || name.containsIgnoreCase ("invisible"))
        {
            EXPECT_LT (largest, 6.0f) << name;
        }
        if (name.startsWith ("Extreme:"))
        {
            EXPECT_GT (largest, 10.0f) << name;
        }
        if (name.containsIgnoreCase ("crush") || name.containsIgnoreCase ("explosion"))
        {
            EXPECT_GT (largest, 6.5f) << name << ": harder than any glue";
        }
        if (name.containsIgnoreCase ("de-ess") || name.containsIgnoreCase ("cymbal") || name.containsIgnoreCase ("crash"))
        {
            EXPECT_GT (r[2], r[0] + 3.0f) << name << ": the top band works, not the lows";
        }
        if (name.containsIgnoreCase ("boom") || name.containsIgnoreCase ("low end") || name.containsIgnoreCase ("palm mute")
            || name.containsIgnoreCase ("sub locked"))
        {
            EXPECT_GT (r[0], r[2]) << name << ": the low band works hardest";
        }
        if (name.startsWith ("Upward:"))
        {
            float q[3];
            EXPECT_GT (render (quiet, q), 1.0) << name << ": quiet material comes up";
        }
    }
}

TEST (Moltibandi, CrossoverAndBandGainMovesGlideAndArriveOnTheirSettings)
{
    // Each move at other rates and block sizes stays free of clicks, and ends on exactly the
    // sound of its setting.
    const auto settings = [] (EffectHarness&) {};
    const SettingMove moves[] = {
        { "lowx", 40.0f, 1000.0f }, { "lowx", 1000.0f, 40.0f }, { "highx", 1000.0f, 12000.0f },
        { "lowgain", -12.0f, 12.0f }, { "midgain", 12.0f, -12.0f }, { "highgain", -12.0f, 12.0f },
    };
    const auto left = pinkNoise ((int) (3.0 * rate), 0.1, 5), right = pinkNoise ((int) (3.0 * rate), 0.1, 6);
    for (const auto& m : moves)
    {
        for (const double r : { 44100.0, 96000.0 })
            for (const int block : { 64, 100 })
            {
                const auto f = measureMove ("moltibandi", settings, juce::String ("moltibandi.") + m.id, m.from, m.to,
                                            MotionSignal::lowSine, r, block);
                EXPECT_LE (f.excessDb, 10.0) << m.id << " " << m.from << " -> " << m.to << " at " << r << ", blocks of " << block;
            }
        EXPECT_LT (differenceAfterMove ("moltibandi", settings, m, rate, 100, 2.5, left, right), 1.0e-5f) << m.id << " " << m.from;
    }
}

TEST (Moltibandi, TailCoversTheCrossoversRingOut)
{
    for (const float lowX : { 40.0f, 200.0f, 1000.0f })
    {
        EffectHarness h ("moltibandi");
        h.set ("lowx", lowX);
        h.set ("lowamount", 0.0f);
        h.set ("midamount", 0.0f);
        h.set ("highamount", 0.0f);
        h.prepareEffect (rate, 512);
        std::vector<float> x (48000, 0.0f);
        x[0] = 1.0f;
        const auto y = h.runEffect (x);
        int last = 0;
        for (int i = 0; i < y.getNumSamples(); ++i)
            if (std::abs (y.getSample (0, i)) > 1.0e-3f * y.getMagnitude (0, 0, 64))
                last = i;
        const double ring = last / rate;
        EXPECT_GE (h.effect().getTailLengthSeconds(), ring) << lowX;
        // An impulse rings out sooner than material that fills the low band does (the shared tail
        // table's noise burst), so the bound above is loose.
        EXPECT_LE (h.effect().getTailLengthSeconds(), 5.0 * ring + 0.01) << lowX;
    }
}
