#include "effects/dsp/CompressorKernel.h"
#include "effects/dsp/Dynamics.h"
#include "effects/dsp/VectorMath.h"
#include "DspTestSupport.h"
#include "simd/SimdTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ruvo;
using namespace ruvo::test;

namespace
{

// Textbook static compressor curve (output level minus input level, in dB) with a quadratic
// soft knee of full width W centred on the threshold.
double referenceGainDb (double level, double threshold, double ratio, double knee)
{
    const double r = std::max (1.0, ratio);
    const double over = level - threshold;
    if (knee > 0.0 && 2.0 * std::abs (over) < knee)
        return (1.0 / r - 1.0) * (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * knee);
    if (over <= 0.0)
        return 0.0;
    return threshold + over / r - level;
}

CompressorSettings settingsFor (float threshold, float ratio, float knee, int character)
{
    CompressorSettings s;
    s.thresholdDb = threshold;
    s.ratio = ratio;
    s.kneeDb = knee;
    s.attackMs = 1.0f;
    s.releaseMs = 50.0f;
    s.rmsBlend = 0.0f;
    s.stereoLink = 0.0f;
    s.autoRelease = false;
    s.character = character;
    return s;
}

// Steady gain in dB for a constant detector level.
double steadyGainDb (CompressorCore core, double levelDb)
{
    core.reset();
    const float x = (float) gainOfDb (levelDb);
    float g0 = 1.0f, g1 = 1.0f;
    for (int i = 0; i < 48000; ++i)
        core.processFrame (x, x, g0, g1, 2);
    return dbOf (g0);
}

// Time in ms for the gain reduction to cover 1 - 1/e of a step from `fromDb` to `toDb` levels.
double stepTimeConstantMs (CompressorCore& core, double fromDb, double toDb, double fs)
{
    core.reset();
    float g0, g1;
    const float a = (float) gainOfDb (fromDb), b = (float) gainOfDb (toDb);
    for (int i = 0; i < (int) fs * 4; ++i)
        core.processFrame (a, a, g0, g1, 1);
    const double start = -dbOf (g0);
    std::vector<double> reduction;
    for (int i = 0; i < (int) fs * 8; ++i)
    {
        core.processFrame (b, b, g0, g1, 1);
        reduction.push_back (-dbOf (g0));
    }
    const double end = reduction.back();
    const double mark = end + (start - end) / std::exp (1.0);
    for (size_t i = 0; i < reduction.size(); ++i)
        if ((start > end && reduction[i] <= mark) || (start < end && reduction[i] >= mark))
        {
            // Linear interpolation between the frames around the crossing; frame 0 is one step.
            const double prev = i == 0 ? start : reduction[i - 1];
            const double frac = (prev - mark) / (prev - reduction[i]);
            return ((double) i + frac) * 1000.0 / fs;
        }
    return -1.0;
}

} // namespace

TEST (DspDynamics, SoftKneeGainValues)
{
    EXPECT_FLOAT_EQ (softKneeGainDb (-6.0f, -18.0f, 4.0f, 6.0f), -9.0f);
    EXPECT_FLOAT_EQ (softKneeGainDb (-18.0f, -18.0f, 4.0f, 6.0f), -0.5625f);
    EXPECT_EQ (softKneeGainDb (-21.5f, -18.0f, 4.0f, 6.0f), 0.0f);
    for (float level = -80.0f; level <= 20.0f; level += 0.5f)
        for (float ratio : {0.5f, 1.0f})
            EXPECT_EQ (softKneeGainDb (level, -20.0f, ratio, 6.0f), 0.0f);

    for (float knee : {0.0f, 3.0f, 6.0f, 12.0f, 24.0f})
        for (float ratio : {1.5f, 2.0f, 4.0f, 20.0f, 1000.0f})
            for (float level = -60.0f; level <= 10.0f; level += 0.25f)
                EXPECT_NEAR (softKneeGainDb (level, -24.0f, ratio, knee), referenceGainDb (level, -24.0, ratio, knee), 1e-4)
                    << level << " " << ratio << " " << knee;
}

