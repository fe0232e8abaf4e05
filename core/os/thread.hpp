// Threads of the library on this platform.
#pragma once

namespace qorv::tarvane::os {

// Raises the calling thread's scheduling priority one step; false when refused.
bool RaiseCurrentThreadPriority();

}  // namespace qorv::tarvane::os
