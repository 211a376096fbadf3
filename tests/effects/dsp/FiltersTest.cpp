/*
 * Checks the filters in two ways. Frequency responses go to a Python reference: a test collects
 * designs, each pairing a request line with a callable around a freshly set up filter, and
 * compareWithReference sends them off in one batch, measures the impulse response of each callable
 * and compares the two transforms frequency by frequency. The remaining tests need no reference
 * and check properties directly, such as clamped parameters, unity gains, redesign in mid-stream,
 * block forms against per-sample forms, and recovery from NaN or infinity. Many of those compare
 * floats exactly, so a change in the order of arithmetic in one form of a filter can fail them.
 */
#include "effects/dsp/Filters.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

// One filter to be measured. The request line and the callable must describe the same parameters,
// because the reply is matched to the design by its position in the list.
struct Design
{
    std::string request; // one line of the python reference request
    std::string label;
    // Copies of a Design share one filter through the captured shared_ptr, so the callable gives a
    // true impulse response just once, before any other sample has run through it.
    std::function<float (float)> tick; // our filter, fresh state
};

// Impulse response of a filter tick, run until it has decayed far below its peak.
std::vector<double> impulseResponse (const std::function<float (float)>& tick)
{
    std::vector<double> h;
    // The tail is a peak hold that falls by 0.1 % per sample, so a zero crossing of a ringing
    // filter cannot end the loop early. Falling to 1e-9 of the peak takes at least about 20700
    // samples. An output of pure zeros never meets the strict comparison and runs the full 524288
    // samples.
    double peak = 0.0, tail = 0.0;
    for (int n = 0; n < (1 << 19); ++n)
    {
        const double y = tick (n == 0 ? 1.0f : 0.0f);
        h.push_back (y);
        peak = std::max (peak, std::abs (y));
        tail = std::max (tail * 0.999, std::abs (y));
        if (n > 4096 && tail < 1e-9 * peak)
            break;
    }
    return h;
}

std::vector<double> testFrequencies (double sampleRate)
{
    std::vector<double> f;
    // Logarithmic spacing: 27 steps from 20 Hz to 21 kHz, each a factor of about 1.294.
    for (int i = 0; i < 28; ++i)
        f.push_back (20.0 * std::pow (21000.0 / 20.0, i / 27.0));
    // Keeps the points below Nyquist. At 44100 Hz the limit is about 22006 Hz, so all 28 points
    // stay; points start to drop out at rates below about 42.1 kHz.
    f.erase (std::remove_if (f.begin(), f.end(), [&] (double x) { return x >= 0.499 * sampleRate; }), f.end());
    // Up to the top of the band at every rate.
    for (double fraction : {0.3, 0.4, 0.45, 0.47, 0.49})
        f.push_back (fraction * sampleRate);
    return f;
}

// Runs every design through the python reference once and compares magnitude and phase at
// each frequency: within 0.01 dB (and the matching phase) where the reference is above -60 dB.
void compareWithReference (const std::vector<Design>& designs, double sampleRate)
{
    const auto freqs = testFrequencies (sampleRate);
    std::string request = "freqs";
    // std::to_string writes six decimals, so the reference sees a frequency rounded by at most
    // 0.0000005 Hz, while our own transform uses the full double.
    for (auto f : freqs)
        request += " " + std::to_string (f);
    request += "\n";
    for (const auto& d : designs)
        request += d.request + "\n";

    const auto lines = parseNumberLines (runPythonReference ("filter_reference.py", request));
    // Guards the indexing of lines below. An ASSERT leaves just this function, so the calling test
    // still goes on to its next sample rate.
    ASSERT_EQ (lines.size(), designs.size()) << "python reference failed";

    for (size_t i = 0; i < designs.size(); ++i)
    {
        const auto h = impulseResponse (designs[i].tick);
        // The reply holds a real and an imaginary part for each frequency, in the order of the
        // request, hence the factor 2 and the indices 2k and 2k + 1.
        ASSERT_EQ (lines[i].size(), 2 * freqs.size());
        for (size_t k = 0; k < freqs.size(); ++k)
        {
            const std::complex<double> ref (lines[i][2 * k], lines[i][2 * k + 1]);
            const auto ours = dtft (h, freqs[k], sampleRate);
            // 1e-3 is -60 dB. Below it a ratio in dB would mostly measure rounding noise, so the
            // else branch bounds the absolute complex difference instead.
            if (std::abs (ref) > 1e-3)
            {
                EXPECT_NEAR (dbOf (std::abs (ours)), dbOf (std::abs (ref)), 0.01)
                    << designs[i].label << " at " << freqs[k] << " Hz";
                // Float rounding shows in the phase deep in a stop band (96 kHz, low cutoffs).
                const double phaseTolerance = std::abs (ref) > 1e-2 ? 0.0012 : 0.004;
                // The argument of the quotient is the phase difference already wrapped to -pi..pi.
                // Subtracting two separate arguments could be off by a full turn near the wrap.
                EXPECT_NEAR (std::arg (ours / ref), 0.0, phaseTolerance) << designs[i].label << " phase at " << freqs[k] << " Hz";
            }
            else
            {
                EXPECT_NEAR (std::abs (ours - ref), 0.0, 2e-5) << designs[i].label << " at " << freqs[k] << " Hz";
            }
        }
    }
}