TEST (DspDynamics, CoreStaticCurveMatchesTheGainComputer)
{
    const double fs = 48000.0;
    struct Case
    {
        float threshold, ratio, knee;
        int character;
        float kneeUsed, rmsBlend, rmsBlendUsed;
    };
    const Case cases[] = {
        {-20.0f, 4.0f, 0.0f, CompressorSettings::Clean, 0.0f, 0.0f, 0.0f},
        {-20.0f, 4.0f, 6.0f, CompressorSettings::Clean, 6.0f, 0.3f, 0.3f},
        {-12.0f, 10.0f, 0.0f, CompressorSettings::Fet, 0.0f, 0.2f, 0.2f},
        {-30.0f, 2.0f, 3.0f, CompressorSettings::Vca, 3.0f, 0.2f, 0.5f},
        {-30.0f, 2.0f, 3.0f, CompressorSettings::Vca, 3.0f, 0.8f, 0.8f},
        {-20.0f, 4.0f, 2.0f, CompressorSettings::Opto, 8.0f, 0.2f, 0.7f},
        {-20.0f, 4.0f, 20.0f, CompressorSettings::Opto, 20.0f, 0.9f, 0.9f},
    };
    for (const auto& c : cases)
    {
        CompressorCore core;
        core.prepare (fs);
        auto settings = settingsFor (c.threshold, c.ratio, c.knee, c.character);
        settings.rmsBlend = c.rmsBlend;
        core.configure (settings);
        EXPECT_EQ (core.settings.kneeDb, c.kneeUsed);
        EXPECT_EQ (core.settings.rmsBlend, c.rmsBlendUsed);
        for (double level = -50.0; level <= 0.0; level += 2.5)
        {
            // The RMS detector reads a constant level at 1.414 times its RMS.
            const double rmsBlend = c.rmsBlendUsed;
            const double detected = dbOf (gainOfDb (level) * (rmsBlend * 1.414 + (1.0 - rmsBlend)));
            EXPECT_NEAR (steadyGainDb (core, level), referenceGainDb (detected, c.threshold, c.ratio, c.kneeUsed), 0.01)
                << "character " << c.character << " knee " << c.knee << " level " << level;
        }
    }

    // Vari-Mu: the ratio grows from 30 % of its excess over 1 at the threshold to the full ratio
    // 8.4 dB above it, with a knee of at least 12 dB.
    CompressorCore variMu;
    variMu.prepare (fs);
    variMu.configure (settingsFor (-20.0f, 5.0f, 0.0f, CompressorSettings::VariMu));
    EXPECT_EQ (variMu.settings.kneeDb, 12.0f);
    for (double level = -40.0; level <= 0.0; level += 2.0)
    {
        const double t = std::clamp ((level + 20.0) / 12.0 + 0.3, 0.3, 1.0);
        EXPECT_NEAR (steadyGainDb (variMu, level), referenceGainDb (level, -20.0, 1.0 + t * 4.0, 12.0), 0.01) << level;
    }
}

