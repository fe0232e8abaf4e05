// Error reports and the library's diagnostic log lines.
//
// A log line carries one level bit and an optional tag: "[tarvane] " + text
// without a tag, "[tarvane-<tag>] " + text with one. Two masks route it: a
// line whose bit is in the report mask goes to ReportError (standard error,
// error flag set for level kLogError), one whose bit is in the console mask is
// printed with a line end on standard output. Both, one or neither may apply.
// The masks start as 1 (report) and 0 (console). Nothing here ever fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "tarvane/error_report.hpp"

namespace qorv::tarvane::platform {

// The level bits of log lines.
inline constexpr int32_t kLogStartup = 1;   // start and shutdown messages
inline constexpr int32_t kLogError = 4;     // errors (reported with the error flag)
inline constexpr int32_t kLogState = 8;     // state transitions and connection events
inline constexpr int32_t kLogDevice = 16;   // device exchanges
inline constexpr int32_t kLogConfig = 32;   // config read results

// Formatted text longer than this is cut to its first kLogFormattedMax characters.
inline constexpr size_t kLogFormattedMax = 119;

void LogMessage(int32_t level, std::string_view tag, std::string_view text);
void LogMessage(int32_t level, std::string_view tag, const std::ostringstream& text);
// printf formatting into at most kLogFormattedMax characters, then LogMessage.
void LogFormatted(int32_t level, std::string_view tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Report mask 1, console mask 0.
void ResetLogLevelMasks();
void SetLogLevelMasks(int32_t reportMask, int32_t consoleMask);

}  // namespace qorv::tarvane::platform
