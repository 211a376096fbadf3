#include "effects/dsp/simd/Kernel.h"

#include <algorithm>

namespace ruvo::simd
{

namespace
{
    int findUsableLevel() noexcept
    {
#if RUVO_SIMD_X86 && (defined(__GNUC__) || defined(__clang__))
        // GCC's and clang's tests ask the operating system too (XGETBV) where they need to.
        __builtin_cpu_init();
        if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
            return 0;
        return __builtin_cpu_supports ("avx512f") ? 2 : 1;
#else
        return 0;
#endif
    }
} // namespace

int usableLevel() noexcept
{
    static const int level = findUsableLevel();
    return level;
}

namespace detail
{
    // Zero (the baseline) until the program's start-up has found the level.
    std::atomic<int> activeLevel { usableLevel() };
} // namespace detail

void limitLevel (int level) noexcept
{
    detail::activeLevel.store (std::clamp (level, 0, usableLevel()), std::memory_order_relaxed);
}

} // namespace ruvo::simd
