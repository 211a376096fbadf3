// The delay, measured on what comes out: echo times for tempo and note, spacing and feedback,
// glide, ping-pong, offset and width, ducking, freeze, status texts and bad input.
#include "effects/SpaceTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using ruvo::test::EffectHarness;
using ruvo::test::noiseBuffer;

namespace
{
// Clean, wet-only echoes: Digital without modulation, no saturation, filters wide open.
void cleanEchoes (EffectHarness& h)
{
    h.set ("mode", 0.0f);
    h.set ("mod", 0.0f);
    h.set ("drive", 0.0f);
    h.set ("tone", 20000.0f);
    h.set ("lowcut", 20.0f);
    h.set ("level", 100.0f);
    h.set ("killdry", 1.0f);
    // With no feedback a single echo comes out, so a peak search cannot land on a repeat. Tests
    // that need repeats set "feedback" again, and must do so after this call or it is put back to
    // 0.
    h.set ("feedback", 0.0f);
}

// A stereo buffer of zeros. The clear is needed because JUCE leaves the samples of a newly
// allocated AudioBuffer undefined.
juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    return b;
}
} // namespace

TEST (Diilei, EchoTimesFollowTempoAndNoteUpToFourSeconds)
{
    // Note division lengths in quarter notes; at 120 bpm a quarter is 500 ms.
    const double beats[] = { 0.0625, 0.125, 1.0 / 6.0, 0.25, 0.375, 1.0 / 3.0, 0.5, 0.75, 2.0 / 3.0,
                             1.0,    1.5,   4.0 / 3.0, 2.0,  3.0,   4.0,       8.0, 16.0 };
    for (const double rate : { 44100.0, 48000.0 })
        for (int note = 0; note < 17; ++note)
        {
            // A new effect for each note, so that no delay time or echo from the note before
            // carries over: a changed delay would glide to its new value instead of starting on
            // it.
            EffectHarness h ("diilei");
            cleanEchoes (h);
            h.set ("note", (float) note);
            h.prepareEffect (rate, 512);
            // The last two entries meet the limit: 8 quarters are exactly 4000 ms, and 16 quarters
            // are 8000 ms, cut to 4000. The shorter notes pass through unchanged.
            const double ms = std::min (beats[note] * 500.0, 4000.0);
            // Left as a fraction on purpose. The shortest note is 0.0625 * 500 = 31.25 ms, which
            // is 1378.125 samples at 44.1 kHz, so the echo cannot sit on a whole sample and the
            // check below allows 2 samples either way.
            const double expected = ms * 0.001 * rate;
            // The 2000 extra samples keep the echo and its ringing inside the buffer, even for the
            // longest delay.
            auto buffer = ruvo::test::impulseBuffer ((int) expected + 2000);
            h.processEffect (buffer, 120.0);
            const double at = ruvo::test::echoPosition (buffer.getReadPointer (0), 10, buffer.getNumSamples());
            EXPECT_NEAR (at, expected, 2.0) << "note " << note << " at " << rate;
        }
}

TEST (Diilei, TempoIsFlooredAtTwentyBpmAndTheDelayAtFourSeconds)
{
    struct Case
    {
        int note;
        double bpm;
        double echoMs;
        // The text and the echo part ways at the upper limit only. The text takes in the tempo
        // floor but not the four-second limit: 16 quarters at 20 bpm are 16 * 3000 = 48000 ms,
        // while the echo itself comes after 4000 ms.
        const char* status;
    };
    const Case cases[] = {
        { 9, 10.0, 3000.0, "3000 ms" },                                     // "1/4" below the floor counts as 20 bpm
        { 9, 0.0, 3000.0, "3000 ms" },                                      // a tempo of 0 too
        { 9, -40.0, 3000.0, "3000 ms" },                                    // and a negative one
        { 9, 20.0, 3000.0, "3000 ms" },   { 16, 120.0, 4000.0, "8000 ms" }, // "4/1" is 8 s: the echo is held at 4 s
        { 16, 20.0, 4000.0, "48000 ms" }, { 14, 40.0, 4000.0, "6000 ms" },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        EffectHarness h ("diilei");
        cleanEchoes (h);
        h.set ("note", (float) c.note);
        h.prepareEffect (rate, 512);
        const double expected = c.echoMs * 0.001 * rate;
        auto buffer = ruvo::test::impulseBuffer ((int) expected + 2000);
        // The tempo reaches the effect with the processed block, so the status text has to be read
        // after this call.
        h.processEffect (buffer, c.bpm);
        EXPECT_NEAR (ruvo::test::echoPosition (buffer.getReadPointer (0), 10, buffer.getNumSamples()), expected, 2.0) << c.bpm;
        EXPECT_EQ (h.effect().getStatusText(), juce::String (c.status)) << c.bpm;
    }
}

