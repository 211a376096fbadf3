/*
 * Checks three saturation curves in their anti-aliased stages, along with the automatic gain and
 * the level measurement. A stage outputs the mean of its curve over a segment: the classic form
 * takes the one from the previous input to the current one, the flat form one of equal length
 * centred on the current input. A table pairs each curve with a factory for fresh stages, and the
 * tests loop over it in both forms. Stages remember their last input and its antiderivative, so
 * each measurement needs its own stage. The expected values come from spectra, quadrature, library
 * functions and the per-sample forms.
 */
#include "effects/dsp/Clippers.h"
#include "DspTestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

float tanhCurve (float x) { return std::tanh (x); }
// The factors are 2/pi and pi/2 as floats, which gives a slope of 1 at zero and limits of -1 and
// 1. The exact-value test compares this result bit for bit with the stage's, so rounding matters
// here.
float atanCurve (float x) { return 0.6366198f * std::atan (1.5707963f * x); }
float cubicCurve (float x)
{
    // Beyond 1 the input is held, where the curve reaches 1.5 * (1 - 1/3) = 1 with zero slope. The
    // slope at zero is 1.5.
    const float w = std::clamp (x, -1.0f, 1.0f);
    return 1.5f * (w - w * w * w / 3.0f);
}

// The double versions serve as references for the quadrature, where float rounding would hide the
// errors being measured.
double tanhCurveD (double x) { return std::tanh (x); }
double atanCurveD (double x) { return 2.0 / pi * std::atan (pi / 2.0 * x); }
double cubicCurveD (double x)
{
    const double w = std::clamp (x, -1.0, 1.0);
    return 1.5 * (w - w * w * w / 3.0);
}

// The three curves and their stages behind one interface, for tables of cases.
struct Kind
{
    const char* name;
    float (*curve) (float);
    double (*curveD) (double);
    // The slope of the curve at zero. Measured gains are divided by it, so that 0 dB means the
    // same for all three curves.
    float smallSignalGain;
    // Each call has to return a new stage with a silent past; reusing one would carry the last
    // input of one case into the next.
    std::function<std::function<float (float)> (bool flat)> makeStage;
};

template <typename Stage> std::function<float (float)> stageFunction (bool flat)
{
    // A std::function copies what it holds. The shared pointer keeps one stage behind all copies,
    // so its memory carries on from call to call.
    auto stage = std::make_shared<Stage>();
    return [stage, flat] (float x) { return flat ? stage->processFlat (x) : stage->process (x); };
}

const Kind kinds[] = {
    {"tanh", tanhCurve, tanhCurveD, 1.0f, stageFunction<TanhAdaa>},
    {"atan", atanCurve, atanCurveD, 1.0f, stageFunction<AtanAdaa>},
    {"cubic", cubicCurve, cubicCurveD, 1.5f, stageFunction<CubicAdaa>},
};

// Mean of a curve over [a, b] by 16-point Gauss-Legendre quadrature on 8 sub-intervals, in
// double: a reference for the anti-aliased output that does not use the antiderivative.
double meanOver (double (*f) (double), double a, double b)
{
    static const double nodes[8] = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274, 0.6178762444026438,
                                    0.7554044083550030, 0.8656312023878318, 0.9445750230732326, 0.9894009349916499};
    static const double weights[8] = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025, 0.1495959888165767,
                                      0.1246289712555339, 0.0951585116824928, 0.0622535239386479, 0.0271524594117541};
    // An empty segment would divide zero by zero below; the mean over a point is the value there.
    if (a == b)
        return f (a);
    double sum = 0.0;
    const int parts = 8;
    for (int p = 0; p < parts; ++p)
    {
        const double lo = a + (b - a) * p / parts, hi = a + (b - a) * (p + 1) / parts;
        const double mid = 0.5 * (lo + hi), half = 0.5 * (hi - lo);
        // Only the positive nodes are stored, and each is used on both sides of the middle.
        for (int i = 0; i < 8; ++i)
            sum += weights[i] * (f (mid + half * nodes[i]) + f (mid - half * nodes[i])) * half;
    }
    // The division keeps the sign of b - a. For a falling segment the sum is negative as well, so
    // the mean is right in either direction.
    return sum / (b - a);
}