// Indexed by the numeric value of Svf::Type, so the order has to follow that enum. A mismatch
// would put wrong names in the failure messages without changing a result.
const char* const typeNames[] = {"LowPass", "HighPass", "BandPass", "Notch", "Bell", "LowShelf", "HighShelf", "AllPass"};

} // namespace

// Ten settings for eight types give 80 designs per sample rate, sent to the reference as one
// request. The type travels as its number, so the script has to use the same numbering as
// Svf::Type.
TEST (DspSvf, EveryTypeMatchesRbjBiquads)
{
    struct Case
    {
        float freq, q, gainDb;
    };
    // Q from 0.1 to 10, cutoffs from 40 Hz to 0.45 fs (a negative frequency here means that
    // fraction of the rate).
    const Case cases[] = {{100.0f, 0.7071f, 6.0f}, {1000.0f, 2.0f, -9.0f}, {8000.0f, 0.5f, 12.0f}, {17000.0f, 1.3f, -4.0f},
                          {40.0f, 8.0f, 3.0f},     {250.0f, 0.1f, -12.0f}, {3000.0f, 10.0f, 9.0f}, {-0.45f, 0.1f, 6.0f},
                          {-0.45f, 10.0f, -6.0f},  {-0.45f, 0.7071f, 0.0f}};
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        std::vector<Design> designs;
        for (int type = 0; type < 8; ++type)
            for (auto c : cases)
            {
                // The loop variable is a copy, so the table keeps its negative fraction for the
                // next type and rate. For example, -0.45 becomes 21600 Hz at 48 kHz and 43200 Hz
                // at 96 kHz.
                if (c.freq < 0.0f)
                    c.freq = (float) (-c.freq * fs);
                // The filter has to outlive this loop pass, and std::function needs a copyable
                // callable; a captured shared_ptr gives both.
                auto svf = std::make_shared<Svf>();
                svf->setup ((Svf::Type) type, fs, c.freq, c.q, c.gainDb);
                // The request carries the values as given, before any clamping by setup. New cases
                // must therefore stay within the limits checked in
                // ClampsGiveTheLimitDesignsAndStayStable, or the two sides would describe
                // different filters.
                designs.push_back ({"svf " + std::to_string (type) + " " + std::to_string (fs) + " " + std::to_string (c.freq) +
                                        " " + std::to_string (c.q) + " " + std::to_string (c.gainDb),
                                    std::string (typeNames[type]) + " " + std::to_string (c.freq) + " Hz q " +
                                        std::to_string (c.q) + " fs " + std::to_string (fs),
                                    [svf] (float x) { return svf->processSample (x, 1); }});
            }
        compareWithReference (designs, fs);
    }
}

TEST (DspSvf, CascadeMatchesScipyButterworthAtEveryOrder)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        std::vector<Design> designs;
        for (bool highPass : {false, true})
            for (int order : {2, 4, 6, 8})
                for (float freq : {60.0f, 1200.0f, 9000.0f, 19000.0f, (float) (0.45 * fs)})
                {
                    auto cascade = std::make_shared<SvfCascade>();
                    cascade->setup (highPass, fs, freq, order);
                    designs.push_back ({std::string ("butter ") + (highPass ? "highpass " : "lowpass ") + std::to_string (fs) +
                                            " " + std::to_string (freq) + " " + std::to_string (order),
                                        std::string (highPass ? "HP" : "LP") + " order " + std::to_string (order) + " at " +
                                            std::to_string (freq) + " fs " + std::to_string (fs),
                                        [cascade] (float x) { return cascade->processSample (x, 0); }});
                }
        compareWithReference (designs, fs);
    }
}

