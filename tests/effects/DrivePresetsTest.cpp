// The factory presets of the distortion, the bit crusher and the saturator, each applied and
// rendered through the whole processor, and held to what its name promises.
#include "DriveTestSupport.h"
#include "presets/FactoryPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

constexpr double fs = 48000.0;
// Analysis covers 65536 samples, which gives bins about 0.73 Hz wide. The default half width of 10
// bins in the share functions is then about 7.3 Hz around each harmonic.
constexpr int order = 16; // 1.37 s analysis windows

// The preset with some of its values replaced.
FactoryPreset variant (const FactoryPreset& preset, std::initializer_list<std::pair<const char*, float>> changes)
{
    // Works on a copy, so the shared factory preset stays as it was.
    FactoryPreset v = preset;
    for (const auto& change : changes)
    {
        // Any existing entry for the id goes first. presetValue returns the first match, so an old
        // entry left in front would hide the new value. An id the preset did not list is simply
        // added.
        v.values.erase (std::remove_if (v.values.begin(), v.values.end(), [&] (const auto& kv) { return juce::String (kv.first) == change.first; }),
                        v.values.end());
        v.values.push_back (change);
    }
    return v;
}

// Renders a mono signal (on both channels) through the processor with the preset applied.
juce::AudioBuffer<float> render (const FactoryPreset& preset, const std::vector<float>& x)
{
    // A fresh harness for each render keeps filter tails and other state of one test signal out of
    // the next.
    EffectHarness h (juce::String (std::string (getEffectInfo (preset.effectIndex).key)));
    std::vector<std::pair<juce::String, float>> values;
    // The mix id is passed on bare, while the other ids go through makeParamId of the effect.
    for (const auto& [id, v] : preset.values)
        values.emplace_back (juce::String (id) == "mix" ? juce::String ("mix") : h.effect().makeParamId (id), v);
    // The values are applied before prepareProcessor, so the processor is prepared with the preset
    // already in place.
    h.processor->presetStore.applyValues (preset.effectIndex, values, preset.name);
    h.prepareProcessor (fs, 512);
    juce::AudioBuffer<float> buffer (2, (int) x.size());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) x.size(); ++i)
            buffer.setSample (c, i, x[(size_t) i]);
    h.processProcessor (buffer);
    return buffer;
}

// A preset need not list each parameter, so the caller supplies the value to assume when the id is
// absent.
float presetValue (const FactoryPreset& p, const char* id, float fallback)
{
    for (const auto& [key, v] : p.values)
        if (juce::String (key) == id)
            return v;
    return fallback;
}

// True when the name holds one of the words as a whole word (phrases with a blank or a
// sign: anywhere).
bool named (const FactoryPreset& p, std::initializer_list<const char*> words)
{
    const auto name = juce::String::fromUTF8 (p.name);
    juce::StringArray tokens;
    // The hyphen is not a separator, so "8-bit" stays one token. Whole-token matching lets "Sub"
    // match "Sub Bass" but not "Subtle".
    tokens.addTokens (name, " ,:;()", "");
    for (auto* w : words)
    {
        const juce::String word (w);
        // Words with a blank, hyphen, colon or comma are searched as substrings, because they
        // could not equal a token reliably: "Amp:" loses its colon in the split, and "-bit" is
        // just the tail of "8-bit". Both branches ignore case.
        if (word.containsAnyOf (" -:,") ? name.containsIgnoreCase (word) : tokens.contains (word, true))
            return true;
    }
    return false;
}

// What the tests measure of one rendered preset.
struct Measures
{
    double levelDb = 0;          // output against input level, programme signal
    double harmonicsDb = -300;   // harmonics against fundamental, 220 Hz sine
    double aliasDb = -300;       // everything off the harmonics against them, 2.5 kHz sine
    double lowShiftDb = 0;       // change of the share below 150 Hz, noise
    double highShiftDb = 0;      // change of the share above 6 kHz, noise
    double attackShiftDb = 0;    // change of the attack-to-body ratio of drum hits
    int dropouts = 0;            // silent or frozen stretches of 10 ms or more in a steady tone
    double errorDb = -300;       // departure from the input, noise
    // Largest absolute sample on either channel over the 220 Hz sine, noise and drum renders; the
    // 2.5 kHz and 440 Hz renders do not contribute.
    double peak = 0;
};

// The first 200 ms of sines and noise are left out of the analysis so that start-up behaviour does
// not count. Signals must therefore be settle samples longer than the analysed stretch.
const int settle = 9600;

