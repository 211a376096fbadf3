// Every float parameter of every effect, and the global ones, jumps from its minimum to its
// maximum and back mid-play, as host automation or a preset does; and the toggles whose
// change is meant to be heard as a move, not a cut. The jump may change the sound, but it
// must not click: in the 100 ms after it, the energy above 5 kHz stays within 10 dB of the
// steady renders at either value, on a low sine and on pink noise.
#include "MotionTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace ruvo;
using namespace ruvo::test;

namespace
{
constexpr double allowedExcessDb = 10.0;

// The choice and toggle parameters whose change must glide or crossfade.
const char* const smoothChoices[] = { "diilei.freeze",    "riiverbi.freeze",  "diiassari.mode",     "limitteri.style",
                                      "limitteri.truepeak", "dissari.autogain", "nakkimuki.autogain", "presoori.automakeup",
                                      "iikuu.b1on", "iikuu.b2on", "iikuu.b3on", "iikuu.b4on", "iikuu.b5on", "iikuu.b6on",
                                      "dissari.quality" };

bool isSmoothChoice (const juce::String& id)
{
    for (const char* c : smoothChoices)
        if (id == c)
            return true;
    return false;
}

// Settings that make a parameter's move audible at all: a band with gain for its frequency
// and Q, the free time for the delay, a still flanger for its manual delay.
void contextFor (EffectHarness& h, const juce::String& movedId)
{
    const auto key = juce::String (std::string (getEffectInfo (h.index).key));
    if (key == "iikuu")
        for (int b = 2; b <= 5; ++b)
            h.set ("b" + juce::String (b) + "gain", 12.0f);
    if (key == "diilei" && movedId == "diilei.time")
        h.set ("sync", 0.0f);
    if (key == "flainsari" && movedId == "flainsari.manual")
        h.set ("depth", 0.0f);
    // The de-esser's mode only matters while it reduces: hold it reducing in every test signal.
    if (key == "diiassari" && movedId == "diiassari.mode")
    {
        h.set ("threshold", -40.0f);
        h.set ("detection", 1.0f);
        h.set ("freq", 2000.0f);
        h.set ("range", 24.0f);
    }
}

struct Move
{
    juce::String effectKey; // the heard effect
    juce::String id;
    float low, high;
};

std::vector<Move> movesOf (int effectIndex)
{
    std::vector<Move> moves;
    RuvoProcessor processor;
    const auto addRange = [&] (const juce::String& key, const juce::String& id)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));
        const bool isFloat = dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr;
        if (p != nullptr && (isFloat || isSmoothChoice (id)))
            moves.push_back ({ key, id, p->getNormalisableRange().start, p->getNormalisableRange().end });
    };

    if (effectIndex < 0)
    {
        // The global gains and switches around a distortion, whose wet sound differs from the dry.
        for (const char* id : { "in_gain", "out_gain", "mix" })
            addRange ("dissari", id);
        for (const char* id : { "bypass", "delta", "gain_match" })
            moves.push_back ({ "dissari", id, 0.0f, 1.0f });
        return moves;
    }
    const auto key = juce::String (std::string (getEffectInfo (effectIndex).key));
    for (const auto& id : processor.effectSwitcher.effects[(size_t) effectIndex]->paramIds)
        addRange (key, id);
    return moves;
}

juce::String effectName (int effectIndex)
{
    return effectIndex < 0 ? juce::String ("global") : juce::String (std::string (getEffectInfo (effectIndex).key));
}

class ParameterMotion : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (ParameterMotion, JumpsBetweenTheExtremesDoNotClick)
{
    const bool report = std::getenv ("RUVO_MOTION_REPORT") != nullptr;
    for (const auto& move : movesOf (GetParam()))
    {
        const auto setUp = [&move] (EffectHarness& h) { contextFor (h, move.id); };
        for (const auto signal : { MotionSignal::lowSine, MotionSignal::pinkNoise })
            for (const bool upwards : { true, false })
            {
                const float from = upwards ? move.low : move.high, to = upwards ? move.high : move.low;
                const auto f = measureMove (move.effectKey, setUp, move.id, from, to, signal);
                const auto what = move.id + " " + juce::String (from) + " -> " + juce::String (to)
                                  + (signal == MotionSignal::lowSine ? " on a 220 Hz sine" : " on pink noise");
                if (report)
                    std::cout << what << ": " << juce::String (f.excessDb, 1) << " dB\n";
                EXPECT_LE (f.excessDb, allowedExcessDb) << what;
            }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryEffect, ParameterMotion, ::testing::Range (-1, numEffects),
                          [] (const ::testing::TestParamInfo<int>& info) { return effectName (info.param).toStdString(); });
