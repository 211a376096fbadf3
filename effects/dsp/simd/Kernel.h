#pragma once

// Kernels built for several instruction sets and chosen at run time.
//
// A kernel is a class template over the instruction set with one static function, run:
//
//     // Peak.h (any unit may include it): the kernel without its body, and where it is built.
//     template <class A> struct PeakOf { static float run (const float* x, int n) noexcept; };
//     using PeakOfTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
//     RUVO_SIMD_EXTERN (PeakOf, Sse2) RUVO_SIMD_EXTERN (PeakOf, Avx2) RUVO_SIMD_EXTERN (PeakOf, Avx512)
//
//     // PeakImpl.h (included by Peak.kernels.cpp only): the body, over Float<A>.
//     template <class A> float PeakOf<A>::run (const float* x, int n) noexcept { ... }
//
//     // Peak.kernels.cpp: built once per instruction set, declared in deliverables/CMakeLists.txt
//     // with ruvo_simd_kernels (Ruvo ARCHS sse2 avx2 avx512f SOURCES .../Peak.kernels.cpp)
//     #include "PeakImpl.h"
//     RUVO_SIMD_INSTANTIATE (PeakOf)                // or RUVO_SIMD_INSTANTIATE_WITH_SCALAR
//
//     // A caller: the best of the targets this processor runs, picked once at start-up.
//     const float peak = simd::Dispatch<PeakOf, PeakOfTargets>::run (x, n);
//
// run's signature holds no vector types, so that every unit can name it. The body's header
// includes nothing but the layer and its own kernel headers: no JUCE, and no function that is
// neither a template over A nor inlined, since a unit built for AVX2 could otherwise give the
// program its copy (the test command checks the symbols of those units). The CMake ARCHS of a
// kernel source and its Targets list the same instruction sets; a set missing from the ARCHS
// is a link error. Tests run each form with forEachUsableArch (tests/effects/dsp/simd/
// SimdTestSupport.h) against PeakOf<Scalar> or another reference. Code with a fixed lane
// layout (stereo pairs, two sections per register) gains nothing from a wider set: it is
// written over Float<Baseline> in its own unit, with no kernel of this kind.
#include "effects/dsp/simd/Simd.h"

#include <array>
#include <atomic>
#include <utility>

namespace ruvo::simd
{

// Instruction sets by level: on x86-64 0 SSE2, 1 AVX2 with FMA, 2 AVX-512F; on aarch64 only
// level 0, NEON.
#if RUVO_SIMD_X86
constexpr int numLevels = 3;
#else
constexpr int numLevels = 1;
#endif

template <class A> constexpr int levelOf = std::is_same_v<A, Avx512> ? 2 : (std::is_same_v<A, Avx2> ? 1 : 0);

template <class... Archs> struct ArchList
{
};

// The instruction sets a kernel is built for, in rising order from the baseline: those given on
// x86-64, NEON on aarch64.
#if RUVO_SIMD_X86
template <class... Archs> using Targets = ArchList<Archs...>;
#else
template <class...> using Targets = ArchList<Neon>;
#endif

// The highest level this processor and its operating system run, found once: AVX2 needs its
// FMA, AVX-512F also the operating system's saving of the wide registers (xsimd 8 reads the
// processor's flags only, and without the latter).
int usableLevel() noexcept;

namespace detail
{
    extern std::atomic<int> activeLevel;
}

// The level every dispatched kernel runs at: the usable one, unless a test has lowered it.
RUVO_SIMD_INLINE int activeLevel() noexcept { return detail::activeLevel.load (std::memory_order_relaxed); }

// For tests: kernels run at most at `level` from now on (at the usable level where that is lower).
void limitLevel (int level) noexcept;

template <template <class> class Kernel, class List> struct Dispatch;

template <template <class> class Kernel, class First, class... Rest> struct Dispatch<Kernel, ArchList<First, Rest...>>
{
    using Function = decltype (&Kernel<First>::run);

    template <class... Args> static RUVO_SIMD_INLINE auto run (Args&&... args) noexcept
    {
        static constexpr std::array<Function, numLevels> table = makeTable (std::make_integer_sequence<int, numLevels> {});
        return table[(size_t) activeLevel()](static_cast<Args&&> (args)...);
    }

    // The form a level runs: the highest of the targets at or below it.
    static constexpr Function atLevel ([[maybe_unused]] int level) noexcept
    {
        Function f = &Kernel<First>::run;
        ((levelOf<Rest> <= level ? (void) (f = &Kernel<Rest>::run) : (void) 0), ...);
        return f;
    }

private:
    static_assert (levelOf<First> == 0, "a kernel's first target is the baseline");
    static constexpr bool rising() noexcept
    {
        [[maybe_unused]] int previous = 0;
        bool ok = true;
        ((ok = ok && levelOf<Rest> > previous, previous = levelOf<Rest>), ...);
        return ok;
    }
    static_assert (rising(), "a kernel's targets are listed in rising order");
    template <int... L> static constexpr auto makeTable (std::integer_sequence<int, L...>) noexcept
    {
        return std::array<Function, sizeof... (L)> { atLevel (L)... };
    }
};

} // namespace ruvo::simd

#define RUVO_SIMD_EXTERN(Kernel, Arch) extern template struct Kernel<::ruvo::simd::Arch>;
