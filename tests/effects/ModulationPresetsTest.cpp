// Factory presets of the equaliser, flanger, phaser and chorus rendered through the whole
// processor (120 bpm, no host tempo) and checked to do what their names say.
#include "effects/ModulationTestSupport.h"
#include "presets/FactoryPresets.h"

#include <functional>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr double rate = 48000.0;

// A harness with the named factory preset applied over the defaults, processor prepared.
std::unique_ptr<EffectHarness> withPreset (const char* key, const char* name)
{
    auto h = std::make_unique<EffectHarness> (key);
    bool found = false;
    for (const auto& preset : getFactoryPresets())
    {
        if (preset.effectIndex != h->index || juce::String (preset.name) != name)
            continue;
        found = true;
        for (const auto& [id, value] : preset.values)
        {
            if (juce::String (id) == "mix")
                h->setGlobal ("mix", value);
            else
                h->set (id, value);
        }
    }
    EXPECT_TRUE (found) << name;
    h->prepareProcessor (rate, 512);
    return h;
}

juce::AudioBuffer<float> render (EffectHarness& h, const std::vector<float>& mono)
{
    auto b = stereoOf (mono, mono);
    h.processProcessor (b);
    return b;
}

// Gain in dB of a steady tone through the processor (second half of one second).
double toneGainDb (EffectHarness& h, double f)
{
    const auto x = sine ((int) rate, f, rate, 0.25);
    const auto y = render (h, x);
    const int from = (int) rate / 2, len = (int) rate / 2;
    return dbOf (std::abs (toneOf (y.getReadPointer (0) + from, len, f, rate))) - dbOf (std::abs (toneOf (x.data() + from, len, f, rate)));
}

// Period in seconds of the level of a 1 kHz tone through the processor: the lag of the
// strongest autocorrelation of its 10 ms RMS between 0.75 and 1.25 times `expected`; also
// checks that half that lag matches clearly worse (the sweep is not twice as fast).
double sweepPeriod (EffectHarness& h, double expected)
{
    const int n = (int) ((2.6 * expected + 0.5) * rate);
    const auto y = render (h, sine (n, 1000.0, rate, 0.25));
    const int frame = (int) (0.01 * rate);
    std::vector<double> env;
    for (int i = (int) (0.5 * rate); i + frame <= n; i += frame)
        env.push_back (rmsOf (y.getReadPointer (0) + i, frame));
    double mean = 0.0;
    for (double e : env)
        mean += e;
    mean /= (double) env.size();
    const auto corr = [&] (int lag)
    {
        double s = 0.0, a = 0.0, b = 0.0;
        for (size_t k = 0; k + (size_t) lag < env.size(); ++k)
        {
            s += (env[k] - mean) * (env[k + (size_t) lag] - mean);
            a += (env[k] - mean) * (env[k] - mean);
            b += (env[k + (size_t) lag] - mean) * (env[k + (size_t) lag] - mean);
        }
        return s / std::sqrt (a * b + 1e-30);
    };
    const int expectedLag = (int) std::lround (expected / 0.01);
    int best = expectedLag;
    for (int lag = (int) (expectedLag * 0.75); lag <= (int) (expectedLag * 1.25); ++lag)
        if (corr (lag) > corr (best))
            best = lag;
    EXPECT_GT (corr (best), 0.9);
    EXPECT_LT (corr (best / 2), corr (best) - 0.2);
    return best * 0.01;
}

std::vector<double> pitchCents (const float* y, int numSamples, int from, double nominal)
{
    std::vector<double> crossings, cents;
    for (int i = std::max (from, 1); i < numSamples; ++i)
        if (y[i - 1] < 0.0f && y[i] >= 0.0f)
            crossings.push_back (i - 1 + (double) y[i - 1] / ((double) y[i - 1] - (double) y[i]));
    for (size_t k = 1; k < crossings.size(); ++k)
        cents.push_back (1200.0 * std::log2 (rate / (crossings[k] - crossings[k - 1]) / nominal));
    return cents;
}
} // namespace

