// The reverb, measured on what comes out: reverberation time against the decay in every room,
// the bass decay, the early-reflection pattern, freeze, status texts, tail and bad input.
#include "effects/Riiverbi.h"
#include "effects/Diilei.h"
#include "effects/SpaceTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using ruvo::test::EffectHarness;
using ruvo::test::noiseBuffer;

namespace
{
// Wet only, the decay's own colour: no damping, no bass multiplier, filters wide open.
void plainDecay (EffectHarness& h)
{
    h.set ("damping", 20000.0f);
    h.set ("bassmult", 1.0f);
    h.set ("lowcut", 20.0f);
    h.set ("highcut", 20000.0f);
    h.set ("level", 100.0f);
    h.set ("killdry", 1.0f);
    // With no pre-delay the reflections sit at fixed distances from the impulse, which the tap
    // test counts on when it turns milliseconds into frames.
    h.set ("predelay", 0.0f);
}

// Reverberation time of both outputs' impulse responses in the band around `centreHz`, through
// three band-pass sections so that a slower decay elsewhere cannot leak into the band.
double bandRt60 (const juce::AudioBuffer<float>& response, double centreHz, double rate)
{
    // Collects the squared samples of both channels, so that a tail heard mostly on one side still
    // counts. The second resize keeps the first channel's values, as both channels have the same
    // length.
    std::vector<double> sum;
    for (int c = 0; c < 2; ++c)
    {
        auto band = ruvo::test::channelOf (response, c);
        for (int stage = 0; stage < 3; ++stage)
            band = ruvo::test::bandPass (band, centreHz, 1.41, rate);
        sum.resize (band.size());
        for (size_t i = 0; i < band.size(); ++i)
            sum[i] += band[i] * band[i];
    }
    // The root undoes the squaring, because schroederRt60 squares its input again. What it
    // integrates is then the summed energy of left and right.
    for (auto& v : sum)
        v = std::sqrt (v);
    return ruvo::test::schroederRt60 (sum, rate);
}

juce::AudioBuffer<float> impulseResponse (EffectHarness& h, double seconds)
{
    // The length comes from the harness's sample rate, so the harness has to be prepared before
    // this call. The impulse sits at frame 0, and the buffer is processed in place.
    auto buffer = ruvo::test::impulseBuffer ((int) (seconds * h.sampleRate), 0, 0.1f);
    h.processEffect (buffer);
    return buffer;
}
} // namespace

TEST (Riiverbi, ReverberationTimeMatchesTheDecayInEveryRoomAndSize)
{
    struct Size
    {
        float size, decay;
    };
    for (const double rate : { 44100.0, 96000.0 })
        for (int room = 0; room < 5; ++room)
            for (const auto& s : { Size { 0.0f, 1.0f }, Size { 50.0f, 2.5f }, Size { 100.0f, 6.0f } })
            {
                EffectHarness h ("riiverbi");
                plainDecay (h);
                h.set ("mode", (float) room);
                h.set ("size", s.size);
                h.set ("decay", s.decay);
                // At 100 the late part is three times as strong as at 0, so the fitted slope is
                // mostly that of the network and not of the first reflections.
                h.set ("early", 100.0f);
                h.prepareEffect (rate, 512);
                // The slope is fitted between -5 and -25 dB, which an even decay leaves behind
                // after about 0.42 of its decay time. A decay of 6 s is rendered for 5.3 s, a fall
                // of some 53 dB, so cutting the response off there hardly bends the fitted part.
                const auto response = impulseResponse (h, s.decay * 0.8 + 0.5);
                EXPECT_NEAR (bandRt60 (response, 1000.0, rate), s.decay, 0.1 * s.decay)
                    << "room " << room << ", size " << s.size << " at " << rate;
            }
}

