#pragma once

#include "effects/dsp/simd/Simd.h"

namespace ruvo::simd
{

// Flush-to-zero and denormals-are-zero for a scope, the previous mode restored after it; the
// control register is only written when the mode is not already set. On aarch64 the FZ bit of
// FPCR, which flushes both.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
        previous = read();
        if ((previous & flushBits) != flushBits)
            write (previous | flushBits);
    }

    ~ScopedFlushDenormals()
    {
        if ((previous & flushBits) != flushBits)
            write (previous);
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if RUVO_SIMD_X86
    using Bits = unsigned int;
    static constexpr Bits flushBits = 0x8040; // MXCSR's FTZ and DAZ
    static Bits read() noexcept { return _mm_getcsr(); }
    static void write (Bits bits) noexcept { _mm_setcsr (bits); }
#else
    using Bits = uint64_t;
    static constexpr Bits flushBits = Bits (1) << 24; // FPCR's FZ
    static Bits read() noexcept { return __builtin_aarch64_get_fpcr64(); }
    static void write (Bits bits) noexcept { __builtin_aarch64_set_fpcr64 (bits); }
#endif
    Bits previous = 0;
};

} // namespace ruvo::simd
