// The processor path's block operations over channels: on every instruction set this machine
// runs, the same bits as at width one, signed zeros, NaN and infinities included; and at width
// one what the operations say they do.
#include "effects/dsp/ChannelOps.h"
#include "effects/dsp/simd/SimdTestSupport.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace ruvo;

// Sizes the buffers and peak arrays. Channels fills this many channels even when a test passes
// fewer to an operation.
constexpr int maxChannels = 3;

// Test signal with one buffer per channel. Equal constructor arguments give equal contents, which
// is how the tests get identical inputs for two runs. The pointers refer to the object's own
// vectors, so a copied object would still point into the one it came from.
struct Channels
{
    std::vector<float> storage[maxChannels];
    float* write[maxChannels] {};
    const float* read[maxChannels] {};

    Channels (int numSamples, unsigned seed, bool special)
    {
        std::minstd_rand rng (seed);
        std::uniform_real_distribution<float> sample (-1.5f, 1.5f);
        // Beside NaN and the infinities: negative zero, the largest finite float, and two
        // subnormals, which a flush to zero would change.
        const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), -0.0f, FLT_MAX, -FLT_MIN / 8.0f, FLT_TRUE_MIN };
        for (int c = 0; c < maxChannels; ++c)
        {
            auto& s = storage[c];
            s.resize ((size_t) numSamples);
            for (auto& x : s)
                x = sample (rng);
            // Channel c gets a special at every fifth sample from c on, so the channels are hit at
            // different places. Channel 0 takes entries 0, 5 and 3 at samples 0, 5 and 10. As 5
            // and 7 share no factor, 35 samples go through the whole table.
            if (special)
                for (int i = c; i < numSamples; i += 5)
                    s[(size_t) i] = specials[(size_t) (i + c) % std::size (specials)];
            // Taken after the resize, which may move the storage.
            write[c] = s.data();
            read[c] = s.data();
        }
    }

    // Compares all maxChannels channels, so a write to a channel the operation wasn't given also
    // fails. Empty vectors may hold a null pointer, hence the length check before memcmp.
    bool sameBits (const Channels& other, int numSamples) const
    {
        for (int c = 0; c < maxChannels; ++c)
            if (numSamples > 0 && std::memcmp (storage[c].data(), other.storage[c].data(), sizeof (float) * (size_t) numSamples) != 0)
                return false;
        return true;
    }
};

// Unlike ==, this tells -0.0 from 0.0 and lets a NaN equal itself.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// Lengths on and just beside multiples of 4, 8 and 16, so that whole vectors, leftovers and the
// empty block all occur.
const int lengths[] = { 0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 64, 100, 511, 512, 1024, 1029 };

TEST (ChannelOps, EveryInstructionSetGivesTheBitsOfWidthOne)
{
    const int ran = test::forEachUsableArch (
        channelops::Targets {},
        [] (auto arch)
        {
            using A = decltype (arch);
            using S = simd::Scalar;
            for (const int n : lengths)
                for (const int channels : { 1, 2, 3 })
                    for (const bool special : { false, true })
                    {
                        SCOPED_TRACE (testing::Message() << n << " samples, " << channels << " channels" << (special ? ", special values" : ""));
                        // Only the first `channels` entries are compared; the rest may stay
                        // uninitialised.
                        float peaks[maxChannels], expected[maxChannels];

                        Channels x (n, 3u + (unsigned) n, special), y (n, 3u + (unsigned) n, special);
                        channelops::CleanAndPeak<A>::run (x.write, channels, n, peaks);
                        channelops::CleanAndPeak<S>::run (y.write, channels, n, expected);
                        EXPECT_TRUE (x.sameBits (y, n));
                        for (int c = 0; c < channels; ++c)
                            EXPECT_TRUE (sameBits (peaks[c], expected[c])) << c;

                        const Channels source (n, 7u + (unsigned) n, special);
                        channelops::Peaks<A>::run (source.read, channels, n, peaks);
                        channelops::Peaks<S>::run (source.read, channels, n, expected);
                        for (int c = 0; c < channels; ++c)
                            EXPECT_TRUE (sameBits (peaks[c], expected[c])) << c;

                        // The first gain scales the buffer written in place, the second the
                        // source. Zero gains matter with special values: 0 times infinity is NaN,
                        // so a width that skipped the term would differ from one that multiplied.
                        for (const auto& [wet, dry] : { std::pair { 0.7f, 0.3f }, std::pair { 1.25f, 0.0f }, std::pair { 0.0f, -1.0f } })
                        {
                            Channels a (n, 11u + (unsigned) n, special), b (n, 11u + (unsigned) n, special);
                            channelops::MixAndPeak<A>::run (a.write, source.read, channels, wet, dry, n, peaks);
                            channelops::MixAndPeak<S>::run (b.write, source.read, channels, wet, dry, n, expected);
                            EXPECT_TRUE (a.sameBits (b, n)) << wet << " " << dry;
                            for (int c = 0; c < channels; ++c)
                                EXPECT_TRUE (sameBits (peaks[c], expected[c])) << c << " " << wet << " " << dry;
                        }

                        double ea = 0.0, eb = 0.0, fa = 0.0, fb = 0.0;
                        const Channels other (n, 13u + (unsigned) n, special);
                        channelops::Energies<A>::run (source.read, other.read, channels, n, &ea, &eb);
                        channelops::Energies<S>::run (source.read, other.read, channels, n, &fa, &fb);
                        // The sign and payload of a NaN can depend on the order of the additions,
                        // so two NaNs count as equal here.
                        EXPECT_TRUE (sameBits (ea, fa) || (std::isnan (ea) && std::isnan (fa)));
                        EXPECT_TRUE (sameBits (eb, fb) || (std::isnan (eb) && std::isnan (fb)));
                    }
        });
    // Keeps the test from passing when no instruction set was run.
    EXPECT_GE (ran, 1);
}

