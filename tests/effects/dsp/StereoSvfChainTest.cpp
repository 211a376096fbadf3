// The wavefront form of the two-channel section chain against the section-after-section form:
// the same samples and the same states, for every chain length, short and long blocks, with
// and without the DC blocker, stereo and mono.
#include "effects/dsp/StereoSvfChain.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ruvo;

// Drives two copies of a randomly tuned chain with the same noise, one through runSerial and one
// through run, and demands exactly equal samples, section states and DC states. The sections and
// the DC pairs outlive the blocks, while the chain objects are rebuilt for each block, so a state
// left wrong by one block also upsets the blocks after it. Side a with dcA belongs to the serial
// form, side b with dcB to the wavefront.
TEST (StereoSvfChain, WavefrontMatchesSerialForm)
{
    std::minstd_rand rng (3);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const Svf::Type types[] = { Svf::LowPass, Svf::HighPass, Svf::BandPass, Svf::Bell, Svf::LowShelf, Svf::HighShelf, Svf::AllPass, Svf::Notch };
    for (int count = 1; count <= 16; ++count)
        for (int withDc : { 0, 1 })
            for (int channels : { 1, 2 })
            {
                std::vector<Svf> a ((size_t) count), b ((size_t) count);
                for (int k = 0; k < count; ++k)
                {
                    // Adding count shifts the starting type with the chain length: a chain of 1 is
                    // a HighPass, a chain of 3 is Bell, LowShelf, HighShelf. From 8 sections on,
                    // all eight types occur.
                    const auto type = types[(k + count) % 8];
                    // Spreads the frequency evenly in octaves from 30 Hz to 18 kHz: a draw of 0.5
                    // gives about 735 Hz.
                    const float hz = 30.0f * std::pow (600.0f, unit (rng));
                    a[(size_t) k].setup (type, 48000.0, hz, 0.4f + 2.0f * unit (rng), -12.0f + 24.0f * unit (rng));
                    // Copied rather than set up again, because new draws from rng would give other
                    // settings.
                    b[(size_t) k] = a[(size_t) k];
                }
                // Non-zero and different per channel, so that an ignored or swapped DC state shows
                // up.
                float dcA[2] = { 0.1f, -0.2f }, dcB[2] = { 0.1f, -0.2f };
                const float dcCoefficient = onePoleCoefficient (nullptr, 48000.0, 12.0f);
                int blockIndex = 0;
                for (int n : { 1, 2, 3, 5, 16, 31, 512, 7, 100 })
                {
                    std::vector<float> l ((size_t) n), r ((size_t) n);
                    for (int i = 0; i < n; ++i)
                    {
                        l[(size_t) i] = 2.0f * unit (rng) - 1.0f;
                        r[(size_t) i] = 2.0f * unit (rng) - 1.0f;
                    }
                    auto l2 = l, r2 = r;
                    StereoSvfChain serial, wavefront;
                    for (int k = 0; k < count; ++k)
                    {
                        serial.add (a[(size_t) k]);
                        wavefront.add (b[(size_t) k]);
                    }
                    // For mono the right pointer is null; r and r2 started equal, so the
                    // comparison below then shows that neither form wrote to them.
                    serial.runSerial (l.data(), channels > 1 ? r.data() : nullptr, n, withDc != 0 ? dcA : nullptr, dcCoefficient);
                    wavefront.run (l2.data(), channels > 1 ? r2.data() : nullptr, n, withDc != 0 ? dcB : nullptr, dcCoefficient);
                    SCOPED_TRACE (testing::Message() << count << " sections, dc " << withDc << ", " << channels << " channels, block " << blockIndex);
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_EQ (l2[(size_t) i], l[(size_t) i]) << i;
                        ASSERT_EQ (r2[(size_t) i], r[(size_t) i]) << i;
                    }
                    for (int k = 0; k < count; ++k)
                        for (int c = 0; c < 2; ++c)
                        {
                            ASSERT_EQ (b[(size_t) k].state[c].ic1eq, a[(size_t) k].state[c].ic1eq) << "section " << k;
                            ASSERT_EQ (b[(size_t) k].state[c].ic2eq, a[(size_t) k].state[c].ic2eq) << "section " << k;
                        }
                    ASSERT_EQ (dcB[0], dcA[0]);
                    ASSERT_EQ (dcB[1], dcA[1]);
                    ++blockIndex;
                }
            }
}
