// Counts the calls of the global operator new of a benchmark program that links
// allocation_counter.cpp.
#pragma once

#include <cstdint>

// The calls of the whole process, but those of threads left out (below).
uint64_t AllocationCount();
// The calls of the calling thread only, all of them.
uint64_t ThreadAllocationCount();

// Leaves the calling thread's calls out of AllocationCount from now on (a
// thread that plays a device, not the code measured).
void LeaveThreadUncounted();
// Leaves the calling thread's calls out of AllocationCount while it lives.
class UncountedScope {
 public:
  UncountedScope();
  ~UncountedScope();
  UncountedScope(const UncountedScope&) = delete;
  UncountedScope& operator=(const UncountedScope&) = delete;
};