// Share of energy outside the harmonics of a coherently sampled sine, in dB below the harmonics.
double aliasRatioDb (const std::vector<float>& y, int toneBin)
{
    constexpr int order = 15, n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * n, 0.0f);
    // Only the last 32768 samples are analysed, which drops the start of the stage. The caller has
    // to supply at least that many.
    std::copy (y.end() - n, y.end(), data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data());
    double harmonic = 0.0, alias = 0.0;
    for (int k = 1; k < n / 2; ++k)
    {
        const double e = (double) data[(size_t) k] * data[(size_t) k];
        // Harmonics above half the rate fold back to bins that are not multiples of the tone's.
        // For tone bin 3715 the fifth harmonic, at 18575, lands on 32768 - 18575 = 14193 and
        // counts as alias. As the window holds whole cycles, no window function is needed; bin 0
        // is left out.
        if (k % toneBin == 0)
            harmonic += e;
        else
            alias += e;
    }
    return 10.0 * std::log10 (alias / harmonic);
}

} // namespace

TEST (DspClippers, AntiAliasingBeatsTheNaiveCurve)
{
    const double fs = 44100.0;
    const int n = 1 << 15;
    const int toneBin = 3715; // 5000.06 Hz, a whole number of cycles in the window
    const double f0 = toneBin * fs / n;
    for (double drive : {4.0, 10.0})
    {
        // The 256 extra samples let the stage get past its silent start before the analysed part
        // begins.
        const auto x = sine (n + 256, f0, fs, drive);
        for (const auto& kind : kinds)
        {
            std::vector<float> naive;
            for (float v : x)
                naive.push_back (kind.curve (v));
            const double naiveDb = aliasRatioDb (naive, toneBin);
            for (bool flat : {false, true})
            {
                auto stage = kind.makeStage (flat);
                std::vector<float> y;
                for (float v : x)
                    y.push_back (stage (v));
                const double db = aliasRatioDb (y, toneBin);
                // The limit is relative to the plain curve under the same drive, because the
                // amount of aliasing itself depends on the drive.
                EXPECT_LT (db, naiveDb - 4.0) << kind.name << (flat ? " flat" : " classic") << " drive " << drive << ": " << db
                                              << " dB against naive " << naiveDb << " dB";
            }
        }
    }
}

TEST (DspClippers, FlatFormPassesSmallSignalsUnfilteredAndStaysBounded)
{
    for (double fs : {44100.0, 48000.0})
        for (const auto& kind : kinds)
            for (double freq : {20.0, 200.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 20000.0})
            {
                const int n = (int) fs / 2;
                const auto x = sine (n, freq, fs, 0.01);
                auto flat = kind.makeStage (true);
                auto classic = kind.makeStage (false);
                std::vector<float> yFlat, yClassic;
                for (float v : x)
                {
                    yFlat.push_back (flat (v));
                    yClassic.push_back (classic (v));
                }
                // The first half is left out to skip the start. The second half lasts a quarter of
                // a second, which still holds five cycles at 20 Hz.
                const int m = n / 2;
                const double in = std::abs (toneOf (x.data() + m, m, freq, fs));
                // The level is taken relative to the input measured over the same stretch, so an
                // error of the tone measurement itself largely cancels.
                const double gainDb = dbOf (std::abs (toneOf (yFlat.data() + m, m, freq, fs)) / in / kind.smallSignalGain);
                EXPECT_NEAR (gainDb, 0.0, 0.1) << kind.name << " at " << freq << " Hz, fs " << fs;
                // The classic form's two-point mean is the treble loss that the flat form avoids.
                const double classicDb = dbOf (std::abs (toneOf (yClassic.data() + m, m, freq, fs)) / in / kind.smallSignalGain);
                // The mean of two neighbouring samples has the gain cos(pi * f / fs). At 10 kHz
                // and 44.1 kHz that is 0.757, a loss of 2.4 dB.
                EXPECT_NEAR (classicDb, dbOf (std::cos (pi * freq / fs)), 0.05) << kind.name << " classic at " << freq;
            }

    // Hard drive: both forms stay within the curve's range, at any frequency.
    for (const auto& kind : kinds)
        for (double freq : {100.0, 5000.0, 9000.0, 19000.0})
            for (bool flat : {false, true})
            {
                auto stage = kind.makeStage (flat);
                float peak = 0.0f;
                for (float v : sine (8192, freq, 44100.0, 30.0))
                    peak = std::max (peak, std::abs (stage (v)));
                // A mean cannot leave the range of the values it averages, so only float rounding
                // is allowed for.
                EXPECT_LE (peak, 1.0f + 1e-6f) << kind.name << " at " << freq << (flat ? " flat" : " classic");
                // The lower limit makes sure that the stage was really driven into saturation and
                // did not pass the first check by staying silent.
                EXPECT_GT (peak, 0.9f);
            }
}

