#include "effects/dsp/Loudness.h"
#include "DspTestSupport.h"
#include "Ebur128Reference.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

using Channels = std::vector<std::vector<float>>;

// A piece of test signal: a 1 kHz-style tone, a log sweep, noise, or silence.
struct Segment
{
    enum Kind
    {
        Tone,
        Sweep,
        Noise,
        LowNoise,
        Silence
    } kind;
    double seconds;
    double levelDb;          // peak level for tones and sweeps, RMS-ish for noise
    double frequency = 1000; // tones; sweeps start here
    double endFrequency = 0; // sweeps
};

std::vector<float> render (const std::vector<Segment>& segments, double fs, unsigned seed)
{
    std::vector<float> out;
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss (0.0, 1.0);
    double phase = 0.0, lowState = 0.0;
    for (const auto& s : segments)
    {
        const int n = (int) std::lround (s.seconds * fs);
        const double a = gainOfDb (s.levelDb);
        for (int i = 0; i < n; ++i)
        {
            double x = 0.0;
            switch (s.kind)
            {
                case Segment::Tone:
                    x = a * std::sin (phase);
                    phase += 2.0 * pi * s.frequency / fs;
                    break;
                case Segment::Sweep:
                {
                    const double f = s.frequency * std::pow (s.endFrequency / s.frequency, (double) i / n);
                    x = a * std::sin (phase);
                    phase += 2.0 * pi * f / fs;
                    break;
                }
                case Segment::Noise:
                    x = a * gauss (rng);
                    break;
                case Segment::LowNoise:
                    lowState += 0.05 * (gauss (rng) - lowState);
                    x = a * 4.0 * lowState;
                    break;
                case Segment::Silence:
                    break;
            }
            out.push_back ((float) x);
        }
    }
    return out;
}

struct Programme
{
    const char* name;
    std::vector<Segment> left, right; // right empty: the left signal on both sides
    double expectedIntegrated = 0.0;  // 0: compared with libebur128 only
};

// Raised-cosine fade-in, so that an abrupt start adds no overshoot of its own.
void fadeIn (std::vector<float>& x, int n)
{
    for (int i = 0; i < n && i < (int) x.size(); ++i)
        x[(size_t) i] *= (float) (0.5 - 0.5 * std::cos (pi * i / n));
}

juce::AudioBuffer<float> bufferOf (const Channels& ch, size_t start, int n)
{
    juce::AudioBuffer<float> b ((int) ch.size(), n);
    for (size_t c = 0; c < ch.size(); ++c)
        b.copyFrom ((int) c, 0, ch[c].data() + start, n);
    return b;
}

// Feeds a signal to our meter and to libebur128 block by block and compares momentary,
// short-term and integrated loudness at every block boundary where each is defined.
void compareWithEbur128 (const Channels& channels, double fs, const std::string& label, double expectedIntegrated)
{
    LoudnessMeter meter;
    meter.prepare (fs);
    Ebur128Reference ref ((int) channels.size(), fs);
    const int block = meter.blockSize;
    const size_t total = channels[0].size();
    int blocks = 0, compared = 0;
    for (size_t start = 0; start + (size_t) block <= total; start += (size_t) block)
    {
        auto buffer = bufferOf (channels, start, block);
        meter.process (buffer, block);
        ref.add (channels, start, (size_t) block);
        ++blocks;
        // Energies at or below 1e-10 (-100.7 LUFS) read as -70 here; libebur128 says -inf for silence.
        auto check = [&] (double ours, double theirs, const char* what)
        {
            if (theirs > -100.0)
            {
                EXPECT_NEAR (ours, theirs, 0.1) << label << " " << what << " after block " << blocks;
                ++compared;
            }
            else
            {
                EXPECT_EQ (ours, -70.0) << label << " " << what << " after block " << blocks;
            }
        };
        if (blocks >= 4)
        {
            check (meter.momentaryLufs, ref.momentary(), "momentary");
            check (meter.integratedLufs, ref.integrated(), "integrated");
        }
        else
        {
            EXPECT_EQ (meter.momentaryLufs, -70.0f) << label;
        }
        if (blocks >= 30)
            check (meter.shortTermLufs, ref.shortTerm(), "short-term");
    }
    EXPECT_GT (compared, blocks) << label;
    if (expectedIntegrated != 0.0)
    {
        EXPECT_NEAR (meter.integratedLufs, expectedIntegrated, 0.1) << label;
    }
}

