// Gain learning (Limitteri) and the mastering assistant (Masteri) on quiet pink noise and on a
// drum-like programme, for the loud targets: the output lands within 0.5 LU of the target by
// libebur128 once they are done. And what they write while the audio plays lands without a
// step: the processor's timer runs their tick between blocks, as in a host.
#include "MasteringTestSupport.h"
#include "MotionTestSupport.h"
#include "effects/Limitteri.h"
#include "effects/Masteri.h"

#include <gtest/gtest.h>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr double fs = 48000.0;

Planar scaledTo (Planar x, double lufs)
{
    const double gain = gainOfDb (lufs - integratedLufs (x, fs));
    for (auto& channel : x)
        for (auto& v : channel)
            v = (float) (v * gain);
    return x;
}

// Kick, snare and hats in a four-beat bar at 120 bpm, over a quiet pad: a high crest factor.
Planar drumProgramme (double seconds)
{
    const int n = (int) (seconds * fs);
    Planar x (2, std::vector<float> ((size_t) n, 0.0f));
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    const int beat = (int) (0.5 * fs), eighth = beat / 2;
    for (int i = 0; i < n; ++i)
    {
        const int inBeat = i % beat, inEighth = i % eighth, beatIndex = i / beat;
        const double t = inBeat / fs;
        float v = 0.0f;
        if (beatIndex % 2 == 0)
            v += (float) (0.9 * std::exp (-t / 0.12) * std::sin (2.0 * pi * (50.0 + 80.0 * std::exp (-t / 0.02)) * t));
        else
            v += (float) (0.6 * std::exp (-t / 0.08)) * uni (rng);
        v += (float) (0.15 * std::exp (-(inEighth / fs) / 0.015)) * uni (rng);
        const float pad = 0.03f * std::sin (2.0f * (float) pi * 220.0f * (float) i / (float) fs);
        x[0][(size_t) i] = v + pad;
        x[1][(size_t) i] = 0.9f * v + pad + 0.05f * (float) std::exp (-(inEighth / fs) / 0.015) * uni (rng);
    }
    return x;
}

struct Programme
{
    const char* name;
    Planar audio;
};

const std::vector<Programme>& programmes()
{
    static const std::vector<Programme> p = {
        { "pink noise at -28.9 LUFS", scaledTo (pinkNoise ((int) (8.0 * fs), -20.0, 0.5, 23), -28.9) },
        { "drum-like programme at -17.6 LUFS", scaledTo (drumProgramme (8.0), -17.6) },
    };
    return p;
}

// The processor with the effect heard, fed the looped programme 50 ms at a time, with the
// effect's tick before each piece as the processor's timer would run it.
struct Session
{
    EffectHarness h;
    const Planar& in;
    size_t position = 0;
    Planar out { 2 };

    Session (const char* key, const Planar& programme) : h (key), in (programme) {}

    void tick()
    {
        h.effect().messageThreadTick (h.processor->apvts);
        const int piece = (int) (0.05 * fs);
        juce::AudioBuffer<float> buffer (2, piece);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < piece; ++i)
                buffer.setSample (c, i, in[(size_t) c][(position + (size_t) i) % in[0].size()]);
        position += (size_t) piece;
        h.processProcessor (buffer);
        for (int c = 0; c < 2; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + piece);
    }

    // Ticks while the toggle is on (at most `limit`); the ticks taken.
    int runWhileOn (const char* toggle, int limit)
    {
        int taken = 0;
        while (h.get (toggle) > 0.5f && taken < limit)
        {
            tick();
            ++taken;
        }
        return taken;
    }

    double outputLufsOver (int ticks)
    {
        const size_t from = out[0].size();
        for (int t = 0; t < ticks; ++t)
            tick();
        return integratedLufs (out, fs, from);
    }
};

constexpr int targetIndices[] = { 1, 4, 5 }; // -14, -9, -8
} // namespace