std::vector<float> noiseSignal()
{
    // Uniform noise of peak a has an RMS of a / sqrt (3), so the factor sets the RMS to -18 dB,
    // with a peak of about 0.22. The fixed seed keeps runs repeatable.
    return whiteNoise ((1 << order) + settle, gainOfDb (-18.0) * std::sqrt (3.0), 11);
}

std::vector<float> drumHits (int n)
{
    auto noise = whiteNoise (n, 1.0, 5);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const int t = i % 12000; // a hit every 250 ms
        // The decay constant is 40 ms, so after 250 ms the envelope is at exp (-6.25), about -54
        // dB, and one hit hardly reaches into the next.
        const double env = std::exp (-t / (0.04 * fs));
        // The 60 Hz phase runs on t, so the tonal part of each hit starts at zero and is
        // identical; the noise part differs from hit to hit.
        x[(size_t) i] = (float) (0.15 * env * (0.6 * std::sin (2 * pi * 60 * t / fs) + 0.4 * noise[(size_t) i]));
    }
    return x;
}

// Mean over hits of the energy in the first 4 ms against that from 20 to 60 ms, in dB.
double attackRatioDb (const float* x, int n)
{
    double attack = 0, body = 0;
    // The hit at sample 0 is skipped to let the processor settle, and a hit whose 12000 samples do
    // not fit is left out. The 12 hits rendered by measure therefore give 11 that count.
    for (int start = 12000; start + 12000 <= n; start += 12000)
    {
        for (int i = 0; i < (int) (0.004 * fs); ++i)
            attack += (double) x[start + i] * x[start + i];
        for (int i = (int) (0.02 * fs); i < (int) (0.06 * fs); ++i)
            body += (double) x[start + i] * x[start + i];
    }
    // Each sum is divided by its window length, 192 and 1920 samples, so mean powers are compared.
    // The number of hits is the same in both sums and cancels.
    return 10.0 * std::log10 (attack / (0.004 * fs)) - 10.0 * std::log10 (body / (0.04 * fs));
}

Measures measure (const FactoryPreset& p)
{
    Measures m;
    const int n = 1 << order;
    {
        const auto x = sine (n + settle, 220.0, fs, gainOfDb (-12.0));
        const auto y = render (p, x);
        m.harmonicsDb = harmonicShareDb (powerSpectrum (y.getReadPointer (0) + settle, order), fs, 220.0);
        // Level is read from the same steady sine, over the same n samples of input and output, so
        // settling affects neither side.
        m.levelDb = dbOf (rmsOf (y.getReadPointer (0) + settle, n) / rmsOf (x.data() + settle, n));
        m.peak = std::max (m.peak, peakOf (y));
    }
    {
        // 2.5 kHz does not divide 48 kHz, so folded harmonics miss the harmonic grid. The tenth,
        // 25 kHz, folds to 23 kHz, 500 Hz from the ninth at 22.5 kHz, and is counted as aliasing.
        const auto x = sine (n + settle, 2500.0, fs, gainOfDb (-12.0));
        const auto y = render (p, x);
        m.aliasDb = inharmonicShareDb (powerSpectrum (y.getReadPointer (0) + settle, order), fs, 2500.0);
    }
    {
        const auto x = noiseSignal();
        const auto y = render (p, x);
        const auto in = powerSpectrum (x.data() + settle, order);
        const auto out = powerSpectrum (y.getReadPointer (0) + settle, order);
        // Dividing by the total makes the shifts independent of output gain. White noise already
        // has about 75 % of its energy above 6 kHz, so highShiftDb can rise by little more than
        // 1.2 dB, whereas lowShiftDb has far more room.
        const double inAll = bandEnergy (in, fs, 20, 24000), outAll = bandEnergy (out, fs, 20, 24000);
        m.lowShiftDb = 10 * std::log10 ((bandEnergy (out, fs, 20, 150) / outAll) / (bandEnergy (in, fs, 20, 150) / inAll));
        m.highShiftDb = 10 * std::log10 ((bandEnergy (out, fs, 6000, 24000) / outAll) / (bandEnergy (in, fs, 6000, 24000) / inAll));
        double err = 0, ref = 0;
        for (int i = settle; i < settle + n; ++i)
        {
            // The difference is taken sample by sample, so a change of gain or timing counts as
            // departure just as distortion does.
            err += std::pow ((double) y.getSample (0, i) - x[(size_t) i], 2.0);
            ref += (double) x[(size_t) i] * x[(size_t) i];
        }
        m.errorDb = 10 * std::log10 (err / ref);
        m.peak = std::max (m.peak, peakOf (y));
    }
    {
        const int len = 12000 * 12;
        const auto x = drumHits (len);
        const auto y = render (p, x);
        // Subtracting the ratio of the dry hits leaves what the processor did: 0 dB means the
        // balance is kept, a positive value means a stronger attack.
        m.attackShiftDb = attackRatioDb (y.getReadPointer (0), len) - attackRatioDb (x.data(), len);
        m.peak = std::max (m.peak, peakOf (y));
    }
    // The dropout rules cover effect 9 alone, so other effects skip this long render and keep a
    // count of 0.
    if (p.effectIndex == 9)
    {
        const int len = (int) (10 * fs);
        const auto x = sine (len, 440.0, fs, 0.5);
        const auto y = render (p, x);
        const float* d = y.getReadPointer (0);
        const int minimum = (int) (0.01 * fs);
        // Walks the output run by run. Each pass starts where the last run ended, and j is at
        // least i + 1, so the loop always advances.
        for (int i = settle; i < len;)
        {
            int j = i + 1;
            // Near-silence is tested by threshold, so small residues do not split a gap. Louder
            // runs need exactly equal samples, as a held value gives. A half cycle of 440 Hz is
            // about 55 samples, so an ordinary flat top stays far below the 480 required.
            if (std::abs (d[i]) < 1e-4f)
                while (j < len && std::abs (d[j]) < 1e-4f)
                    ++j;
            else
                while (j < len && d[j] == d[i])
                    ++j;
            if (j - i >= minimum)
                ++m.dropouts;
            i = j;
        }
    }
    return m;
}

