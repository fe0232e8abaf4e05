// Threads of the library on this platform.
#pragma once

#include <string_view>

namespace qorv::tarvane::os {

// Raises the calling thread's scheduling priority one step; false when refused.
bool RaiseCurrentThreadPriority();

// Names the calling thread for debuggers and `top -H`. The system keeps at most
// 15 bytes of a name; a longer one is cut to its first 15 bytes.
void SetCurrentThreadName(std::string_view name);

}  // namespace qorv::tarvane::os
