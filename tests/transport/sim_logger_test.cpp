// The simulation build's signal logger: one worker that records the simulated
// network through a listener of its own into the session of the network
// "sim", user signals into the same session, and its start and stop rules.
// The sessions are recording sessions made by a test factory.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tarvane/platform.hpp"
#include "tarvane/platform_can.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/recording_log_session.hpp"
#include "tests/support/sim_instruments.hpp"
#include "tests/transport/sim_test_support.hpp"
#include "transport/sim/sim_can_logger.hpp"
#include "transport/sim/sim_engine.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace platform = qorv::tarvane::platform;
using can::canframe_t;
using can::SimCanLogger;
using can::SimEngine;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RecordingLogSession;
using qorv::tarvane::testing::SimDevices;
using qorv::tarvane::testing::ThreadsNamed;

constexpr int kImuOnBrisant = 3;
constexpr int kWaitMs = 10000;

int LoggerThreads() { return ThreadsNamed("tarvane-log"); }

// The sessions the logger made, with what it asked for. A gate, when closed,
// holds the factory (on the logger's worker) until it opens.
struct Sessions {
  struct Made {
    std::string network;
    bool canFd = false;
    std::string description;
    std::shared_ptr<RecordingLogSession> session;
  };

  static Sessions& Get() {
    static Sessions sessions;
    return sessions;
  }
  static std::shared_ptr<can::BaseLogSession> Make(const std::string& /*directory*/, const std::string& network,
                                                   bool canFd, const std::string& description) {
    Sessions& self = Get();
    std::unique_lock guard(self.lock);
    self.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return !self.gateClosed; });
    auto session = std::make_shared<RecordingLogSession>();
    self.made.push_back({network, canFd, description, session});
    self.changed.notify_all();
    return session;
  }

  std::vector<Made> Taken() {
    std::lock_guard guard(lock);
    return made;
  }
  void Reset() {
    std::lock_guard guard(lock);
    made.clear();
    gateClosed = false;
  }
  void SetGate(bool closed) {
    std::lock_guard guard(lock);
    gateClosed = closed;
    changed.notify_all();
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<Made> made;
  bool gateClosed = false;
};

class SimLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sessions::Get().Reset();
    qorv::tarvane::testing::SetSimLoggerSessions(&Sessions::Make);
    qorv::tarvane::testing::SetSimLoggerWake(nullptr);
  }
  void TearDown() override {
    SimCanLogger::GetInstance().Stop();
    Sessions::Get().SetGate(false);
    qorv::tarvane::testing::SetSimLoggerWake(nullptr);
    qorv::tarvane::testing::SetSimLoggerSessions(nullptr);
  }
};

bool HasFrame(const RecordingLogSession& session, uint32_t id, uint32_t flags) {
  return session.WaitForFrame([&](const canframe_t& f) { return f.arbId == id && f.flags == flags; }, kWaitMs);
}

