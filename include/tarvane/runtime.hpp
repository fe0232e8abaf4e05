// Platform hooks and thread-priority calls with fixed answers on this platform.
#pragma once

#include <string>
#include <thread>

#include "tarvane/export.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform {

// Usage-report hooks: they do nothing and return 0.
TARVANE_API int ZRC_Report(int resource, int instance, const std::string& context, int a, int b,
                           const char* text);
TARVANE_API int ZRC_Report(const std::string& resource, int instance, const std::string& context, int a,
                           int b, const char* text);
TARVANE_API std::string GetStackTrace(int offset);
TARVANE_API void EnableConsoleUTF8Output();

}  // namespace qorv::tarvane::platform

namespace qorv::tarvane::runtime {

TARVANE_API StatusCode SetThreadSchedPriority(std::thread& thread, int priority, bool realtime);
TARVANE_API int GetRealtimeSchedPriorityMax(bool realtime);
TARVANE_API int GetRealtimeSchedPriorityMin(bool realtime);
// Raises the calling thread above normal priority; false when the system refuses.
TARVANE_API bool RaiseCurrentThreadPriority();

}  // namespace qorv::tarvane::runtime
