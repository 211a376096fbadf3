#pragma once

// The heap allocation and mutex lock counter of RealtimeSafetyTest.cpp, for tests elsewhere
// that check a path meant for the audio thread: while one of these lives, what the calling
// thread allocates and locks is counted (code in plug-ins loaded into the test program too).
namespace ruvo::test
{
class AllocationCount
{
public:
    AllocationCount();
    ~AllocationCount();
    int heapAllocations() const;
    int mutexLocks() const;
};
} // namespace ruvo::test
