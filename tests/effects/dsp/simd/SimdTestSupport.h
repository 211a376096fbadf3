#pragma once

// Running a kernel on every instruction set this machine runs.
#include "effects/dsp/simd/Kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ruvo::test
{

// Equal bits, or both NaN (which NaN comes out of two NaN operands is the compiler's choice).
inline bool sameOrBothNaN (float a, float b)
{
    if (std::isnan (a) && std::isnan (b))
        return true;
    uint32_t x, y;
    std::memcpy (&x, &a, 4);
    std::memcpy (&y, &b, 4);
    return x == y;
}

// Calls f (A {}) for each A of a Targets list that this machine runs, lowest first, each under
// a trace of its name; returns how many ran.
template <class... Archs, class F> int forEachUsableArch (simd::ArchList<Archs...>, F&& f)
{
    int ran = 0;
    const auto one = [&] (auto arch)
    {
        using A = decltype (arch);
        if (simd::levelOf<A> > simd::usableLevel())
            return;
        SCOPED_TRACE (A::name());
        f (arch);
        ++ran;
    };
    (one (Archs {}), ...);
    return ran;
}

// While it lives, the dispatched kernels run at most at `level` (simd::levelOf).
class ScopedArchLevel
{
public:
    explicit ScopedArchLevel (int level) noexcept { simd::limitLevel (level); }
    ~ScopedArchLevel() { simd::limitLevel (simd::numLevels - 1); }
    ScopedArchLevel (const ScopedArchLevel&) = delete;
    ScopedArchLevel& operator= (const ScopedArchLevel&) = delete;
};

} // namespace ruvo::test
