// The four-lane vectors for every instruction set's unit: lanes where they belong, and
// multiply-adds rounded once exactly where the unit has FMA.
#include "QuadProbe.h"
#include "SimdTestSupport.h"
#include "effects/dsp/simd/Quad.h"

#include <cmath>

using namespace ruvo;
using namespace ruvo::test;

TEST (SimdQuad, LanesAndMultiplyAddsOnEverySet)
{
    // a b + c with a = b = 1 + 2^-12 and c = -(1 + 2^-11): 2^-24 rounded once, 0 rounded twice.
    const float e = std::ldexp (1.0f, -12);
    const float a[4] = { 1.0f + e, 2.0f, -3.0f, 4.0f }, b[4] = { 1.0f + e, 5.0f, 6.0f, -7.0f };
    const float c[4] = { -(1.0f + 2.0f * e), 0.5f, -0.25f, 8.0f };
    const int ran = forEachUsableArch (QuadProbeTargets {}, [&] (auto arch)
                                       {
                                           using A = decltype (arch);
                                           float out[32];
                                           const bool fuses = QuadProbe<A>::run (a, b, c, out);
                                           // The baseline's four lanes add after rounding the product, as plain SSE2 does.
                                           EXPECT_EQ (fuses, simd::levelOf<A> > 0);
                                           const float expected[20] = { a[0], 0, 0, 0, a[0], b[0], 0, 0, a[0], a[1], a[2], a[3],
                                                                        a[0], a[1], b[0], b[1], a[2], a[3], b[2], b[3] };
                                           for (int i = 0; i < 20; ++i)
                                               EXPECT_EQ (out[i], expected[i]) << "value " << i;
                                           for (int l = 0; l < 4; ++l)
                                           {
                                               const float product = a[l] * b[l];
                                               EXPECT_EQ (out[20 + l], fuses ? std::fma (a[l], b[l], c[l]) : product + c[l]) << "lane " << l;
                                               EXPECT_EQ (out[24 + l], fuses ? std::fma (-a[l], b[l], c[l]) : c[l] - product) << "lane " << l;
                                           }
                                           EXPECT_EQ (out[28], 1.0f);
                                           EXPECT_EQ (out[29], 0.0f);
                                           if (fuses)
                                               EXPECT_EQ (out[20], std::ldexp (1.0f, -24));
                                           else
                                               EXPECT_EQ (out[20], 0.0f);
                                       });
    EXPECT_GE (ran, 1);
    // Width one rounds once too.
    EXPECT_EQ (simd::fusedMultiplyAdd (a[0], b[0], c[0]), std::ldexp (1.0f, -24));
    EXPECT_EQ (simd::fusedNegatedMultiplyAdd (a[0], b[0], -c[0]), -std::ldexp (1.0f, -24));
}
