#pragma once

// One zeroed block of memory for all the delay rings of an effect, so that what one block reads
// and writes lies in few pages: on Linux aligned to and offered as one huge page, whose single
// address translation survives a busy session where thousands of small pages' do not.
#include <cstddef>
#include <cstring>
#include <new>

#if defined(__linux__)
    #include <sys/mman.h>
#endif

namespace ruvo
{

class LineArena
{
public:
    LineArena() = default;
    ~LineArena() { release(); }
    LineArena (const LineArena&) = delete;
    LineArena& operator= (const LineArena&) = delete;

    // `floats` zeros, off the audio thread; what an earlier call gave is freed.
    float* allocate (size_t floats)
    {
        release();
        const size_t used = floats * sizeof (float);
        bytes = (used + alignment - 1) / alignment * alignment;
        void* p = ::operator new (bytes, std::align_val_t (alignment));
#if defined(__linux__)
        // Only advice: where the kernel keeps no huge pages the block is ordinary memory.
        (void) madvise (p, bytes, MADV_HUGEPAGE);
#endif
        std::memset (p, 0, used);
        block = static_cast<float*> (p);
        return block;
    }

    void release() noexcept
    {
        if (block != nullptr)
            ::operator delete (block, std::align_val_t (alignment));
        block = nullptr;
        bytes = 0;
    }

    float* data() const noexcept { return block; }

#if defined(__linux__)
    static constexpr size_t alignment = size_t (2) << 20;
#else
    static constexpr size_t alignment = 64;
#endif

private:
    float* block = nullptr;
    size_t bytes = 0;
};

} // namespace ruvo
