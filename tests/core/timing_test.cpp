// The timing and power set-up of the library's start: what it asks of the
// system (recorded, as Linux has neither a process-wide timer period nor power
// throttling) and what it gives back at the process's end. Each case runs in a
// fresh process, where the set-up has not run yet; the child writes every
// request made at its end to standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/timer_resolution.hpp"
#include "core/startup.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/core_instruments.hpp"
#include "tests/support/timer_request_text.hpp"

namespace {

namespace os = qorv::tarvane::os;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::TimerRequestText;

constexpr const char* kCaseVar = "TARVANE_TIMING_CASE";

std::vector<std::string> Requests() {
  std::vector<std::string> texts;
  for (const os::TimerRequest& request : os::TimerRequests()) texts.push_back(TimerRequestText(request));
  return texts;
}

// The lines of `text` that begin with `prefix`, without it.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

void WriteAtExit(const os::TimerRequest& request) {
  std::fprintf(stderr, "at exit: %s\n", TimerRequestText(request).c_str());
}

struct Case {
  const char* name;
  const char* failure;  // "", "caps" or "throttling": what the system refuses once
  std::vector<std::string> atStart;
  std::string atExit;  // what the child's standard error holds at its end
};

TEST(Timing, SetUpOnceAndGiveBackAtExit) {
  const Case cases[] = {
      {"plain", "", {"begin 1", "throttling 1 5 0 accepted"}, "at exit: end 1\n"},
      // The smaller power request after a refused one.
      {"throttling refused", "throttling", {"begin 1", "throttling 1 5 0 refused", "throttling 1 1 0 accepted"},
       "at exit: end 1\n"},
      // Without the timer's periods: no period asked for, none given back.
      {"timer unreadable", "caps", {"throttling 1 5 0 accepted"}, ""},
  };
  for (const Case& c : cases) {
    setenv(kCaseVar, c.failure, 1);
    const auto child = RunTestInChild("Timing.DISABLED_SetUpTwice");
    unsetenv(kCaseVar);
    EXPECT_EQ(child.exitCode, 0) << c.name << "\n" << child.out << child.err;
    EXPECT_EQ(Lines(child.out, "requested: "), c.atStart) << c.name;
    EXPECT_EQ(child.err, c.atExit) << c.name;
  }
}

TEST(Timing, DISABLED_SetUpTwice) {
  const std::string failure = std::getenv(kCaseVar) != nullptr ? std::getenv(kCaseVar) : "";
  if (failure == "caps") os::testing::FailTimerCaps(1);
  if (failure == "throttling") os::testing::FailPowerThrottling(1);
  qorv::tarvane::runtime::EnableHighResolutionTiming();
  qorv::tarvane::runtime::EnableHighResolutionTiming();  // nothing: once per process
  for (const std::string& request : Requests()) std::printf("requested: %s\n", request.c_str());
  std::fflush(stdout);
  os::testing::SetTimerRequestObserver(&WriteAtExit);
}

}  // namespace