TEST (Riiverbi, BassDecayFollowsTheBassMultiplier)
{
    const double rate = 48000.0;
    for (const double centre : { 40.0, 63.0 })
        for (const float bass : { 0.5f, 1.0f, 1.5f, 2.0f })
        {
            EffectHarness h ("riiverbi");
            plainDecay (h);
            h.set ("decay", 3.0f);
            h.set ("early", 100.0f);
            h.set ("bassmult", bass);
            h.prepareEffect (rate, 512);
            // The length grows with the multiplier because the bass tail may outlast the middle:
            // at 2.0 the bass should take 6 s and 6.6 s are rendered, at 0.5 only 2.1 s.
            const auto response = impulseResponse (h, 3.0 * bass + 0.6);
            const double low = bandRt60 (response, centre, rate);
            const double mid = bandRt60 (response, 1000.0, rate);
            EXPECT_NEAR (mid, 3.0, 0.3) << bass;
            // The bass is judged relative to the measured middle and not to the nominal 3 s, so a
            // deviation common to both bands cancels. For a multiplier of 2.0 the ratio may lie
            // between 1.7 and 2.3.
            EXPECT_NEAR (low / mid, bass, 0.15 * bass) << bass << " at " << centre << " Hz";
        }
}

TEST (Riiverbi, EarlyReflectionsFallAtTheirTapsWithTheirGains)
{
    // The reflections alone are the difference of two runs whose late parts differ only by a
    // factor of three ("Early/Late" 0 against 100); Hall at size 50 scales the taps by 1.
    // At 96 kHz the 20 kHz high cut leaves each reflection a compact blob.
    const double rate = 96000.0;
    juce::AudioBuffer<float> runs[2];
    for (int pass = 0; pass < 2; ++pass)
    {
        EffectHarness h ("riiverbi");
        plainDecay (h);
        h.set ("mode", 1.0f);
        h.set ("size", 50.0f);
        h.set ("early", pass == 0 ? 0.0f : 100.0f);
        h.prepareEffect (rate, 512);
        // 0.1 s is 9600 frames at this rate, enough for the latest tap checked, near frame 7474,
        // and the window around it.
        runs[pass] = impulseResponse (h, 0.1);
    }
    // Comes to 0.072. Dividing by it makes the samples of a reflection add up to the tap's own
    // gain.
    const double earlyGain = 1.2 * 0.6 * 0.1; // early gain of the Hall times the impulse
    struct Tap
    {
        int channel;
        double ms, gain;
    };
    for (const auto& t :
         { Tap { 0, 7.4478, -0.35 }, Tap { 1, 12.3739, 0.33639 }, Tap { 0, 14.1300, -0.32278 }, Tap { 1, 77.8437, 0.11861 } })
    {
        std::vector<double> e;
        // A third of the second run has the same late part as the first run, so the subtraction
        // cancels the reverb tail and leaves reflections.
        for (int i = 0; i < runs[0].getNumSamples(); ++i)
            e.push_back ((runs[0].getSample (t.channel, i) - runs[1].getSample (t.channel, i) / 3.0) / earlyGain);
        // For the first tap this gives 1 + 7.4478 * 96 = 715.99, so the window below is centred on
        // frame 716 and runs from 712 to 724.
        const double expected = 1.0 + t.ms * 0.001 * rate; // pre-delay 0 reads one frame back
        const int centre = (int) std::lround (expected);
        double area = 0.0, moment = 0.0;
        for (int i = centre - 4; i <= centre + 8; ++i)
        {
            // The sum of the signed samples recovers the gain even when a reflection is spread
            // over several frames, where its peak alone would read too low. The moment divided by
            // this sum is its centre in frames. For a negative tap both are negative, so the
            // position still comes out positive.
            area += e[(size_t) i];
            moment += e[(size_t) i] * i;
        }
        EXPECT_NEAR (area, t.gain, 0.03 * std::abs (t.gain)) << t.ms << " ms";
        EXPECT_NEAR (moment / area, expected, 1.0) << t.ms << " ms";
    }

    // A Plate has no early reflections, whatever the balance says.
    juce::AudioBuffer<float> plate[2];
    for (int pass = 0; pass < 2; ++pass)
    {
        EffectHarness h ("riiverbi");
        plainDecay (h);
        h.set ("mode", 2.0f);
        h.set ("early", pass == 0 ? 0.0f : 100.0f);
        h.prepareEffect (rate, 512);
        plate[pass] = impulseResponse (h, 0.1);
    }
    // Without reflections the two runs differ by the late factor of three alone, so every sample
    // has to agree after the division, not just chosen positions.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < plate[0].getNumSamples(); ++i)
            ASSERT_NEAR (plate[0].getSample (c, i), plate[1].getSample (c, i) / 3.0f, 1.0e-6f) << i;
}