TEST (LoudnessTargets, GainLearningReachesLoudTargets)
{
    for (const auto& p : programmes())
        for (int target : targetIndices)
        {
            Session s ("limitteri", p.audio);
            s.h.set ("target", (float) target);
            s.h.prepareProcessor (fs, 512);
            s.h.set ("learn", 1.0f);
            const int taken = s.runWhileOn ("learn", 1000);
            const auto label = std::string (p.name) + ", target " + std::to_string ((int) loudnessTargetLufs (target));
            ASSERT_LT (taken, 1000) << label;
            const double lufs = s.outputLufsOver (160);
            const auto status = s.h.effect().getStatusText();
            // Either the target is met, or the status says plainly that the ceiling keeps it out
            // of reach, with the gain pushed as far as it helps.
            if (status.contains ("OUT OF REACH"))
            {
                EXPECT_LT (lufs, loudnessTargetLufs (target)) << label << ", " << status;
                EXPECT_GE (s.h.get ("gain"), 20.0f) << label << ", " << status;
            }
            else
            {
                EXPECT_NEAR (lufs, loudnessTargetLufs (target), 0.5) << label << ", gain " << s.h.get ("gain") << ", " << status;
            }
            if (target == 1)
            {
                EXPECT_FALSE (status.contains ("OUT OF REACH")) << label;
            }
        }
}

TEST (LoudnessTargets, AssistantReachesLoudTargets)
{
    for (const auto& p : programmes())
        for (int target : targetIndices)
        {
            Session s ("masteri", p.audio);
            s.h.set ("target", (float) target);
            s.h.prepareProcessor (fs, 512);
            s.h.set ("assistant", 1.0f);
            const int taken = s.runWhileOn ("assistant", 1000);
            const auto label = std::string (p.name) + ", target " + std::to_string ((int) loudnessTargetLufs (target));
            ASSERT_LT (taken, 1000) << label;
            const double lufs = s.outputLufsOver (160);
            const auto status = s.h.effect().getStatusText();
            // Either the target is met, or the status says plainly that the ceiling keeps it out
            // of reach, with the loudness pushed as far as it helps.
            if (status.contains ("OUT OF REACH"))
            {
                EXPECT_LT (lufs, loudnessTargetLufs (target)) << label << ", " << status;
                EXPECT_GE (s.h.get ("loudness"), 20.0f) << label << ", " << status;
            }
            else
            {
                EXPECT_NEAR (lufs, loudnessTargetLufs (target), 0.5) << label << ", loudness " << s.h.get ("loudness") << ", " << status;
            }
            if (target == 1)
            {
                EXPECT_FALSE (status.contains ("OUT OF REACH")) << label;
            }
        }
}

TEST (LoudnessTargets, ResultsWrittenWhileTheAudioPlaysLandWithoutAStep)
{
    // A low sine: learning raises the gain by about 16 dB, the assistant sets Loudness, Bass,
    // Air, Glue and Width at once. The energy above 5 kHz in the 100 ms after each write stays
    // within 10 dB of the steady output before it (or 90 dB under the programme).
    Planar sineIn (2);
    for (auto& channel : sineIn)
        channel = sine ((int) (4.0 * fs), 220.0, fs, gainOfDb (-30.0));
    for (const char* key : { "limitteri", "masteri" })
    {
        const bool limiter = std::string (key) == "limitteri";
        Session s (key, sineIn);
        s.h.prepareProcessor (fs, 512);
        const char* toggle = limiter ? "learn" : "assistant";
        const char* written = limiter ? "gain" : "loudness";
        for (int t = 0; t < 20; ++t)
            s.tick();
        s.h.set (toggle, 1.0f);
        const float before = s.h.get (written);
        int writeTick = -1;
        for (int t = 0; t < 600 && writeTick < 0; ++t)
        {
            s.tick();
            if (s.h.get (written) != before)
                writeTick = (int) (s.out[0].size() / 2400);
        }
        ASSERT_GE (writeTick, 0) << key;
        for (int t = 0; t < 10; ++t)
            s.tick();
        juce::AudioBuffer<float> out (2, (int) s.out[0].size());
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, 0, s.out[(size_t) c].data(), out.getNumSamples());
        // The write lands in the piece after the tick that made it.
        const int at = writeTick * 2400, window = (int) (0.1 * fs);
        // The floor: 90 dB under the louder output after the write.
        const double programme = highPassedEnergy (out, at + window, window, 20.0, fs);
        const double steady = std::max (highPassedEnergy (out, at - 3 * window, window, 5000.0, fs), programme * 1.0e-9);
        const double moved = highPassedEnergy (out, at - window / 2, 2 * window, 5000.0, fs) / 2.0;
        EXPECT_LE (10.0 * std::log10 (std::max (moved, 1e-300) / steady), 10.0) << key;
    }
}