const std::vector<Programme>& programmes()
{
    using S = Segment;
    static const std::vector<Programme> list = {
        {"sine -23", {{S::Tone, 8, -23}}, {}, -23.0},
        {"sine -33", {{S::Tone, 8, -33}}, {}, -33.0},
        {"relative gate", {{S::Tone, 3, -36}, {S::Tone, 10, -23}, {S::Tone, 3, -36}}, {}, 0.0},
        {"both gates", {{S::Tone, 2, -72}, {S::Tone, 3, -36}, {S::Tone, 10, -23}, {S::Tone, 3, -36}, {S::Tone, 2, -72}}, {}, 0.0},
        {"level steps", {{S::Tone, 5, -26}, {S::Tone, 5, -20}, {S::Tone, 5, -26}}, {}, 0.0},
        {"tone bursts",
         {{S::Tone, 0.5, -20},
          {S::Silence, 0.5, 0},
          {S::Tone, 0.05, -20},
          {S::Silence, 0.35, 0},
          {S::Tone, 1.3, -14},
          {S::Silence, 0.2, 0},
          {S::Tone, 3.0, -26},
          {S::Silence, 1.1, 0},
          {S::Tone, 0.25, -18},
          {S::Silence, 0.9, 0},
          {S::Tone, 2.0, -20, 200}},
         {{S::Silence, 0.3, 0}, {S::Tone, 2.0, -30, 3000}, {S::Silence, 2.0, 0}, {S::Tone, 6.0, -24, 500}},
         0.0},
        {"alternating",
         {{S::Tone, 2, -20}, {S::Tone, 2, -30}, {S::Tone, 2, -20}, {S::Tone, 2, -30}, {S::Tone, 2, -20}, {S::Tone, 2, -30}},
         {},
         0.0},
        {"sweep", {{S::Sweep, 10, -20, 20, 20000}}, {{S::Sweep, 10, -26, 20000, 20}}, 0.0},
        {"noise", {{S::Noise, 6, -20}}, {{S::LowNoise, 6, -18}}, 0.0},
    };
    return list;
}

// The highest true peak of `x` by our detector (on channel slot `channel`) and by libebur128.
std::pair<float, double> truePeaks (const std::vector<float>& x, double fs, int channel)
{
    TruePeakDetector detector;
    float ours = 0.0f;
    for (float v : x)
        ours = std::max (ours, detector.processSample (v, channel));
    Ebur128Reference ref (1, fs, EBUR128_MODE_TRUE_PEAK);
    ref.add ({x}, 0, x.size());
    return { ours, ref.truePeak() };
}

} // namespace

TEST (DspLoudnessMeter, MatchesLibebur128OnTestProgrammes)
{
    for (double fs : {44100.0, 48000.0})
        for (const auto& p : programmes())
        {
            const auto left = render (p.left, fs, 11);
            const auto right = p.right.empty() ? left : render (p.right, fs, 12);
            const auto n = std::min (left.size(), right.size());
            Channels stereo {std::vector<float> (left.begin(), left.begin() + (long) n),
                             std::vector<float> (right.begin(), right.begin() + (long) n)};
            const auto label = std::string (p.name) + " at " + std::to_string ((int) fs);
            // Two channels of the same signal read like the mono signal (counted on both sides).
            compareWithEbur128 (stereo, fs, label + " stereo", p.right.empty() ? p.expectedIntegrated : 0.0);
            compareWithEbur128 ({left}, fs, label + " mono", p.right.empty() ? p.expectedIntegrated : 0.0);
        }
}

