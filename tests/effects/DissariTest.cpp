// The distortion and amp: latency against the measured delay, aliasing against a plain
// shaper, auto gain, tone stacks and cabinets against scipy designs, status texts, bad input.
#include "DriveTestSupport.h"
#include "MotionTestSupport.h"
#include "effects/Dissari.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

// The pairs go in by list order, so a later entry, or a later call to set on the same harness,
// decides the value. ChangedSettingsLandOnTheirOwnFilters leans on this: it applies a base list
// and then overrides one id of it.
void apply (EffectHarness& h, const std::vector<std::pair<const char*, float>>& values)
{
    for (const auto& [id, v] : values)
        h.set (id, v);
}

// Impulse response of the effect alone (autogain off), scaled back by the impulse's size.
std::vector<double> impulseResponseOf (const std::vector<std::pair<const char*, float>>& values, double fs, int length,
                                       float amplitude = 1.0e-3f)
{
    EffectHarness h ("dissari");
    // Auto gain would follow the level of the signal and spoil the division by the impulse size
    // below. It is set ahead of the caller's list, so a list that names "autogain" itself still
    // wins.
    h.set ("autogain", 0.0f);
    apply (h, values);
    h.prepareEffect (fs, 512);
    std::vector<float> x ((size_t) length, 0.0f);
    // What the biased curves put out on their own after a reset is taken off.
    const auto idle = h.runEffect (x);
    // The second run has to start from the state the first one started from. Without the reset the
    // idle output would not line up with this run sample by sample, and the subtraction below
    // would leave a residue.
    h.effect().reset();
    // The impulse sits at index 0, so the index into the result is the delay in samples, latency
    // included. The small amplitude keeps the shaping curves close to their slope at the operating
    // point, which makes the result a linear response that can be divided by another.
    x[0] = amplitude;
    const auto out = h.runEffect (x);
    std::vector<double> ir ((size_t) length);
    for (int i = 0; i < length; ++i)
        ir[(size_t) i] = ((double) out.getSample (0, i) - idle.getSample (0, i)) / amplitude;
    return ir;
}

} // namespace

TEST (Dissari, ReportedLatencyEqualsMeasuredDelay)
{
    // The latency is checked per rate and per quality, since both may change the delay of the
    // oversampling filters.
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (int quality : { 0, 1 })
        {
            EffectHarness h ("dissari");
            h.set ("autogain", 0.0f);
            h.set ("character", 1.0f); // "Tape": slope 1 at zero
            h.set ("drive", 0.0f);
            h.set ("quality", (float) quality);
            h.prepareEffect (fs, 512);
            const int n = 8192;
            std::vector<float> x ((size_t) n, 0.0f);
            x[64] = 1.0e-3f;
            const auto out = h.runEffect (x);
            std::vector<double> ir;
            // Collecting from the impulse's own position makes index 0 of the response the moment
            // of the input, so the phase below holds the effect's delay and not the 64 samples of
            // lead-in.
            for (int i = 64; i < n; ++i)
                ir.push_back (out.getSample (0, i) / 1.0e-3);

            // Phase delay at 1 kHz, where the 12 Hz DC blocker's phase lead is below 0.1 sample.
            const double f = 1000.0;
            // A delay of d samples turns the phase by -2 pi f d / fs, and this solves for d.
            // std::arg stays within plus or minus pi, so the answer is unambiguous up to half a
            // period of f: 22.05 samples at 44.1 kHz, 24 at 48 kHz, 48 at 96 kHz. A longer latency
            // would wrap and need a lower f.
            const double delay = -std::arg (dtft (ir, f, fs)) / (2.0 * pi * f / fs);
            const int reported = h.effect().getLatencySamples();
            EXPECT_GT (reported, 0);
            // The reported latency is a whole number while the filters' delay may be fractional,
            // so half a sample is the closest match that rounding can promise.
            EXPECT_NEAR (delay, reported, 0.5) << fs << " Hz, quality " << quality;
        }
}

