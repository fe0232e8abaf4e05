// Counts the calls of the global operator new of a benchmark program that links
// allocation_counter.cpp.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
// The same, of the calling thread only.
uint64_t ThreadAllocationCount();