TEST (Riiverbi, FreezeHoldsTheTailWithoutInputGrowthOrDecay)
{
    const double rate = 48000.0;
    for (const int room : { 0, 1, 4 })
    {
        EffectHarness h ("riiverbi");
        h.set ("mode", (float) room);
        h.set ("killdry", 1.0f);
        h.set ("moddepth", 60.0f);
        h.prepareEffect (rate, 512);
        auto fill = noiseBuffer (2 * (int) rate, 0.3f, 3);
        h.processEffect (fill);

        h.set ("freeze", 1.0f);
        std::vector<double> energy;
        for (int second = 0; second < 60; ++second)
        {
            auto input = noiseBuffer ((int) rate, 0.5f, (unsigned) second + 50);
            h.processEffect (input);
            energy.push_back (ruvo::test::sumOfSquares (input.getReadPointer (0), 0, input.getNumSamples()) +
                              ruvo::test::sumOfSquares (input.getReadPointer (1), 0, input.getNumSamples()));
        }
        double early = 0.0, late = 0.0;
        for (int s = 5; s < 15; ++s)
            early += energy[(size_t) s];
        for (int s = 50; s < 60; ++s)
            late += energy[(size_t) s];
        ASSERT_GT (early, 1.0e-2) << room;
        EXPECT_NEAR (10.0 * std::log10 (late / early), 0.0, 0.2) << "room " << room;
        EXPECT_EQ (h.effect().getStatusText(), "FROZEN");
        EXPECT_TRUE (std::isinf (h.effect().getTailLengthSeconds()));

        // Let go, the tail decays again.
        h.set ("freeze", 0.0f);
        auto after = ruvo::test::impulseBuffer (3 * (int) rate, 0, 0.0f);
        h.processEffect (after);
        EXPECT_LT (ruvo::test::rmsOf (after.getReadPointer (0), 2 * (int) rate, 3 * (int) rate),
                   1.0e-2 * std::sqrt (late / (10.0 * rate)));
    }
}

TEST (Riiverbi, StatusTextAndTailFollowTheDecay)
{
    EffectHarness h ("riiverbi");
    h.prepareProcessor (48000.0, 512);
    EXPECT_EQ (h.effect().getStatusText(), "RT60 2.0 s");

    // The tail: the slower band's decay from where the wet starts (12 dB and the level below
    // the input's peak) to -60 dB, after the pre-delay, the early reflections and 0.1 s of
    // diffusion; infinite while frozen.
    struct Case
    {
        float decay, bassmult, level;
        bool freeze;
        const char* text;
        double tail;
    };
    const double hallEarly = 0.08 * 1.0 + 0.1 + 0.015;
    const auto from = [] (double level) { return (60.0 - (12.0 - 20.0 * std::log10 (level))) / 60.0; };
    for (const auto& c : { Case { 2.2f, 1.1f, 30.0f, false, "RT60 2.2 s", 2.42 * from (0.3) + hallEarly },
                           Case { 0.2f, 0.5f, 100.0f, false, "RT60 0.2 s", 0.2 * from (1.0) + hallEarly },
                           Case { 12.0f, 2.0f, 30.0f, false, "RT60 12.0 s", 24.0 * from (0.3) + hallEarly },
                           Case { 20.0f, 1.0f, 0.0f, false, "RT60 20.0 s", hallEarly },
                           Case { 2.2f, 1.1f, 30.0f, true, "FROZEN", std::numeric_limits<double>::infinity() } })
    {
        h.set ("decay", c.decay);
        h.set ("bassmult", c.bassmult);
        h.set ("level", c.level);
        h.set ("freeze", c.freeze ? 1.0f : 0.0f);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        h.processProcessor (buffer);
        EXPECT_EQ (h.effect().getStatusText(), juce::String (c.text));
        if (c.freeze)
            EXPECT_TRUE (std::isinf (h.processor->getTailLengthSeconds()));
        else
            EXPECT_NEAR (h.processor->getTailLengthSeconds(), c.tail, 1.0e-5) << c.text;
    }
}

