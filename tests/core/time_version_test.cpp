/*
 * Checks fixed contracts of the small core helpers: the clock behind the C time functions, the
 * conversion of seconds to a 16-bit millisecond timeout, the version texts and numbers, and the
 * constant answers of the platform functions. The cases need no set-up from one another. Only the
 * clock case changes shared state: it installs its own time source and takes it out again before
 * it ends.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "core/time_source.hpp"
#include "core/timeout_ms.hpp"
#include "core/version.hpp"
#include "tarvane/runtime.hpp"
#include "tarvane/tarvane.h"

namespace {

using namespace qorv::tarvane6::utils;

// Nanoseconds, with a tail of 999 that tells cutting from rounding: cut to microseconds this is
// 123.456789 s, while rounding would give 123.456790 s.
int64_t FixedTime() { return 123'456'789'999; }

TEST(TimeSource, CurrentTimeFollowsAnInstalledSourceSystemTimeDoesNot) {
  const double current = c_qorv_tarvane6_get_current_time_seconds();
  const double system = c_qorv_tarvane6_get_system_time_seconds();
  EXPECT_NEAR(current, system, 0.05);

  InstallTimeSource(FixedTime);
  EXPECT_EQ(GetTimeSourceNow(), 123'456'789'999);
  EXPECT_EQ(c_qorv_tarvane6_get_current_time_seconds(), 123.456789);  // truncated to microseconds
  EXPECT_NEAR(c_qorv_tarvane6_get_system_time_seconds(), system, 5.0);
  // Null brings back the ordinary clock. Without this step, later reads of the current time in the
  // process would stay at 123.456789 s.
  InstallTimeSource(nullptr);
  EXPECT_NEAR(c_qorv_tarvane6_get_current_time_seconds(), c_qorv_tarvane6_get_system_time_seconds(), 0.05);
}

TEST(Timeout, SecondsBecomeWholeMillisecondsHeldTo16Bits) {
  const std::pair<double, uint16_t> cases[] = {
      {0.5, 500},     {0.0019, 1},   {0.0004, 0},     {65.535, 65535}, {70.0, 65535},
      {1e300, 65535}, {-1.0, 0},     {-0.0009, 0},    {0.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},  {std::numeric_limits<double>::infinity(), 65535},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& [seconds, ms] : cases) EXPECT_EQ(TimeoutMs(seconds), ms) << seconds;
}

TEST(Version, TextsAndNumbers) {
  using namespace qorv::tarvane::version;
  // "2025.1.0 (Mmm dd yyyy, hh:mm:ss)": A upper, a lower, D digit, _ digit or blank.
  const std::string text = GetVersionString();
  const std::string shape = "2025.1.0 (Aaa _D DDDD, DD:DD:DD)";
  // Must be an assertion that ends the test, as the loop below indexes the text by the length of
  // the shape.
  ASSERT_EQ(text.size(), shape.size()) << text;
  for (size_t i = 0; i < shape.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (shape[i]) {
      case 'A': EXPECT_TRUE(std::isupper(c)) << text; break;
      case 'a': EXPECT_TRUE(std::islower(c)) << text; break;
      case 'D': EXPECT_TRUE(std::isdigit(c)) << text; break;
      case '_': EXPECT_TRUE(c == ' ' || std::isdigit(c)) << text; break;
      default: EXPECT_EQ(text[i], shape[i]) << text;
    }
  }
  EXPECT_STREQ(GetSeasonString(), "ZRC2025");
  int major = 0, minor = 0;
  GetVersionNumbers(&major, &minor);
  EXPECT_EQ(major, 25);
  EXPECT_EQ(minor, 1);
}

TEST(Runtime, FixedPlatformAnswers) {
  using namespace qorv::tarvane;
  EXPECT_EQ(platform::GetStackTrace(0), "GetStackTrace is not implemented.");
  EXPECT_EQ(platform::ZRC_Report(1, 2, "x", 3, 4, nullptr), 0);
  EXPECT_EQ(platform::ZRC_Report("drakmor", 2, "x", 1, 0, nullptr), 0);
  // The worker may have ended before its priority is asked for. The join is needed either way,
  // since destroying a joinable std::thread terminates the process.
  std::thread worker([] {});
  EXPECT_EQ(static_cast<int32_t>(runtime::SetThreadSchedPriority(worker, 5, true)), -10005);
  worker.join();
  EXPECT_EQ(runtime::GetRealtimeSchedPriorityMax(true), 0);
  EXPECT_EQ(runtime::GetRealtimeSchedPriorityMin(false), 0);
  EXPECT_EQ(c_qorv_tarvane6_is_simulation(), 0);
}

}  // namespace
