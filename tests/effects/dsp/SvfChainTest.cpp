// The wavefront chain of Svf sections against the same sections run one after the other,
// sample by sample, through Svf::processSample: the same bits for every chain length, route
// mix and block size, the states carried across blocks, and a non-finite state cleared by
// the end of its block.
#include "effects/dsp/SvfChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace ruvo;

namespace
{
// Checks SvfChain::process against a plain reference, bit for bit. serialStep takes one stereo
// frame through one section; the tests call it for all sections of a sample before the next
// sample, on a copy of the sections that process works on. Because the copies are made before any
// audio runs and both carry their states from block to block, outputs and states can be compared
// exactly. A second test covers a missing right output and recovery from NaN and infinity.
void serialStep (Svf& s, SvfRoute route, float& L, float& R)
{
    switch (route)
    {
        case SvfRoute::mid:
        {
            // Both halves are taken before L and R are overwritten. With L = 0.6 and R = 0.2, mid
            // is 0.4 and side 0.2, and an unfiltered sum and difference give 0.6 and 0.2 back.
            const float mid = s.processSample ((L + R) * 0.5f, 0), side = (L - R) * 0.5f;
            L = mid + side;
            R = mid - side;
            break;
        }
        case SvfRoute::side:
        {
            // The side signal runs on channel index 0, as the mid does, so neither route touches
            // index 1.
            const float mid = (L + R) * 0.5f, side = s.processSample ((L - R) * 0.5f, 0);
            L = mid + side;
            R = mid - side;
            break;
        }
        case SvfRoute::left: L = s.processSample (L, 0); break;
        // Index 1, so that the right channel keeps a state apart from the left one.
        case SvfRoute::right: R = s.processSample (R, 1); break;
        case SvfRoute::stereo: L = s.processSample (L, 0); R = s.processSample (R, 1); break;
    }
}

std::vector<Svf> randomSections (int count, std::minstd_rand& rng, double rate)
{
    // Both ends are included, so this draws eight values, cast to Svf::Type below.
    std::uniform_int_distribution<int> type (0, 7);
    // Drawn as a logarithm to spread the sections evenly in octaves. The top, 24 kHz, is half of
    // 48000 and lies above half of 44100, so setup can be handed frequencies at or past Nyquist.
    std::uniform_real_distribution<float> logFreq (std::log (20.0f), std::log (24000.0f)), q (0.3f, 12.0f), gain (-18.0f, 18.0f);
    std::vector<Svf> sections ((size_t) count);
    for (auto& s : sections)
        s.setup ((Svf::Type) type (rng), rate, std::exp (logFreq (rng)), q (rng), gain (rng));
    return sections;
}
} // namespace

TEST (DspSvfChain, MatchesTheSerialChainToTheBit)
{
    // A fixed seed, so a failing case comes back on the next run.
    std::minstd_rand rng (2024);
    std::uniform_real_distribution<float> noise (-0.8f, 0.8f);
    std::uniform_int_distribution<int> routeOf (0, 4);
    for (int count = 1; count <= SvfChain::maxSections; ++count)
        for (bool routed : { false, true })
        {
            auto chain = randomSections (count, rng, 48000.0);
            auto serial = chain;
            std::vector<SvfRoute> routes ((size_t) count, SvfRoute::stereo);
            if (routed)
                for (auto& r : routes)
                    r = (SvfRoute) routeOf (rng);
            // These point into chain, which must not be resized while they are in use.
            std::vector<Svf*> pointers;
            for (auto& s : chain)
                pointers.push_back (&s);

            // Blocks shorter and longer than the chain, so that fill and drain overlap or not.
            for (int n : { 1, 2, 3, 7, 64, 1, 300, 5 })
            {
                std::vector<float> left ((size_t) n), right ((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    left[(size_t) i] = noise (rng);
                    right[(size_t) i] = noise (rng);
                }
                // Taken before process runs, since it writes its output over left and right.
                auto expectL = left, expectR = right;
                for (int i = 0; i < n; ++i)
                    for (int k = 0; k < count; ++k)
                        serialStep (serial[(size_t) k], routes[(size_t) k], expectL[(size_t) i], expectR[(size_t) i]);
                SvfChain::process (pointers.data(), routes.data(), count, left.data(), right.data(), left.data(), right.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (left[(size_t) i], expectL[(size_t) i]) << count << " sections, routed " << routed << ", block " << n << ", sample " << i;
                    ASSERT_EQ (right[(size_t) i], expectR[(size_t) i]) << count << " sections, routed " << routed << ", block " << n << ", sample " << i;
                }
            }
            // Compared once after all eight blocks; a state that strayed earlier would have fed
            // into the samples checked above.
            for (int k = 0; k < count; ++k)
                for (int c = 0; c < 2; ++c)
                {
                    ASSERT_EQ (chain[(size_t) k].state[c].ic1eq, serial[(size_t) k].state[c].ic1eq) << k;
                    ASSERT_EQ (chain[(size_t) k].state[c].ic2eq, serial[(size_t) k].state[c].ic2eq) << k;
                }
        }
}

TEST (DspSvfChain, OneChannelInputAndNonFiniteStates)
{
    std::minstd_rand rng (7);
    auto chain = randomSections (5, rng, 44100.0);
    auto serial = chain;
    std::vector<Svf*> pointers;
    for (auto& s : chain)
        pointers.push_back (&s);
    // Each route once. The left section makes the channels differ, and the side section after it
    // mixes that difference into the left output, so the right channel still counts although its
    // output is not asked for.
    const std::vector<SvfRoute> routes { SvfRoute::mid, SvfRoute::left, SvfRoute::stereo, SvfRoute::side, SvfRoute::right };

    // One channel in both inputs, the left output only: the left of the stereo run.
    std::vector<float> x (200);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (0.05f * (float) i);
    auto expectL = x, expectR = x;
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t k = 0; k < chain.size(); ++k)
            serialStep (serial[k], routes[k], expectL[i], expectR[i]);
    SvfChain::process (pointers.data(), routes.data(), 5, x.data(), x.data(), x.data(), nullptr, (int) x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (x[i], expectL[i]) << i;

    // A NaN in the block: the states are finite again after it.
    std::vector<float> l (64, 0.1f), r (64, -0.1f);
    // One bad value per channel, at different samples. The output of this block is not checked, as
    // it may hold non-finite values.
    l[10] = std::numeric_limits<float>::quiet_NaN();
    r[20] = std::numeric_limits<float>::infinity();
    SvfChain::process (pointers.data(), routes.data(), 5, l.data(), r.data(), l.data(), r.data(), 64);
    for (const auto& s : chain)
        for (const auto& c : s.state)
            EXPECT_TRUE (std::isfinite (c.ic1eq) && std::isfinite (c.ic2eq));
    // The buffers were processed in place and may hold NaN, so they are filled again before the
    // clean block.
    std::fill (l.begin(), l.end(), 0.1f);
    std::fill (r.begin(), r.end(), -0.1f);
    SvfChain::process (pointers.data(), routes.data(), 5, l.data(), r.data(), l.data(), r.data(), 64);
    for (size_t i = 0; i < l.size(); ++i)
        EXPECT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << i;
}