TEST (Diilei, EchoesRepeatAtTheDelayAndFallByTheFeedback)
{
    const double rate = 48000.0;
    const int delay = 4800; // 100 ms
    for (const float feedback : { 25.0f, 50.0f, 90.0f })
    {
        EffectHarness h ("diilei");
        cleanEchoes (h);
        // With sync off the delay follows "time" alone, and the 120 bpm passed in below has no say
        // in it.
        h.set ("sync", 0.0f);
        h.set ("time", 100.0f);
        // Replaces the 0 that cleanEchoes has set, so the order of the two matters.
        h.set ("feedback", feedback);
        h.prepareEffect (rate, 256);

        // A 10 ms Hann-windowed 1 kHz burst, low enough in level to stay linear.
        auto buffer = silence (delay * 6 + 2000);
        // The burst is 480 samples, ten full periods of 1 kHz, and the window takes it smoothly to
        // zero at both ends. A burst this narrow in frequency is hardly touched by the wide-open
        // filters, so its level from echo to echo shows the feedback and little else.
        for (int i = 0; i < 480; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i,
                                  0.05f * (float) (std::sin (2.0 * 3.14159265 * 1000.0 * i / rate) * 0.5 *
                                                   (1.0 - std::cos (2.0 * 3.14159265 * i / 480.0))));
        h.processEffect (buffer, 120.0);
        const float* y = buffer.getReadPointer (0);

        // Holds the energy of the echo before, not its amplitude. It is read from the second echo
        // on, so the starting 0 is never divided by.
        double previous = 0.0;
        int echoStart = delay;
        for (int echo = 1; echo <= 4; ++echo)
        {
            // The window leaves 100 samples before the burst and 120 after its 480. As echoes are
            // 4800 samples apart, it holds one echo only.
            const double e = ruvo::test::sumOfSquares (y, echoStart - 100, echoStart + 600);
            if (echo > 1)
            {
                // Energy goes with the square of the level, hence the root: at 50 % feedback an
                // echo has a quarter of the energy of the one before, and the root gives 0.5. The
                // tolerance is 2 % of the expected ratio, so 0.01 here.
                EXPECT_NEAR (std::sqrt (e / previous), feedback / 100.0, 0.02 * feedback / 100.0) << feedback << " echo " << echo;
            }
            previous = e;

            // The next echo lies where this one correlates best with the output one period on.
            int bestLag = 0;
            double best = -1.0;
            // For the fourth echo this reads up to the fifth, near sample 24000. The buffer of six
            // delays plus 2000 samples is long enough for that, and a higher echo count would need
            // a longer one.
            for (int lag = delay - 10; lag <= delay + 10; ++lag)
            {
                double acc = 0.0;
                for (int i = echoStart - 50; i < echoStart + 530; ++i)
                    acc += (double) y[i] * y[i + lag];
                if (acc > best)
                {
                    best = acc;
                    bestLag = lag;
                }
            }
            EXPECT_NEAR (bestLag, delay, 3) << feedback << " echo " << echo;
            // The next window is placed by the measured spacing, not the nominal one. An error of
            // a sample per pass is then judged once per echo and does not add up until the echo
            // leaves its window.
            echoStart += bestLag;
        }
    }
}

