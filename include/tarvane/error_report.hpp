// Reports to the robot program's operator on standard error.
#pragma once

#include <cstdint>

#include "tarvane/export.h"

namespace qorv::tarvane::platform {

// Writes `details`, "\n\t", `location` and a line end to standard error in
// one locked write, then flushes. The flags, the code and the call stack do
// not change the output. A null text writes as an empty one; output errors
// are ignored.
TARVANE_API void ReportError(int32_t isError, int32_t code, int32_t isWarning, const char* details,
                             const char* location, const char* callStack);

}  // namespace qorv::tarvane::platform

namespace qorv::tarvane6::platform {

// ReportError, at most once per 3 s for each location text (library clock):
// a call within 3 s of the location's last report is dropped and changes
// nothing. Calls from one location share the window whatever their texts.
TARVANE_API void DebouncedReportError(int32_t isError, int32_t code, int32_t isWarning, const char* details,
                                      const char* location, const char* callStack);

}  // namespace qorv::tarvane6::platform
