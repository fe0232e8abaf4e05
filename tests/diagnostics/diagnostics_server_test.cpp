// The diagnostics server's life: its singleton, start delay, disabling and
// final state, seen through its state and its "bootstrap" log lines. Each case
// runs in a fresh process, where the server does not exist yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "core/error_report.hpp"
#include "diagnostics/diagnostics_server.hpp"
#include "tarvane/diagnostics.h"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/poll_until.hpp"

namespace {

namespace diagnostics = qorv::tarvane::diagnostics;
using diagnostics::TarvaneDiagnosticsServer;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;

std::string Transition(int from, int to) {
  return "[tarvane-bootstrap] State Transition" + std::to_string(from) + " => " + std::to_string(to) + "\n\t\n";
}

void ExpectChildPasses(const std::string& name) {
  const auto child = RunTestInChild(name);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

TEST(DiagnosticsServer, ANegativeStartTimeKeepsItFromEverStarting) {
  ExpectChildPasses("DiagnosticsServer.DISABLED_Disabled");
}

TEST(DiagnosticsServer, DISABLED_Disabled) {
  qorv::tarvane::platform::SetLogLevelMasks(1 | qorv::tarvane::platform::kLogState, 0);
  CapturedOutput err(STDERR_FILENO);
  // Without a server these change nothing and create nothing.
  TarvaneDiagnosticsServer::ForceDoneState();
  c_Tarvane_Diagnostics_Dispose();
  EXPECT_EQ(TarvaneDiagnosticsServer::Existing(), nullptr);
  EXPECT_EQ(err.Text(), "");

  void* const handle = c_Tarvane_Diagnostics_Create();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(c_Tarvane_Diagnostics_Create(), handle);
  TarvaneDiagnosticsServer& server = TarvaneDiagnosticsServer::GetInstance();
  EXPECT_EQ(static_cast<void*>(&server), handle);
  EXPECT_EQ(server.GetPort(), 1250);
  {
    auto hold = diagnostics::testing::HoldDiagnosticsSteps();
    EXPECT_EQ(server.GetState(), 0);
    // 5000 ms, less the ticks before the hold.
    EXPECT_LE(server.GetStartDelayMs(), 5000);
    EXPECT_GT(server.GetStartDelayMs(), 0);
    EXPECT_EQ(c_Tarvane_Diagnostics_SetSecondsToStart(-1), 0);
    EXPECT_TRUE(server.IsDisabled());
  }
  ASSERT_TRUE(PollUntil([&] { return server.GetState() == 5; }));
  c_Tarvane_Diagnostics_Dispose();
  c_Tarvane_Diagnostics_Dispose();
  // No later start time brings it back.
  EXPECT_EQ(c_Tarvane_Diagnostics_SetSecondsToStart(0), 0);
  EXPECT_EQ(server.GetState(), 5);
  EXPECT_EQ(err.Text(), Transition(0, 4) + Transition(4, 5));
}

TEST(DiagnosticsServer, StartsAfterItsDelayAndEndsInItsFinalState) {
  ExpectChildPasses("DiagnosticsServer.DISABLED_Delay");
}

TEST(DiagnosticsServer, DISABLED_Delay) {
  TarvaneDiagnosticsServer& server = TarvaneDiagnosticsServer::GetInstance();
  // Captured from before the steps are let go, so that no transition is missed.
  qorv::tarvane::platform::SetLogLevelMasks(1 | qorv::tarvane::platform::kLogState, 0);
  CapturedOutput err(STDERR_FILENO);
  {
    auto hold = diagnostics::testing::HoldDiagnosticsSteps();
    struct Case {
      double seconds;
      int delayMs;
    };
    const Case cases[] = {
        {2.5, 2500},
        {0.0019, 1},
        {-0.0, 0},
        {1e12, INT_MAX},
        {std::numeric_limits<double>::infinity(), INT_MAX},
        {std::nan(""), INT_MAX},  // not a number: unchanged
        {3, 3000},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c_Tarvane_Diagnostics_SetSecondsToStart(c.seconds), 0);
      EXPECT_EQ(server.GetStartDelayMs(), c.delayMs) << c.seconds;
    }
    EXPECT_FALSE(server.IsDisabled());
    EXPECT_EQ(server.GetState(), 0);
    EXPECT_EQ(c_Tarvane_Diagnostics_SetSecondsToStart(0), 0);
  }
  // It leaves the start delay and idles there (no listener yet).
  ASSERT_TRUE(PollUntil([&] { return server.GetState() == 1; }));
  EXPECT_EQ(err.Text(), Transition(0, 1));

  // The library's process-detach hook forces the final state; the thread ends by itself.
  qorv::tarvane::platform::OnProcessDetach();
  EXPECT_EQ(server.GetState(), 5);
  c_Tarvane_Diagnostics_Dispose();
  EXPECT_EQ(err.Text(), Transition(0, 1) + Transition(1, 5));
}

}  // namespace