TEST (DspSvf, OnePoleMatchesFirstOrderButterworth)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        std::vector<Design> designs;
        for (bool highPass : {false, true})
            for (float freq : {20.0f, 700.0f, 6000.0f, 15000.0f, (float) (0.45 * fs)})
            {
                // One setup serves both responses, and the choice falls at each call. Every design
                // still gets its own OnePole, so low-pass and high-pass measurements do not share
                // state.
                auto pole = std::make_shared<OnePole>();
                pole->setup (fs, freq);
                designs.push_back ({std::string ("butter ") + (highPass ? "highpass " : "lowpass ") + std::to_string (fs) + " " +
                                        std::to_string (freq) + " 1",
                                    std::string ("one-pole ") + (highPass ? "HP " : "LP ") + std::to_string (freq),
                                    [pole, highPass] (float x)
                                    { return highPass ? pole->processHighPass (x, 0) : pole->processLowPass (x, 0); }});
            }
        compareWithReference (designs, fs);
    }
}

TEST (DspSvf, ClampsGiveTheLimitDesignsAndStayStable)
{
    // Exact comparison is intended: a clamped value must enter the same arithmetic as the limit
    // itself, so all six coefficients come out bit-identical.
    auto sameCoefficients = [] (const Svf& a, const Svf& b)
    { return a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3 && a.m0 == b.m0 && a.m1 == b.m1 && a.m2 == b.m2; };
    for (double fs : {44100.0, 48000.0})
        for (int type = 0; type < 8; ++type)
            for (float gainDb : {-24.0f, 0.0f, 24.0f})
            {
                const auto t = (Svf::Type) type;
                Svf low, lowRef, high, highRef, wide, wideRef;
                low.setup (t, fs, 1.0f, 0.7f, gainDb);
                lowRef.setup (t, fs, 5.0f, 0.7f, gainDb);
                // 0.7 fs lies above Nyquist, where the tangent used in such designs turns
                // negative. At 48 kHz the request of 33600 Hz has to act as 23520 Hz.
                high.setup (t, fs, (float) (0.7 * fs), 0.7f, gainDb);
                highRef.setup (t, fs, (float) (0.49 * fs), 0.7f, gainDb);
                // A Q of zero would mean dividing by zero in 1/Q, so it has to act as 0.025.
                wide.setup (t, fs, 1000.0f, 0.0f, gainDb);
                wideRef.setup (t, fs, 1000.0f, 0.025f, gainDb);
                EXPECT_TRUE (sameCoefficients (low, lowRef)) << typeNames[type];
                EXPECT_TRUE (sameCoefficients (high, highRef)) << typeNames[type];
                EXPECT_TRUE (sameCoefficients (wide, wideRef)) << typeNames[type];
                // For these two types m1 is -1/Q, and 1/0.025 is 40. This pins the limit itself;
                // the comparison above would also pass if both filters were clamped to some larger
                // Q.
                if (t == Svf::HighPass || t == Svf::Notch)
                {
                    EXPECT_FLOAT_EQ (wide.m1, -40.0f) << typeNames[type];
                }

                // At each corner of the clamps: white noise, then silence. The output must stay
                // finite and bounded and its impulse tail must be decaying.
                for (float freq : {5.0f, (float) (0.49 * fs)})
                    for (float q : {0.025f, 0.7071f, 40.0f})
                    {
                        Svf svf;
                        svf.setup (t, fs, freq, q, gainDb);
                        const auto noise = whiteNoise ((int) fs, 1.0, 7);
                        double maxOut = 0.0;
                        // Needs its own flag, because std::max (maxOut, NaN) keeps maxOut and a
                        // NaN would slip past the bound on the peak.
                        bool finite = true;
                        for (float x : noise)
                        {
                            const float y = svf.processSample (x, 0);
                            finite = finite && std::isfinite (y);
                            maxOut = std::max (maxOut, (double) std::abs (y));
                        }
                        // Compares the peak in the second second of silence with the peak in the
                        // fourth. The slowest corner, 5 Hz at Q 40, has a decay time constant of
                        // about 40 / (5 pi) = 2.5 s, so a plain resonance falls to roughly 46 %
                        // between the two windows. Equality has to pass too, since a fast filter
                        // may reach exact zero in both.
                        double early = 0.0, late = 0.0;
                        for (int n = 0; n < 4 * (int) fs; ++n)
                        {
                            const float y = svf.processSample (0.0f, 0);
                            finite = finite && std::isfinite (y);
                            if (n >= (int) fs && n < 2 * (int) fs)
                                early = std::max (early, (double) std::abs (y));
                            if (n >= 3 * (int) fs)
                                late = std::max (late, (double) std::abs (y));
                        }
                        const auto where = std::string (typeNames[type]) + " f " + std::to_string (freq) + " q " +
                                           std::to_string (q) + " gain " + std::to_string (gainDb);
                        EXPECT_TRUE (finite) << where;
                        // Bounded by the largest gain a design can have (Q 40 band-pass boost or a 24 dB shelf/bell at Q 40).
                        EXPECT_LT (maxOut, 2000.0) << where;
                        EXPECT_TRUE (late <= early) << where;
                    }
            }
}