TEST (DspDynamics, AttackAndReleaseTimeConstantsPerCharacter)
{
    const double fs = 48000.0;
    struct Case
    {
        int character;
        float attack, release, attackUsed, releaseUsed;
    };
    const Case cases[] = {
        {CompressorSettings::Clean, 10.0f, 100.0f, 10.0f, 100.0f},  {CompressorSettings::Fet, 10.0f, 100.0f, 3.0f, 70.0f},
        {CompressorSettings::Vca, 2.0f, 300.0f, 2.0f, 300.0f},      {CompressorSettings::VariMu, 5.0f, 100.0f, 15.0f, 150.0f},
        {CompressorSettings::VariMu, 20.0f, 100.0f, 40.0f, 150.0f}, {CompressorSettings::Opto, 1.0f, 100.0f, 5.0f, -1.0f},
        {CompressorSettings::Clean, 0.0f, 0.0f, 0.02f, 1.0f},
    };
    for (const auto& c : cases)
    {
        CompressorCore core;
        core.prepare (fs);
        // A hard knee at ratio 1000 makes the target reduction exactly the level above threshold;
        // the RMS blend is 0 except where the character raises it.
        auto s = settingsFor (-40.0f, 1000.0f, 0.0f, c.character);
        s.attackMs = c.attack;
        s.releaseMs = c.release;
        core.configure (s);
        EXPECT_FLOAT_EQ (core.attackCoeff, c.attackUsed <= 0 ? 0.0f : std::exp (-1.0f / (c.attackUsed * 0.001f * 48000.0f)));
        if (core.settings.rmsBlend > 0.0f)
            continue; // the RMS detector's own 10 ms smoothing would add to the measured times
        const double attackMs = stepTimeConstantMs (core, -60.0, -20.0, fs);
        const double releaseMs = stepTimeConstantMs (core, -20.0, -60.0, fs);
        EXPECT_NEAR (attackMs, c.attackUsed, std::max (0.03, 0.01 * c.attackUsed)) << "character " << c.character;
        EXPECT_NEAR (releaseMs, c.releaseUsed, 0.01 * c.releaseUsed) << "character " << c.character;
    }

    // Opto: the release slows as the reduction deepens (exponent 1 / (1 + env / 6)).
    CompressorCore opto;
    opto.prepare (fs);
    auto s = settingsFor (-40.0f, 1000.0f, 0.0f, CompressorSettings::Opto);
    s.releaseMs = 100.0f;
    opto.configure (s);
    EXPECT_EQ (opto.settings.rmsBlend, 0.7f);
    // One release step from a deep and from a shallow reduction, toward silence (target 0).
    auto releaseStep = [&opto] (float fromDb)
    {
        opto.reset();
        opto.gainReductionDb[0] = fromDb;
        float g0, g1;
        opto.processFrame (0.0f, 0.0f, g0, g1, 1);
        return opto.gainReductionDb[0] / fromDb;
    };
    const float deep = releaseStep (20.0f), shallow = releaseStep (1.0f);
    EXPECT_NEAR (deep, std::pow (opto.releaseCoeff, 1.0f / (1.0f + 20.0f / 6.0f)), 1e-6f);
    EXPECT_NEAR (shallow, std::pow (opto.releaseCoeff, 1.0f / (1.0f + 1.0f / 6.0f)), 1e-6f);
    EXPECT_GT (shallow, opto.releaseCoeff);
    EXPECT_GT (deep, shallow);

    // A 5 ms attack at 48 kHz is exp(-1/240).
    EnvelopeTimes times;
    times.set (48000.0, 5.0f, 0.0f);
    EXPECT_FLOAT_EQ (times.attackCoeff, std::exp (-1.0f / 240.0f));
    EXPECT_EQ (times.releaseCoeff, 0.0f);
    float e = 0.0f;
    times.set (48000.0, 0.0f, 10.0f);
    times.follow (e, 0.7f);
    EXPECT_EQ (e, 0.7f);
    times.follow (e, 0.0f);
    EXPECT_FLOAT_EQ (e, 0.7f * std::exp (-1.0f / 480.0f));
}

