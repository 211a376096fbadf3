// Counts heap allocations and mutex locks made on the calling thread while a flag is set,
// to prove that the prepared audio path makes none.
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"
#include "tests/processor/AllocationCount.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Being per thread, the flag keeps work on other threads, such as timers, out of the counts,
// although the counters themselves are shared.
thread_local bool counting = false;
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

void* countedAlloc (std::size_t size)
{
    if (counting)
        ++allocations;
    // malloc may return null for a size of 0, but operator new has to return a usable pointer, so
    // one byte is asked for.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Scopes must not be nested: the end of an inner one clears the flag for the outer one too.
struct ScopedCount
{
    ScopedCount() { counting = true; }
    ~ScopedCount() { counting = false; }
};
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
// The nothrow forms report failure by returning null, so they call malloc directly instead of the
// throwing helper.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return counting ? (++allocations, std::malloc (size)) : std::malloc (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return counting ? (++allocations, std::malloc (size)) : std::malloc (size); }
// Memory from the replaced operators comes from malloc, so it has to go back through free.
// Releases are not counted.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

// Takes the place of the library function of the same name, so lock calls that resolve to it pass
// through here before reaching the real one.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Fn = int (*) (pthread_mutex_t*);
    // RTLD_NEXT finds the next definition after this one; a plain lookup could return this
    // function and recurse without end.
    static Fn real = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (counting)
        ++locks;
    return real (mutex);
}

TEST (RealtimeSafety, PreparedAudioPathNeitherAllocatesNorLocks)
{
    ruvo::RuvoProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    // Four times the prepared 512 samples, so each call has to be split.
    juce::AudioBuffer<float> buffer (2, 2048);
    juce::MidiBuffer midi;
    juce::Random random (3);

    for (int effect = 0; effect < ruvo::numEffects; ++effect)
    {
        auto* choice = processor.effectParam;
        choice->setValueNotifyingHost (choice->convertTo0to1 ((float) effect));
        // In realtime mode the audio path does not prepare an effect itself, so without this call
        // the old one would go on being heard.
        processor.effectSwitcher.select (effect); // the timer's work, on the message thread

        // Eight blocks cover 16384 samples, which takes in both the crossfade and the steady state
        // after it.
        for (int b = 0; b < 8; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);

            allocations = 0;
            locks = 0;
            {
                ScopedCount scope;
                processor.processBlock (buffer, midi); // longer than prepared: chunked
            }
            // Checked after the scope has closed, so that nothing the test framework allocates is
            // counted.
            ASSERT_EQ (allocations.load(), 0) << "effect " << effect << " block " << b;
            ASSERT_EQ (locks.load(), 0) << "effect " << effect << " block " << b;
        }
        // Shows that the switch did happen, so the zero counts belong to this effect and not to
        // the previous one.
        EXPECT_EQ (processor.effectSwitcher.active.load(), effect);
    }
}

// Guards the test above: if the replaced functions were not linked in, its counts would be zero
// whatever the audio path did.
TEST (RealtimeSafety, TheCountersSeeAllocationsAndLocks)
{
    allocations = 0;
    locks = 0;
    {
        ScopedCount scope;
        auto* p = new int (3);
        delete p;
        juce::CriticalSection cs;
        const juce::ScopedLock sl (cs);
    }
    EXPECT_EQ (allocations.load(), 1);
    EXPECT_EQ (locks.load(), 1);
}

namespace ruvo::test
{
// Offers the same counters to other tests. The flag is set last, after both counts are cleared,
// and the totals can still be read until another count starts.
AllocationCount::AllocationCount()
{
    allocations = 0;
    locks = 0;
    counting = true;
}

AllocationCount::~AllocationCount() { counting = false; }
int AllocationCount::heapAllocations() const { return allocations.load(); }
int AllocationCount::mutexLocks() const { return locks.load(); }
} // namespace ruvo::test