TEST (Diilei, DelayGlideConvergesToTheExactDelay)
{
    // A 3 s to 4 s change glides and then lands on the delay that a fresh start uses at once.
    for (const double rate : { 48000.0, 96000.0 })
    {
        const int blocks = 512;
        const auto second = [rate] (double s) { return (int) (s * rate); };

        EffectHarness glided ("diilei");
        cleanEchoes (glided);
        glided.set ("note", 14.0f); // "1/1": 3 s at 80 bpm, 4 s at 60 bpm
        glided.prepareEffect (rate, blocks);
        // The first block fixes the delay at 3 s. Only silence goes in before the impulse, so the
        // lines are empty and whatever comes out later stems from the impulse alone.
        auto before = silence (second (1.0));
        glided.processEffect (before, 80.0);
        // Three seconds at the new tempo are the time the glide gets to finish. The impulse must
        // not go in before, or its echo would be bent by the moving delay.
        auto during = silence (second (3.0));
        glided.processEffect (during, 60.0);
        auto a = ruvo::test::impulseBuffer (second (4.0) + 4000);
        glided.processEffect (a, 60.0);

        // The reference has the same settings but never sees 80 bpm, so it has nothing to glide
        // from.
        EffectHarness direct ("diilei");
        cleanEchoes (direct);
        direct.set ("note", 14.0f);
        direct.prepareEffect (rate, blocks);
        auto b = ruvo::test::impulseBuffer (second (4.0) + 4000);
        direct.processEffect (b, 60.0);

        const float* ya = a.getReadPointer (0);
        const float* yb = b.getReadPointer (0);
        const int echo = ruvo::test::argMaxAbs (yb, 100, b.getNumSamples());
        // Checks the reference itself first. Without this, two effects that agree on a wrong delay
        // would pass.
        EXPECT_NEAR (echo, second (4.0), 3);
        float worst = 0.0f;
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (ya[i] - yb[i]));
        // Comparing sample by sample is far stricter than comparing echo positions: a delay that
        // stops a small fraction of a sample short changes the shape of the echo and shows up
        // here. The limit is a thousandth of the echo's peak.
        EXPECT_LT (worst, 1.0e-3f * std::abs (yb[echo])) << rate;
    }
}

TEST (Diilei, PingPongEchoesAlternateSides)
{
    const double rate = 48000.0;
    // 50 ms at 48 kHz. It must agree with the "time" set below, as the windows are placed by it.
    const int delay = 2400;
    EffectHarness h ("diilei");
    cleanEchoes (h);
    h.set ("sync", 0.0f);
    h.set ("time", 50.0f);
    h.set ("feedback", 50.0f);
    h.set ("pingpong", 1.0f);
    h.prepareEffect (rate, 512);
    auto buffer = ruvo::test::impulseBuffer (delay * 6);
    h.processEffect (buffer, 120.0);

    double previous = 0.0;
    for (int echo = 1; echo <= 4; ++echo)
    {
        const int from = echo * delay - 50, to = echo * delay + 50;
        const double l = ruvo::test::sumOfSquares (buffer.getReadPointer (0), from, to);
        const double r = ruvo::test::sumOfSquares (buffer.getReadPointer (1), from, to);
        // Odd echoes belong to the left side and even ones to the right, so the first echo is
        // expected on the left.
        const double loud = echo % 2 == 1 ? l : r, quiet = echo % 2 == 1 ? r : l;
        // These are energies, so a factor of 10000 means the quiet side lies at least 40 dB below
        // the loud one.
        EXPECT_GT (loud, 1.0e4 * quiet) << "echo " << echo;
        if (echo > 1)
        {
            // Each echo is compared with the one before on the opposite side. This shows that the
            // feedback also acts on the way across and not just once per round trip.
            EXPECT_LT (loud, previous) << "echo " << echo;
        }
        previous = loud;
    }
}