TEST (DspDynamics, AutoReleaseLinkChannelsAndBlockMaximum)
{
    const double fs = 44100.0;
    auto s = settingsFor (-30.0f, 4.0f, 6.0f, CompressorSettings::Clean);
    CompressorCore plain, twoStage;
    plain.prepare (fs);
    twoStage.prepare (fs);
    plain.configure (s);
    s.autoRelease = true;
    twoStage.configure (s);
    EXPECT_FLOAT_EQ (twoStage.slowAttackCoeff, std::exp (-1.0f / (6.0f * 0.001f * 44100.0f)));
    EXPECT_FLOAT_EQ (twoStage.slowReleaseCoeff, std::exp (-1.0f / (200.0f * 0.001f * 44100.0f)));
    EXPECT_FLOAT_EQ (twoStage.fastReleaseCoeff, std::exp (-1.0f / (17.5f * 0.001f * 44100.0f)));
    EXPECT_NEAR (steadyGainDb (plain, -6.0), steadyGainDb (twoStage, -6.0), 1e-3);
    EXPECT_NEAR (steadyGainDb (plain, -6.0), referenceGainDb (-6.0, -30.0, 4.0, 6.0), 0.01);

    // Stereo link with a signal on the left only: the right channel hears the weighted blend
    // link x left + (1 - link) x its own silence.
    for (float link : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
    {
        s = settingsFor (-30.0f, 4.0f, 0.0f, CompressorSettings::Clean);
        s.stereoLink = link;
        CompressorCore core;
        core.prepare (fs);
        core.configure (s);
        float g0 = 1.0f, g1 = 1.0f;
        for (int i = 0; i < 20000; ++i)
            core.processFrame (0.5f, 0.0f, g0, g1, 2);
        EXPECT_NEAR (dbOf (g0), referenceGainDb (dbOf (0.5), -30.0, 4.0, 0.0), 0.01) << "link " << link;
        EXPECT_NEAR (dbOf (g1), referenceGainDb (dbOf (link * 0.5), -30.0, 4.0, 0.0), 0.01) << "link " << link;
        if (link == 1.0f)
        {
            EXPECT_EQ (g0, g1);
        }
        else if (link == 0.0f)
        {
            EXPECT_EQ (g1, 1.0f);
        }
    }

    // One channel: the second gain copies the first and ignores in1.
    CompressorCore mono;
    mono.prepare (fs);
    mono.configure (settingsFor (-30.0f, 4.0f, 0.0f, CompressorSettings::Clean));
    float g0 = 0.0f, g1 = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        mono.processFrame (0.3f * (float) std::sin (i * 0.05), 1.0f, g0, g1, 1);
        ASSERT_EQ (g0, g1);
    }

    // The block maximum holds the deepest reduction until the owner clears it.
    CompressorCore core;
    core.prepare (fs);
    core.configure (settingsFor (-30.0f, 4.0f, 0.0f, CompressorSettings::Clean));
    double deepest = 0.0;
    for (int i = 0; i < 20000; ++i)
    {
        const float x = i < 5000 ? 1.0f : 0.05f;
        core.processFrame (x, x, g0, g1, 2);
        deepest = std::max (deepest, -dbOf (g0));
    }
    EXPECT_NEAR (core.blockMaxGainReductionDb, deepest, 1e-3);
    EXPECT_NEAR (deepest, 22.5, 0.05);
    core.blockMaxGainReductionDb = 0.0f;
    core.processFrame (0.05f, 0.05f, g0, g1, 2);
    EXPECT_LT (core.blockMaxGainReductionDb, 5.0f);

    // An RMS detector reads a sine at its peak: the same reduction as a constant at that peak.
    s = settingsFor (-30.0f, 4.0f, 0.0f, CompressorSettings::Clean);
    s.rmsBlend = 1.0f;
    s.attackMs = 50.0f;
    s.releaseMs = 50.0f;
    CompressorCore rms;
    rms.prepare (fs);
    rms.configure (s);
    const auto x = sine (44100, 1000.0, fs, 0.5);
    for (float v : x)
        rms.processFrame (v, v, g0, g1, 2);
    EXPECT_NEAR (dbOf (g0), referenceGainDb (dbOf (0.5), -30.0, 4.0, 0.0), 0.1);
}