TEST (ModulationPresets, DoWhatTheirNamesSay)
{
    struct Row
    {
        const char* key;
        const char* name;
        std::function<void (EffectHarness&)> check;
    };
    const auto notches = [] (std::vector<double> hum, std::vector<double> kept)
    {
        return [=] (EffectHarness& h)
        {
            for (double f : hum)
                EXPECT_LT (toneGainDb (h, f), -30.0) << f << " Hz";
            for (double f : kept)
                EXPECT_NEAR (toneGainDb (h, f), 0.0, 0.5) << f << " Hz";
        };
    };
    const auto period = [] (double seconds)
    {
        return [=] (EffectHarness& h) { EXPECT_NEAR (sweepPeriod (h, seconds), seconds, 0.03 * seconds); };
    };

    const Row rows[] = {
        { "iikuu", "Fix: Mains Hum 50 Hz (Europe)", notches ({ 50.0, 100.0, 150.0, 250.0 }, { 400.0, 1000.0, 5000.0 }) },
        { "iikuu", "Fix: Mains Hum 60 Hz (US)", notches ({ 60.0, 120.0, 180.0, 300.0 }, { 450.0, 1000.0, 5000.0 }) },
        { "iikuu", "FX: Telephone",
          [] (EffectHarness& h)
          {
              EXPECT_LT (toneGainDb (h, 100.0), -25.0);
              EXPECT_LT (toneGainDb (h, 8000.0), -25.0);
              for (double f : { 800.0, 1500.0, 2200.0 })
              {
                  EXPECT_GT (toneGainDb (h, f), -1.5) << f;
                  EXPECT_LT (toneGainDb (h, f), 5.0) << f;
              }
          } },
        { "iikuu", "Bass: Sub Only",
          [] (EffectHarness& h)
          {
              EXPECT_NEAR (toneGainDb (h, 50.0), 0.0, 1.0);
              EXPECT_LT (toneGainDb (h, 1000.0), -60.0);
          } },
        // A slow phaser sweeps at the rate it names: four bars at 120 bpm are 8 s, one bar 2 s.
        { "feisseri", "Trance: Pad Sweep, 4 Bars", period (8.0) },
        { "feisseri", "Bass: Synth Bass, 1 Bar", period (2.0) },
        { "feisseri", "Guitar: Synced Quarter", period (0.5) },
        { "flainsari", "Bass: Synth Bass Sweep", period (2.0) },
        { "flainsari", "Drums: Kit, Half-Bar Whoosh", period (1.0) },
        { "chorus", "FX: Vibrato Only",
          [] (EffectHarness& h)
          {
              // No dry signal: a pure 5 Hz vibrato of 30 cents.
              const auto y = render (h, sine ((int) (2.0 * rate), 1000.0, rate, 0.1));
              const auto cents = pitchCents (y.getReadPointer (0), y.getNumSamples(), (int) (0.3 * rate), 1000.0);
              double lo = 1e9, hi = -1e9;
              int crossings = 0;
              for (size_t k = 0; k < cents.size(); ++k)
              {
                  lo = std::min (lo, cents[k]);
                  hi = std::max (hi, cents[k]);
                  if (k > 0 && cents[k - 1] < 0.0 && cents[k] >= 0.0)
                      ++crossings;
              }
              EXPECT_NEAR (hi, 30.0, 2.0);
              EXPECT_NEAR (lo, -30.0, 2.0);
              EXPECT_NEAR (crossings, 5.0 * 1.7, 1.0); // 5 swings a second over 1.7 s
          } },
        { "chorus", "Classic: Pedal in Mono",
          [] (EffectHarness& h)
          {
              const auto l = whiteNoise (48000, 0.3, 1), r = whiteNoise (48000, 0.3, 2);
              auto b = stereoOf (l, r);
              h.processProcessor (b);
              // The wet is mono: the two outputs differ only by the dry difference.
              double worst = 0.0;
              for (int i = 0; i < b.getNumSamples(); ++i)
              {
                  const double dryDiff = (l[(size_t) i] - r[(size_t) i]) / std::sqrt (1.36);
                  worst = std::max (worst, std::abs ((double) b.getSample (0, i) - b.getSample (1, i) - dryDiff));
              }
              EXPECT_LT (worst, 1e-5);
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto h = withPreset (row.key, row.name);
        row.check (*h);
    }
}