TEST (DspLoudnessMeter, EbuTech3341IntegratedCases)
{
    using S = Segment;
    // The stereo 1 kHz cases of EBU Tech 3341 at their full lengths, with their expected readings.
    const std::vector<Programme> cases = {
        {"case 1", {{S::Tone, 20, -23}}, {}, -23.0},
        {"case 2", {{S::Tone, 20, -33}}, {}, -33.0},
        {"case 3", {{S::Tone, 10, -36}, {S::Tone, 60, -23}, {S::Tone, 10, -36}}, {}, -23.0},
        {"case 4",
         {{S::Tone, 10, -72}, {S::Tone, 10, -36}, {S::Tone, 60, -23}, {S::Tone, 10, -36}, {S::Tone, 10, -72}},
         {},
         -23.0},
        {"case 5", {{S::Tone, 20, -26}, {S::Tone, 20.1, -20}, {S::Tone, 20, -26}}, {}, -23.0},
    };
    for (double fs : {44100.0, 48000.0})
        for (const auto& c : cases)
        {
            const auto x = render (c.left, fs, 1);
            LoudnessMeter meter;
            meter.prepare (fs);
            juce::AudioBuffer<float> buffer (2, (int) x.size());
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, x.data(), (int) x.size());
            meter.process (buffer, buffer.getNumSamples());
            Ebur128Reference ref (2, fs, EBUR128_MODE_I);
            ref.add ({x, x}, 0, x.size());
            EXPECT_NEAR (meter.integratedLufs, c.expectedIntegrated, 0.1) << c.name << " at " << fs;
            EXPECT_NEAR (meter.integratedLufs, ref.integrated(), 0.1) << c.name << " at " << fs;
            if (c.left.size() == 1)
            {
                EXPECT_NEAR (meter.momentaryLufs, c.expectedIntegrated, 0.1) << c.name;
                EXPECT_NEAR (meter.shortTermLufs, c.expectedIntegrated, 0.1) << c.name;
            }
        }
}

TEST (DspLoudnessMeter, BlocksChunkingAndGates)
{
    LoudnessMeter m44, m48;
    m44.prepare (44100.0);
    m48.prepare (48000.0);
    EXPECT_EQ (m44.blockSize, 4410);
    EXPECT_EQ (m48.blockSize, 4800);
    EXPECT_EQ (m48.histogram.size(), 800u);

    // Silence: all three stay -70 and nothing enters the histogram.
    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();
    for (int i = 0; i < 50; ++i)
        m48.process (silence, 4800);
    EXPECT_EQ (m48.momentaryLufs, -70.0f);
    EXPECT_EQ (m48.shortTermLufs, -70.0f);
    EXPECT_EQ (m48.integratedLufs, -70.0f);
    for (auto n : m48.histogram)
        EXPECT_EQ (n, 0);

    // Momentary takes a value at the fourth block; short-term at the first.
    const auto tone = sine (48000, 1000.0, 48000.0, 0.1);
    juce::AudioBuffer<float> buffer (2, 4800);
    m48.reset();
    for (int b = 0; b < 4; ++b)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, tone.data() + b * 4800, 4800);
        m48.process (buffer, 4800);
        EXPECT_EQ (m48.momentaryLufs == -70.0f, b < 3) << b;
        EXPECT_NEAR (m48.shortTermLufs, -20.0, 0.1) << b;
    }

    // A programme at -75 LUFS never enters the histogram (absolute gate).
    LoudnessMeter quiet;
    quiet.prepare (48000.0);
    const auto faint = sine (48000 * 2, 1000.0, 48000.0, gainOfDb (-75.0));
    juce::AudioBuffer<float> fb (2, (int) faint.size());
    for (int c = 0; c < 2; ++c)
        fb.copyFrom (c, 0, faint.data(), (int) faint.size());
    quiet.process (fb, fb.getNumSamples());
    EXPECT_NEAR (quiet.momentaryLufs, -75.0, 0.1);
    EXPECT_EQ (quiet.integratedLufs, -70.0f);
    for (auto n : quiet.histogram)
        EXPECT_EQ (n, 0);

    // Any chunking gives the same readings; the integrated value holds through silence.
    const auto noise = whiteNoise (48000 * 5, 0.2, 5);
    LoudnessMeter whole, pieces;
    whole.prepare (48000.0);
    pieces.prepare (48000.0);
    juce::AudioBuffer<float> all (1, (int) noise.size());
    all.copyFrom (0, 0, noise.data(), (int) noise.size());
    whole.process (all, all.getNumSamples());
    for (int start = 0, len = 1; start < (int) noise.size(); start += len, len = len * 3 % 1013 + 1)
    {
        const int n = std::min (len, (int) noise.size() - start);
        juce::AudioBuffer<float> piece (1, n);
        piece.copyFrom (0, 0, noise.data() + start, n);
        pieces.process (piece, n);
    }
    EXPECT_EQ (whole.momentaryLufs, pieces.momentaryLufs);
    EXPECT_EQ (whole.shortTermLufs, pieces.shortTermLufs);
    EXPECT_EQ (whole.integratedLufs, pieces.integratedLufs);
    // Once the momentary window holds only silence, nothing more is gated in.
    juce::AudioBuffer<float> mono (1, 4800);
    mono.clear();
    for (int i = 0; i < 4; ++i)
        whole.process (mono, 4800);
    const float integrated = whole.integratedLufs;
    for (int i = 0; i < 40; ++i)
        whole.process (mono, 4800);
    EXPECT_EQ (whole.integratedLufs, integrated);
    EXPECT_EQ (whole.momentaryLufs, -70.0f);
}