TEST (Dissari, AliasingFallsWithOversampling)
{
    // 5 kHz at 44.1 kHz: the folded images of its harmonics fall between the harmonics.
    const double fs = 44100.0, f0 = 5000.0;
    // For example the 5th harmonic at 25 kHz folds to 19.1 kHz and the 7th at 35 kHz to 9.1 kHz,
    // both well away from multiples of 5 kHz. The first 4096 samples are skipped before the
    // 32768-point spectrum, so start-up and latency stay out of it.
    const int order = 15, n = 1 << order, settle = 4096;
    const auto input = sine (n + settle, f0, fs, 0.5);

    struct Case
    {
        const char* label;
        float character;
        std::function<float (float)> curve; // the plain static curve at the effect's drive
    };
    const float drive = 30.0f;
    // 30 dB is a factor of about 31.6, so the sine of amplitude 0.5 reaches the curves at about
    // 15.8. That is far into saturation and gives strong harmonics above Nyquist for the
    // oversampling to deal with.
    const float g = std::pow (10.0f, drive / 20.0f);
    // The two constants of the Tape curve multiply to 1, so its slope at zero is exactly g. The
    // Fuzz curve adds 0.2 before the clip and takes it off after, so zero in gives zero out while
    // the output runs from -1.2 to 0.8; that asymmetry brings in even harmonics.
    const std::vector<Case> cases = {
        { "Tape", 1.0f, [g] (float x) { return 0.6366198f * std::atan (1.5707963f * g * x); } },
        { "Fuzz", 3.0f, [g] (float x) { return juce::jlimit (-1.0f, 1.0f, 2.0f * g * x + 0.2f) - 0.2f; } },
        { "Rodent Distortion", 7.0f, [g] (float x) { return juce::jlimit (-1.0f, 1.0f, 4.5f * g * x); } },
    };

    for (const auto& c : cases)
    {
        std::vector<float> plain (input.size());
        for (size_t i = 0; i < input.size(); ++i)
            plain[i] = c.curve (input[i]);
        // The baseline is analysed over the same stretch of samples as the effect's output below,
        // so the shares differ by the aliasing and not by the window.
        const double none = inharmonicShareDb (powerSpectrum (plain.data() + settle, order), fs, f0);

        // Indexed by quality: 0 is the 2x oversampler, 1 the 4x one.
        double shares[2];
        for (int quality : { 0, 1 })
        {
            EffectHarness h ("dissari");
            h.set ("autogain", 0.0f);
            h.set ("character", c.character);
            h.set ("drive", drive);
            h.set ("quality", (float) quality);
            h.prepareEffect (fs, 512);
            const auto out = h.runEffect (input);
            shares[quality] = inharmonicShareDb (powerSpectrum (out.getReadPointer (0) + settle, order), fs, f0);
        }
        SCOPED_TRACE (c.label);
        std::printf ("%s aliasing: none %.1f dB, 2x %.1f dB, 4x %.1f dB\n", c.label, none, shares[0], shares[1]);
        // The limits are relative to the plain curve at the same drive. If that measured -20 dB,
        // 2x would have to come in below -30 dB, and 4x a further 6 dB below whatever 2x reached.
        EXPECT_LT (shares[0], none - 10.0);
        EXPECT_LT (shares[1], shares[0] - 6.0);
    }
}