TEST (DspSvf, PassThroughFlatDesignsAndUnityPoints)
{
    const double fs = 48000.0;
    const auto x = sine (4800, 997.0, fs, 0.5);

    Svf fresh;
    SvfCascade freshCascade;
    for (float v : x)
    {
        // A filter that was never set up must pass its input through bit for bit.
        EXPECT_EQ (fresh.processSample (v, 0), v);
        EXPECT_EQ (freshCascade.processSample (v, 1), v);
    }

    // Bell and shelves at 0 dB are flat; band-pass is unity at its centre, all-pass everywhere.
    auto gainAt = [fs] (Svf svf, double freq)
    {
        // The filter came in by value, so the caller's copy stays untouched. The reset must clear
        // the state and leave the coefficients in place.
        svf.reset();
        const auto s = sine (48000, freq, fs, 1.0);
        std::vector<float> y;
        for (float v : s)
            y.push_back (svf.processSample (v, 0));
        // The first half second lets the filter settle. The other 24000 samples hold a whole
        // number of cycles at each frequency used in this test, such as 5 cycles at 10 Hz, so the
        // measurement has no partial cycle.
        return std::abs (toneOf (y.data() + 24000, 24000, freq, fs));
    };
    for (double freq : {50.0, 1000.0, 15000.0})
        for (auto type : {Svf::Bell, Svf::LowShelf, Svf::HighShelf})
        {
            Svf svf;
            svf.setup (type, fs, 2000.0f, 0.9f, 0.0f);
            EXPECT_NEAR (dbOf (gainAt (svf, freq)), 0.0, 0.001) << type << " at " << freq;
        }
    Svf bandPass, allPass, lowShelf, highShelf;
    bandPass.setup (Svf::BandPass, fs, 1500.0f, 3.0f, 0.0f);
    EXPECT_NEAR (dbOf (gainAt (bandPass, 1500.0)), 0.0, 0.01);
    allPass.setup (Svf::AllPass, fs, 1500.0f, 3.0f, 0.0f);
    for (double freq : {100.0, 1500.0, 12000.0})
        EXPECT_NEAR (dbOf (gainAt (allPass, freq)), 0.0, 0.001);
    lowShelf.setup (Svf::LowShelf, fs, 1000.0f, 0.7071f, 6.0f);
    highShelf.setup (Svf::HighShelf, fs, 1000.0f, 0.7071f, 6.0f);
    // 10 Hz and 23 kHz lie far enough from the 1 kHz corner for a shelf to have reached its full
    // gain on one side and 0 dB on the other.
    EXPECT_NEAR (dbOf (gainAt (lowShelf, 10.0)), 6.0, 0.02);
    EXPECT_NEAR (dbOf (gainAt (lowShelf, 23000.0)), 0.0, 0.02);
    EXPECT_NEAR (dbOf (gainAt (highShelf, 10.0)), 0.0, 0.02);
    EXPECT_NEAR (dbOf (gainAt (highShelf, 23000.0)), 6.0, 0.02);
}

