// Error reports, the debounced report, the diagnostic log lines and the error
// log behind c_Logger_Log.
#include "core/error_report.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/core_instruments.hpp"
#include "core/export_guard.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/tarvane.h"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::platform {
namespace {

std::atomic<int32_t> g_reportMask{1};
std::atomic<int32_t> g_consoleMask{0};

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Writes the texts to `stream` as one unit, so reports of two threads never
// mix within a line, and flushes. Output errors are ignored.
void WriteLocked(FILE* stream, std::initializer_list<std::string_view> texts) {
  flockfile(stream);
  for (const std::string_view text : texts) fwrite_unlocked(text.data(), 1, text.size(), stream);
  fflush_unlocked(stream);
  funlockfile(stream);
}

template <class Integer>
void AppendDecimal(std::string& text, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, result.ptr);
}

// --- Error log ---

int64_t WallClockMs() { return ErrorLogWallClockMs(); }

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Entries of one origin and origin key are reported at most this often.
constexpr int64_t kErrorLogRepeatMs = 3000;
// A code that is logged without a text, so never reported.
constexpr int32_t kSilentCode = StatusCode::PulseWidthSensorNotPresent;

}  // namespace

// One entry of the error log.
struct ErrorLogEntry {
  int32_t code = 0;
  std::string origin;
  std::string originDetail;
  std::string stackTrace;
  int32_t originKey = 0;
  int64_t timeMs = 0;  // wall clock, ms since 1970-01-01 UTC
  std::string text;    // the formatted line; empty for codes 0 and 1010
  uint64_t originHash = 0;

  // Ordered by the hash (unsigned), then the origin key (signed).
  using Key = std::pair<uint64_t, int32_t>;
  Key GetKey() const { return {originHash, originKey}; }
};

// The process-wide error log: the entry last reported for each key.
class ErrorLog {
 public:
  static ErrorLog& GetInstance() {
    // Never destroyed: threads may still log while the process exits.
    static ErrorLog* const log = new ErrorLog;
    return *log;
  }

  // The time of the stored entry with the key, if any.
  std::optional<int64_t> StoredTime(const ErrorLogEntry::Key& key) {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second.timeMs;
  }

  void Store(ErrorLogEntry entry) {
    std::lock_guard guard(lock_);
    const ErrorLogEntry::Key key = entry.GetKey();
    entries_.insert_or_assign(key, std::move(entry));
  }

 private:
  std::mutex lock_;
  std::map<ErrorLogEntry::Key, ErrorLogEntry> entries_;
};

namespace {

// "<s>.<mmm>: ThreadID: <tid>: Origin: <origin> <detail>: <description>:
// Error Code: <code>: Stack Trace: <stack, line feeds as ':'>\n"
std::string FormatEntry(const ErrorLogEntry& entry) {
  std::string text;
  text.reserve(160 + entry.origin.size() + entry.originDetail.size() + entry.stackTrace.size());
  AppendDecimal(text, entry.timeMs / 1000);
  text += '.';
  // Always three digits: 5 ms is ".005".
  const int64_t ms = entry.timeMs % 1000;
  const int64_t msAbs = ms < 0 ? -ms : ms;
  text += static_cast<char>('0' + msAbs / 100);
  text += static_cast<char>('0' + msAbs / 10 % 10);
  text += static_cast<char>('0' + msAbs % 10);
  text += ": ThreadID: ";
  AppendDecimal(text, static_cast<int64_t>(gettid()));
  text += ": Origin: ";
  text += entry.origin;
  text += ' ';
  text += entry.originDetail;
  text += ": ";
  text += StatusCode(entry.code).GetDescription();
  text += ": Error Code: ";
  AppendDecimal(text, entry.code);
  text += ": Stack Trace: ";
  for (const char c : entry.stackTrace) text += c == '\n' ? ':' : c;
  text += '\n';
  return text;
}

int32_t LogErrorEntry(int32_t code, const char* origin, const char* originDetail, int32_t originKey,
                      const char* stackTrace) {
  if (code == StatusCode::OK) return StatusCode::OK;
  if (origin == nullptr || originDetail == nullptr) return StatusCode::InvalidParamValue;

  ErrorLogEntry entry;
  entry.code = code;
  entry.origin = origin;
  entry.originDetail = originDetail;
  entry.stackTrace = OrEmpty(stackTrace);
  entry.originKey = originKey;
  entry.timeMs = WallClockMs();
  entry.originHash = Fnv1a64(entry.origin);
  if (code != kSilentCode) entry.text = FormatEntry(entry);
  if (entry.text.empty()) return StatusCode::OK;

  ErrorLog& log = ErrorLog::GetInstance();
  const std::optional<int64_t> stored = log.StoredTime(entry.GetKey());
  if (stored && entry.timeMs - *stored <= kErrorLogRepeatMs) return StatusCode::OK;

  // The report carries the entry's text behind "Qorvi: ", without its line end.
  std::string details = "Qorvi: ";
  details.append(entry.text, 0, entry.text.size() - 1);
  const std::string location = entry.origin + " " + entry.originDetail;
  ReportError(1, code, 0, details.c_str(), location.c_str(), entry.stackTrace.c_str());
  log.Store(std::move(entry));
  return StatusCode::OK;
}

}  // namespace