TEST (Diilei, OffsetDelaysTheRightEchoAndWidthNarrowsTheEchoes)
{
    // Each output holds its own echo times (1 + width) / 2 and the other side's times (1 - width) / 2.
    const double rate = 48000.0;
    const int delay = 4800;
    for (const auto& [spread, width] : { std::pair { 50.0f, 100.0f }, std::pair { 50.0f, 50.0f }, std::pair { 50.0f, 0.0f },
                                         std::pair { 25.0f, 100.0f }, std::pair { 10.0f, 30.0f } })
    {
        EffectHarness h ("diilei");
        cleanEchoes (h);
        h.set ("sync", 0.0f);
        h.set ("time", 100.0f);
        h.set ("spread", spread);
        h.set ("width", width);
        h.prepareEffect (rate, 512);
        auto buffer = ruvo::test::impulseBuffer (delay * 2 + 2000);
        h.processEffect (buffer, 120.0);
        const float* l = buffer.getReadPointer (0);
        const float* r = buffer.getReadPointer (1);

        // The offset is a share of the delay: at 50 % the right echo comes at 4800 * 1.5 = 7200,
        // and at 10 % at 5280. Even then the two are 480 samples apart, so the search windows of
        // 100 samples either way do not overlap.
        const int rightDelay = (int) std::lround (delay * (1.0 + spread / 100.0));
        // The root of the energy around the echo, not its highest sample, so that an echo spread
        // over several neighbouring samples is still measured whole.
        const auto amplitude = [] (const float* x, int at) { return std::sqrt (ruvo::test::sumOfSquares (x, at - 20, at + 20)); };
        // At 30 % width this is 0.65, leaving 0.35 for the other side's echo. At 0 % both are 0.5.
        const double own = (1.0 + width / 100.0) / 2.0;
        EXPECT_NEAR (ruvo::test::echoPosition (l, delay - 100, delay + 100), delay, 2.0) << spread;
        if (width > 0.0f)
        {
            EXPECT_NEAR (ruvo::test::echoPosition (r, rightDelay - 100, rightDelay + 100), rightDelay, 2.0) << spread;
        }
        // Dividing by the sum of both echoes cancels the overall wet level, which therefore need
        // not be known.
        EXPECT_NEAR (amplitude (l, delay) / (amplitude (l, delay) + amplitude (l, rightDelay)), own, 0.01) << width;
        EXPECT_NEAR (amplitude (r, rightDelay) / (amplitude (r, delay) + amplitude (r, rightDelay)), own, 0.01) << width;
        if (width == 0.0f)
        {
            // At zero width the sides have to be equal to the last bit, so this is an exact
            // comparison without tolerance.
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (l[i], r[i]) << i;
        }
    }
}

TEST (Diilei, DuckingRangeRunsFromMinus40ToMinus6Dbfs)
{
    const double rate = 48000.0;
    struct Case
    {
        double levelDb, duckedShare; // echo level with Duck 100 % over that without
    };
    // One level above the range, one in its middle and one below. Between the ends the ducking
    // grows evenly in dB: -23 lies 17 dB above -40, half of the 34 dB range, and so half of the
    // echo level is left.
    for (const auto& c : { Case { -5.0, 0.0 }, Case { -23.0, 0.5 }, Case { -46.0, 1.0 } })
    {
        double rms[2] = {};
        // The same tone runs without and with ducking. Taking the ratio of the two removes what
        // filters and echo level do to it.
        for (int pass = 0; pass < 2; ++pass)
        {
            EffectHarness h ("diilei");
            cleanEchoes (h);
            h.set ("sync", 0.0f);
            h.set ("time", 50.0f);
            h.set ("duck", pass == 0 ? 0.0f : 100.0f);
            h.prepareEffect (rate, 512);
            const auto tone = ruvo::test::sine ((int) rate, 1000.0, rate, std::pow (10.0, c.levelDb / 20.0));
            auto out = h.runEffect (tone);
            // Only the second half second is measured, when the echo has long set in and the
            // ducking has had time to settle.
            rms[pass] = ruvo::test::rmsOf (out.getReadPointer (0), (int) rate / 2, (int) rate);
        }
        EXPECT_NEAR (rms[1] / rms[0], c.duckedShare, 0.03) << c.levelDb;
    }
}