TEST (Dissari, CabinetsToneStacksAndFiltersMatchTheirDesigns)
{
    // Each case's small-signal response divided by that of the plain path (Warm Tube, nothing
    // else on) is the response of the stages the case switches on; scipy designs them alone.
    const double fs = 48000.0;
    const std::string f = std::to_string (fs);
    // Builds one request line for the reference script, with the fields in the order type, rate,
    // frequency, Q, gain in dB. Q comes before the gain here, while the Amp rows below list the
    // gain first.
    auto svf = [&] (int type, double hz, double q, double db) {
        return "svf " + std::to_string (type) + " " + f + " " + std::to_string (hz) + " " + std::to_string (q) + " " + std::to_string (db);
    };
    auto butter = [&] (const char* kind, double hz, int order) {
        return std::string ("butter ") + kind + " " + f + " " + std::to_string (hz) + " " + std::to_string (order);
    };
    // These numbers go into the request text as they are, so they must stay equal to the type
    // numbers the reference script understands.
    const int bell = 4, lowShelf = 5, highShelf = 6;
    // The slope of tanh at x, used where a curve works around a bias away from zero. For the
    // Germanium Fuzz sech2 (0.35) is about 0.887, so its gain is 1.5 * 0.887 * 3.0 = 3.99, or
    // about 12 dB.
    auto sech2 = [] (double x) { return 1.0 - std::tanh (x) * std::tanh (x); };

    struct Case
    {
        std::string label;
        std::vector<std::pair<const char*, float>> values;
        std::vector<std::string> stages; // reference designs in series
        double gainDb;                   // small-signal gain of the shaper and drive multiplier
    };
    // The cabinet, tone and filter cases leave the character alone, so their shaper gain cancels
    // against the plain path and gainDb is 0. The tone rows expect 0.06 dB per unit with opposite
    // signs on the two shelves: -40 gives +2.4 dB below and -2.4 dB above.
    std::vector<Case> cases = {
        { "1x12 Open Back", { { "cabinet", 1 } }, { butter ("highpass", 90, 2), svf (bell, 120, 1.0, 1), svf (bell, 400, 0.8, -3), svf (bell, 2500, 1.0, 3), butter ("lowpass", 5500, 4) }, 0 },
        { "2x12 Vintage", { { "cabinet", 2 } }, { butter ("highpass", 80, 2), svf (bell, 120, 1.0, 2), svf (bell, 600, 0.8, -2), svf (bell, 2000, 1.0, 4), butter ("lowpass", 5000, 4) }, 0 },
        { "4x12 British", { { "cabinet", 3 } }, { butter ("highpass", 70, 2), svf (bell, 100, 1.2, 4), svf (bell, 500, 0.8, -4), svf (bell, 3000, 1.2, 5), butter ("lowpass", 4800, 4) }, 0 },
        { "4x10 Bass", { { "cabinet", 4 } }, { butter ("highpass", 40, 2), svf (bell, 80, 0.9, 3), svf (bell, 700, 0.7, -2), svf (bell, 1500, 0.9, 2), butter ("lowpass", 4000, 4) }, 0 },
        { "Radio Speaker", { { "cabinet", 5 } }, { butter ("highpass", 300, 2), svf (bell, 400, 1.0, 2), svf (bell, 1500, 1.0, 6), svf (bell, 2600, 1.5, 2), butter ("lowpass", 3500, 4) }, 0 },
        { "tone +100", { { "tone", 100 } }, { svf (lowShelf, 800, 0.5, -6), svf (highShelf, 800, 0.5, 6) }, 0 },
        { "tone -40", { { "tone", -40 } }, { svf (lowShelf, 800, 0.5, 2.4), svf (highShelf, 800, 0.5, -2.4) }, 0 },
        { "post low-pass 5 kHz", { { "postlp", 5000 } }, { butter ("lowpass", 5000, 2) }, 0 },
        { "pre high-pass 200 Hz", { { "prehp", 200 } }, { butter ("highpass", 200, 2) }, 0 },
    };

    struct Amp
    {
        const char* label;
        // The rows are filled by position, so the order of these fields is part of the table.
        // midDb stands before midQ, and a swapped pair would still compile.
        double shelf, preLow, preHigh, postLow, mid, midDb, midQ, presence, lowPass, gain;
    };
    // gain: the curve's slope at its operating point times the drive multiplier.
    const Amp amps[] = {
        { "Green Overdrive", 720, -12, 0, 8, 900, 3, 0.7, 0, 4500, 1.0 * 2.0 },
        { "Rodent Distortion", 300, -6, 2, 3, 1200, 1, 0.7, -2, 3000, 1.5 * 3.0 },
        { "Germanium Fuzz", 200, -3, 0, 2, 800, 1, 0.7, 0, 5500, 1.5 * sech2 (0.35) * 3.0 },
        { "Triangle Fuzz", 150, 0, 0, 2, 1000, -9, 0.6, 1, 6000, 2.5 * 1.5 * 2.5 },
        { "Plexi Crunch", 200, -6, 4, 3, 700, 2, 0.8, 2, 7000, sech2 (0.15) * 1.5 },
        { "British Stack", 250, -9, 6, 5, 500, -4, 0.8, 3, 6500, 2.0 * 1.2 * sech2 (0.2) * 2.0 },
        { "US Clean Amp", 120, 0, 2, 1, 450, -5, 0.7, 2, 9000, 1.5 * 0.5 * 1.0 },
    };
    // A row's position decides its character number: row 0 is character 6 and row 6 is character
    // 12. A row inserted in the middle would shift the ones after it onto the wrong character.
    for (int i = 0; i < 7; ++i)
    {
        const auto& a = amps[i];
        // In the effect the shaper sits between the pre and post shelves, but at small signals it
        // is just a gain, so all stages can be multiplied in any order. Green Overdrive's lows,
        // for instance, take -12 dB before and +8 dB after, which leaves -4 dB. A stage with 0 dB,
        // such as a zero presence, is flat and changes nothing.
        cases.push_back ({ a.label, { { "character", (float) (6 + i) } },
                           { svf (lowShelf, a.shelf, 0.6, a.preLow), svf (highShelf, 2000, 0.6, a.preHigh), svf (lowShelf, a.shelf, 0.6, a.postLow),
                             svf (bell, a.mid, a.midQ, a.midDb), svf (bell, 2800, 0.8, a.presence), butter ("lowpass", a.lowPass, 2) },
                           20.0 * std::log10 (a.gain) });
    }

    std::vector<double> freqs;
    // 24 points spaced evenly on a logarithmic scale, each about 1.27 times the one before, from
    // 50 Hz at i = 0 to 12 kHz at i = 23.
    for (int i = 0; i < 24; ++i)
        freqs.push_back (50.0 * std::pow (12000.0 / 50.0, i / 23.0));
    std::string request = "freqs";
    for (auto fr : freqs)
        request += " " + std::to_string (fr);
    request += "\n";
    // One line per stage, case after case. The reading loop below walks the cases in this same
    // order, and nothing in the answer names the stage it belongs to.
    for (const auto& c : cases)
        for (const auto& s : c.stages)
            request += s + "\n";
    const auto lines = parseNumberLines (runPythonReference ("filter_reference.py", request));
    size_t line = 0;
    for (const auto& c : cases)
        line += c.stages.size();
    // Stops the test before the loop below reads past the end of a short or empty answer, and so
    // also catches a script that could not run.
    ASSERT_EQ (lines.size(), line) << "python reference failed";

    const int length = 1 << 15;
    // The common divisor. It carries what every case shares, such as the latency and the
    // oversampling filters, so dividing by it leaves just the stages a case switches on.
    const auto plain = impulseResponseOf ({ { "drive", 0.0f } }, fs, length);
    line = 0;
    for (const auto& c : cases)
    {
        // Stages in series multiply, so the product starts at 1 and takes in one complex response
        // per stage.
        std::vector<std::complex<double>> reference (freqs.size(), 1.0);
        for (size_t s = 0; s < c.stages.size(); ++s)
        {
            const auto h = responseLine (lines[line++]);
            ASSERT_EQ (h.size(), freqs.size());
            for (size_t k = 0; k < freqs.size(); ++k)
                reference[k] *= h[k];
        }
        auto values = c.values;
        values.push_back ({ "drive", 0.0f });
        const auto ir = impulseResponseOf (values, fs, length);
        for (size_t k = 0; k < freqs.size(); ++k)
        {
            const double refDb = dbOf (std::abs (reference[k]));
            // Deep in a stop band a tiny leftover would exceed 0.15 dB, so those points are not
            // compared. The Radio Speaker's fourth-order low-pass at 3.5 kHz is already more than
            // 40 dB down at 12 kHz.
            if (refDb < -40.0)
                continue;
            // The quotient is taken between complex responses at the same frequency, and only its
            // size is compared. Phase errors would not show here.
            const double measuredDb = dbOf (std::abs (dtft (ir, freqs[k], fs) / dtft (plain, freqs[k], fs)));
            EXPECT_NEAR (measuredDb, refDb + c.gainDb, 0.15) << c.label << " at " << freqs[k] << " Hz";
        }
    }
}