TEST (DspSvf, CascadeOrdersAndRedesignKeepsState)
{
    const double fs = 44100.0;
    struct Case
    {
        int order, sections;
    };
    // The section count is the order divided by two, rounded down and held between 1 and 4: order
    // 7 gives 3, order 10 would give 5 but stops at 4, and 0 or -4 gives 1.
    for (const auto& c :
         {Case {0, 1}, Case {1, 1}, Case {2, 1}, Case {3, 1}, Case {5, 2}, Case {7, 3}, Case {8, 4}, Case {10, 4}, Case {-4, 1}})
    {
        SvfCascade cascade;
        cascade.setup (true, fs, 500.0f, c.order);
        EXPECT_EQ (cascade.numSections, c.sections) << "order " << c.order;
    }
    SvfCascade order2;
    // Order 0 has to fall back to the second-order Butterworth design, which is a single section
    // with Q = 1/sqrt(2).
    order2.setup (false, fs, 500.0f, 0);
    Svf butter;
    butter.setup (Svf::LowPass, fs, 500.0f, 0.70710678f, 0.0f);
    EXPECT_EQ (order2.sections[0].a1, butter.a1);

    // Redesigning every block with the same values leaves the output bit-identical; a new
    // frequency mid-stream changes it without a reset transient (no sample jumps).
    SvfCascade once, everyBlock;
    once.setup (false, fs, 3000.0f, 4);
    const auto x = sine (8192, 440.0, fs, 0.8);
    float previous = 0.0f, maxStep = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // 4096 is a multiple of 64, so the new frequency arrives exactly where the bit-identical
        // comparison below ends.
        if (i % 64 == 0)
            everyBlock.setup (false, fs, i < 4096 ? 3000.0f : 2500.0f, 4);
        const float a = once.processSample (x[i], 0);
        const float b = everyBlock.processSample (x[i], 0);
        if (i < 4096)
        {
            ASSERT_EQ (a, b) << i;
        }
        // A redesign that cleared the state would pull the output towards zero at once, a step of
        // up to about 0.8 depending on the phase, far above the limit below.
        if (i > 0)
            maxStep = std::max (maxStep, std::abs (b - previous));
        previous = b;
    }
    // A 440 Hz sine of 0.8 moves at most 0.8 * 2 pi * 440 / fs = 0.050 per sample.
    EXPECT_LT (maxStep, 0.052f);
}

TEST (DspSvf, OnePoleCoefficientClampsAndOutPointer)
{
    // The coefficient g / (g + 1) is never negative, so -1 shows whether the function wrote
    // through the pointer.
    float stored = -1.0f;
    const float g0 = onePoleCoefficient (&stored, 48000.0, 0.0f);
    EXPECT_EQ (stored, g0);
    // A null pointer is allowed and just skips the store. 0 Hz has to act as 1 Hz, and the next
    // line checks the upper limit of 0.49 fs.
    EXPECT_EQ (g0, onePoleCoefficient (nullptr, 48000.0, 1.0f));
    EXPECT_EQ (onePoleCoefficient (nullptr, 48000.0, 40000.0f), onePoleCoefficient (nullptr, 48000.0, 0.49f * 48000.0f));
    // Worked value: tan(pi / 48) is about 0.0655, which gives a coefficient of about 0.0615.
    const float g = std::tan (1000.0f * 3.1415927f / 48000.0f);
    EXPECT_FLOAT_EQ (onePoleCoefficient (nullptr, 48000.0, 1000.0f), g / (g + 1.0f));
}

namespace
{
// Every response at a few settings, as (type, frequency, q, gain).
struct SvfSetting
{
    Svf::Type type;
    float freq, q, gainDb;
};
// One setting per type, used by both the block-form test and the non-finite test.
const SvfSetting blockSettings[] = {{Svf::LowPass, 200.0f, 0.7071f, 0.0f}, {Svf::HighPass, 9000.0f, 10.0f, 0.0f},
                                    {Svf::BandPass, 21000.0f, 0.1f, 0.0f}, {Svf::Notch, 50.0f, 3.0f, 0.0f},
                                    {Svf::Bell, 1000.0f, 1.2f, 12.0f},     {Svf::LowShelf, 90.0f, 0.5f, -9.0f},
                                    {Svf::HighShelf, 6000.0f, 0.9f, 6.0f}, {Svf::AllPass, 3000.0f, 4.0f, 0.0f}};
} // namespace