TEST (Riiverbi, BadInputLeavesNothingBehindInTheNetwork)
{
    // NaN and infinity bursts at the longest decay and in freeze, 22.05 to 192 kHz: the output
    // stays finite and bounded and the block after the burst is clean.
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const bool freeze : { false, true })
        {
            EffectHarness h ("riiverbi");
            h.set ("mode", 4.0f);
            h.set ("size", 100.0f);
            h.set ("decay", 20.0f);
            h.set ("bassmult", 2.0f);
            h.set ("moddepth", 100.0f);
            h.set ("predelay", 250.0f);
            const int block = 256;
            h.prepareEffect (rate, block);
            // Two seconds give 172 blocks at 22.05 kHz and 1500 at 192 kHz. The last burst, at
            // block 80, thus has time to come out of the 250 ms pre-delay if any of it was stored.
            for (int k = 0; k < (int) (2.0 * rate) / block; ++k)
            {
                // Block 60 lies between the two bursts, so in the freeze runs the first one meets
                // a running network and the second a frozen one.
                if (freeze && k == 60)
                    h.set ("freeze", 1.0f);
                auto buffer = noiseBuffer (block, 1.0f, (unsigned) k);
                const bool burst = k == 40 || k == 80;
                if (burst)
                    for (int i = 0; i < block; i += 3)
                    {
                        buffer.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
                        // The infinities alternate in sign: positive at 0, negative at 3, positive
                        // at 6. Adding two of opposite sign yields NaN, so a network that let them
                        // in could produce one from the right channel too.
                        buffer.setSample (
                            1, i, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
                    }
                h.processEffect (buffer);
                // Checking starts again with the very next block, 41 or 81, which already has to
                // be finite and below 16.
                if (burst)
                    continue;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                    {
                        const float y = buffer.getSample (c, i);
                        ASSERT_TRUE (std::isfinite (y)) << rate << " block " << k;
                        ASSERT_LT (std::abs (y), 16.0f) << rate << " block " << k;
                    }
            }
        }
}

TEST (SpaceEffects, AResetOnTheAudioThreadSoundsLikeFreshLines)
{
    // After seconds of loud input, reset() (which does not clear the lines) must make the
    // effect sound exactly like one whose lines were just allocated.
    for (const char* key : { "diilei", "riiverbi" })
    {
        const double rate = 96000.0;
        // Both get the same settings and the same preparation. Only one of them hears the loud
        // noise and the reset, so a difference can only come from what that left behind.
        EffectHarness used (key), fresh (key);
        for (auto* h : { &used, &fresh })
        {
            if (juce::String (key) == "diilei")
            {
                h->set ("note", 16.0f);
                h->set ("spread", 50.0f);
                h->set ("feedback", 90.0f);
            }
            else
            {
                h->set ("mode", 4.0f);
                h->set ("size", 100.0f);
                h->set ("predelay", 250.0f);
                h->set ("decay", 10.0f);
            }
            h->prepareEffect (rate, 512);
        }
        auto loud = noiseBuffer (6 * (int) rate, 0.8f, 9);
        used.processEffect (loud);
        used.effect().reset();

        // Seven seconds outlast the six loud ones, which gives old samples still lying in the
        // lines time to be read. The input is copied because processing overwrites it.
        auto a = noiseBuffer (7 * (int) rate, 0.2f, 10);
        auto b = a;
        used.processEffect (a);
        fresh.processEffect (b);
        // The comparison is exact: modulation phases, smoothers and filter states must restart
        // too, as a small leftover in any of them would change a bit somewhere.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << key << " channel " << c << " at " << i;
    }
}

