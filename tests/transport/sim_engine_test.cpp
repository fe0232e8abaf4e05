// The simulation engine through the platform's C face, with the two stub
// plug-ins that are its test instruments (kind 2 routes by GetListenIds, kind 4
// by GetAcceptedIds). The engine is process-wide and a plug-in keeps every
// device it created, so each test uses device ids of its own and leaves no
// device behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/utils.hpp"
#include "tests/support/sim_instruments.hpp"
#include "tests/support/test_clock.hpp"
#include "tests/transport/sim_test_support.hpp"
#include "transport/sim/attached_imu_table.hpp"
#include "transport/sim/sim_engine.hpp"

namespace {

using qorv::tarvane::platform::DeviceType;
using qorv::tarvane::platform::can::AttachedImuTable;
using qorv::tarvane::platform::can::SimEngine;
using qorv::tarvane::testing::Physics;
using qorv::tarvane::testing::SetPhysics;
using qorv::tarvane::testing::SetSimEngineInstruments;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kImu = static_cast<int>(DeviceType::AuklinIMU);
constexpr int kImuOnBrisant = static_cast<int>(DeviceType::AuklinIMUOnBrisant);
constexpr int kEncorix = static_cast<int>(DeviceType::Encorix);
constexpr auto kDeadline = 10s;

// Polls `done` until it holds or the deadline passes.
bool Eventually(const std::function<bool()>& done, Clock::duration deadline = kDeadline) {
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Threads of this process named like the engine's.
int EngineThreads() { return qorv::tarvane::testing::ThreadsNamed("QORV:Sim"); }

// What the engine's instruments saw, and the gate that can hold the engine thread at the
// end of a pass, so that a test runs passes one at a time.
struct Instruments {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<DeviceType> bound;
  uint64_t passes = 0;
  bool gated = false;
  bool held = false;  // the engine thread waits at the gate
  int allowed = 0;
  // The beforeStop instrument: reached, then waits for release.
  bool holdStop = false;
  bool stopReached = false;
  bool stopReleased = false;

  static Instruments& Get() {
    static Instruments instruments;
    return instruments;
  }

  static void OnBound(DeviceType type) {
    Instruments& self = Get();
    std::lock_guard guard(self.lock);
    self.bound.push_back(type);
  }
  static void OnAfterPass() {
    Instruments& self = Get();
    std::unique_lock guard(self.lock);
    ++self.passes;
    if (self.gated) {
      self.held = true;
      self.changed.notify_all();
      self.changed.wait_for(guard, kDeadline, [&] { return !self.gated || self.allowed > 0; });
      if (self.allowed > 0) --self.allowed;
      self.held = false;
    }
    self.changed.notify_all();
  }
  static void OnBeforeStop() {
    Instruments& self = Get();
    std::unique_lock guard(self.lock);
    if (!self.holdStop) return;
    self.stopReached = true;
    self.changed.notify_all();
    self.changed.wait_for(guard, kDeadline, [&] { return self.stopReleased; });
  }

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, kDeadline, pred);
  }

  size_t BoundCount(DeviceType type) {
    std::lock_guard guard(lock);
    return std::count(bound.begin(), bound.end(), type);
  }

  // From now on the engine is held at the end of every pass.
  void Gate() {
    std::lock_guard guard(lock);
    gated = true;
  }
  // Gate, and wait until the engine is held.
  bool Close() {
    Gate();
    return WaitHeld();
  }
  bool WaitHeld() {
    return WaitFor([&] { return held; });
  }
  // Lets the held engine run exactly one more pass.
  bool Step() {
    std::unique_lock guard(lock);
    if (!held) return false;
    const uint64_t before = passes;
    allowed = 1;
    changed.notify_all();
    return changed.wait_for(guard, kDeadline, [&] { return passes > before && held; });
  }
  void Open() {
    std::lock_guard guard(lock);
    gated = false;
    allowed = 0;
    changed.notify_all();
  }
};

class SimEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Instruments& instruments = Instruments::Get();
    {
      std::lock_guard guard(instruments.lock);
      instruments.bound.clear();
      instruments.holdStop = instruments.stopReached = instruments.stopReleased = false;
    }
    SetSimEngineInstruments({&Instruments::OnBound, &Instruments::OnBeforeStop, &Instruments::OnAfterPass});
  }
  void TearDown() override {
    Instruments::Get().Open();
    devices_.DestroyEach();
    SetSimEngineInstruments({});
  }

  // Creates a device that TearDown destroys; the creation's result.
  int Create(int type, int id) { return devices_.Create(type, id); }
  int Destroy(int type, int id) { return devices_.Destroy(type, id); }

  qorv::tarvane::testing::SimDevices devices_;
};

TEST_F(SimEngineTest, BadTypesAndUnknownDevicesCallNoPlugIn) {
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_create(11, 0), -125);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_create(-1, 0), -125);
  EXPECT_TRUE(Instruments::Get().bound.empty());

  // A kind never created: destroy answers 1200, the rest -125.
  double value = 0;
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_destroy(kEncorix, 0), 1200);
  EXPECT_EQ(SetPhysics(kEncorix, 0, "SendId", 1), -125);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kEncorix, 0, "StepCount", &value), -125);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_last_error(kEncorix, 0), -125);
  EXPECT_TRUE(Instruments::Get().bound.empty());
  EXPECT_EQ(EngineThreads(), 0);

  // A bound kind: an id not entered answers 1200 everywhere.
  ASSERT_EQ(Create(kEncorix, 20), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_destroy(kEncorix, 21), 1200);
  EXPECT_EQ(SetPhysics(kEncorix, 21, "SendId", 1), 1200);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kEncorix, 21, "StepCount", &value), 1200);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_last_error(kEncorix, 21), 1200);
  // Missing names and outputs, and values that name no frame id.
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kEncorix, 20, "StepCount", nullptr), -1002);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kEncorix, 20, nullptr, &value), -1002);
  EXPECT_EQ(SetPhysics(kEncorix, 20, "SendId", -1), -1002);
  EXPECT_EQ(SetPhysics(kEncorix, 20, "SendId", 1.5), -1002);
  EXPECT_EQ(SetPhysics(kEncorix, 20, "SendId", 0x20000000), -1002);
  EXPECT_EQ(SetPhysics(kEncorix, 20, "Torque", 1), 1201);
  // The C++ face passes a length-bounded name: only its first 9 bytes count.
  EXPECT_EQ(qorv::tarvane::platform::SimGetPhysicsValue(DeviceType::Encorix, 20,
                                                        std::string_view("StepCountX", 9), value),
            0);
  EXPECT_EQ(qorv::tarvane::platform::SimGetPhysicsValue(DeviceType::Encorix, 20, std::string_view(), value), 1201);
}

TEST_F(SimEngineTest, CreateStartsTheThreadAndTheLastDestroyEndsIt) {
  Instruments& instruments = Instruments::Get();
  ASSERT_EQ(EngineThreads(), 0);
  ASSERT_EQ(Create(kEncorix, 5), 0);
  EXPECT_EQ(instruments.BoundCount(DeviceType::Encorix), 1u);
  EXPECT_TRUE(Eventually([] { return EngineThreads() == 1; }));
  EXPECT_TRUE(Eventually([] { return Physics(kEncorix, 5, "StepCount") > 0; }));

  ASSERT_EQ(Destroy(kEncorix, 5), 0);
  EXPECT_TRUE(Eventually([] { return EngineThreads() == 0; }, 1s));
  EXPECT_EQ(Destroy(kEncorix, 5), 1200);

  // The record went with the last device: the kind is bound again, and the
  // plug-in, which still holds device 5, answers for itself.
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_create(kEncorix, 5), 1202);
  EXPECT_EQ(instruments.BoundCount(DeviceType::Encorix), 2u);
  EXPECT_EQ(EngineThreads(), 0);
  // A failed creation leaves the kind bound; its next device drops it again.
  ASSERT_EQ(Create(kEncorix, 6), 0);
  EXPECT_EQ(instruments.BoundCount(DeviceType::Encorix), 2u);
}