TEST (ChannelOps, WidthOneDoesWhatItSays)
{
    using S = simd::Scalar;
    for (const int n : lengths)
    {
        SCOPED_TRACE (n);
        // The operation overwrites x, so an equal signal keeps the input for comparison.
        const Channels original (n, 5u, true);
        Channels x (n, 5u, true);
        float peaks[maxChannels];
        channelops::CleanAndPeak<S>::run (x.write, maxChannels, n, peaks);
        for (int c = 0; c < maxChannels; ++c)
        {
            // Zero is also the expected peak of an empty or wholly non-finite channel: at n = 1,
            // channel 0 holds just a NaN.
            float peak = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                const float v = original.storage[c][(size_t) i];
                const bool finite = std::isfinite (v);
                // Bitwise, so a -0.0 in the input must keep its sign while a replaced sample must
                // be +0.0.
                EXPECT_TRUE (sameBits (x.storage[c][(size_t) i], finite ? v : 0.0f)) << c << " " << i;
                if (finite)
                    peak = std::max (peak, std::abs (v));
            }
            EXPECT_EQ (peaks[c], peak) << c;
        }

        // Finite signals: the mix sample by sample, and the energies against a plain sum.
        const Channels wet (n, 9u, false), dry (n, 10u, false);
        // Same seed as wet, so out starts as its copy and is mixed in place while wet keeps the
        // input.
        Channels out (n, 9u, false);
        channelops::MixAndPeak<S>::run (out.write, dry.read, 2, 0.6f, 0.4f, n, peaks);
        for (int c = 0; c < 2; ++c)
        {
            float peak = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                const float y = 0.6f * wet.storage[c][(size_t) i] + 0.4f * dry.storage[c][(size_t) i];
                // Exact equality: both products and their sum must round as in the plain
                // expression.
                EXPECT_EQ (out.storage[c][(size_t) i], y);
                peak = std::max (peak, std::abs (y));
            }
            EXPECT_EQ (peaks[c], peak);
        }

        double energyWet = 0.0, energyDry = 0.0;
        channelops::Energies<S>::run (wet.read, dry.read, 2, n, &energyWet, &energyDry);
        long double plainWet = 0.0L, plainDry = 0.0L;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                plainWet += (long double) wet.storage[c][(size_t) i] * wet.storage[c][(size_t) i];
                plainDry += (long double) dry.storage[c][(size_t) i] * dry.storage[c][(size_t) i];
            }
        // The relative bound leaves room for another order of summation: 2058 double additions of
        // non-negative terms err by about 2.3e-13 at most. For n = 0 only the 1e-300 remains.
        EXPECT_NEAR (energyWet, (double) plainWet, 1.0e-12 * (double) plainWet + 1.0e-300);
        EXPECT_NEAR (energyDry, (double) plainDry, 1.0e-12 * (double) plainDry + 1.0e-300);
    }
}

} // namespace