TEST (Diilei, FreezeHoldsItsLoopForMinutesWithoutGrowthOrDecay)
{
    const double rate = 48000.0;
    struct Case
    {
        int mode;
        float feedback, drive;
        bool pingpong;
    };
    // The settings are chosen to disturb a loop that still obeyed them: 50 % and 80 % feedback
    // would let it fade, and 110 % with full drive would make it grow or distort further on each
    // pass.
    for (const auto& c : { Case { 1, 50.0f, 20.0f, false }, Case { 2, 110.0f, 100.0f, false }, Case { 0, 80.0f, 0.0f, true } })
    {
        EffectHarness h ("diilei");
        h.set ("mode", (float) c.mode);
        h.set ("feedback", c.feedback);
        h.set ("drive", c.drive);
        h.set ("pingpong", c.pingpong ? 1.0f : 0.0f);
        h.set ("mod", 40.0f);
        h.set ("sync", 0.0f);
        h.set ("time", 300.0f);
        h.set ("killdry", 1.0f);
        h.prepareEffect (rate, 512);
        // One second of noise goes round the 300 ms loop more than three times, so no part of it
        // is still empty when it is frozen.
        auto fill = noiseBuffer ((int) rate, 0.3f, 11);
        h.processEffect (fill);

        // Frozen for 90 s while loud noise keeps arriving: none of it may enter. The loop is
        // 300 ms plus the one frame from read to write; with ping-pong the sides swap each pass.
        h.set ("freeze", 1.0f);
        std::vector<float> out;
        for (int second = 0; second < 90; ++second)
        {
            auto input = noiseBuffer ((int) rate, 0.5f, (unsigned) second + 100);
            h.processEffect (input);
            // Processing works in place, so the buffer that held the noise now holds the output.
            // Only the left channel is kept.
            out.insert (out.end(), input.getReadPointer (0), input.getReadPointer (0) + input.getNumSamples());
        }
        // Two passes, because with ping-pong the left output repeats only after its content has
        // been to the right and back. That is 2 * 14401 = 28802 samples. Since both windows span a
        // whole period, they need not start at the same point of the loop to have equal RMS.
        const int period = 2 * (14400 + 1);
        const int first = 2 * (int) rate, last = (int) out.size() - period;
        const double early = ruvo::test::rmsOf (out.data(), first, first + period);
        const double late = ruvo::test::rmsOf (out.data(), last, last + period);
        // A loop that fell silent would make the ratio below meaningless, so the test stops here
        // in that case.
        ASSERT_GT (early, 1.0e-3) << c.mode;
        EXPECT_NEAR (20.0 * std::log10 (late / early), 0.0, 0.01) << "mode " << c.mode;
        float peak = 0.0f;
        for (int i = first; i < first + period; ++i)
            peak = std::max (peak, std::abs (out[(size_t) i]));
        // RMS could hide a click or a slow drift of single samples. Here each sample after the
        // first two seconds is held to the peak of the first period, with 0.1 % to spare.
        for (int i = first; i < (int) out.size(); ++i)
            ASSERT_LE (std::abs (out[(size_t) i]), peak * 1.001f) << "mode " << c.mode << " at " << i;
    }
}

TEST (Diilei, StatusTextShowsTheDelayTime)
{
    struct Case
    {
        bool sync;
        int note;
        float timeMs;
        double bpm;
        const char* text;
    };
    for (const auto& c : { Case { true, 7, 0.0f, 120.0, "375 ms" }, Case { true, 8, 0.0f, 120.0, "333.333 ms" },
                           Case { true, 5, 0.0f, 120.0, "166.667 ms" }, Case { true, 16, 0.0f, 20.0, "48000 ms" },
                           Case { false, 0, 110.0f, 120.0, "110 ms" }, Case { false, 0, 1.0f, 140.0, "1 ms" } })
    {
        EffectHarness h ("diilei");
        h.set ("sync", c.sync ? 1.0f : 0.0f);
        h.set ("note", (float) c.note);
        if (! c.sync)
            h.set ("time", c.timeMs);
        h.prepareEffect (48000.0, 256);
        EXPECT_EQ (h.effect().getStatusText(), "0 ms");
        auto buffer = silence (256);
        h.processEffect (buffer, c.bpm);
        EXPECT_EQ (h.effect().getStatusText(), juce::String (c.text));
    }
}