void ReportError(int32_t, int32_t, int32_t, const char* details, const char* location, const char*) {
  WriteLocked(stderr, {OrEmpty(details), "\n\t", OrEmpty(location), "\n"});
}

void LogMessage(int32_t level, std::string_view tag, std::string_view text) {
  const bool report = (g_reportMask.load(std::memory_order_relaxed) & level) != 0;
  const bool console = (g_consoleMask.load(std::memory_order_relaxed) & level) != 0;
  if (!report && !console) return;
  std::string line;
  line.reserve(12 + tag.size() + text.size());
  if (tag.empty()) {
    line = "[tarvane] ";
  } else {
    line = "[tarvane-";
    line += tag;
    line += "] ";
  }
  line += text;
  if (report) ReportError(level == kLogError ? 1 : 0, 0, 0, line.c_str(), "", "");
  if (console) WriteLocked(stdout, {line, "\n"});
}

void LogMessage(int32_t level, std::string_view tag, const std::ostringstream& text) {
  LogMessage(level, tag, std::string_view(text.view()));
}

void LogFormatted(int32_t level, std::string_view tag, const char* format, ...) {
  char text[kLogFormattedMax + 1] = "";
  if (format != nullptr) {
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
    va_end(arguments);
  }
  LogMessage(level, tag, std::string_view(text));
}

void ResetLogLevelMasks() { SetLogLevelMasks(1, 0); }

void SetLogLevelMasks(int32_t reportMask, int32_t consoleMask) {
  g_reportMask.store(reportMask, std::memory_order_relaxed);
  g_consoleMask.store(consoleMask, std::memory_order_relaxed);
}

}  // namespace qorv::tarvane::platform

namespace qorv::tarvane6::platform {
namespace {

// The time of the last report of each location, in seconds of the library
// clock. Entries are never removed.
struct DebounceTable {
  std::mutex lock;
  std::map<std::string, double, std::less<>> lastReport;
};

DebounceTable& Debounce() {
  static DebounceTable* const table = new DebounceTable;  // reporters may outlive statics
  return *table;
}

constexpr double kDebounceSeconds = 3.0;

}  // namespace

void DebouncedReportError(int32_t isError, int32_t code, int32_t isWarning, const char* details,
                          const char* location, const char* callStack) {
  const double now = tarvane6::utils::GetCurrentTimeSeconds();
  const std::string_view key = location != nullptr ? location : "";
  bool report = true;
  {
    DebounceTable& table = Debounce();
    std::lock_guard guard(table.lock);
    const auto found = table.lastReport.find(key);
    if (found == table.lastReport.end()) {
      table.lastReport.emplace(std::string(key), now);
    } else if (now - found->second > kDebounceSeconds) {
      found->second = now;
    } else {
      report = false;
    }
  }
  if (report) tarvane::platform::ReportError(isError, code, isWarning, details, location, callStack);
}

}  // namespace qorv::tarvane6::platform

void c_qorv_tarvane_report_error(int32_t isError, int32_t code, int32_t isWarning, const char* details,
                                 const char* location, const char* callStack) {
  qorv::tarvane::GuardVoid("c_qorv_tarvane_report_error", [&] {
    if (details == nullptr || location == nullptr) return;
    qorv::tarvane6::platform::DebouncedReportError(isError, code, isWarning, details, location, callStack);
  });
}

int32_t c_Logger_Log(int32_t code, const char* origin, const char* originDetail, int32_t originKey,
                     const char* stackTrace) {
  return qorv::tarvane::GuardStatus("c_Logger_Log", [&] {
    return qorv::tarvane::platform::LogErrorEntry(code, origin, originDetail, originKey, stackTrace);
  });
}