TEST (DspClippers, QuietSignalsMatchTheExactMean)
{
    // Against the exact mean of the curve over each sample's segment, computed without the
    // antiderivative: the error stays far below a -40 dBFS signal.
    const double fs = 44100.0;
    for (const auto& kind : kinds)
        for (double amplitude : {0.01, 0.3})
            for (bool flat : {false, true})
            {
                auto stage = kind.makeStage (flat);
                const auto x = sine (4410, 1000.0, fs, amplitude);
                double error = 0.0, energy = 0.0;
                // Matches the silent past of a new stage, so the reference and the stage agree
                // from the first sample on.
                float prev = 0.0f;
                for (float v : x)
                {
                    const double d = (double) v - prev;
                    // With a previous input of 0.2 and a current one of 0.3, the flat form
                    // averages over 0.25 to 0.35 and the classic form over 0.2 to 0.3. For steps
                    // up to 1e-4 the reference is the curve at the middle of that segment.
                    const double ref = std::abs (d) <= 1e-4 ? kind.curveD (flat ? v : 0.5 * (v + (double) prev))
                                       : flat               ? meanOver (kind.curveD, v - 0.5 * d, v + 0.5 * d)
                                                            : meanOver (kind.curveD, prev, v);
                    const double y = stage (v);
                    error += (y - ref) * (y - ref);
                    energy += ref * ref;
                    prev = v;
                }
                // A ratio of -120 dB means that the error's RMS is less than a millionth of the
                // signal's.
                EXPECT_LT (10.0 * std::log10 (error / energy), -120.0)
                    << kind.name << (flat ? " flat" : " classic") << " at amplitude " << amplitude;
            }
}