TEST (DspLoudnessMeter, NonFiniteSamplesCountAsSilence)
{
    // A NaN or infinite sample reads as a silent one; the readings carry on as before.
    const auto noise = whiteNoise (48000 * 4, 0.3, 12);
    juce::AudioBuffer<float> dirty (2, (int) noise.size()), clean (2, (int) noise.size());
    for (int c = 0; c < 2; ++c)
    {
        dirty.copyFrom (c, 0, noise.data(), (int) noise.size());
        clean.copyFrom (c, 0, noise.data(), (int) noise.size());
    }
    const int positions[] = {1000, 1001, 30000, 100000};
    for (int k = 0; k < 4; ++k)
    {
        const float bad = k % 2 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        dirty.setSample (k % 2, positions[k], bad);
        clean.setSample (k % 2, positions[k], 0.0f);
    }
    LoudnessMeter a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    a.process (dirty, dirty.getNumSamples());
    b.process (clean, clean.getNumSamples());
    EXPECT_EQ (a.momentaryLufs, b.momentaryLufs);
    EXPECT_EQ (a.shortTermLufs, b.shortTermLufs);
    EXPECT_EQ (a.integratedLufs, b.integratedLufs);
    EXPECT_NEAR (a.integratedLufs, b.momentaryLufs, 0.5);
    EXPECT_GT (a.integratedLufs, -30.0f);
}