TEST (SpaceEffects, ReleaseResourcesFreesTheLinesAndPrepareBuildsThemAgain)
{
    EffectHarness delay ("diilei"), reverb ("riiverbi");
    for (auto* h : { &delay, &reverb })
        h->prepareEffect (192000.0, 512);
    auto& d = dynamic_cast<ruvo::Diilei&> (delay.effect());
    auto& r = dynamic_cast<ruvo::Riiverbi&> (reverb.effect());
    EXPECT_EQ (d.delayLine.getSize(), 1 << 20); // 4.2 s at 192 kHz, rounded up to a power of two
    EXPECT_EQ (r.fdnLines[7].getSize(), 1 << 15); // the largest space's longest line, 0.17 s, rounded up

    d.releaseResources();
    r.releaseResources();
    EXPECT_FALSE (d.delayLine.isPrepared());
    EXPECT_FALSE (r.preDelayLine.isPrepared() || r.earlyLine.isPrepared());
    for (const auto& line : r.diffusers)
        EXPECT_FALSE (line.isPrepared());
    for (const auto& line : r.fdnLines)
        EXPECT_FALSE (line.isPrepared());

    for (auto* h : { &delay, &reverb })
    {
        h->prepareEffect (48000.0, 512);
        auto buffer = ruvo::test::impulseBuffer (48000, 0, 0.5f);
        h->processEffect (buffer);
        EXPECT_GT (ruvo::test::rmsOf (buffer.getReadPointer (0), 100, 48000), 1.0e-4);
    }
}

TEST (SpaceEffects, AMonoBufferSoundsLikeTheLeftOfTheSameSignalOnBothSides)
{
    for (const char* key : { "diilei", "riiverbi" })
    {
        EffectHarness mono (key), stereo (key);
        for (auto* h : { &mono, &stereo })
        {
            h->set (juce::String (key) == "diilei" ? "spread" : "width", 40.0f);
            // Both harnesses get the same channel count, so one of each pair meets a buffer that
            // differs from it: the delay is prepared for one channel and also gets two, the reverb
            // is prepared for two and also gets one.
            h->prepareEffect (48000.0, 512, juce::String (key) == "diilei" ? 1 : 2);
        }
        auto both = noiseBuffer (48000, 0.5f, 21);
        // The left channel is copied over the right, and then into the mono buffer, so both runs
        // start from identical samples.
        both.copyFrom (1, 0, both, 0, 0, both.getNumSamples());
        juce::AudioBuffer<float> one (1, both.getNumSamples());
        one.copyFrom (0, 0, both, 0, 0, both.getNumSamples());
        mono.processEffect (one);
        stereo.processEffect (both);
        for (int i = 0; i < one.getNumSamples(); ++i)
            ASSERT_EQ (one.getSample (0, i), both.getSample (0, i)) << key << " at " << i;
    }
}

TEST (Riiverbi, ASpaceSizeOrPreDelayChangeMovesTheReadsWithoutAStep)
{
    // A low sine through the wet reverb while the pre-delay, size or space changes: reads that
    // jump to their new taps step the output (by up to two thirds of its peak); a crossfade
    // from the old reads to the new keeps its largest step within twice that of the steady
    // sound (the jumps made it 12 to 24 times).
    const double rate = 48000.0;
    struct Case
    {
        const char* id;
        float from, to;
    };
    for (const auto& c : { Case { "predelay", 15.0f, 40.0f }, Case { "size", 50.0f, 100.0f }, Case { "size", 100.0f, 0.0f },
                           Case { "mode", 1.0f, 4.0f }, Case { "mode", 0.0f, 2.0f } })
    {
        const auto render = [&] (float first, float second, int changeAt)
        {
            EffectHarness h ("riiverbi");
            h.set ("killdry", 1.0f);
            h.set ("level", 100.0f);
            h.set (c.id, first);
            h.prepareEffect (rate, 512);
            const auto x = ruvo::test::sine (2 * (int) rate, 110.0, rate, 0.25);
            juce::AudioBuffer<float> y (2, (int) x.size());
            for (int ch = 0; ch < 2; ++ch)
                y.copyFrom (ch, 0, x.data(), (int) x.size());
            for (int start = 0; start < y.getNumSamples(); start += 512)
            {
                if (start == changeAt)
                    h.set (c.id, second);
                juce::AudioBuffer<float> block (y.getArrayOfWritePointers(), 2, start, juce::jmin (512, y.getNumSamples() - start));
                h.processEffect (block);
            }
            return y;
        };
        const int changeAt = (int) rate / 512 * 512;
        const auto moved = render (c.from, c.to, changeAt);
        const auto steady = render (c.to, c.to, -1);
        const auto largestStep = [] (const juce::AudioBuffer<float>& b, int from, int to)
        {
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = from + 1; i < to; ++i)
                    worst = std::max (worst, std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));
            return worst;
        };
        const int window = (int) (0.3 * rate);
        const float before = largestStep (moved, changeAt - window, changeAt);
        const float after = largestStep (steady, changeAt, changeAt + window);
        const float during = largestStep (moved, changeAt, changeAt + window);
        EXPECT_LT (during, 2.0f * std::max (before, after)) << c.id << " " << c.from << " -> " << c.to;
    }
}