TEST (DspClippers, ExactValues)
{
    for (const auto& kind : kinds)
        for (float c : {-3.0f, -0.5f, 0.0f, 0.25f, 0.9f, 1.7f, 40.0f})
            for (bool flat : {false, true})
            {
                auto stage = kind.makeStage (flat);
                // The first call moves the stage's memory to the constant. From then on the step
                // is zero, where the difference quotient is undefined and the curve itself has to
                // be returned, hence the exact comparison.
                stage (c);
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ (stage (c), kind.curve (c)) << kind.name << " constant " << c;
            }

    // Large inputs use |x| - ln 2 for ln cosh x.
    EXPECT_NEAR (TanhAdaa::antiderivative (20.0), 19.3068528, 1e-7);
    EXPECT_NEAR (TanhAdaa::antiderivative (-21.0), 20.3068528, 1e-7);
    for (bool flat : {false, true})
    {
        TanhAdaa t;
        flat ? t.processFlat (20.0f) : t.process (20.0f);
        // The antiderivative rises by exactly 1 from 20 to 21, so the mean is 1. The centred
        // segment, from 20.5 to 21.5, gives the same.
        EXPECT_EQ (flat ? t.processFlat (21.0f) : t.process (21.0f), 1.0f);
        // From 21 to -21: the classic mean over [21, -21] is 0; the centred segment is [-42, 0].
        EXPECT_FLOAT_EQ (flat ? t.processFlat (-21.0f) : t.process (-21.0f),
                         flat ? (float) (-(42.0 - std::log (2.0)) / 42.0) : 0.0f);
    }

    // A large step of the classic form is the mean of the curve over the step.
    TanhAdaa t;
    // Puts -2 into the memory, so that the next call spans five units across zero. The expected
    // mean is (2.3093 - 1.3250) / 5, about 0.197.
    t.process (-2.0f);
    EXPECT_NEAR (t.process (3.0f), (std::log (std::cosh (3.0)) - std::log (std::cosh (2.0))) / 5.0, 1e-7);
    CubicAdaa cu;
    cu.process (0.0f);
    // The segment from 0 to 2 crosses the knee at 1: the antiderivative is 2 - 0.375 = 1.625
    // there, and half of it is 0.8125.
    EXPECT_NEAR (cu.process (2.0f), 1.625f / 2.0f, 1e-7f);

    EXPECT_EQ (atanAntiderivative (0.0f), 0.0f);
    EXPECT_EQ (cubicAntiderivative (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (cubicAntiderivative (1.0f), 0.625f);
    EXPECT_FLOAT_EQ (cubicAntiderivative (2.0f), 1.625f);
    EXPECT_FLOAT_EQ (cubicAntiderivative (-2.0f), 1.625f);
    // Just below the knee the polynomial has to meet the straight part at 0.625; a jump there
    // would appear as a spike in the difference quotient.
    EXPECT_NEAR (cubicAntiderivative (0.999999f), 0.625f, 1e-5f);
    // d/dx of the atan antiderivative is the atan curve.
    for (float x : {-2.0f, -0.3f, 0.6f, 5.0f})
        EXPECT_NEAR ((atanAntiderivative (x + 1e-2f) - atanAntiderivative (x - 1e-2f)) / 2e-2f, atanCurve (x), 1e-3f);

    // Resets leave the state of a silent past.
    TanhAdaa tr;
    AtanAdaa ar;
    CubicAdaa cr;
    tr.process (3.0f);
    ar.process (3.0f);
    cr.process (3.0f);
    tr.reset();
    ar.reset();
    cr.reset();
    EXPECT_EQ (tr.prevInput, 0.0f);
    EXPECT_EQ (tr.prevAntiderivative, 0.0);
    EXPECT_EQ (ar.prevAntiderivative, 0.0f);
    EXPECT_EQ (cr.prevAntiderivative, 0.0f);
    // After the reset the previous input and its antiderivative are both zero, so the first output
    // is the antiderivative at 0.5 divided by the step of 0.5.
    EXPECT_NEAR (ar.process (0.5f), atanAntiderivative (0.5f) / 0.5f, 1e-7f);

    // Switching a record between the two forms continues from a valid state.
    AtanAdaa sw, ref;
    // Both forms store the same input and antiderivative, so the classic call that follows cannot
    // tell which form ran before it.
    sw.processFlat (0.4f);
    ref.process (0.4f);
    EXPECT_EQ (sw.process (0.8f), ref.process (0.8f));
}

TEST (DspClippers, AutoGainAndBufferRms)
{
    AutoGain gain;
    gain.prepare (48000.0, 512);
    // The coefficient applies once per block, so it depends on the block length: exp(-512 / 19200)
    // is about 0.974, a time constant of 0.4 s.
    EXPECT_FLOAT_EQ (gain.coefficient, std::exp (-512.0f / (0.4f * 48000.0f)));
    float g = 1.0f;
    // 2000 blocks last about 21 s, more than 50 time constants, so the gain has arrived at input
    // over output, 0.1 / 0.4 = 0.25.
    for (int i = 0; i < 2000; ++i)
        g = gain.update (0.1f, 0.4f);
    EXPECT_NEAR (g, 0.25f, 1e-4f);
    for (int i = 0; i < 2000; ++i)
        g = gain.update (0.5f, 0.005f);
    // The levels ask for a gain of 100, which is limited to exactly 8.
    EXPECT_EQ (g, 8.0f);
    for (int i = 0; i < 2000; ++i)
        g = gain.update (0.1f, 0.2f);
    EXPECT_NEAR (g, 0.5f, 1e-3f);
    // Silence: the energies decay together (same ratio) until they reach 1e-7, then the gain holds.
    int blocks = 0;
    while (gain.inputEnergy > 1e-7f || gain.outputEnergy > 1e-7f)
    {
        g = gain.update (0.0f, 0.0f);
        ASSERT_NEAR (g, 0.5f, 1e-3f);
        // Ends the test if the energies stop falling before they reach the threshold, so that the
        // loop cannot run forever.
        ASSERT_LT (++blocks, 10000);
    }
    const float held = g;
    // In silence the ratio of two vanishing energies would be noise, so the gain has to stay
    // exactly where it was.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ (gain.update (0.0f, 0.0f), held);

    AutoGain constructed;
    EXPECT_EQ (constructed.coefficient, 0.99f);
    EXPECT_EQ (constructed.gain, 1.0f);

    juce::AudioBuffer<float> square (2, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            square.setSample (c, i, (i / 50) % 2 ? 1.0f : -1.0f);
    EXPECT_FLOAT_EQ (bufferRms (square, 1000), 1.0f);
    square.applyGain (1, 0, 1000, 0.0f);
    // With the right channel muted the mean square over both channels is 0.5, which shows that the
    // level is taken over all samples together and not from the louder side.
    EXPECT_FLOAT_EQ (bufferRms (square, 1000), std::sqrt (0.5f));
    EXPECT_FLOAT_EQ (bufferRms (square, 100), std::sqrt (0.5f));
    // No frames, and below also no channels, have to give 0 and not a division by zero.
    EXPECT_EQ (bufferRms (square, 0), 0.0f);
    juce::AudioBuffer<float> empty;
    EXPECT_EQ (bufferRms (empty, 0), 0.0f);
}

TEST (DspClippers, AutoGainSkipsNonFiniteMeasurements)
{
    // Non-finite readings (or ones whose square overflows) leave the gain as if they never came.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The twin receives only the valid readings, so any trace of a skipped one shows as a
    // difference between the two.
    AutoGain gain, twin;
    gain.prepare (48000.0, 512);
    twin.prepare (48000.0, 512);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ (gain.update (0.1f, 0.2f), twin.update (0.1f, 0.2f));
    const float before = gain.gain;
    // 1e30 is a finite float, but its square of 1e60 is far beyond the float range, so testing the
    // reading alone would let an infinite energy through.
    const std::pair<float, float> bad[] = {{nan, 0.2f}, {0.1f, nan}, {inf, 0.2f}, {0.1f, -inf}, {1e30f, 0.2f}, {nan, nan}};
    for (const auto& [in, out] : bad)
        EXPECT_EQ (gain.update (in, out), before) << in << " " << out;
    // An unchanged gain does not prove that the stored energies are unchanged. Running both on
    // with new readings reveals that, since the energies shape the gains to come.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ (gain.update (0.3f, 0.1f), twin.update (0.3f, 0.1f)) << i;
    // 200 blocks are only about 5.3 time constants, so the gain is close to 0.3 / 0.1 = 3 but not
    // fully there, hence the wider tolerance.
    EXPECT_NEAR (gain.gain, 3.0f, 0.05f);
}

TEST (DspClippers, AntiderivativesMatchTheLibraryFunctions)
{
    // The polynomial kernels against long-double library functions, from 1e-8 to 1e6 and across
    // every table interval: within a few units in the last place of a double at the scale of
    // max(|F|, |x|), which is what the difference quotient over a step of x needs, plus 1e-17
    // (the tables' resolution near 1; the library's ln cosh near 0 is off by 1e-16).
    const auto lnCoshRef = [] (long double x) -> long double
    {
        const long double a = std::fabs (x);
        if (a > 15.0L)
            return a - 0.6931471805599453L;
        // Near zero cosh is 1 plus a tiny amount, and the logarithm would lose most of its digits.
        // The series avoids that sum.
        if (a < 1e-3L)
            return a * a / 2.0L - a * a * a * a / 12.0L + a * a * a * a * a * a / 45.0L;
        return std::log (std::cosh (a));
    };
    const auto atanRef = [] (long double x) -> long double
    {
        // Uses the float constants widened to long double, as the curve does. The exact pi would
        // differ in about the eighth digit and swamp errors near 1e-16.
        const long double u = (long double) 1.5707963f * x;
        return (x * std::atan (u) - std::log1p (u * u) / (long double) 3.1415926f) * (long double) 0.6366198f;
    };
    const auto cubicRef = [] (long double x) -> long double
    {
        const long double a = std::fabs (x);
        return a > 1.0L ? a - 0.375L : 1.5L * (x * x / 2.0L - x * x * x * x / 12.0L);
    };
    std::minstd_rand rng (99);
    std::uniform_real_distribution<double> uniform (-20.0, 20.0), exponent (-8.0, 6.0);
    double worst[3] = {};
    for (int i = 0; i < 200000; ++i)
    {
        // Even turns spread evenly over -20 to 20; odd turns spread over the powers of ten with
        // alternating signs, so tiny and huge magnitudes get as many trials. The cast through
        // float keeps to values that a stage can receive.
        const double x =
            (double) (float) (i % 2 == 0 ? uniform (rng) : std::pow (10.0, exponent (rng)) * (i % 4 == 1 ? 1.0 : -1.0));
        const long double refs[3] = { lnCoshRef (x), atanRef (x), cubicRef (x) };
        const double values[3] = { TanhAdaa::antiderivative (x), AtanAdaa::antiderivative (x), CubicAdaa::antiderivative (x) };
        for (int k = 0; k < 3; ++k)
        {
            // For an input of 1e-8 the relative part is about 2e-24, so the floor of 1e-17
            // decides; for an input of 20 the relative part does.
            const long double ulp = std::max (std::fabs (refs[k]), (long double) std::abs (x)) * 2.220446e-16L + 1e-17L;
            worst[k] = std::max (worst[k], (double) (std::fabs ((long double) values[k] - refs[k]) / ulp));
        }
    }
    EXPECT_LT (worst[0], 4.0) << "ln cosh";
    EXPECT_LT (worst[1], 12.0) << "atan";
    EXPECT_LT (worst[2], 2.0) << "cubic";

    // Non-finite inputs stay non-finite (or infinite) and touch nothing out of range.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (TanhAdaa::antiderivative (inf), inf);
    // The function is even, so both infinities give plus infinity.
    EXPECT_EQ (TanhAdaa::antiderivative (-inf), inf);
    EXPECT_TRUE (std::isnan (TanhAdaa::antiderivative (nan)));
    EXPECT_TRUE (std::isnan (AtanAdaa::antiderivative (nan)));
    EXPECT_TRUE (std::isnan (CubicAdaa::antiderivative (nan)));
}

TEST (DspClippers, BlockFormsMatchThePerSampleForms)
{
    // Steps large, short and below the 1e-4 threshold, held values and odd lengths, in place and not:
    // the block forms give the per-sample results exactly and leave the same record.
    std::minstd_rand rng (5);
    std::uniform_real_distribution<float> big (-6.0f, 6.0f), medium (-0.25f, 0.25f), tiny (-3e-5f, 3e-5f);
    std::vector<float> x (1501);
    float v = 0.3f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const int mode = (int) (i / 37) % 4;
        // The mode changes every 37 samples: free jumps, steps of at most 3e-5, a held value, then
        // a walk within -8 to 8. The changes fall at different places inside the blocks, so one
        // block can mix several kinds of step.
        v = mode == 0 ? big (rng) : mode == 1 ? v + tiny (rng) : mode == 2 ? v : std::clamp (v + medium (rng), -8.0f, 8.0f);
        x[i] = v;
    }
    const auto check = [&] (auto stage, const char* name)
    {
        for (bool flat : { false, true })
            for (bool inPlace : { false, true })
                for (int length : { 1, 2, 7, 64, 333 })
                {
                    // Both start as copies of the same unused stage, so the final records can be
                    // compared directly.
                    auto perSample = stage, block = stage;
                    std::vector<float> expected, got (x.size());
                    for (float s : x)
                        expected.push_back (flat ? perSample.processFlat (s) : perSample.process (s));
                    std::vector<float> source = x;
                    for (size_t start = 0; start < x.size(); start += (size_t) length)
                    {
                        // 1501 is not a multiple of any tested length above 1, so those runs end
                        // in a short part: 29 samples for 64, and 169 for 333.
                        const int n = (int) std::min ((size_t) length, x.size() - start);
                        // In place, each result overwrites an input that the next step still needs
                        // as its previous value, so the block form has to keep that input before
                        // writing.
                        float* out = inPlace ? source.data() + start : got.data() + start;
                        if (flat)
                            block.processFlatBlock (source.data() + start, out, n);
                        else
                            block.processBlock (source.data() + start, out, n);
                    }
                    const auto& y = inPlace ? source : got;
                    for (size_t i = 0; i < x.size(); ++i)
                        ASSERT_EQ (y[i], expected[i])
                            << name << (flat ? " flat" : " classic") << " length " << length << " sample " << i;
                    // The record has to match as well as the output, or the first sample of a
                    // following block would be wrong.
                    EXPECT_EQ (block.prevInput, perSample.prevInput) << name;
                    EXPECT_EQ (block.prevAntiderivative, perSample.prevAntiderivative) << name;
                }
    };
    check (TanhAdaa {}, "tanh");
    check (AtanAdaa {}, "atan");
    check (CubicAdaa {}, "cubic");
}