TEST (Dissari, AutoGainHoldsTheOutputLevel)
{
    const double fs = 48000.0;
    struct Case
    {
        float character, drive, cabinet, inputDb;
    };
    const Case cases[] = { { 0, 24, 0, -18 }, { 3, 40, 0, -6 }, { 5, 30, 0, -12 }, { 11, 30, 3, -6 }, { 9, 48, 5, -12 }, { 12, 12, 1, -24 }, { 1, 18, 0, -18 } };
    for (const auto& c : cases)
    {
        // Three seconds are played and the last one is measured, so the auto gain has two seconds
        // to settle first.
        const int n = (int) (3.0 * fs);
        // A guitar-like test tone: a few harmonics of 110 Hz.
        std::vector<float> x ((size_t) n);
        const double a = gainOfDb (c.inputDb);
        // The RMS of this sum is about 0.68 of a, so inputDb sets the tone's scale rather than its
        // exact level. What is judged is the output relative to this same input, so the offset
        // does not matter.
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = (float) (a * (std::sin (2 * pi * 110 * i / fs) + 0.5 * std::sin (2 * pi * 220 * i / fs + 1) + 0.3 * std::sin (2 * pi * 330 * i / fs + 2)) / 1.2);

        double levels[2];
        for (int on : { 0, 1 })
        {
            EffectHarness h ("dissari");
            h.set ("character", c.character);
            h.set ("drive", c.drive);
            h.set ("cabinet", c.cabinet);
            h.set ("autogain", (float) on);
            h.prepareEffect (fs, 512);
            const auto out = h.runEffect (x);
            // One second holds exactly 110, 220 and 330 cycles of the three partials. The RMS over
            // it therefore does not depend on where the window starts, and the effect's latency
            // cannot shift the result.
            const int tail = (int) fs;
            levels[on] = dbOf (rmsOf (out.getReadPointer (0) + n - tail, tail) / rmsOf (x.data() + n - tail, tail));
        }
        SCOPED_TRACE (testing::Message() << "character " << c.character << ", drive " << c.drive << ", without auto gain " << levels[0] << " dB");
        EXPECT_NEAR (levels[1], 0.0, 1.0);
        // Without it the level moves clearly, so the match is the auto gain's doing.
        EXPECT_GT (std::abs (levels[0]), 4.0);
    }
}