TEST (DspSvf, BlockFormsGiveThePerSampleOutput)
{
    const double fs = 48000.0;
    const auto left = whiteNoise (3000, 0.7, 41), right = whiteNoise (3000, 0.4, 42);
    // Filters copies of the inputs in place, in consecutive blocks, so the state has to carry over
    // from one block to the next.
    auto runBlocks = [&] (auto& filter, auto&& processBlock, int numChannels)
    {
        std::vector<float> l = left, r = right;
        // Uneven lengths from 1 to 257 exercise odd sizes and remainders: 1, 6, 31, 156, 10, 51,
        // 256, 253 and so on. The min below cuts the last block so that it ends at sample 3000.
        for (int start = 0, len = 1; start < 3000; start += len, len = len * 5 % 257 + 1)
        {
            const int n = std::min (len, 3000 - start);
            float* channels[2] = {l.data() + start, r.data() + start};
            processBlock (filter, channels, numChannels, n);
        }
        return std::pair {l, r};
    };
    auto expectSame = [] (const std::vector<float>& a, const std::vector<float>& b, const std::string& what)
    {
        // Exact equality: the block form has to do the same float operations as the per-sample
        // form. The ASSERT ends this lambda at the first difference, and the test carries on with
        // the next comparison.
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << what << " at " << i;
    };

    for (const auto& s : blockSettings)
    {
        Svf perSample, perBlock;
        perSample.setup (s.type, fs, s.freq, s.q, s.gainDb);
        perBlock.setup (s.type, fs, s.freq, s.q, s.gainDb);
        std::vector<float> l = left, r = right;
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = perSample.processSample (l[i], 0);
            r[i] = perSample.processSample (r[i], 1);
        }
        const auto [bl, br] = runBlocks (perBlock, [] (Svf& f, float* const* ch, int nc, int n) { f.process (ch, nc, n); }, 2);
        const auto what = std::string (typeNames[s.type]);
        expectSame (bl, l, what + " left");
        expectSame (br, r, what + " right");

        // With one channel the left output must equal the left of the stereo run. The right
        // pointer is still passed, and its samples have to stay as they were.
        Svf mono;
        mono.setup (s.type, fs, s.freq, s.q, s.gainDb);
        const auto [ml, mr] = runBlocks (mono, [] (Svf& f, float* const* ch, int nc, int n) { f.process (ch, nc, n); }, 1);
        expectSame (ml, l, what + " mono");
        expectSame (mr, right, what + " mono leaves the second channel");
    }

    for (int order : {2, 4, 6, 8})
        for (bool highPass : {false, true})
        {
            SvfCascade perSample, perBlock;
            perSample.setup (highPass, fs, 700.0f, order);
            perBlock.setup (highPass, fs, 700.0f, order);
            std::vector<float> l = left, r = right;
            for (size_t i = 0; i < l.size(); ++i)
            {
                l[i] = perSample.processSample (l[i], 0);
                r[i] = perSample.processSample (r[i], 1);
            }
            const auto [bl, br] =
                runBlocks (perBlock, [] (SvfCascade& f, float* const* ch, int nc, int n) { f.process (ch, nc, n); }, 2);
            expectSame (bl, l, "cascade order " + std::to_string (order));
            expectSame (br, r, "cascade order " + std::to_string (order));
        }

    for (bool highPass : {false, true})
    {
        OnePole perSample, perBlock;
        perSample.setup (fs, 1500.0f);
        perBlock.setup (fs, 1500.0f);
        std::vector<float> l = left, r = right;
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = highPass ? perSample.processHighPass (l[i], 0) : perSample.processLowPass (l[i], 0);
            r[i] = highPass ? perSample.processHighPass (r[i], 1) : perSample.processLowPass (r[i], 1);
        }
        // The block and per-sample forms of OnePole share their names and differ by arguments: a
        // channel array with two counts here, a sample and a channel index above.
        const auto [bl, br] = runBlocks (
            perBlock,
            [highPass] (OnePole& f, float* const* ch, int nc, int n)
            { highPass ? f.processHighPass (ch, nc, n) : f.processLowPass (ch, nc, n); },
            2);
        expectSame (bl, l, "one-pole");
        expectSame (br, r, "one-pole");
    }
}