TEST (Diilei, TheTailFollowsTheLoop)
{
    // Echoes of level e falling by g per pass of t seconds reach -60 dB after
    // t (1 + ln (1000 e) / ln (1 / g)); frozen, or with a loop that gains, they never end.
    struct Case
    {
        std::vector<std::pair<const char*, float>> settings;
        double bpm, tail; // seconds; 0 for infinite
        double tolerance;
    };
    const double inf = 0.0;
    const Case cases[] = {
        { { { "sync", 0.0f }, { "time", 500.0f }, { "feedback", 50.0f }, { "level", 100.0f }, { "mod", 0.0f } },
          120.0, 0.5 * (1.0 + std::log (1000.0) / std::log (2.0)), 0.02 },
        { { { "note", 9.0f }, { "feedback", 25.0f }, { "level", 10.0f }, { "mod", 0.0f } }, 60.0, 1.0 * (1.0 + std::log (100.0) / std::log (4.0)), 0.02 },
        { { { "sync", 0.0f }, { "time", 2000.0f }, { "feedback", 60.0f } }, 120.0, 27.0, 1.0 },
        { { { "feedback", 0.0f }, { "spread", 50.0f } }, 120.0, 0.375 * 1.5, 0.01 },
        { { { "level", 0.0f } }, 120.0, 0.0, 1.0e-9 },
        { { { "feedback", 110.0f } }, 120.0, inf, 0.0 },
        { { { "freeze", 1.0f }, { "feedback", 10.0f } }, 120.0, inf, 0.0 },
    };
    for (const auto& c : cases)
    {
        EffectHarness h ("diilei");
        for (const auto& [id, value] : c.settings)
            h.set (id, value);
        h.prepareEffect (48000.0, 256);
        auto buffer = silence (256);
        h.processEffect (buffer, c.bpm);
        const double tail = h.effect().getTailLengthSeconds();
        if (c.tolerance == 0.0)
            EXPECT_TRUE (std::isinf (tail)) << tail;
        else
            EXPECT_NEAR (tail, c.tail, c.tolerance);
    }
}

namespace
{
// The largest step between neighbouring samples of a channel in [from, to).
float largestStep (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    float worst = 0.0f;
    for (int i = std::max (1, from); i < to; ++i)
        worst = std::max (worst, std::abs (b.getSample (channel, i) - b.getSample (channel, i - 1)));
    return worst;
}

juce::AudioBuffer<float> stereoSine (int length, double frequency, double rate, double amplitude)
{
    const auto x = ruvo::test::sine (length, frequency, rate, amplitude);
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
        b.copyFrom (c, 0, x.data(), length);
    return b;
}
} // namespace

TEST (Diilei, AFreezeHeldForTenSecondsSplicesItsLoopWithoutAClick)
{
    // A 220 Hz sine whose period does not divide the loop: a loop spliced with no crossfade
    // steps at its seam once per pass (by up to twice the echo's peak). The largest step of
    // the frozen output must stay that of the sine itself.
    const double rate = 48000.0;
    for (const int mode : { 0, 1 })
        for (const bool pingpong : { false, true })
        {
            EffectHarness h ("diilei");
            h.set ("mode", (float) mode);
            h.set ("pingpong", pingpong ? 1.0f : 0.0f);
            h.set ("killdry", 1.0f);
            h.set ("level", 100.0f);
            const int seconds = 12;
            auto buffer = stereoSine (seconds * (int) rate, 220.0, rate, 0.25);
            h.prepareEffect (rate, 512);
            const int freezeAt = 2 * (int) rate / 512 * 512;
            for (int start = 0; start < buffer.getNumSamples(); start += 512)
            {
                if (start == freezeAt)
                    h.set ("freeze", 1.0f);
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (512, buffer.getNumSamples() - start));
                h.processEffect (block, 120.0);
            }
            // With ping-pong the two lines trade places each pass: either side may then carry
            // the louder one. The loop is 375 ms plus the frame from read to write; two passes
            // make a whole period in either case.
            const float playing = std::max (largestStep (buffer, 0, freezeAt - (int) rate, freezeAt),
                                            largestStep (buffer, 1, freezeAt - (int) rate, freezeAt));
            ASSERT_GT (playing, 1.0e-3f);
            const int period = 2 * (18000 + 1);
            for (int c = 0; c < 2; ++c)
            {
                const float frozen = largestStep (buffer, c, freezeAt, buffer.getNumSamples());
                EXPECT_LT (frozen, 1.5f * playing) << "mode " << mode << " ping-pong " << pingpong << " channel " << c;
                // And it holds: the last two passes as loud as the first two.
                const double first = ruvo::test::rmsOf (buffer.getReadPointer (c), freezeAt + (int) rate, freezeAt + (int) rate + period);
                const double last = ruvo::test::rmsOf (buffer.getReadPointer (c), buffer.getNumSamples() - period, buffer.getNumSamples());
                EXPECT_NEAR (20.0 * std::log10 (last / first), 0.0, 0.05) << "mode " << mode << " ping-pong " << pingpong;
            }
        }
}