TEST (Dissari, StatusTexts)
{
    struct Case
    {
        float character, drive, cabinet;
        const char* text;
    };
    // The rows cover characters 0 to 12 and cabinets 0 to 5. The drive is printed with one
    // decimal, and the "INTO" part appears when the cabinet is not 0. The comparison is exact, so
    // a changed short name must be changed here as well.
    const Case cases[] = {
        { 0, 12, 0, "WARM TUBE, 12.0 DB" },
        { 10, 12, 3, "PLEXI, 12.0 DB INTO 4X12" },
        { 1, 0, 1, "TAPE, 0.0 DB INTO 1X12" },
        { 2, 3.5f, 2, "CRUNCH, 3.5 DB INTO 2X12" },
        { 3, 48, 4, "FUZZ, 48.0 DB INTO 4X10 BASS" },
        { 4, 20, 5, "RECTIFY, 20.0 DB INTO RADIO" },
        { 5, 7, 0, "FOLD, 7.0 DB" },
        { 6, 7, 0, "GREEN OD, 7.0 DB" },
        { 7, 7, 0, "RODENT, 7.0 DB" },
        { 8, 7, 0, "GERMANIUM, 7.0 DB" },
        { 9, 30, 5, "TRIANGLE FUZZ, 30.0 DB INTO RADIO" },
        { 11, 22, 3, "BRITISH STACK, 22.0 DB INTO 4X12" },
        { 12, 6, 1, "US CLEAN, 6.0 DB INTO 1X12" },
    };
    for (const auto& c : cases)
    {
        // The text is read without preparing the effect first, so it has to come from the settings
        // alone.
        EffectHarness h ("dissari");
        h.set ("character", c.character);
        h.set ("drive", c.drive);
        h.set ("cabinet", c.cabinet);
        EXPECT_EQ (h.effect().getStatusText(), juce::String (c.text));
    }
}

TEST (Dissari, BadInputAndExtremeSettingsStayFiniteAndRecover)
{
    // A block of NaN and infinities at the most extreme settings, then a clean tone: the output
    // is finite and bounded throughout, and from the second clean block on it is what the effect
    // plays after a silent block instead.
    const double fs = 48000.0;
    const int block = 512;
    for (int character = 0; character < 13; ++character)
        for (int quality : { 0, 1 })
        {
            // Index 0 holds the run after a silent block, index 1 the run after the bad one. Both
            // use a new harness with the same settings, so the first block is their one
            // difference.
            juce::AudioBuffer<float> outputs[2];
            for (int bad : { 0, 1 })
            {
                EffectHarness h ("dissari");
                h.set ("character", (float) character);
                h.set ("drive", 48.0f);
                h.set ("dynamics", 100.0f);
                h.set ("bias", 100.0f);
                // Alternating the sign puts both ends of the tone range into the loop without
                // doubling its length. The cabinet below wraps at 6 for the same purpose, so
                // cabinets 0 to 5 each come up at least twice over the 13 characters.
                h.set ("tone", character % 2 == 0 ? 100.0f : -100.0f);
                h.set ("prehp", 1000.0f);
                h.set ("postlp", 1000.0f);
                h.set ("cabinet", (float) (character % 6));
                h.set ("quality", (float) quality);
                h.set ("autogain", 0.0f); // its level match runs over 400 ms; the signal path is what must recover
                h.prepareEffect (fs, block);

                juce::AudioBuffer<float> first (2, block);
                // A new JUCE buffer holds undefined samples, so the silent run depends on this
                // clear.
                first.clear();
                if (bad == 1)
                    for (int i = 0; i < block; ++i)
                    {
                        const float v = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                        first.setSample (0, i, v);
                        // The negated value on the right channel turns the infinities into
                        // negative ones, so both signs reach the effect.
                        first.setSample (1, i, -v);
                    }
                h.processEffect (first);
                EXPECT_TRUE (allFinite (first)) << character;
                // No reset comes between the bad block and the sine. Whatever the bad block left
                // in filters, envelopes and oversamplers is still there, which is what the
                // recovery check is about.
                outputs[bad] = h.runEffect (sine (4 * block, 440.0, fs, 0.5));
            }
            SCOPED_TRACE (testing::Message() << "character " << character << ", quality " << quality);
            ASSERT_TRUE (allFinite (outputs[1]));
            const double peak = peakOf (outputs[0]);
            EXPECT_LT (peakOf (outputs[1]), 16.0);
            // The tolerance below is 1% of this peak. A silent reference would shrink it to
            // nothing and make the comparison meaningless, so the reference must be audible.
            EXPECT_GT (peak, 1.0e-3);
            // The first clean block is left out as the time allowed for recovery. From sample 512
            // on the two runs have to agree.
            for (int i = block; i < 4 * block; ++i)
                ASSERT_NEAR (outputs[1].getSample (0, i), outputs[0].getSample (0, i), 1.0e-2 * peak) << i;
        }
}

TEST (Dissari, PreparedWithoutChannelsStillProcesses)
{
    EffectHarness h ("dissari");
    // The last value is a channel count of 0, yet a one-channel buffer follows. The effect must
    // cope with more channels than it was told about.
    h.effect().prepare ({ 48000.0, 256, 0 });
    h.effect().reset();
    juce::AudioBuffer<float> buffer (1, 256);
    for (int i = 0; i < 256; ++i)
        buffer.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
    // The processing works in place, so the input is copied first to have something to compare
    // with.
    juce::AudioBuffer<float> input (buffer);
    ProcessContext ctx { &buffer, nullptr, 120.0 };
    h.effect().process (ctx);
    EXPECT_TRUE (allFinite (buffer));
    double diff = 0.0;
    for (int i = 0; i < 256; ++i)
        diff += std::abs (buffer.getSample (0, i) - input.getSample (0, i));
    // Finite output alone would also pass if the effect skipped the channel. A summed change above
    // 1.0, about 0.004 per sample on average, shows that the signal was really processed.
    EXPECT_GT (diff, 1.0);
}

