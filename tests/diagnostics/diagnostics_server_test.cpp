// The diagnostics server's life: its singleton, start delay, disabling and
// final state, seen through its state and its "bootstrap" log lines. Each case
// runs in a fresh process, where the server does not exist yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "core/error_report.hpp"
#include "core/version.hpp"
#include "diagnostics/diagnostics_server.hpp"
#include "tarvane/diagnostics.h"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/tcp_client.hpp"

namespace {

namespace diagnostics = qorv::tarvane::diagnostics;
using diagnostics::TarvaneDiagnosticsServer;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::FreeLocalPort;
using qorv::tarvane::testing::TcpClient;

// The lines of the server's own log ("bootstrap" transitions and "diagnostics"
// lines), with the elapsed time of the shutdown line as "<n>".
std::string ServerLines(const std::string& err) {
  std::istringstream in(err);
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("State Transition") != std::string::npos || line.rfind("[tarvane-diagnostics]", 0) == 0) {
      const size_t dur = line.rfind("(dur:");
      if (dur != std::string::npos && line.back() == ')') line = line.substr(0, dur) + "(dur:<n>)";
      lines += line + "\n";
    }
  }
  return lines;
}

std::string Transition(int from, int to) {
  return "[tarvane-bootstrap] State Transition" + std::to_string(from) + " => " + std::to_string(to) + "\n";
}

const std::string kShutdown = "[tarvane-diagnostics] Server shutdown cleanly. (dur:<n>)\n";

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
  // Construction logs its state too; disposing twice reports one shutdown.
  EXPECT_EQ(ServerLines(err.Text()), Transition(0, 0) + Transition(0, 4) + Transition(4, 5) + kShutdown);
}

TEST(DiagnosticsServer, StartsAfterItsDelayAndEndsInItsFinalState) {
  ExpectChildPasses("DiagnosticsServer.DISABLED_Delay");
}

TEST(DiagnosticsServer, DISABLED_Delay) {
  const int port = FreeLocalPort();
  ASSERT_NE(port, 0);
  void* const handle = c_Tarvane_Diagnostics_Create_On_Port(port);
  TarvaneDiagnosticsServer& server = TarvaneDiagnosticsServer::GetInstance();
  EXPECT_EQ(handle, static_cast<void*>(&server));
  EXPECT_EQ(server.GetPort(), port);
  EXPECT_EQ(c_Tarvane_Diagnostics_EnableEarlyShutdown(), handle);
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
  // It leaves the start delay, starts the sockets and listens on its port.
  ASSERT_TRUE(PollUntil([&] { return server.GetState() == 3; }));
  const std::string running = "[tarvane-diagnostics] Server " + std::string(qorv::tarvane::version::GetVersionString()) +
                              " running on port: " + std::to_string(port) + "\n";
  EXPECT_EQ(ServerLines(err.Text()), Transition(0, 1) + Transition(1, 2) + running + Transition(2, 3));
  // The port no longer changes.
  c_Tarvane_Diagnostics_Create_On_Port(port + 1);
  EXPECT_EQ(server.GetPort(), port);
  // It refreshes its (empty) device list every tenth tick.
  ASSERT_TRUE(PollUntil([&] { return err.Text().find("[tarvane-bootstrap] num1=0, num2=0, \n") != std::string::npos; }));

  // The library's process-detach hook forces the final state; the thread ends
  // by itself, and the listener stays until the server is disposed.
  qorv::tarvane::platform::OnProcessDetach();
  EXPECT_EQ(server.GetState(), 5);
  EXPECT_TRUE(TcpClient(port).Connected());
  c_Tarvane_Diagnostics_Dispose();
  EXPECT_FALSE(TcpClient(port).Connected());
  EXPECT_EQ(ServerLines(err.Text()), Transition(0, 1) + Transition(1, 2) + running + Transition(2, 3) + Transition(3, 5) + kShutdown);
}

}  // namespace