TEST (Diilei, ADelayJumpCrossfadesInDigitalAndGlidesOnTape)
{
    // Echoes of a 220 Hz sine while the time jumps from 100 to 600 ms: Digital crossfades
    // between the old and the new reads, so the echo keeps its pitch; Tape glides, so its
    // pitch sweeps, but no lower than half (the read moves at most half a sample per sample).
    const double rate = 48000.0;
    for (const int mode : { 0, 1 })
    {
        EffectHarness h ("diilei");
        cleanEchoes (h);
        h.set ("mode", (float) mode);
        h.set ("sync", 0.0f);
        h.set ("time", 100.0f);
        auto buffer = stereoSine (3 * (int) rate, 220.0, rate, 0.25);
        h.prepareEffect (rate, 512);
        const int jumpAt = (int) rate / 512 * 512;
        for (int start = 0; start < buffer.getNumSamples(); start += 512)
        {
            if (start == jumpAt)
                h.set ("time", 600.0f);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (512, buffer.getNumSamples() - start));
            h.processEffect (block, 120.0);
        }
        // Periods from the rising zero crossings in the 1.2 s after the jump.
        const float* y = buffer.getReadPointer (0);
        double shortest = 1.0e9, longest = 0.0, last = -1.0;
        for (int i = jumpAt + 1; i < jumpAt + (int) (1.2 * rate); ++i)
            if (y[i - 1] < 0.0f && y[i] >= 0.0f)
            {
                const double at = i - 1 + y[i - 1] / (y[i - 1] - y[i]);
                if (last >= 0.0)
                {
                    shortest = std::min (shortest, at - last);
                    longest = std::max (longest, at - last);
                }
                last = at;
            }
        const double period = rate / 220.0;
        if (mode == 0)
        {
            EXPECT_GT (shortest, 0.9 * period);
            EXPECT_LT (longest, 1.1 * period);
            EXPECT_LT (largestStep (buffer, 0, jumpAt, buffer.getNumSamples()), 1.05f * largestStep (buffer, 0, jumpAt - 20000, jumpAt));
        }
        else
        {
            EXPECT_GT (longest, 1.5 * period);
            EXPECT_LT (longest, 2.05 * period);
            EXPECT_GT (shortest, 0.95 * period);
        }
    }
}

TEST (Diilei, BadInputLeavesNothingBehindInTheLines)
{
    // NaN and infinity bursts at the largest feedback, tempo changing every block, 22.05 to
    // 192 kHz: the output stays finite and bounded and the block after the burst is clean.
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const int mode : { 0, 1, 2 })
        {
            EffectHarness h ("diilei");
            h.set ("mode", (float) mode);
            h.set ("feedback", 110.0f);
            h.set ("drive", 100.0f);
            h.set ("spread", 50.0f);
            h.set ("mod", 100.0f);
            h.set ("note", 3.0f);
            const int block = 256;
            h.prepareEffect (rate, block);
            std::mt19937 rng (7);
            // The range deliberately goes below the floor of 20 bpm. With a fixed seed the tempos
            // are the same in each run, so a failure can be repeated.
            std::uniform_real_distribution<double> tempo (1.0, 400.0);
            for (int k = 0; k < (int) (2.0 * rate) / block; ++k)
            {
                auto buffer = noiseBuffer (block, 1.0f, (unsigned) k);
                // Block 40 comes well before the end at each rate: at 22.05 kHz there are 172
                // blocks. The lines are filled by then, and many blocks follow in which a stored
                // NaN would come round again.
                const bool burst = k == 40;
                if (burst)
                    for (int i = 0; i < block; i += 3)
                    {
                        buffer.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
                        buffer.setSample (
                            1, i, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
                    }
                h.processEffect (buffer, tempo (rng));
                // The output of the burst block itself is not judged. From the very next block on,
                // each sample must be finite and bounded.
                if (burst)
                    continue;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                    {
                        const float y = buffer.getSample (c, i);
                        ASSERT_TRUE (std::isfinite (y)) << rate << " mode " << mode << " block " << k;
                        ASSERT_LT (std::abs (y), 8.0f) << rate << " mode " << mode << " block " << k;
                    }
            }
        }
}