TEST_F(SimLoggerTest, OneWorkerRecordsTheNetworkAndTheUserSignals) {
  // The logger's listener is the one registered after this probe.
  platform::NetworkListener probe = platform::SimRegisterNetworkListener();
  const int64_t loggerListener = probe.id + 1;
  platform::SimDeregisterNetworkListener(std::move(probe));

  EXPECT_EQ(can::CANComm_StartLogger(), 0);
  EXPECT_EQ(can::CANComm_StartLogger(), 0);
  EXPECT_TRUE(SimCanLogger::GetInstance().IsRunning());
  EXPECT_EQ(LoggerThreads(), 1);
  // The worker's session came from the test's factory: the test support's
  // session instrument took the place of the library's weak one.
  const std::vector<Sessions::Made> made = Sessions::Get().Taken();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].network, "sim");
  EXPECT_TRUE(made[0].canFd);
  EXPECT_EQ(made[0].description, "Simulation");
  const RecordingLogSession& session = *made[0].session;

  // A robot frame is recorded with format 3 under its device-form id (an
  // IMU attached to device number 50 translates it); a device frame with
  // its own format, in both forms.
  SimDevices devices;
  ASSERT_EQ(devices.Create(kImuOnBrisant, 50), 0);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(can::CANbus_SendFrame(0x02041C32, data, 8, "", false), 0);
  EXPECT_TRUE(HasFrame(session, 0x15041C32, 3));
  ASSERT_EQ(SimEngine::DeviceFrameCallback(0x15042032, 8, data, 1), 0);
  EXPECT_TRUE(HasFrame(session, 0x15042032, 1));
  EXPECT_TRUE(HasFrame(session, 0x02042032, 1));
  for (const canframe_t& frame : session.Frames()) {
    if (frame.arbId == 0x15041C32) {
      EXPECT_EQ(std::memcmp(frame.data, data, 8), 0);
      EXPECT_EQ(frame.len, 8);
    }
  }

  const double speed = 2.5;
  EXPECT_EQ(can::CANComm_LogUserSignal("Speed", "rps", can::UserDataType::Double,
                                       reinterpret_cast<const uint8_t*>(&speed), 8, 0.0),
            0);
  ASSERT_EQ(session.Records().size(), 1u);
  EXPECT_EQ(session.Records()[0].name, "Speed");
  EXPECT_EQ(session.Records()[0].units, "rps");
  EXPECT_EQ(session.Records()[0].type, can::UserDataType::Double);
  EXPECT_EQ(RecordingLogSession::Payload(session.Records()[0]),
            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&speed), reinterpret_cast<const uint8_t*>(&speed) + 8));

  // Stopped: no worker, the listener gone, no user signal taken.
  std::weak_ptr<RecordingLogSession> watched = made[0].session;
  EXPECT_EQ(can::CANComm_StopLogger(), 0);
  EXPECT_EQ(can::CANComm_StopLogger(), 0);
  EXPECT_FALSE(SimCanLogger::GetInstance().IsRunning());
  EXPECT_EQ(LoggerThreads(), 0);
  canframe_t out[4];
  unsigned int count = 99;
  EXPECT_EQ(SimEngine::GetInstance().ReadListenerFrames(loggerListener, out, 4, &count, 0), -1002);
  EXPECT_EQ(count, 0u);
  const std::shared_ptr<RecordingLogSession> kept = watched.lock();
  ASSERT_NE(kept, nullptr);  // only this test holds it now
  EXPECT_EQ(can::CANComm_LogUserSignal("Speed", "rps", can::UserDataType::Double,
                                       reinterpret_cast<const uint8_t*>(&speed), 8, 0.0),
            -10031);
  EXPECT_EQ(kept->Records().size(), 1u);

  // A restart makes a new session and a new listener.
  EXPECT_EQ(can::CANComm_StartLogger(), 0);
  EXPECT_EQ(Sessions::Get().Taken().size(), 2u);
  EXPECT_EQ(LoggerThreads(), 1);
}

TEST_F(SimLoggerTest, AStartThatIsNotConfirmedInTimeAnswersNotRunningAndTheWorkerGoesOn) {
  SimCanLogger logger;
  Sessions::Get().SetGate(true);
  EXPECT_EQ(logger.Start(), -10031);
  EXPECT_TRUE(logger.IsRunning());  // the worker exists
  EXPECT_EQ(logger.LogUserSignal("x", "", can::UserDataType::Raw, nullptr, 0, 0), 0);  // no session yet
  Sessions::Get().SetGate(false);
  EXPECT_TRUE(PollUntil([] { return Sessions::Get().Taken().size() == 1; }, kWaitMs));
  EXPECT_EQ(logger.Start(), 0);
  EXPECT_EQ(LoggerThreads(), 1);
  EXPECT_EQ(logger.Stop(), 0);
  EXPECT_EQ(LoggerThreads(), 0);
}

// What the wake instrument saw when it stopped the logger from its own worker.
std::atomic<int32_t> g_stopFromWorker{1};

void StopFromWorkerOnce(SimCanLogger& logger) {
  int32_t expected = 1;
  if (g_stopFromWorker.load() != expected) return;
  g_stopFromWorker.store(logger.Stop());
}

TEST_F(SimLoggerTest, AStopOnTheWorkerIsRefusedAndTheLoggerIsStillStopped) {
  {
    SimCanLogger logger;
    g_stopFromWorker.store(1);
    qorv::tarvane::testing::SetSimLoggerWake(&StopFromWorkerOnce);
    ASSERT_EQ(logger.Start(), 0);
    ASSERT_TRUE(PollUntil([] { return g_stopFromWorker.load() != 1; }, kWaitMs));
    EXPECT_EQ(g_stopFromWorker.load(), -1100);
    // The worker was asked to end and ends by itself; its thread is not
    // joined yet, so the logger still counts as running.
    EXPECT_TRUE(PollUntil([] { return LoggerThreads() == 0; }, kWaitMs));
    EXPECT_TRUE(logger.IsRunning());

    // A start replaces it; a stop from another thread joins as usual.
    g_stopFromWorker.store(0);  // the instrument does nothing any more
    EXPECT_EQ(logger.Start(), 0);
    EXPECT_EQ(LoggerThreads(), 1);
    EXPECT_EQ(logger.Stop(), 0);
    EXPECT_FALSE(logger.IsRunning());

    // Refused once more; this time the destructor joins what is left.
    g_stopFromWorker.store(1);
    ASSERT_EQ(logger.Start(), 0);
    ASSERT_TRUE(PollUntil([] { return g_stopFromWorker.load() != 1; }, kWaitMs));
    EXPECT_EQ(g_stopFromWorker.load(), -1100);
  }
  EXPECT_EQ(LoggerThreads(), 0);  // and the process goes on
}

}  // namespace