TEST (DspDynamics, AutoReleaseRunsAFastThenASlowStage)
{
    // A 5 ms burst 20 dB over the threshold, then silence. The main envelope attacks with the
    // attack time and releases with 0.35 x the release time; the slow one attacks with 6 x the
    // attack and releases with 4 x the release; the larger of the two is applied. So the
    // reduction first falls fast, then, once under the slow envelope, follows it.
    for (double fs : {44100.0, 48000.0})
    {
        const double attackMs = 1.0, releaseMs = 100.0;
        auto s = settingsFor (-40.0f, 1000.0f, 0.0f, CompressorSettings::Clean);
        s.attackMs = (float) attackMs;
        s.releaseMs = (float) releaseMs;
        s.autoRelease = true;
        CompressorCore core;
        core.prepare (fs);
        core.configure (s);

        const float x = 0.1f;
        const double target = (dbOf (x) + 40.0) * (1.0 - 1.0 / 1000.0);
        const int burst = (int) std::lround (0.005 * fs);
        auto approach = [fs] (double ms, int frames) { return std::exp (-frames / (ms * 0.001 * fs)); };
        const double fastAtEnd = target * (1.0 - approach (attackMs, burst));
        const double slowAtEnd = target * (1.0 - approach (6.0 * attackMs, burst));

        float g0, g1;
        for (int i = 0; i < burst; ++i)
            core.processFrame (x, x, g0, g1, 1);
        EXPECT_NEAR (-dbOf (g0), fastAtEnd, 0.01 * target) << fs;

        std::vector<double> reduction;
        for (int i = 0; i < (int) fs; ++i)
        {
            core.processFrame (0.0f, 0.0f, g0, g1, 1);
            reduction.push_back (-dbOf (g0));
        }
        for (double ms : {1.0, 3.0, 8.0, 15.0, 30.0, 60.0, 150.0, 400.0, 800.0})
        {
            const int frames = (int) std::lround (ms * 0.001 * fs);
            const double fast = fastAtEnd * approach (0.35 * releaseMs, frames);
            const double slow = slowAtEnd * approach (4.0 * releaseMs, frames);
            const double expected = std::max (fast, slow);
            EXPECT_NEAR (reduction[(size_t) frames - 1], expected, 0.01 * expected) << ms << " ms after, fs " << fs;
        }
    }
}

TEST (DspDynamics, RmsDetectorTimeConstantIsTenMs)
{
    // A step from silence to a constant 0.5 with the RMS detector alone: its mean square rises as
    // 1 - exp(-t / 10 ms). A ratio of 1000 with a hard knee makes the reduction the level over
    // the threshold, from which the detected level is read back.
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        auto s = settingsFor (-80.0f, 1000.0f, 0.0f, CompressorSettings::Clean);
        s.rmsBlend = 1.0f;
        s.attackMs = 0.0f;
        CompressorCore core;
        core.prepare (fs);
        core.configure (s);
        const double x = 0.5;
        float g0, g1;
        double crossingMs = -1.0, previous = 0.0;
        for (int i = 0; i < (int) (0.05 * fs) && crossingMs < 0.0; ++i)
        {
            core.processFrame ((float) x, (float) x, g0, g1, 1);
            const double levelDb = -80.0 - dbOf (g0) / (1.0 - 1.0 / 1000.0);
            const double fraction = std::pow (gainOfDb (levelDb) / (1.414 * x), 2.0);
            const double mark = 1.0 - 1.0 / std::exp (1.0);
            if (fraction >= mark)
                crossingMs = (i + (mark - previous) / (fraction - previous)) * 1000.0 / fs;
            previous = fraction;
        }
        EXPECT_NEAR (crossingMs, 10.0, 0.15) << fs;
    }
}

