// Reports, diagnostic log lines and the error log, read as the bytes that reach
// standard output and standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/error_report.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/tarvane.h"
#include "tests/support/captured_output.hpp"
#include "tests/support/core_instruments.hpp"
#include "tests/support/test_clock.hpp"

namespace {

namespace platform = qorv::tarvane::platform;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::TestClock;

// The two streams are kept apart because the log masks choose between them and tests check that
// the other one stays empty.
struct Output {
  std::string out;
  std::string err;
};

// What `action` writes to standard output and standard error.
Output Capture(const std::function<void()>& action) {
  // Both captures are in place before the action runs, and their text is read before they are
  // destroyed at the end of the function.
  CapturedOutput out(STDOUT_FILENO);
  CapturedOutput err(STDERR_FILENO);
  action();
  return {out.Text(), err.Text()};
}

// Builds the expected report independently of the code under test, for comparison with the
// captured bytes.
std::string Report(const std::string& details, const std::string& location) {
  return details + "\n\t" + location + "\n";
}

TEST(ReportError, WritesDetailsTabLocationAndLineEnd) {
  // The stack text does not appear in the output, and null texts print as empty ones, which leaves
  // just the separators.
  EXPECT_EQ(Capture([] { platform::ReportError(1, -1001, 0, "details", "where", "stack"); }).err,
            "details\n\twhere\n");
  EXPECT_EQ(Capture([] { platform::ReportError(0, 0, 0, nullptr, nullptr, nullptr); }).err, "\n\t\n");
}

// The masks outlive a test, so they are put back even when an assertion has ended it early.
class LogLines : public ::testing::Test {
 protected:
  void TearDown() override { platform::ResetLogLevelMasks(); }
};

TEST_F(LogLines, MasksRouteEachLevelBit) {
  // Default masks: level 1 is reported, nothing goes to the console.
  Output o = Capture([] { platform::LogFormatted(16, "diag", "flags %d", 7); });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  // An empty area drops the hyphen as well, giving [tarvane]. As a report, the line also carries
  // the tab and line end of an empty location.
  o = Capture([] { platform::LogMessage(1, "", "x"); });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "[tarvane] x\n\t\n");

  // The first mask selects reports, the second the console. Both are replaced, so level 1 is no
  // longer reported once the first is 0.
  platform::SetLogLevelMasks(0, 16);
  o = Capture([] { platform::LogFormatted(16, "diag", "flags %d", 7); });
  EXPECT_EQ(o.out, "[tarvane-diag] flags 7\n");
  EXPECT_EQ(o.err, "");
  o = Capture([] { platform::LogMessage(1, "", "x"); });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");

  // One line may go both ways; a string stream reads as its text.
  platform::SetLogLevelMasks(4 | 8, 8);
  o = Capture([] {
    std::ostringstream text;
    text << "state " << 3;
    platform::LogMessage(8, "bootstrap", text);
  });
  EXPECT_EQ(o.out, "[tarvane-bootstrap] state 3\n");
  EXPECT_EQ(o.err, "[tarvane-bootstrap] state 3\n\t\n");

  platform::ResetLogLevelMasks();
  o = Capture([] {
    platform::LogMessage(8, "bootstrap", "dropped");
    platform::LogMessage(1, "bootstrap", "kept");
  });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "[tarvane-bootstrap] kept\n\t\n");
}

TEST_F(LogLines, FormattedTextIsCutAt119Characters) {
  // The limit covers the formatted text alone; the prefix is added on top of the 119 characters.
  platform::SetLogLevelMasks(0, 32);
  const std::string text(200, 'a');
  const Output o = Capture([&] { platform::LogFormatted(32, "config", "%s", text.c_str()); });
  EXPECT_EQ(o.out, "[tarvane-config] " + std::string(119, 'a') + "\n");
}

TEST(DebouncedReportError, OneReportPerLocationEveryThreeSeconds) {
  TestClock clock;
  // Times are offsets from the test clock's first reading, so the results do not depend on its
  // absolute value.
  const int64_t start = clock.NowNs();
  auto at = [&](double seconds, const char* location) {
    clock.SetNs(start + static_cast<int64_t>(seconds * 1e9));
    return Capture([&] { qorv::tarvane6::platform::DebouncedReportError(1, -1, 0, "text", location, ""); }).err;
  };
  EXPECT_EQ(at(0.0, "debounce-a"), Report("text", "debounce-a"));
  EXPECT_EQ(at(1.0, "debounce-b"), Report("text", "debounce-b"));
  EXPECT_EQ(at(2.9, "debounce-a"), "");
  EXPECT_EQ(at(3.2, "debounce-a"), Report("text", "debounce-a"));
  // The window restarted at 3.2 s; b's is its own.
  EXPECT_EQ(at(6.1, "debounce-a"), "");
  // The clock goes back from 6.1 s to 4.1 s here. That is 3.1 s after b's own report at 1.0 s, so
  // the line is due whatever happened to a.
  EXPECT_EQ(at(4.1, "debounce-b"), Report("text", "debounce-b"));
}