TEST (DspTruePeakDetector, EbuTruePeakSignals)
{
    struct Case
    {
        double fraction, phaseDeg, truePeakDb;
    };
    // Sines at fs/4, fs/6 and fs/8 whose samples miss the peaks (EBU Tech 3341 true-peak cases).
    const Case cases[] = {
        {1.0 / 4, 0.0, -6.0}, {1.0 / 4, 45.0, -6.0}, {1.0 / 6, 60.0, -6.0}, {1.0 / 8, 67.5, -6.0}, {1.0 / 4, 45.0, 3.0}};
    for (double fs : {44100.0, 48000.0})
        for (const auto& c : cases)
        {
            auto x = sine ((int) fs, c.fraction * fs, fs, gainOfDb (c.truePeakDb), c.phaseDeg * pi / 180.0);
            fadeIn (x, 2000);
            const auto [ours, theirsLinear] = truePeaks (x, fs, 1);
            const double theirs = dbOf (theirsLinear);
            const auto label =
                std::to_string (c.fraction) + " fs, " + std::to_string (c.phaseDeg) + " deg at " + std::to_string (fs);
            // The tolerance of a true-peak meter on these signals: +0.2 / -0.4 dB.
            EXPECT_GE (dbOf (ours), c.truePeakDb - 0.4) << label;
            EXPECT_LE (dbOf (ours), c.truePeakDb + 0.2) << label;
            EXPECT_NEAR (dbOf (ours), theirs, 0.1) << label;
        }

    // Steady sines up to 0.49 fs at any phase, at 44.1 to 96 kHz, read their amplitude: within
    // 0.01 dB of it (less the sixteenth-sample grid's miss) up to 0.44 fs, and from there to
    // 0.49 fs never more than 0.1 dB under it nor 0.15 dB over.
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (double fraction : {0.02, 0.1, 0.2, 0.27, 0.3, 0.35, 0.4, 0.44, 0.45, 0.47, 0.48, 0.49})
            for (double phase : {0.0, 0.4, 1.1, 2.0})
            {
                TruePeakDetector d;
                float peak = 0.0f;
                const auto x = sine (3000, fraction * fs, fs, 0.5, phase);
                for (size_t i = 0; i < x.size(); ++i)
                {
                    const float y = d.processSample (x[i], 0);
                    if (i >= (size_t) (2 * TruePeakDetector::settlingSamples))
                        peak = std::max (peak, y);
                }
                // A peak can fall half a grid step, a thirty-second of a sample, from the nearest point.
                const double gridMissDb = dbOf (std::cos (2.0 * pi * fraction / 32.0));
                const bool top = fraction > 0.44;
                EXPECT_GE (dbOf (peak / 0.5), gridMissDb - (top ? 0.1 : 0.01)) << fraction << " fs, phase " << phase;
                EXPECT_LE (dbOf (peak / 0.5), top ? 0.15 : 0.01) << fraction << " fs, phase " << phase;
            }

    // Full-scale quarter-rate sine at 45 degrees: samples at 0.7071, the true peak 1.
    TruePeakDetector d;
    float peak = 0.0f;
    auto quarter = sine (4800, 12000.0, 48000.0, 1.0, pi / 4);
    fadeIn (quarter, 1000);
    for (float v : quarter)
        peak = std::max (peak, d.processSample (v, 0));
    EXPECT_NEAR (dbOf (peak), 0.0, 0.05);
}

TEST (DspTruePeakDetector, ConstantsLowerBoundAndChannels)
{
    TruePeakDetector d;
    for (float c : {0.5f, -0.8f})
    {
        d.clearHistory();
        float y = 0.0f;
        for (int i = 0; i < TruePeakDetector::settlingSamples; ++i)
            y = d.processSample (c, 0);
        EXPECT_NEAR (y, std::abs (c), 1e-6f);
    }

    // Never below |x|, on noise; the second channel has its own history.
    TruePeakDetector a, b;
    const auto noise = whiteNoise (20000, 1.0, 9);
    for (size_t i = 0; i < noise.size(); ++i)
    {
        const float y = a.processSample (noise[i], 0);
        ASSERT_GE (y, std::abs (noise[i]));
        a.processSample (0.0f, 1);
        ASSERT_EQ (y, b.processSample (noise[i], 0));
    }
    for (int i = 0; i < TruePeakDetector::settlingSamples; ++i)
        a.processSample (0.0f, 1);
    EXPECT_EQ (a.processSample (0.0f, 1), 0.0f);
}

TEST (DspTruePeakDetector, ProgrammeTruePeaksAgainstLibebur128)
{
    // Band-limited noise and a sweep, where inter-sample peaks occur everywhere: our 4x
    // estimate against libebur128's, within the band the detector's 0.9-Nyquist interpolator covers.
    for (double fs : {44100.0, 48000.0})
    {
        const std::vector<std::pair<const char*, std::vector<float>>> signals = {
            {"noise to 0.3 fs", lowPassFir (whiteNoise ((int) fs * 2, 0.5, 21), 0.3)},
            {"noise to 0.2 fs", lowPassFir (whiteNoise ((int) fs * 2, 0.5, 22), 0.2)},
            {"sweep", render ({{Segment::Sweep, 2.0, -3.0, 20.0, 0.3 * fs}}, fs, 1)},
        };
        for (const auto& [name, x] : signals)
        {
            const auto [ours, theirs] = truePeaks (x, fs, 0);
            EXPECT_NEAR (dbOf (ours), dbOf (theirs), 0.1) << name << " at " << fs;
        }
    }
}