// One promise of a preset's name: which presets it covers and what must hold.
struct Rule
{
    // Also the key of the coverage count, so two rules with the same text would share one count.
    const char* description;
    std::function<bool (const FactoryPreset&)> covers;
    // Receives the preset as well, so a rule can derive its limit from a parameter or measure a
    // variant of the preset for comparison.
    std::function<bool (const FactoryPreset&, const Measures&)> holds;
};

} // namespace

// Each preset of effects 8 to 10 is measured once and held to the rules that cover it. EXPECT is
// used throughout, so one run reports all failures.
TEST (DrivePresets, EachPresetDoesWhatItsNameSays)
{
    // These are initializer lists, and copying one into a lambda does not copy its words. The
    // rules that capture them must not outlive this function.
    const auto heavy = { "Fuzz", "Crush", "Smash", "Metal", "Doom", "Hardstyle", "Buzzsaw", "Distorted", "Fold", "Wall" };
    // A name may hold both kinds of word; the gentle rule then gives way to the heavy one, and
    // "Pushed" exempts a preset too.
    const auto gentle = { "Subtle", "Light", "Warm", "Clean", "Edge", "Gentle", "Under the Mix" };
    const auto lardWords = { "Lard", "Punch", "Knock", "Thump", "Snap", "Tick", "Pluck", "Stab", "Ping", "Click", "Crack", "Smash" };
    auto effect = [] (int index) { return [index] (const FactoryPreset& p) { return p.effectIndex == index; }; };
    // A preset that does not list mix counts as fully wet.
    auto fullMix = [] (const FactoryPreset& p) { return presetValue (p, "mix", 100.0f) >= 100.0f; };

    // For N-bit names the limit follows the bits parameter: 8 bits give -(6.02 * 8 + 20), so
    // harmonics must lie above about -68.2 dB. The lard and exciter rules instead measure the same
    // preset again with that one parameter at zero, which repeats the whole set of renders.
    const std::vector<Rule> rules = {
        { "stays bounded and changes the sound", [] (const FactoryPreset&) { return true; },
          [] (const FactoryPreset&, const Measures& m) { return m.peak < 2.0 && m.errorDb > -40.0; } },
        { "distortion and saturation keep the level at full mix (auto gain)",
          [=] (const FactoryPreset& p) { return p.effectIndex != 9 && fullMix (p); },
          [] (const FactoryPreset&, const Measures& m) { return std::abs (m.levelDb) < 1.0; } },
        { "saturator output stays under its ceiling", effect (10), [] (const FactoryPreset&, const Measures& m) { return m.peak <= 0.98 + 1e-6; } },
        { "heavy names distort hard", [=] (const FactoryPreset& p) { return p.effectIndex == 8 && named (p, heavy); },
          [] (const FactoryPreset&, const Measures& m) { return m.harmonicsDb > -20.0; } },
        { "gentle names distort lightly",
          [=] (const FactoryPreset& p) { return p.effectIndex == 8 && named (p, gentle) && ! named (p, heavy) && ! named (p, { "Pushed" }); },
          [] (const FactoryPreset&, const Measures& m) { return m.harmonicsDb < -20.0 && m.harmonicsDb > -50.0; } },
        { "radio, telephone and megaphone are band-limited",
          [] (const FactoryPreset& p) { return p.effectIndex == 8 && named (p, { "Radio", "Telephone", "Megaphone" }); },
          [] (const FactoryPreset&, const Measures& m) { return m.lowShiftDb < -10.0 && m.highShiftDb < -20.0; } },
        { "amps and named cabinets roll off the top", [] (const FactoryPreset& p) { return p.effectIndex == 8 && named (p, { "Amp:", "4x12", "2x12", "4x10", "Combo" }); },
          [] (const FactoryPreset&, const Measures& m) { return m.highShiftDb < -12.0; } },
        { "bass, kick, sub and fat names keep or add low end", [] (const FactoryPreset& p) { return named (p, { "Bass", "Kick", "Sub", "808", "Fat", "Thump", "Weight" }); },
          [] (const FactoryPreset&, const Measures& m) { return m.lowShiftDb > 0.0; } },
        { "sub, 808, sausage and fat names add low end", [] (const FactoryPreset& p) { return named (p, { "Sub", "808", "Sausage", "Fat", "Thump", "Weight" }); },
          [] (const FactoryPreset&, const Measures& m) { return m.lowShiftDb > 2.0; } },
        { "glitch names drop out or freeze", [] (const FactoryPreset& p) { return p.effectIndex == 9 && named (p, { "Glitch", "Dropout", "Broken", "Corrupted", "Stutter", "Chop", "Video Call" }); },
          [] (const FactoryPreset&, const Measures& m) { return m.dropouts >= 1; } },
        { "other crushers never drop out", [] (const FactoryPreset& p) { return p.effectIndex == 9 && presetValue (p, "model", 0.0f) != 3.0f; },
          [] (const FactoryPreset&, const Measures& m) { return m.dropouts == 0; } },
        { "phone and walkie-talkie names are band-limited", [] (const FactoryPreset& p) { return p.effectIndex == 9 && named (p, { "Phone", "Telephone", "Walkie-Talkie", "Radio" }); },
          [] (const FactoryPreset&, const Measures& m) { return m.highShiftDb < -8.0; } },
        { "N-bit names have at least the grit of N bits",
          [] (const FactoryPreset& p) { return p.effectIndex == 9 && named (p, { "-bit", "-Bit" }); },
          [] (const FactoryPreset& p, const Measures& m) { return m.harmonicsDb > -(6.02 * presetValue (p, "bits", 8.0f) + 20.0); } },
        { "aliasing names alias", [] (const FactoryPreset& p) { return p.effectIndex == 9 && named (p, { "Aliasing", "Aliased", "Sizzle" }); },
          [] (const FactoryPreset&, const Measures& m) { return m.aliasDb > -30.0; } },
        { "lard and punch names lift the attack over the same preset without lard",
          [=] (const FactoryPreset& p) { return p.effectIndex == 10 && presetValue (p, "lard", 0.0f) > 0.0f && named (p, lardWords); },
          [] (const FactoryPreset& p, const Measures& m) { return m.attackShiftDb > measure (variant (p, { { "lard", 0.0f } })).attackShiftDb + 1.0; } },
        { "sizzle, shimmer and crisp names lift the top over the same preset without exciter",
          [] (const FactoryPreset& p) { return p.effectIndex == 10 && named (p, { "Sizzle", "Shimmer", "Crisp", "Click", "Crack", "Bite" }); },
          [] (const FactoryPreset& p, const Measures& m) { return m.highShiftDb > measure (variant (p, { { "high", 0.0f } })).highShiftDb + 0.1; } },
    };

    std::map<std::string, int> covered;
    for (const auto& p : getFactoryPresets())
    {
        if (p.effectIndex < 8 || p.effectIndex > 10)
            continue;
        const auto m = measure (p);
        for (const auto& r : rules)
            if (r.covers (p))
            {
                // Counted before the check, so a failing preset still counts as covered.
                ++covered[r.description];
                EXPECT_TRUE (r.holds (p, m)) << p.name << ": " << r.description << " (level " << m.levelDb << " dB, harmonics "
                                             << m.harmonicsDb << " dB, aliases " << m.aliasDb << " dB, low " << m.lowShiftDb << " dB, high "
                                             << m.highShiftDb << " dB, attack " << m.attackShiftDb << " dB, dropouts " << m.dropouts
                                             << ", departure " << m.errorDb << " dB, peak " << m.peak << ")";
            }
    }
    for (const auto& r : rules)
    {
        std::printf ("%3d presets: %s\n", covered[r.description], r.description);
        // A rule that matches no preset would otherwise pass unnoticed, for example after presets
        // are renamed. Indexing the map gives 0 for a description never counted.
        EXPECT_GT (covered[r.description], 0) << r.description;
    }
}