TEST (DspSvf, NonFiniteInputLeavesNoTraceAfterTheNextBlock)
{
    // One NaN, +inf or -inf in the middle of a block: from the next block on every output is finite and the filter runs on as one
    // that was never fed the bad sample (its state restarted from silence).
    const double fs = 48000.0;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    const auto x = whiteNoise (2048, 0.5, 43);
    constexpr int blockLength = 256;

    // Runs two filters from the same factory side by side, one fed the bad sample and one fed zero
    // in its place. The factory is called anew for each bad value and form, so no state leaks
    // between cases. A failed ASSERT ends the check for this filter, and the test goes on with the
    // next.
    auto check = [&] (const std::string& what, auto makeFilter, auto&& processBlock)
    {
        for (float b : bad)
            for (bool blockForm : {false, true})
            {
                auto filter = makeFilter();
                auto clean = makeFilter();
                std::vector<float> l = x, r = x, cl = x, cr = x;
                l[300] = b; // in the second block, on the left only
                cl[300] = 0.0f;
                for (int start = 0; start < 2048; start += blockLength)
                {
                    float* ch[2] = {l.data() + start, r.data() + start};
                    processBlock (filter, ch, blockForm, blockLength);
                    float* cch[2] = {cl.data() + start, cr.data() + start};
                    processBlock (clean, cch, blockForm, blockLength);
                }
                const auto label = what + " bad " + std::to_string (b) + (blockForm ? " block form" : " per sample");
                // Sample 300 lies in the second block, 256 to 511. The left output may be
                // non-finite for the rest of that block, so checking starts at 512.
                for (int i = 512; i < 2048; ++i)
                {
                    ASSERT_TRUE (std::isfinite (l[(size_t) i])) << label << " at " << i;
                    // The other channel never noticed.
                    ASSERT_EQ (r[(size_t) i], cr[(size_t) i]) << label << " at " << i;
                }
                // Still filtering: the last block is close to what the clean run gives.
                double diff = 0.0, ref = 0.0;
                // The left channel cannot be compared exactly, because its state restarted while
                // the clean one ran on. By samples 1792 to 2047 the difference has to have died
                // down to below 1 % of the clean energy, which is -20 dB.
                for (int i = 2048 - blockLength; i < 2048; ++i)
                {
                    diff += std::pow (l[(size_t) i] - cl[(size_t) i], 2.0);
                    ref += std::pow (cl[(size_t) i], 2.0);
                }
                EXPECT_LT (diff, 0.01 * ref) << label;
            }
    };
    // Serves Svf and SvfCascade, which share these call forms. OnePole has no common process call
    // here, so it gets its own lambda below.
    auto perSampleOrBlock = [] (auto& f, float* const* ch, bool blockForm, int n)
    {
        if (blockForm)
        {
            f.process (ch, 2, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                ch[0][i] = f.processSample (ch[0][i], 0);
                ch[1][i] = f.processSample (ch[1][i], 1);
            }
        }
    };
    for (const auto& s : blockSettings)
        check (std::string (typeNames[s.type]),
               [&]
               {
                   Svf f;
                   f.setup (s.type, fs, s.freq, s.q, s.gainDb);
                   return f;
               },
               perSampleOrBlock);
    check ("cascade",
           [&]
           {
               SvfCascade f;
               // Order 8 runs four sections in series, and all of them have to recover for the
               // output to become finite again.
               f.setup (false, fs, 2000.0f, 8);
               return f;
           },
           perSampleOrBlock);
    check ("one-pole",
           [&]
           {
               OnePole f;
               f.setup (fs, 2000.0f);
               return f;
           },
           [] (OnePole& f, float* const* ch, bool blockForm, int n)
           {
               if (blockForm)
               {
                   f.processLowPass (ch, 2, n);
               }
               else
               {
                   for (int i = 0; i < n; ++i)
                   {
                       ch[0][i] = f.processLowPass (ch[0][i], 0);
                       ch[1][i] = f.processLowPass (ch[1][i], 1);
                   }
               }
           });
}