TEST (DspLoudnessMeter, IntegratedGatingMatchesLibebur128OnRandomProgrammes)
{
    // Stepped tones and noise whose steady parts often sit right at the relative gate (10 LU
    // under the programme), where a gate judged per group of near-equal blocks goes wrong.
    const double fs = 48000.0;
    std::mt19937 rng (2024);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    int worstProgramme = -1;
    double worst = 0.0;
    for (int p = 0; p < 160; ++p)
    {
        std::vector<Segment> segments;
        const double loud = -12.0 - 24.0 * uni (rng);
        const int count = 2 + (int) (uni (rng) * 5);
        for (int s = 0; s < count; ++s)
        {
            const double pick = uni (rng);
            const double level = pick < 0.4 ? loud : pick < 0.8 ? loud - 8.0 - 4.0 * uni (rng) : loud - 30.0 * uni (rng);
            const double seconds = 0.3 + 3.5 * uni (rng);
            if (uni (rng) < 0.6)
                segments.push_back ({Segment::Tone, seconds, level, 100.0 + 5000.0 * uni (rng)});
            else
                segments.push_back ({Segment::Noise, seconds, level - 3.0});
        }
        const auto x = render (segments, fs, (unsigned) p + 100);
        LoudnessMeter meter;
        meter.prepare (fs);
        Ebur128Reference ref (1, fs, EBUR128_MODE_I);
        const int block = meter.blockSize;
        for (size_t start = 0; start + (size_t) block <= x.size(); start += (size_t) block)
        {
            juce::AudioBuffer<float> buffer (1, block);
            buffer.copyFrom (0, 0, x.data() + start, block);
            meter.process (buffer, block);
            ref.add ({x}, start, (size_t) block);
            const double theirs = ref.integrated();
            if (theirs > -70.0)
            {
                const double error = std::abs (meter.integratedLufs - theirs);
                if (error > worst)
                {
                    worst = error;
                    worstProgramme = p;
                }
            }
        }
    }
    EXPECT_LT (worst, 0.1) << "programme " << worstProgramme;
}

TEST (DspTruePeakDetector, NyquistAllowanceCoversTheIdealReconstruction)
{
    // Material whose peaks come from content next to the Nyquist frequency, where the plain
    // estimate reads low against the ideal reconstruction (sign(sinc) patterns by up to
    // 0.8 dB): with the allowance the largest estimate reaches the ideal peak. On noise below
    // 0.3 fs the allowance adds next to nothing.
    const int n = 12000;
    std::mt19937 rng (5);
    std::vector<std::pair<std::string, std::vector<float>>> signals;
    for (int half : {8, 32, 128})
    {
        std::vector<float> x ((size_t) n, 0.0f);
        for (int k = -half; k <= half; ++k)
            x[(size_t) (n / 2 + k)] = std::sin (pi * (k - 0.5)) / (k - 0.5) >= 0.0 ? 0.45f : -0.45f;
        signals.push_back ({"sign(sinc) over " + std::to_string (half) + " samples either side", x});
    }
    std::vector<float> binary ((size_t) n), bursts ((size_t) n, 0.0f);
    for (auto& v : binary)
        v = (rng() & 1) ? 0.9f : -0.9f;
    for (int start = 1000; start + 1300 < n; start += 2500)
        for (int i = 0; i < 1300; ++i)
            bursts[(size_t) (start + i)] = (float) (0.9 * std::sin (2.0 * pi * 0.495 * i + 0.001 * start));
    signals.push_back ({"binary noise", binary});
    signals.push_back ({"abrupt 0.495 fs bursts", bursts});
    const auto low = lowPassFir (whiteNoise (n, 0.5, 23), 0.3);
    signals.push_back ({"noise to 0.3 fs", low});

    std::vector<PeakJob> jobs;
    for (const auto& [name, x] : signals)
        jobs.push_back ({x, 400, n - 400});
    const auto ideal = referenceTruePeaks (jobs, true);
    ASSERT_EQ (ideal.size(), jobs.size()) << "python reference failed";
    for (size_t j = 0; j < jobs.size(); ++j)
    {
        float largest[2] = {};
        for (bool allowance : {false, true})
        {
            TruePeakDetector d;
            d.nyquistAllowance = allowance;
            std::vector<float> estimates ((size_t) n);
            d.process (jobs[j].samples.data(), estimates.data(), n, 0);
            for (int i = jobs[j].start + TruePeakDetector::lagSamples; i < jobs[j].end + TruePeakDetector::lagSamples; ++i)
                largest[allowance] = std::max (largest[allowance], estimates[(size_t) i]);
        }
        const auto& name = signals[j].first;
        const double plainDb = dbOf (largest[0]), withDb = dbOf (largest[1]), idealDb = dbOf (ideal[j]);
        if (name == "noise to 0.3 fs")
        {
            EXPECT_LT (withDb - plainDb, 0.05) << name;
            continue;
        }
        EXPECT_GE (withDb, idealDb - 0.05) << name << " (plain estimate " << plainDb - idealDb << " dB)";
        EXPECT_LE (withDb, idealDb + 3.0) << name;
    }
}