TEST (Riiverbi, TheLargestSpaceReadsItsWholeLengthsAtEveryRate)
{
    // Arena at full size, full modulation and the longest pre-delay: every read must fall
    // inside its ring (a ring too short holds the read at its end and shortens the space).
    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        EffectHarness h ("riiverbi");
        h.set ("mode", 4.0f);
        h.set ("size", 100.0f);
        h.set ("predelay", 250.0f);
        h.set ("moddepth", 100.0f);
        h.set ("diffusion", 100.0f);
        h.prepareEffect (rate, 512);
        auto buffer = noiseBuffer (4096, 0.5f, 3);
        h.processEffect (buffer);
        const auto& r = dynamic_cast<ruvo::Riiverbi&> (h.effect());
        const float b = (float) rate / 48000.0f;
        const float largest = 1.5f * ruvo::Riiverbi::roomTable[4].sizeFactor;
        const float deepest = 12.0f * b;
        for (int i = 0; i < 8; ++i)
        {
            const float len = ruvo::Riiverbi::fdnBaseLengths[i] * b * largest;
            EXPECT_FLOAT_EQ (r.geometry.len[i], len) << "line " << i << " at " << rate;
            EXPECT_LE (len + deepest + 2.0f, (float) (r.fdnLines[(size_t) i].mask - 3)) << "line " << i << " at " << rate;
        }
        for (int d = 0; d < 4; ++d)
            for (int side = 0; side < 2; ++side)
            {
                const float delay = ruvo::Riiverbi::diffuserBaseDelays[d] * b * largest * (side == 1 ? 1.07f : 1.0f);
                EXPECT_EQ (r.geometry.diffuserTaps[d][side].i, (int32_t) delay) << "diffuser " << d << " at " << rate;
                EXPECT_LE (r.geometry.diffuserTaps[d][side].i + 2, r.diffusers[(size_t) d].mask) << "diffuser " << d << " at " << rate;
            }
        EXPECT_NEAR ((double) r.geometry.preTap.i, 0.25 * rate, 1.0) << rate;
        EXPECT_LE (r.geometry.preTap.i + 2, r.preDelayLine.mask) << rate;
        const float farthestTap = largest * 0.08f * (float) rate;
        EXPECT_LE (farthestTap + 2.0f, (float) (r.earlyLine.mask - 3)) << rate;
    }
}

TEST (Riiverbi, SettingsReachedAfterAStillStretchOrAtANewRateRuleTheSound)
{
    // The block's setup is worked out again only when a setting changes: a decay change after
    // seconds of unchanged settings must still set the reverberation time, and an instance
    // prepared again at another rate must sound like one prepared there first.
    {
        const double rate = 48000.0;
        EffectHarness h ("riiverbi");
        plainDecay (h);
        h.set ("early", 100.0f);
        h.set ("decay", 1.0f);
        h.prepareEffect (rate, 512);
        juce::AudioBuffer<float> still (2, 2 * (int) rate);
        still.clear();
        h.processEffect (still);
        h.set ("decay", 4.0f);
        const auto response = impulseResponse (h, 4.0 * 0.8 + 0.5);
        EXPECT_NEAR (bandRt60 (response, 1000.0, rate), 4.0, 0.4);
    }
    EffectHarness moved ("riiverbi"), fresh ("riiverbi");
    for (auto* h : { &moved, &fresh })
    {
        h->set ("damping", 3000.0f);
        h->set ("lowcut", 400.0f);
        h->set ("highcut", 3000.0f);
        h->set ("decay", 3.0f);
    }
    moved.prepareEffect (44100.0, 512);
    auto first = noiseBuffer (44100, 0.5f, 4);
    moved.processEffect (first);
    for (auto* h : { &moved, &fresh })
        h->prepareEffect (96000.0, 512);
    auto a = noiseBuffer (96000, 0.5f, 5);
    auto b = a;
    moved.processEffect (a);
    fresh.processEffect (b);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " at " << i;
}