TEST (DspDynamics, FastDecibelConversionsStayWithinAHundredthOfADecibel)
{
    // Over every level a detector can meet (1e-9 up to the largest float) and every gain change
    // down to -300 dB and up to +300 dB.
    double worstToDb = 0.0, worstToGain = 0.0;
    for (int i = 0; i <= 20000; ++i)
    {
        const double level = std::pow (10.0, -9.0 + 47.5 * i / 20000.0);
        worstToDb = std::max (worstToDb, std::abs (fastGainToDb ((float) level) - 20.0 * std::log10 ((double) (float) level)));
        const double dB = -300.0 + 600.0 * i / 20000.0;
        const double exact = std::pow (10.0, (double) (float) dB / 20.0);
        worstToGain = std::max (worstToGain, std::abs (20.0 * std::log10 ((double) fastDbToGain ((float) dB) / exact)));
    }
    EXPECT_LT (worstToDb, 0.01);
    EXPECT_LT (worstToGain, 0.01);
}

TEST (DspDynamics, BlockFormGivesTheFrameGainsAndBadInputLeavesNoTrace)
{
    const double fs = 48000.0;
    const auto left = whiteNoise (4000, 1.5, 61), right = whiteNoise (4000, 0.3, 62);
    for (int character = 0; character <= 4; ++character)
        for (bool autoRelease : {false, true})
        {
            auto settings = settingsFor (-20.0f, 4.0f, 6.0f, character);
            settings.autoRelease = autoRelease;
            settings.rmsBlend = 0.4f;
            settings.stereoLink = 0.6f;
            CompressorCore perFrame, perBlock;
            perFrame.prepare (fs);
            perBlock.prepare (fs);
            perFrame.configure (settings);
            perBlock.configure (settings);
            std::vector<float> g0 (4000), g1 (4000), b0 (4000), b1 (4000);
            for (int i = 0; i < 4000; ++i)
                perFrame.processFrame (left[(size_t) i], right[(size_t) i], g0[(size_t) i], g1[(size_t) i], 2);
            for (int start = 0; start < 4000; start += 333)
            {
                const int n = std::min (333, 4000 - start);
                const float* in[2] = {left.data() + start, right.data() + start};
                float* out[2] = {b0.data() + start, b1.data() + start};
                perBlock.process (in, out, 2, n);
            }
            for (size_t i = 0; i < 4000; ++i)
            {
                ASSERT_EQ (g0[i], b0[i]) << character << " " << i;
                ASSERT_EQ (g1[i], b1[i]) << character << " " << i;
            }

            // One channel: the block form's gains are processFrame's, whose second gain is its first.
            CompressorCore monoFrame, monoBlock;
            monoFrame.prepare (fs);
            monoBlock.prepare (fs);
            monoFrame.configure (settings);
            monoBlock.configure (settings);
            std::vector<float> m0 (4000), m1 (4000), mb (4000);
            for (int i = 0; i < 4000; ++i)
                monoFrame.processFrame (left[(size_t) i], right[(size_t) i], m0[(size_t) i], m1[(size_t) i], 1);
            for (int start = 0; start < 4000; start += 333)
            {
                const int n = std::min (333, 4000 - start);
                const float* in[1] = {left.data() + start};
                float* out[2] = {mb.data() + start, nullptr};
                monoBlock.process (in, out, 1, n);
            }
            for (size_t i = 0; i < 4000; ++i)
            {
                ASSERT_EQ (m0[i], mb[i]) << "mono " << character << " " << i;
                ASSERT_EQ (m0[i], m1[i]) << "mono " << character << " " << i;
            }
            EXPECT_EQ (monoFrame.blockMaxGainReductionDb, monoBlock.blockMaxGainReductionDb);
            EXPECT_EQ (perFrame.blockMaxGainReductionDb, perBlock.blockMaxGainReductionDb);

            // NaN and infinite detector samples: every gain stays finite and within 0..1, and a
            // block of clean input later the gains are what a core that never saw them gives
            // once both have released.
            for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
            {
                CompressorCore dirty, clean;
                dirty.prepare (fs);
                clean.prepare (fs);
                dirty.configure (settings);
                clean.configure (settings);
                float gd0, gd1, gc0, gc1;
                for (int i = 0; i < 48000; ++i)
                {
                    const float x = i == 100 ? bad : (i < 24000 ? left[(size_t) i % 4000] : 0.01f);
                    dirty.processFrame (x, right[(size_t) i % 4000], gd0, gd1, 2);
                    clean.processFrame (i == 100 ? 0.0f : x, right[(size_t) i % 4000], gc0, gc1, 2);
                    ASSERT_TRUE (gd0 >= 0.0f && gd0 <= 1.0f && gd1 >= 0.0f && gd1 <= 1.0f) << character << " " << i;
                }
                EXPECT_NEAR (gd0, gc0, 1e-4f) << character << " bad " << bad;
                EXPECT_NEAR (gd1, gc1, 1e-4f) << character << " bad " << bad;
            }
        }

    // The level follower's envelope recovers from a NaN the same way.
    EnvelopeTimes times;
    times.set (fs, 5.0f, 50.0f);
    float env = 0.0f;
    times.follow (env, std::numeric_limits<float>::quiet_NaN());
    times.follow (env, 0.5f);
    EXPECT_TRUE (std::isfinite (env));
    for (int i = 0; i < 48000; ++i)
        times.follow (env, 0.5f);
    EXPECT_NEAR (env, 0.5f, 1e-4f);
}

