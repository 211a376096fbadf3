/*
 * Checks a phase-driven modulator whose random output glides between successive draws of a seeded
 * generator. The generator is pinned first by itself; then the phase is stepped by hand, where a
 * wrap moves current into held and draws a new current. Steps within a test build on one another,
 * because the object carries its phase and draws from call to call.
 */
#include "effects/dsp/RandomLfo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
}

using namespace ruvo;

TEST (DspRandomLfo, FirstDrawsFromTheSeed)
{
    const uint32_t s1 = xorshift32 (randomSeed);
    const uint32_t s2 = xorshift32 (s1);
    EXPECT_FLOAT_EQ (randomValue (s1), 0.6331871f);
    EXPECT_FLOAT_EQ (randomValue (s2), -0.2485860f);

    // The shift sequence 13, 17 (logical), 5 worked by hand on one bit.
    EXPECT_EQ (xorshift32 (1u), 0x00042021u);
    // The top bit gives 0x80004000 after the right shift and 0x80084000 after the last one; a
    // sign-extending shift would smear ones downwards.
    EXPECT_EQ (xorshift32 (0x80000000u), 0x80084000u);
}

TEST (DspRandomLfo, WrapsDrawAndGlide)
{
    RandomLfo lfo;
    EXPECT_EQ (lfo.state, randomSeed);
    EXPECT_EQ (lfo.smoothRandom(), 0.0f);

    lfo.advance (0.25f);
    EXPECT_NEAR (lfo.sine(), 1.0f, 1e-6f);
    lfo.advance (0.5f);
    EXPECT_EQ (lfo.current, 0.0f);
    lfo.advance (0.25f); // first wrap
    EXPECT_EQ (lfo.held, 0.0f);
    EXPECT_FLOAT_EQ (lfo.current, 0.6331871f);
    EXPECT_NEAR (lfo.phase, 0.0f, 1e-6f);
    EXPECT_NEAR (lfo.smoothRandom(), 0.0f, 1e-6f);
    lfo.advance (0.5f);
    EXPECT_NEAR (lfo.smoothRandom(), 0.5f * 0.6331871f, 1e-6f);

    // An increment of several cycles still draws once and leaves the phase in [0, 1).
    lfo.advance (3.75f);
    // From phase 0.5 the sum is 4.25: four cycles pass, yet held takes the first draw and current
    // the second.
    EXPECT_FLOAT_EQ (lfo.held, 0.6331871f);
    EXPECT_FLOAT_EQ (lfo.current, -0.2485860f);
    EXPECT_GE (lfo.phase, 0.0f);
    EXPECT_LT (lfo.phase, 1.0f);
    EXPECT_NEAR (lfo.phase, 0.25f, 1e-6f);

    for (float inc : {1.0f, 1.0f - 1e-8f, 2.0f, 1e6f})
    {
        lfo.advance (inc);
        EXPECT_GE (lfo.phase, 0.0f) << inc;
        EXPECT_LT (lfo.phase, 1.0f) << inc;
    }
}

TEST (DspRandomLfo, SharedSeedSameSequence)
{
    RandomLfo a, b;
    // The head start makes b wrap at other steps than a, so equal lists show that phase does not
    // affect the draws.
    b.phase = 0.6f;
    std::vector<float> drawsA, drawsB;
    for (int i = 0; i < 2000; ++i)
    {
        const float ca = a.current, cb = b.current;
        a.advance (0.013f);
        b.advance (0.013f);
        if (a.current != ca)
            drawsA.push_back (a.current);
        if (b.current != cb)
            drawsB.push_back (b.current);
    }
    ASSERT_GT (drawsA.size(), 20u);
    // 2000 steps of 0.013 make about 26 cycles, and the head start can give b one draw more.
    drawsA.resize (std::min (drawsA.size(), drawsB.size()));
    drawsB.resize (drawsA.size());
    EXPECT_EQ (drawsA, drawsB);
}

TEST (DspRandomLfo, RaisedCosineGlideOverTheCycle)
{
    // After the first wrap the glide runs from 0 to the first draw along 0.5 - 0.5 cos(pi phase).
    RandomLfo lfo;
    lfo.advance (1.0f);
    const double from = lfo.held, to = lfo.current;
    ASSERT_NE (from, to);
    for (int k = 0; k < 20; ++k)
    {
        const double phase = k * 0.05;
        const double expected = from + (to - from) * (0.5 - 0.5 * std::cos (pi * phase));
        EXPECT_NEAR (lfo.smoothRandom(), expected, 1e-5) << "phase " << phase;
        lfo.advance (0.05f);
    }
}