TEST (Dissari, HalfMixThroughTheProcessorIsFreeOfCombing)
{
    // The processor delays the dry signal by the reported latency: with the wet path linear
    // (Tape at 0 dB, small signal) a half mix adds up without a comb.
    const double fs = 48000.0;
    for (int quality : { 0, 1 })
    {
        EffectHarness h ("dissari");
        h.set ("autogain", 0.0f);
        h.set ("character", 1.0f);
        h.set ("drive", 0.0f);
        h.set ("quality", (float) quality);
        h.setGlobal ("mix", 50.0f);
        // The dry delay belongs to the processor, so this test prepares and runs the whole
        // processor path instead of the effect alone.
        h.prepareProcessor (fs, 512);
        // A dry path off by d samples would scale the sum by cos (pi f d / fs). One sample at 6
        // kHz gives cos (22.5 degrees) = 0.924, or -0.69 dB, which breaks the 0.3 dB limit, while
        // at 100 Hz the same error would not show. The high tones carry the test.
        for (double f : { 100.0, 500.0, 1000.0, 2000.0, 4000.0, 6000.0 })
        {
            const int n = (int) fs / 2;
            const auto x = sine (n, f, fs, 0.01);
            juce::AudioBuffer<float> buffer (2, n);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, x.data(), n);
            h.processProcessor (buffer);
            // The harness is kept across the tones, so the first quarter second also holds the
            // tail of the previous one. The second half is measured, and it contains whole cycles
            // of each tone in the list.
            const double gain = std::abs (toneOf (buffer.getReadPointer (0) + n / 2, n / 2, f, fs)) / 0.01;
            EXPECT_NEAR (dbOf (gain), 0.0, 0.3) << f << " Hz, quality " << quality;
        }
    }
}

TEST (Dissari, QualityChangeCrossfadesToTheNewLatency)
{
    // Linear at a small signal ("Tape" at 0 dB): what comes out is the input delayed by the
    // oversampler in use, so a change of quality may only move the delay, smoothly.
    const double fs = 48000.0;
    const int block = 512, before = 8, after = 8;
    const auto x = sine ((before + after) * block, 1000.0, fs, 0.01);
    // Plays the sine block by block at one quality and switches to another at block 8. A
    // backAfterBlocks of 0 means no return, and equal from and to values give a steady run for
    // comparison.
    const auto render = [&] (int from, int to, int backAfterBlocks, int* latencyAfterChange)
    {
        EffectHarness h ("dissari");
        h.set ("autogain", 0.0f);
        h.set ("character", 1.0f);
        h.set ("drive", 0.0f);
        h.set ("quality", (float) from);
        h.prepareEffect (fs, block);
        juce::AudioBuffer<float> out (2, (int) x.size());
        for (int b = 0; b < before + after; ++b)
        {
            if (b == before)
                h.set ("quality", (float) to);
            if (backAfterBlocks > 0 && b == before + backAfterBlocks)
                h.set ("quality", (float) from);
            juce::AudioBuffer<float> chunk (2, block);
            for (int c = 0; c < 2; ++c)
                chunk.copyFrom (c, 0, x.data() + b * block, block);
            h.processEffect (chunk);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * block, chunk, c, 0, block);
            // Read right after the first block processed at the new quality, the earliest point at
            // which the change is required to show.
            if (b == before && latencyAfterChange != nullptr)
                *latencyAfterChange = h.effect().getLatencySamples();
        }
        return out;
    };
    int latency[2];
    for (int q : { 0, 1 })
    {
        EffectHarness h ("dissari");
        h.set ("quality", (float) q);
        h.prepareEffect (fs, block);
        latency[q] = h.effect().getLatencySamples();
    }
    // If both qualities had the same latency, the checks on the reported value below could not
    // tell a change from none.
    ASSERT_NE (latency[0], latency[1]);

    for (int from : { 0, 1 })
        for (int back : { 0, 1 })
        {
            const int to = 1 - from;
            // Starts at a value no latency can have, so a render that never wrote it would fail
            // the comparison.
            int reported = -1;
            const auto moved = render (from, to, back, &reported);
            const auto steady = render (to, to, 0, nullptr);
            SCOPED_TRACE (testing::Message() << "quality " << from << " to " << to << (back != 0 ? " and back after one block" : ""));
            // The host is told the new latency with the first block at the new quality.
            EXPECT_EQ (reported, latency[to]);
            // No gap and no step: the largest change from sample to sample stays that of the sine.
            double steadyStep = 0.0, movedStep = 0.0, lowest = 1.0;
            // The first block is skipped as start-up. The steps before the change then set the
            // yardstick for those after it: a 1 kHz sine of amplitude 0.01 moves at most about
            // 0.00131 per sample at 48 kHz, so the 5% margin allows about 0.00137.
            for (int i = block; i < (before + after) * block; ++i)
            {
                const double step = std::abs (moved.getSample (0, i) - moved.getSample (0, i - 1));
                double& largest = i < before * block ? steadyStep : movedStep;
                largest = std::max (largest, step);
            }
            // 48 samples are one period of 1 kHz, so each window of a steady sine has the same RMS
            // whatever its phase. A dip during the fade, where the two delayed copies partly
            // cancel, shows as a low window. The first four blocks after the change are searched.
            for (int start = before * block; start + 48 <= (before + 4) * block; start += 48)
                lowest = std::min (lowest, rmsOf (moved.getReadPointer (0) + start, 48));
            EXPECT_LE (movedStep, 1.05 * steadyStep);
            EXPECT_GT (lowest, 0.9 * 0.01 / std::sqrt (2.0));
            // Once the fade is over the output is that of the new quality.
            if (back == 0)
            {
                for (int i = (before + after - 2) * block; i < (before + after) * block; ++i)
                    ASSERT_NEAR (moved.getSample (0, i), steady.getSample (0, i), 1.0e-6) << i;
            }
        }
}