TEST (DspTruePeakDetector, BlockFormGivesThePerSampleEstimates)
{
    // With and without the allowance near the Nyquist frequency, whose sums reach further back.
    const auto x = whiteNoise (5000, 1.0, 77);
    for (bool allowance : {false, true})
    {
        TruePeakDetector perSample, perBlock;
        perSample.nyquistAllowance = perBlock.nyquistAllowance = allowance;
        std::vector<float> a (x.size()), b (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            a[i] = perSample.processSample (x[i], 1);
        // Parts of every length up to past the detector's own part size.
        for (int start = 0, len = 1; start < (int) x.size(); start += len, len = len * 7 % 601 + 1)
        {
            const int n = std::min (len, (int) x.size() - start);
            perBlock.process (x.data() + start, b.data() + start, n, 1);
        }
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << i << (allowance ? " with the allowance" : "");
    }
}

TEST (DspTruePeakDetector, ProgrammeTruePeaksAgainstA16xReconstruction)
{
    // Material with content up to the top of the band, where libebur128's own 4x meter reads
    // low: the detector's highest estimate against scipy's 16x band-limited reconstruction.
    std::vector<PeakJob> jobs;
    std::vector<std::string> labels;
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        const int n = (int) (0.4 * fs);
        auto pink = pinkNoise (n, 3);
        for (auto& v : pink)
            v = std::clamp (v * 3.0f, -0.7f, 0.7f);
        std::vector<float> square ((size_t) n), sweep ((size_t) n);
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            square[(size_t) i] = std::sin (2.0 * pi * 997.0 * i / fs + 0.3) >= 0.0 ? 0.6f : -0.6f;
            sweep[(size_t) i] = (float) (0.5 * std::sin (phase));
            phase += 2.0 * pi * (20.0 * std::pow (0.49 * fs / 20.0, (double) i / n)) / fs;
        }
        const std::vector<std::pair<std::string, std::vector<float>>> signals = {
            {"clipped pink noise", pink}, {"997 Hz square", square}, {"log sweep to 0.49 fs", sweep}};
        for (const auto& [name, x] : signals)
        {
            jobs.push_back ({x, 300, n - 300});
            labels.push_back (name + " at " + std::to_string ((int) fs));
        }
    }
    const auto peaks = referenceTruePeaks (jobs);
    ASSERT_EQ (peaks.size(), jobs.size()) << "python reference failed";
    for (size_t j = 0; j < jobs.size(); ++j)
    {
        TruePeakDetector detector;
        const auto& x = jobs[j].samples;
        std::vector<float> estimates (x.size());
        detector.process (x.data(), estimates.data(), (int) x.size(), 0);
        // The estimates trail the input by the detector's lag.
        float ours = 0.0f;
        for (int i = jobs[j].start + TruePeakDetector::lagSamples; i < jobs[j].end + TruePeakDetector::lagSamples; ++i)
            ours = std::max (ours, estimates[(size_t) i]);
        EXPECT_GE (dbOf (ours), dbOf (peaks[j]) - 0.1) << labels[j];
        EXPECT_LE (dbOf (ours), dbOf (peaks[j]) + 0.2) << labels[j];
    }
}