TEST(DebouncedReportError, CExportSkipsNullTextsAndIsDebounced) {
  TestClock clock;
  auto report = [](const char* details, const char* location, const char* stack) {
    return Capture([&] { c_qorv_tarvane_report_error(1, -1, 0, details, location, stack); }).err;
  };
  // The clock stands still in this test. The third call is reported although it shares the first
  // one's location, so a skipped call starts no window; the fourth is held back despite its
  // different text.
  EXPECT_EQ(report(nullptr, "c-export", ""), "");
  EXPECT_EQ(report("text", nullptr, ""), "");
  EXPECT_EQ(report("text", "c-export", nullptr), Report("text", "c-export"));
  EXPECT_EQ(report("other text", "c-export", ""), "");
}

// --- The error log behind c_Logger_Log ---

std::atomic<int64_t> g_wallMs{0};
// The log takes a plain function pointer, which cannot carry captured state, so the time is kept
// in a variable at file level.
int64_t WallMs() { return g_wallMs.load(); }

class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::SetErrorLogWallClock(&WallMs); }
  void TearDown() override { platform::testing::SetErrorLogWallClock(nullptr); }

  // Sets the time before logging and returns the report, or an empty string if the entry was
  // dropped. The result must be 0 either way, so callers cannot learn from it that a repeat was
  // suppressed.
  static std::string Log(int64_t wallMs, int32_t code, const char* origin, const char* detail, int32_t key,
                         const char* stack = "") {
    g_wallMs = wallMs;
    return Capture([&] { EXPECT_EQ(c_Logger_Log(code, origin, detail, key, stack), 0); }).err;
  }
};

TEST_F(ErrorLog, ReportCarriesTheEntryText) {
  // The entry names the thread that logs, so the id is taken on the test's own thread.
  const std::string tid = std::to_string(gettid());
  // 12'005 ms prints as 12.005, the line break in the stack trace becomes a colon, and origin and
  // detail together form the location.
  EXPECT_EQ(Log(12'005, -1001, "log-format", "detail", 1, "frame a\nframe b"),
            "Qorvi: 12.005: ThreadID: " + tid +
                ": Origin: log-format detail: Could not transmit CAN Frame.: Error Code: -1001: Stack Trace: "
                "frame a:frame b\n\tlog-format detail\n");
  // Milliseconds keep three digits; a null stack trace is empty.
  g_wallMs = 1'700'000'000'250;
  const Output o = Capture([] { EXPECT_EQ(c_Logger_Log(1000, "log-format", "other", 2, nullptr), 0); });
  EXPECT_EQ(o.err, "Qorvi: 1700000000.250: ThreadID: " + tid + ": Origin: log-format other: " +
                       qorv::tarvane::StatusCode(1000).GetDescription() +
                       ": Error Code: 1000: Stack Trace: \n\tlog-format other\n");
}

TEST_F(ErrorLog, OneReportPerOriginAndKeyEvery3000Ms) {
  EXPECT_NE(Log(10'000, -1001, "log-repeat", "d", 7), "");
  EXPECT_EQ(Log(11'000, -1003, "log-repeat", "d", 7), "");  // other code, same key
  EXPECT_NE(Log(11'000, -1003, "log-repeat", "d", 8), "");  // other key
  EXPECT_NE(Log(11'000, -1003, "log-repeat-2", "d", 7), "");  // other origin
  // A dropped entry does not move the window; more than 3000 ms is needed.
  EXPECT_EQ(Log(13'000, -1001, "log-repeat", "d", 7), "");
  EXPECT_NE(Log(13'001, -1001, "log-repeat", "d", 7), "");
  EXPECT_EQ(Log(15'999, -1001, "log-repeat", "other detail", 7), "");  // the detail is not part of the key
}

TEST_F(ErrorLog, CodesWithoutTextAndNullOriginsLogNothing) {
  // A code without text is skipped but still returns 0, whereas a null origin or detail returns
  // -1002.
  EXPECT_EQ(Log(20'000, 0, "log-silent", "d", 1), "");
  EXPECT_EQ(Log(20'000, 1010, "log-silent", "d", 1), "");
  g_wallMs = 20'000;
  const Output o = Capture([] {
    EXPECT_EQ(c_Logger_Log(-1001, nullptr, "d", 1, ""), -1002);
    EXPECT_EQ(c_Logger_Log(-1001, "log-silent", nullptr, 1, ""), -1002);
  });
  EXPECT_EQ(o.err, "");
  // Nothing was stored: the next entry of the key is reported at once.
  EXPECT_NE(Log(20'001, -1001, "log-silent", "d", 1), "");
}

}  // namespace