TEST (Dissari, SettingsGlideWhateverTheBlockSize)
{
    // The moves that glide, fade or crossfade, with the host's blocks far shorter and far longer
    // than the glides.
    const std::pair<const char*, std::pair<float, float>> moves[] = { { "dissari.drive", { 0.0f, 48.0f } },
                                                                      { "dissari.tone", { -100.0f, 100.0f } },
                                                                      { "dissari.postlp", { 1000.0f, 20000.0f } },
                                                                      { "dissari.prehp", { 20.0f, 1000.0f } },
                                                                      { "dissari.bias", { 0.0f, 100.0f } },
                                                                      { "dissari.autogain", { 0.0f, 1.0f } },
                                                                      { "dissari.quality", { 0.0f, 1.0f } } };
    // At 48 kHz 32 samples last about 0.7 ms and 4096 about 85 ms. A glide that advanced once per
    // block would come out very differently at the two sizes.
    for (int blockSize : { 32, 4096 })
        for (const auto& [id, range] : moves)
            for (const bool upwards : { true, false })
            {
                const float from = upwards ? range.first : range.second, to = upwards ? range.second : range.first;
                const auto f = measureMove ("dissari", {}, id, from, to, MotionSignal::lowSine, 48000.0, blockSize);
                // Setting this environment variable prints the measured values. It has no
                // influence on whether the test passes.
                if (std::getenv ("RUVO_MOTION_REPORT") != nullptr)
                    std::printf ("%s %g -> %g in blocks of %d: %.1f dB\n", id, from, to, blockSize, f.excessDb);
                EXPECT_LE (f.excessDb, 10.0) << id << " " << from << " -> " << to << " in blocks of " << blockSize;
            }
}

TEST (Dissari, EveryCharacterAndCabinetStaysFiniteAtLowRates)
{
    // The cabinets' and stacks' filters, the tilt and the post low-pass designed beyond Nyquist
    // at these rates are held below it.
    for (double fs : { 8000.0, 11025.0 })
        for (int character = 0; character < Dissari::numCharacters; ++character)
            for (int cabinet : { 0, 3, 5 })
            {
                // At 8 kHz Nyquist is 4 kHz, so the 19 kHz post low-pass and the 4.8 kHz low-pass
                // of cabinet 3 both lie beyond it. Full tone and drive add the most gain on top.
                const std::vector<std::pair<const char*, float>> values { { "character", (float) character }, { "cabinet", (float) cabinet },
                                                                          { "tone", 100.0f },          { "postlp", 19000.0f },
                                                                          { "prehp", 1000.0f },        { "drive", 48.0f } };
                // A comparison with NaN is false, so a peak that is not a number fails here just
                // like one that is too large.
                EXPECT_LT (lowRatePeak ("dissari", values, fs), 64.0f) << "character " << character << ", cabinet " << cabinet << " at " << fs << " Hz";
            }
}