TEST (DspDynamics, EveryInstructionSetGivesTheSameGains)
{
    // The core's block runs the widest form this processor has; every form must give the gains,
    // state and block maximum of the SSE2 baseline, in every character, with auto release and
    // without, over blocks of odd lengths and through the one-frame form.
    const double fs = 44100.0;
    const auto left = whiteNoise (6000, 1.2, 71), right = whiteNoise (6000, 0.2, 72);
    for (int character = 0; character <= 4; ++character)
        for (bool autoRelease : {false, true})
        {
            auto settings = settingsFor (-24.0f, 6.0f, 4.0f, character);
            settings.autoRelease = autoRelease;
            settings.rmsBlend = 0.3f;
            settings.stereoLink = 0.7f;
            const auto run = [&] (std::vector<float> (&g)[2], float& blockMax)
            {
                CompressorCore core;
                core.prepare (fs);
                core.configure (settings);
                g[0].resize (6000);
                g[1].resize (6000);
                int start = 0;
                for (int n : {1, 3, 64, 65, 127, 2, 500, 7})
                    for (int repeat = 0; repeat < 3 && start + n <= 6000; ++repeat)
                    {
                        const float* in[2] = {left.data() + start, right.data() + start};
                        float* out[2] = {g[0].data() + start, g[1].data() + start};
                        core.process (in, out, 2, n);
                        start += n;
                    }
                for (; start < 6000; ++start)
                    core.processFrame (left[(size_t) start], right[(size_t) start], g[0][(size_t) start], g[1][(size_t) start], 2);
                blockMax = core.blockMaxGainReductionDb;
            };
            std::vector<float> baseline[2];
            float baselineMax = 0.0f;
            {
                const ScopedArchLevel level (0);
                run (baseline, baselineMax);
            }
            EXPECT_GT (baselineMax, 3.0f) << "the signal must make the core work";
            const int ran = forEachUsableArch (compressor::BlockTargets {}, [&] (auto arch)
            {
                const ScopedArchLevel level (simd::levelOf<decltype (arch)>);
                std::vector<float> gains[2];
                float blockMax = 0.0f;
                run (gains, blockMax);
                for (size_t i = 0; i < 6000; ++i)
                {
                    ASSERT_EQ (baseline[0][i], gains[0][i]) << character << " " << autoRelease << " " << i;
                    ASSERT_EQ (baseline[1][i], gains[1][i]) << character << " " << autoRelease << " " << i;
                }
                EXPECT_EQ (baselineMax, blockMax);
            });
            EXPECT_GE (ran, 1);
        }
}