TEST_F(SimEngineTest, DevicesAreSteppedWithTheElapsedTime) {
  qorv::tarvane::testing::TestClock clock;
  clock.AdvanceMs(5'000);  // time that passed before the device existed
  Instruments& instruments = Instruments::Get();
  // Held from the first pass on: it steps the new device with 0 ms, not with
  // the time since the process (or the engine) began.
  instruments.Gate();
  ASSERT_EQ(Create(kEncorix, 7), 0);
  ASSERT_TRUE(instruments.WaitHeld());
  EXPECT_EQ(Physics(kEncorix, 7, "StepCount"), 1);
  EXPECT_EQ(Physics(kEncorix, 7, "LastStepMs"), 0);

  // Each pass steps by the milliseconds since the previous one, so the sum
  // follows the clock whatever the passes' pace.
  const double before = Physics(kEncorix, 7, "StepMsSum");
  double advanced = 0;
  for (int64_t ms : {1, 7, 0, 20, 3}) {
    clock.AdvanceMs(ms);
    advanced += static_cast<double>(ms);
    ASSERT_TRUE(instruments.Step());
  }
  EXPECT_EQ(Physics(kEncorix, 7, "StepMsSum") - before, advanced);
  instruments.Open();
}

TEST_F(SimEngineTest, StepsAreClampedToTheRangeOfAStep) {
  qorv::tarvane::testing::TestClock clock;
  Instruments& instruments = Instruments::Get();
  instruments.Gate();
  ASSERT_EQ(Create(kEncorix, 17), 0);
  ASSERT_TRUE(instruments.WaitHeld());

  struct Case {
    int64_t advanceMs;
    double stepMs;
  };
  const Case cases[] = {{0, 0}, {5, 5}, {40'000, 32767}, {-3, 0}, {2, 2}};
  for (const Case& c : cases) {
    clock.AdvanceMs(c.advanceMs);
    ASSERT_TRUE(instruments.Step());
    EXPECT_EQ(Physics(kEncorix, 17, "LastStepMs"), c.stepMs) << c.advanceMs;
  }
  instruments.Open();
}

TEST_F(SimEngineTest, RestartStepsEarlierDevicesAgainFromZero) {
  qorv::tarvane::testing::TestClock clock;
  Instruments& instruments = Instruments::Get();
  ASSERT_EQ(Create(kEncorix, 8), 0);
  ASSERT_TRUE(Eventually([] { return Physics(kEncorix, 8, "StepCount") >= 1; }));
  clock.AdvanceMs(3);
  ASSERT_TRUE(Eventually([] { return Physics(kEncorix, 8, "StepMsSum") >= 3; }));

  EXPECT_EQ(c_qorv_tarvane6_platform_sim_destroy_all(), 0);
  EXPECT_TRUE(Eventually([] { return EngineThreads() == 0; }, 1s));
  const double steps = Physics(kEncorix, 8, "StepCount");
  const double sum = Physics(kEncorix, 8, "StepMsSum");
  clock.AdvanceMs(20'000);  // the gap while stopped

  instruments.Gate();
  ASSERT_EQ(Create(kEncorix, 9), 0);
  ASSERT_TRUE(instruments.WaitHeld());
  EXPECT_EQ(Physics(kEncorix, 8, "StepCount"), steps + 1);
  EXPECT_EQ(Physics(kEncorix, 8, "LastStepMs"), 0);
  EXPECT_EQ(Physics(kEncorix, 8, "StepMsSum"), sum);
  EXPECT_EQ(Physics(kEncorix, 9, "StepCount"), 1);
  instruments.Open();
}

TEST_F(SimEngineTest, FramesReachTheirConsumersAtTheStartOfTheNextPass) {
  Instruments& instruments = Instruments::Get();
  constexpr uint32_t kAccepted = 0x0123450A;  // accepted once kind 4's table holds 0x01234500
  constexpr uint32_t kListened = 0x0ABCDE05;
  constexpr uint32_t kUnlistened = 0x07777701;

  // A first record asks for the accepted ids once: an id the plug-in adds
  // later is not routed under that record.
  ASSERT_EQ(Create(kEncorix, 10), 0);
  ASSERT_TRUE(instruments.Close());
  ASSERT_EQ(SetPhysics(kEncorix, 10, "ListenId", kAccepted), 0);
  ASSERT_EQ(SetPhysics(kEncorix, 10, "SendId", kAccepted), 0);
  ASSERT_TRUE(instruments.Step());
  ASSERT_TRUE(instruments.Step());
  ASSERT_TRUE(instruments.Step());
  EXPECT_EQ(Physics(kEncorix, 10, "RxCount"), 0);
  instruments.Open();
  ASSERT_EQ(Destroy(kEncorix, 10), 0);

  // A new record asks again and gets the id.
  instruments.Gate();
  ASSERT_EQ(Create(kEncorix, 11), 0);
  ASSERT_TRUE(instruments.WaitHeld());
  ASSERT_EQ(Create(kEncorix, 12), 0);
  ASSERT_EQ(Create(kImu, 13), 0);
  ASSERT_EQ(SetPhysics(kImu, 13, "ListenId", kListened), 0);

  // Pass N: device 11 sends in its step; nobody has the frame yet, not even
  // device 12, which is stepped after it.
  ASSERT_EQ(SetPhysics(kEncorix, 11, "SendId", kAccepted), 0);
  ASSERT_TRUE(instruments.Step());
  EXPECT_EQ(Physics(kEncorix, 11, "RxCount"), 0);
  EXPECT_EQ(Physics(kEncorix, 12, "RxCount"), 0);
  // Pass N+1: routed before the steps, so the steps consume it; the sender
  // gets its own frame; the IMU, which lists another id, gets nothing.
  ASSERT_TRUE(instruments.Step());
  for (const int id : {11, 12}) {
    EXPECT_EQ(Physics(kEncorix, id, "RxCount"), 1) << id;
    EXPECT_EQ(Physics(kEncorix, id, "LastRxId"), kAccepted) << id;
  }
  EXPECT_EQ(Physics(kImu, 13, "RxCount"), 0);

  // A device that lists its ids gets exactly those.
  ASSERT_EQ(SetPhysics(kEncorix, 11, "SendId", kUnlistened), 0);
  ASSERT_EQ(SetPhysics(kEncorix, 12, "SendId", kListened), 0);
  ASSERT_TRUE(instruments.Step());
  ASSERT_TRUE(instruments.Step());
  EXPECT_EQ(Physics(kImu, 13, "RxCount"), 1);
  EXPECT_EQ(Physics(kImu, 13, "LastRxId"), kListened);
  EXPECT_EQ(Physics(kEncorix, 11, "RxCount"), 1);  // neither id is accepted by kind 4
  instruments.Open();
}

// Robot frames sent while a pass runs wait for its end; senders that never
// stop still let every pass end and the devices take their frames.
TEST_F(SimEngineTest, SendersThatNeverStopLetThePassesGoOn) {
  Instruments& instruments = Instruments::Get();
  ASSERT_EQ(Create(kEncorix, 30), 0);
  ASSERT_TRUE(instruments.WaitFor([&] { return instruments.passes > 0; }));
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&] {
      const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      while (!stop.load()) SimEngine::GetInstance().SendRobotFrame(0x0204C01E, data, 8);  // to device 30
    });
  }
  uint64_t start = 0;
  {
    std::lock_guard guard(instruments.lock);
    start = instruments.passes;
  }
  const bool passesWentOn = instruments.WaitFor([&] { return instruments.passes >= start + 50; });
  stop = true;
  for (std::thread& sender : senders) sender.join();
  EXPECT_TRUE(passesWentOn);
  EXPECT_GT(Physics(kEncorix, 30, "RxCount"), 0);
}

TEST_F(SimEngineTest, AttachedImuFramesAreRoutedInRobotForm) {
  Instruments& instruments = Instruments::Get();
  constexpr uint32_t kDeviceForm = 0x15041C04;
  constexpr uint32_t kRobotForm = 0x02041C04;
  ASSERT_EQ(Create(kImuOnBrisant, 4), 0);  // enters number 4 in the attached table
  ASSERT_TRUE(instruments.Close());
  ASSERT_EQ(SetPhysics(kImuOnBrisant, 4, "ListenId", kRobotForm), 0);
  ASSERT_EQ(SetPhysics(kImuOnBrisant, 4, "SendId", kDeviceForm), 0);
  ASSERT_TRUE(instruments.Step());
  ASSERT_TRUE(instruments.Step());
  EXPECT_EQ(Physics(kImuOnBrisant, 4, "RxCount"), 1);
  EXPECT_EQ(Physics(kImuOnBrisant, 4, "LastRxId"), kRobotForm);
  instruments.Open();
}

TEST(AttachedImuTable, TranslatesTheClassesOfEnteredNumbersOnly) {
  AttachedImuTable table;
  table.Add(4);
  struct Case {
    uint32_t deviceForm, robotForm;
  };
  const Case cases[] = {
      {0x15041C04, 0x02041C04},  // class 7
      {0x15040C04, 0x02040C04},  // class 3
      {0x15042004, 0x02042004},  // class 8
      {0x15042804, 0x02042804},  // class 10
      {0x15042C04, 0x02042C04},  // class 11
  };
  for (const Case& c : cases) {
    uint32_t id = c.deviceForm;
    table.ToRobotId(id);
    EXPECT_EQ(id, c.robotForm);
    table.ToDeviceId(id);
    EXPECT_EQ(id, c.deviceForm);
  }
  for (uint32_t id : {0x15041004u, 0x02041004u, 0x15041C05u, 0x02041C05u, 0x13041C04u}) {
    const uint32_t original = id;
    table.ToRobotId(id);
    table.ToDeviceId(id);
    EXPECT_EQ(id, original) << std::hex << original;
  }
  uint32_t robot = 0x02041C04;
  table.ToRobotId(robot);  // already in robot form
  EXPECT_EQ(robot, 0x02041C04u);
}

TEST_F(SimEngineTest, CreateDuringAPendingStopKeepsTheThread) {
  Instruments& instruments = Instruments::Get();
  {
    std::lock_guard guard(instruments.lock);
    instruments.holdStop = true;
  }
  ASSERT_EQ(Create(kEncorix, 15), 0);
  int destroyed = -1;
  devices_.Forget(kEncorix, 15);
  std::thread destroyer([&] { destroyed = c_qorv_tarvane6_platform_sim_destroy(kEncorix, 15); });
  ASSERT_TRUE(instruments.WaitFor([&] { return instruments.stopReached; }));

  // The map is empty and the stop is pending: this creation must not wait for
  // it, and must end with a running thread.
  EXPECT_EQ(Create(kEncorix, 16), 0);
  {
    std::lock_guard guard(instruments.lock);
    instruments.stopReleased = true;
    instruments.changed.notify_all();
  }
  destroyer.join();
  EXPECT_EQ(destroyed, 0);
  const double steps = Physics(kEncorix, 16, "StepCount");
  EXPECT_TRUE(Eventually([&] { return Physics(kEncorix, 16, "StepCount") > steps; }));
  EXPECT_EQ(EngineThreads(), 1);
}

TEST_F(SimEngineTest, LastErrorAnswersForTheDeviceAsked) {
  ASSERT_EQ(Create(kEncorix, 1), 0);
  ASSERT_EQ(Create(kEncorix, 2), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_last_error(kEncorix, 1), 0);  // nothing asked yet
  double value = 0;
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kEncorix, 1, "Nope", &value), 1201);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kEncorix, 2, "StepCount", &value), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_last_error(kEncorix, 1), 1201);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_last_error(kEncorix, 2), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_last_error(kEncorix, 3), 1200);
  // Sets leave it as it was.
  EXPECT_EQ(SetPhysics(kEncorix, 1, "Nope", 1), 1201);
  EXPECT_EQ(SetPhysics(kEncorix, 2, "Nope", 1), 1201);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_last_error(kEncorix, 2), 0);
}

TEST(SimPlatform, SimulationAnswersAndReplayIsNotAvailable) {
  EXPECT_TRUE(qorv::tarvane6::utils::IsSimulation());
  EXPECT_FALSE(qorv::tarvane6::utils::IsReplay());
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_destroy_all(), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_load_file("any.vesk"), -10005);
  EXPECT_FALSE(c_qorv_tarvane6_platform_replay_is_file_loaded());
  EXPECT_TRUE(c_qorv_tarvane6_platform_replay_is_running(0));
}

}  // namespace
