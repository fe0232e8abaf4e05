#include "tarvane/runtime.hpp"

#include "core/os/thread.hpp"

namespace qorv::tarvane::platform {

int ZRC_Report(int, int, const std::string&, int, int, const char*) { return 0; }
int ZRC_Report(const std::string&, int, const std::string&, int, int, const char*) { return 0; }

std::string GetStackTrace(int) { return "GetStackTrace is not implemented."; }

// Terminals here take UTF-8 already; there is no code page to switch.
void EnableConsoleUTF8Output() {}

}  // namespace qorv::tarvane::platform

namespace qorv::tarvane::runtime {

StatusCode SetThreadSchedPriority(std::thread&, int, bool) { return StatusCode::NotSupported; }
int GetRealtimeSchedPriorityMax(bool) { return 0; }
int GetRealtimeSchedPriorityMin(bool) { return 0; }
bool RaiseCurrentThreadPriority() { return os::RaiseCurrentThreadPriority(); }

}  // namespace qorv::tarvane::runtime