TEST (Dissari, QualityChangeWithTheDryPathHeardDoesNotClick)
{
    // The processor's dry path follows the new latency while the effect crossfades its
    // oversamplers: at half mix, with bypass on and with delta on, the change stays smooth.
    struct Case
    {
        const char* label;
        std::vector<std::pair<const char*, float>> globals;
    };
    const Case cases[] = { { "half mix", { { "mix", 50.0f } } }, { "bypass", { { "bypass", 1.0f } } }, { "delta", { { "delta", 1.0f } } } };
    for (const auto& c : cases)
        for (const bool upwards : { true, false })
        {
            // The lambda holds c by reference, which is fine because measureMove runs within the
            // same pass of the loop.
            const auto setUp = [&c] (EffectHarness& h)
            {
                for (const auto& [id, value] : c.globals)
                    h.setGlobal (id, value);
            };
            const auto f = measureMove ("dissari", setUp, "dissari.quality", upwards ? 0.0f : 1.0f, upwards ? 1.0f : 0.0f, MotionSignal::lowSine);
            EXPECT_LE (f.excessDb, 10.0) << c.label << (upwards ? ", 2x to 4x" : ", 4x to 2x");
        }
}

TEST (Dissari, ChangedSettingsLandOnTheirOwnFilters)
{
    // A setting changed while audio runs ends up sounding as it does when set from the start:
    // every filter it moves is designed for the new value, not left as it was. Compared once
    // the memory of the old setting has died away.
    struct Change
    {
        const char* id;
        float from, to;
    };
    const Change changes[] = {
        { "cabinet", 1.0f, 3.0f },   { "cabinet", 3.0f, 5.0f },     { "cabinet", 2.0f, 0.0f },     { "character", 7.0f, 11.0f },
        { "character", 11.0f, 2.0f }, { "character", 12.0f, 6.0f }, { "prehp", 20.0f, 400.0f },    { "prehp", 400.0f, 90.0f },
        { "postlp", 20000.0f, 3000.0f }, { "postlp", 3000.0f, 9000.0f }, { "tone", 0.0f, 60.0f }, { "tone", 60.0f, -40.0f },
    };
    const double fs = 48000.0;
    const int settle = (int) (0.5 * fs), length = (int) (2.0 * fs);
    std::vector<float> noise ((size_t) length);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    juce::Random random (17);
    for (auto& v : noise)
        v = 0.3f * (random.nextFloat() * 2.0f - 1.0f);
    for (const auto& c : changes)
    {
        // Auto gain is off because its slow level match would still remember the old setting and
        // hide whether the filters agree. The base also gives each change a shaping character and
        // a cabinet to work with, unless the change itself replaces them.
        const std::vector<std::pair<const char*, float>> base { { "autogain", 0.0f }, { "drive", 18.0f }, { "cabinet", 2.0f }, { "character", 8.0f } };
        EffectHarness changed ("dissari"), fresh ("dissari");
        apply (changed, base);
        apply (fresh, base);
        changed.set (c.id, c.from);
        fresh.set (c.id, c.to);
        changed.prepareEffect (fs, 256);
        fresh.prepareEffect (fs, 256);
        const std::vector<float> before (noise.begin(), noise.begin() + settle), after (noise.begin() + settle, noise.end());
        changed.runEffect (before);
        changed.set (c.id, c.to);
        const auto a = changed.runEffect (after);
        // The fresh effect hears the same first half second as the changed one, so both reach the
        // compared stretch with the same input history. Only the setting during that half second
        // differs.
        fresh.runEffect (before);
        const auto b = fresh.runEffect (after);
        double worst = 0.0, level = 0.0;
        // The compared quarter second begins 1.25 s after the change, which leaves that long for
        // the old setting to fade.
        for (int i = a.getNumSamples() - (int) (0.25 * fs); i < a.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                worst = std::max (worst, (double) std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                level = std::max (level, (double) std::abs (b.getSample (ch, i)));
            }
        // The limit on the difference scales with this level, so a nearly silent output has to be
        // ruled out first. The difference may then be at most 1e-4 of the level, which is -80 dB.
        EXPECT_GT (level, 0.01) << c.id << " " << c.from << " -> " << c.to;
        EXPECT_LT (worst, 1.0e-4 * level) << c.id << " " << c.from << " -> " << c.to;
    }

    // A new rate designs every filter again.
    EffectHarness moved ("dissari"), fresh ("dissari");
    for (auto* h : { &moved, &fresh })
        apply (*h, { { "cabinet", 4.0f }, { "character", 10.0f }, { "prehp", 200.0f }, { "postlp", 6000.0f }, { "tone", 50.0f } });
    moved.prepareEffect (44100.0, 256);
    moved.runEffect (std::vector<float> (noise.begin(), noise.begin() + settle));
    // Preparing the used effect again must also drop all state from the run at 44.1 kHz. The
    // comparison below is exact, so a leftover of any size in a filter or a glide would fail it.
    moved.prepareEffect (96000.0, 256);
    fresh.prepareEffect (96000.0, 256);
    const std::vector<float> tail (noise.begin(), noise.begin() + settle);
    const auto a = moved.runEffect (tail), b = fresh.runEffect (tail);
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << "sample " << i << " after preparing at a new rate";
}
