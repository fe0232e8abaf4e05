// The road of a robot program through the simulation build, end to end: the
// library loaded with dlopen (its plug-ins beside it), simulated motor
// controllers created in a fresh working directory, the robot enabled and fed,
// control requests sent, and the devices' state read back through the
// ordinary status-signal read of the status frames the emulated firmware sends.
// A device id can be created once per process, so each scenario runs in a
// child process of its own. Every wait polls until the value is reached.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvane/signals.h"
#include "tarvane/sim_types.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;

constexpr int kQuellisType = 8;
constexpr int kDrakmorType = 5;

constexpr uint32_t kMotorVoltage = 2028;
constexpr uint32_t kAppliedRotorPolarity = 2031;
constexpr uint32_t kDutyCycle = 2032;
constexpr uint32_t kTorqueCurrent = 2034;
constexpr uint32_t kSupplyVoltage = 2037;
constexpr uint32_t kRotorVelocity = 2041;
constexpr uint32_t kRotorPosition = 2042;
constexpr uint32_t kControlMode = 2055;
constexpr uint32_t kDeviceEnable = 2063;
constexpr uint32_t kMotorOutputStatus = 2085;
constexpr uint32_t kBridgeOutput = 2217;
constexpr uint32_t kFaultStatorCurrLimit = 10091;

// A generous bound for every wait: the engine steps the devices every
// millisecond, but a loaded machine may stretch that a lot.
constexpr int kWaitMs = 30000;

void ExpectChildPasses(const std::string& testName) {
  const auto child = RunTestInChild(testName);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// The simulation build as a robot program uses it, working in a fresh directory.
class SimRobot {
 public:
  ~SimRobot() {
    if (destroyAll != nullptr) destroyAll();
    lib.Close();
  }

  bool Complete() const {
    return scratch_.Ready() && lib.Loaded() && create && destroyAll && setPhysics && getPhysics && setTransmit &&
           feed && dutyCycle && neutral && velocityVoltage && getSignal && follower;
  }

  // One signal of a device; its status, and the result in `out`.
  int Read(uint32_t hash, uint32_t spn, SignalResult& out) {
    const SignalRequest request{hash, spn};
    out = SignalResult{};
    return getSignal(1, &request, &out, "", false, 0.0);
  }
  // Feeds the enable and reads until the signal satisfies `accept`.
  bool WaitUntil(uint32_t hash, uint32_t spn, const std::function<bool(double)>& accept, SignalResult& out) {
    return PollUntil(
        [&] {
          Feed();
          return Read(hash, spn, out) == 0 && accept(out.value);
        },
        kWaitMs);
  }
  // Feeds the enable and reads until the signal reads `value` (within `tolerance`).
  bool WaitFor(uint32_t hash, uint32_t spn, double value, double tolerance, SignalResult& out) {
    return WaitUntil(hash, spn, [&](double v) { return std::fabs(v - value) <= tolerance; }, out);
  }
  // Reads a physics value of a device until it reads `value` (within `tolerance`).
  bool WaitForPhysics(int type, int number, const char* name, double value, double tolerance, double& out) {
    return PollUntil(
        [&] {
          Feed();
          out = NAN;
          return getPhysics(type, number, name, &out) == 0 && std::fabs(out - value) <= tolerance;
        },
        kWaitMs);
  }
  // The robot enable, renewed at most every 20 ms as a robot program does.
  void Feed() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFeed_ < std::chrono::milliseconds(20)) return;
    feed(100);
    lastFeed_ = now;
  }

  LoadedLibrary lib{TARVANE_SIM_LIB};
  int (*create)(int32_t, int32_t) = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
  int (*destroyAll)() = lib.Get<int()>("c_qorv_tarvane6_platform_sim_destroy_all");
  int (*setPhysics)(int32_t, int32_t, const char*, double) =
      lib.Get<int(int32_t, int32_t, const char*, double)>("c_qorv_tarvane6_platform_sim_set_physics_input");
  int (*getPhysics)(int32_t, int32_t, const char*, double*) =
      lib.Get<int(int32_t, int32_t, const char*, double*)>("c_qorv_tarvane6_platform_sim_get_physics_value");
  void (*setTransmit)(bool) = lib.Get<void(bool)>("c_qorv_tarvane6_unmanaged_set_transmit_enable");
  void (*feed)(int) = lib.Get<void(int)>("c_qorv_tarvane6_unmanaged_feed_enable");
  int (*dutyCycle)(const char*, int, double, double, bool, bool, bool, bool, bool, bool) =
      lib.Get<int(const char*, int, double, double, bool, bool, bool, bool, bool, bool)>(
          "c_qorv_tarvane6_RequestControlDutyCycleOut");
  int (*neutral)(const char*, int, double, bool) =
      lib.Get<int(const char*, int, double, bool)>("c_qorv_tarvane6_RequestControlNeutralOut");
  int (*velocityVoltage)(const char*, int, double, double, double, bool, double, int, bool, bool, bool, bool, bool) =
      lib.Get<int(const char*, int, double, double, double, bool, double, int, bool, bool, bool, bool, bool)>(
          "c_qorv_tarvane6_RequestControlVelocityVoltage");
  int (*getSignal)(int, const SignalRequest*, SignalResult*, const char*, bool, double) =
      lib.Get<int(int, const SignalRequest*, SignalResult*, const char*, bool, double)>("c_qorv_tarvane6_get_signal");
  int (*follower)(const char*, int, double, int, bool) =
      lib.Get<int(const char*, int, double, int, bool)>("c_qorv_tarvane6_RequestControlFollower");

 private:
  ScratchDirectory scratch_{"tarvane-road"};  // removed after the library is closed
  std::chrono::steady_clock::time_point lastFeed_{};
};

// The status frames of a device reach the robot program: before the enable
// its duty cycle reads 0 and its supply voltage the physics input, and the
// device's own time stamp of the main status frame follows the receive time.
void StatusRoadOf(SimRobot& robot, int type, int number, uint32_t hash) {
  ASSERT_TRUE(robot.Complete()) << dlerror();
  ASSERT_EQ(robot.create(type, number), 0);
  ASSERT_EQ(robot.setPhysics(type, number, "SupplyVoltage", 12.0), 0);

  SignalResult result{};
  ASSERT_TRUE(PollUntil([&] { return robot.Read(hash, kDutyCycle, result) == 0; }, kWaitMs));
  EXPECT_EQ(result.value, 0.0);
  EXPECT_EQ(std::string(result.units), "fractional");
  EXPECT_GT(result.ecutimeStampSeconds, 0.0);
  EXPECT_NEAR(result.ecutimeStampSeconds, result.hwtimeStampSeconds, 0.02);
  ASSERT_TRUE(robot.WaitFor(hash, kSupplyVoltage, 12.0, 0.025, result)) << result.value;
  EXPECT_EQ(std::string(result.units), "V");
}

// Open-loop duty cycle 0.5 on a device held still (no physics loop): the
// request reaches the output and the motor model, whose current the status
// frames report.
void OpenLoopDutyOf(int type, int number, uint32_t hash) {
  SimRobot robot;
  StatusRoadOf(robot, type, number, hash);
  if (::testing::Test::HasFatalFailure()) return;

  robot.setTransmit(true);
  robot.Feed();
  ASSERT_EQ(robot.dutyCycle("", static_cast<int>(hash), 100, 0.5, false, false, false, false, false, false), 0);
  SignalResult result{};
  EXPECT_EQ(robot.Read(hash, kMotorVoltage, result), 0);
  EXPECT_EQ(std::string(result.units), "V");
  if (type == kQuellisType) {
    ASSERT_TRUE(robot.WaitFor(hash, kDutyCycle, 0.5, 1e-9, result)) << result.value;
    EXPECT_NEAR(result.ecutimeStampSeconds, result.hwtimeStampSeconds, 0.02);
    EXPECT_TRUE(robot.WaitFor(hash, kMotorVoltage, 6.0, 0.005, result)) << result.value;
    EXPECT_TRUE(robot.WaitFor(hash, kTorqueCurrent, 100.93, 0.005, result)) << result.value;
    // The trapezoidal drive of the Quellis reports coast.
    EXPECT_TRUE(robot.WaitFor(hash, kBridgeOutput, 0, 0, result)) << result.value;
    EXPECT_TRUE(robot.WaitFor(hash, kMotorOutputStatus, 1, 0, result)) << result.value;
    double physics = 0;
    EXPECT_TRUE(robot.WaitForPhysics(type, number, "DutyCycle", 0.5, 1e-9, physics)) << physics;
    EXPECT_TRUE(robot.WaitForPhysics(type, number, "MotorVoltage", 5.9960625, 1e-6, physics)) << physics;
  } else {
    // The default 120 A stator limit holds the duty a little below the request at standstill.
    ASSERT_TRUE(robot.WaitUntil(hash, kDutyCycle, [](double v) { return v >= 0.248 && v <= 0.250; }, result))
        << result.value;
    EXPECT_TRUE(robot.WaitFor(hash, kTorqueCurrent, 120, 3, result)) << result.value;
    EXPECT_TRUE(robot.WaitFor(hash, kBridgeOutput, 6, 0, result)) << result.value;
    EXPECT_TRUE(robot.WaitFor(hash, kMotorOutputStatus, 3, 0, result)) << result.value;
    EXPECT_TRUE(robot.WaitFor(hash, kControlMode, 3, 0, result)) << result.value;
    EXPECT_TRUE(robot.WaitFor(hash, kFaultStatorCurrLimit, 1, 0, result)) << result.value;

    ASSERT_EQ(robot.neutral("", static_cast<int>(hash), 0, false), 0);
    EXPECT_TRUE(robot.WaitFor(hash, kDutyCycle, 0.0, 0, result)) << result.value;
  }
}

TEST(SimRoad, AQuellisDrivenOpenLoopReportsItsOutputAndCurrent) {
  ExpectChildPasses("SimRoadChild.DISABLED_QuellisDuty");
}
TEST(SimRoadChild, DISABLED_QuellisDuty) { OpenLoopDutyOf(kQuellisType, 3, 0x10083); }

TEST(SimRoad, ADrakmorDrivenOpenLoopIsHeldAtItsStatorCurrentLimit) {
  ExpectChildPasses("SimRoadChild.DISABLED_DrakmorDuty");
}
TEST(SimRoadChild, DISABLED_DrakmorDuty) { OpenLoopDutyOf(kDrakmorType, 3, 0x83); }

// ---- Closed loop with the robot program's physics loop ----

struct Device {
  const char* flashName;  // the device name in its flash file names
  int type;
  int number;
  uint32_t hash;
  uint8_t storeTag;     // store A's tag nibble << 4
  size_t storeABytes;   // store A's image length
};
constexpr Device kDevices[] = {
    {"Drakmor vers. C", kDrakmorType, 3, 0x83, 0xE0, 192},
    {"Quellis", kQuellisType, 4, 0x10084, 0xD0, 208},
};

uint32_t Bits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Seeds a device's extension flash image, before the device is created, with
// a valid first copy of its configuration store: the store's header, then the
// configuration image with the given 32-bit words (by byte offset in the
// image) and every other config at its factory default 0.
void SeedConfigImage(const Device& device, std::initializer_list<std::pair<size_t, uint32_t>> words) {
  constexpr size_t kHeaderBytes = 4;
  std::vector<uint8_t> ext(2048, 0);
  ext[0] = static_cast<uint8_t>(device.storeTag | 1);
  for (const auto& [offset, word] : words) std::memcpy(&ext[kHeaderBytes + offset], &word, 4);
  uint16_t sum = 0;
  for (size_t i = 0; i < device.storeABytes; i += 2) sum = static_cast<uint16_t>(sum + (ext[i] | ext[i + 1] << 8));
  const auto check = static_cast<uint16_t>(-sum);
  ext[2] = static_cast<uint8_t>(check);
  ext[3] = static_cast<uint8_t>(check >> 8);

  std::filesystem::create_directory("qorv_sim");
  const std::string path = std::string("qorv_sim/") + device.flashName + " - 0" + std::to_string(device.number) +
                           " - 0 - ext.dat";
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(ext.data()), static_cast<std::streamsize>(ext.size()));
}

// Slot 0's kP (image byte 0) and kV (image byte 12).
void SeedSlot0Gains(const Device& device, float kP, float kV) { SeedConfigImage(device, {{0, Bits(kP)}, {12, Bits(kV)}}); }

// The robot program's rotor of each device: a first-order lag from motor
// voltage to velocity (10 rps per volt, 0.1 s), integrated over the time that
// really passed so that the rotor keeps pace with the devices' clocks, which
// the engine advances by the time that really passed too.
class PhysicsLoop {
 public:
  explicit PhysicsLoop(SimRobot& robot) : robot_(robot), last_(std::chrono::steady_clock::now()) {}

  // Runs the loop every millisecond until `done` holds (checked every 10 ms) or the time-out passes.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int pass = 0;; ++pass) {
      Step();
      if (pass % 10 == 0 && done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Runs the loop for `ms` milliseconds of steady time.
  void RunFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RunUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + kWaitMs);
  }

 private:
  void Step() {
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    robot_.Feed();
    // The lag solved exactly over the pass, the motor voltage held: a pass that
    // a busy machine stalls neither loses time nor makes the rotor unstable.
    const double decay = std::exp(-dt / kLagSeconds);
    for (size_t d = 0; d < std::size(kDevices); ++d) {
      const Device& device = kDevices[d];
      double motorVoltage = 0.0;
      robot_.getPhysics(device.type, device.number, "MotorVoltage", &motorVoltage);
      const double settled = kRpsPerVolt * motorVoltage;
      position_[d] += settled * dt + (velocity_[d] - settled) * kLagSeconds * (1.0 - decay);
      velocity_[d] = settled + (velocity_[d] - settled) * decay;
      robot_.setPhysics(device.type, device.number, "RotorVelocity", velocity_[d]);
      robot_.setPhysics(device.type, device.number, "RawRotorPosition", position_[d]);
    }
  }

  static constexpr double kRpsPerVolt = 10.0;
  static constexpr double kLagSeconds = 0.1;

  SimRobot& robot_;
  std::chrono::steady_clock::time_point last_;
  double velocity_[std::size(kDevices)] = {};
  double position_[std::size(kDevices)] = {};
};

// Velocity control with seeded gains follows the rotor of the physics loop to
// the requested velocity. The tolerance covers the request quantum (1/2048
// rps), the input and readout quanta (1/512 rps, Drakmor input 1/204.8), the
// own sensor's factor 819/2048 × 2.5 and the 0.01 V output step that kP turns
// into at most 0.02 rps.
TEST(SimRoad, VelocityControlWithSeededGainsHoldsTheRequestedVelocity) {
  ExpectChildPasses("SimRoadChild.DISABLED_VelocityVoltage");
}
TEST(SimRoadChild, DISABLED_VelocityVoltage) {
  constexpr double kTarget = 10.0;
  SimRobot robot;
  ASSERT_TRUE(robot.Complete()) << dlerror();
  for (const Device& device : kDevices) {
    SeedSlot0Gains(device, 0.5f, 0.1f);
    ASSERT_EQ(robot.create(device.type, device.number), 0) << device.flashName;
    ASSERT_EQ(robot.setPhysics(device.type, device.number, "SupplyVoltage", 12.0), 0);
  }
  robot.setTransmit(true);
  robot.Feed();
  for (const Device& device : kDevices) {
    ASSERT_EQ(robot.velocityVoltage("", static_cast<int>(device.hash), 100, kTarget, 0, false, 0, 0, false, false,
                                    false, false, false),
              0);
  }
  PhysicsLoop physics(robot);
  physics.RunFor(2000);

  for (const Device& device : kDevices) {
    SignalResult result{};
    EXPECT_TRUE(physics.RunUntil([&] {
      return robot.Read(device.hash, kRotorVelocity, result) == 0 && std::fabs(result.value - kTarget) <= 0.05;
    })) << device.flashName << " " << result.value;
    EXPECT_TRUE(physics.RunUntil([&] { return robot.Read(device.hash, kDeviceEnable, result) == 0 && result.value == 1; }))
        << device.flashName;
  }
  // The position advances at the velocity, measured over a second of device time.
  SignalResult start[std::size(kDevices)] = {};
  for (size_t d = 0; d < std::size(kDevices); ++d) ASSERT_EQ(robot.Read(kDevices[d].hash, kRotorPosition, start[d]), 0);
  physics.RunFor(1000);
  for (size_t d = 0; d < std::size(kDevices); ++d) {
    SignalResult end{};
    ASSERT_EQ(robot.Read(kDevices[d].hash, kRotorPosition, end), 0);
    const double seconds = end.ecutimeStampSeconds - start[d].ecutimeStampSeconds;
    ASSERT_GT(seconds, 0.5) << kDevices[d].flashName;
    EXPECT_NEAR((end.value - start[d].value) / seconds, kTarget, 0.1) << kDevices[d].flashName;
  }
}

// ---- Direction ----

using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::NetworkListener;

// A network listener of the loaded library: every frame of the simulated
// network as it crosses the wire.
class WireListener {
 public:
  explicit WireListener(LoadedLibrary& lib)
      : register_(lib.Get<NetworkListener()>("_ZN4qorv7tarvane8platform26SimRegisterNetworkListenerEv")),
        deregister_(lib.Get<void(NetworkListener&&)>(
            "_ZN4qorv7tarvane8platform28SimDeregisterNetworkListenerEONS1_15NetworkListenerE")) {
    if (register_ != nullptr) record_ = register_();
  }
  ~WireListener() {
    if (deregister_ != nullptr && record_.receive != nullptr) deregister_(std::move(record_));
  }
  bool Registered() const { return record_.receive != nullptr; }

  // Reads the network (feeding the enable) until a frame of `arbId` satisfies `accept`.
  bool WaitForFrame(SimRobot& robot, uint32_t arbId, const std::function<bool(const canframe_t&)>& accept) {
    return PollUntil(
        [&] {
          robot.Feed();
          canframe_t frames[64];
          unsigned int count = 0;
          record_.receive(record_.id, frames, 64, &count, 10);
          for (unsigned int i = 0; i < count; ++i) {
            if (frames[i].arbId == arbId && accept(frames[i])) return true;
          }
          return false;
        },
        kWaitMs);
  }

 private:
  NetworkListener (*register_)();
  void (*deregister_)(NetworkListener&&);
  NetworkListener record_{};
};

// Bits [start, start + bits) of a frame's payload, sign-extended.
int64_t SignedField(const canframe_t& frame, int start, int bits) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= uint64_t{frame.data[i]} << (8 * i);
  const uint64_t field = (word >> start) & ((uint64_t{1} << bits) - 1);
  return (field >> (bits - 1)) != 0 ? static_cast<int64_t>(field) - (int64_t{1} << bits) : static_cast<int64_t>(field);
}

// Devices configured inverted by their flash images, and a follower told to
// oppose its leader, drive the other way: the applied duty cycle, its physics
// value and the applied rotor polarity of the main status frame.
TEST(SimRoad, InvertedAndOpposingDevicesDriveTheOtherWay) { ExpectChildPasses("SimRoadChild.DISABLED_Direction"); }
TEST(SimRoadChild, DISABLED_Direction) {
  constexpr uint32_t kInvertedWord = 128;  // Config_Inverted: bit 0 of image byte 128
  constexpr double kDuty = 0.25;
  const Device quellis{"Quellis", kQuellisType, 3, 0x10083, 0xD0, 208};
  const Device drakmor{"Drakmor vers. C", kDrakmorType, 3, 0x83, 0xE0, 192};
  const Device leader{"Drakmor vers. C", kDrakmorType, 1, 0x81, 0xE0, 192};
  const Device follower{"Quellis", kQuellisType, 2, 0x10082, 0xD0, 208};

  SimRobot robot;
  ASSERT_TRUE(robot.Complete()) << dlerror();
  WireListener wire(robot.lib);
  ASSERT_TRUE(wire.Registered()) << dlerror();
  SeedConfigImage(quellis, {{kInvertedWord, 1}});
  SeedConfigImage(drakmor, {{kInvertedWord, 1}});
  for (const Device& device : {quellis, drakmor, leader, follower}) {
    ASSERT_EQ(robot.create(device.type, device.number), 0) << device.flashName << " " << device.number;
    ASSERT_EQ(robot.setPhysics(device.type, device.number, "SupplyVoltage", 12.0), 0);
  }
  robot.setTransmit(true);
  robot.Feed();
  for (const Device& device : {quellis, drakmor, leader}) {
    ASSERT_EQ(robot.dutyCycle("", static_cast<int>(device.hash), 100, kDuty, false, false, false, false, false, false),
              0);
  }
  ASSERT_EQ(robot.follower("", static_cast<int>(follower.hash), 100, leader.number, true), 0);

  // The Drakmor's stator current limit holds its duty a little below the request at standstill.
  const auto near = [](const Device& device, double want, double value) {
    return std::fabs(value - want) <= (device.type == kDrakmorType ? 0.003 : 1e-9);
  };
  const struct {
    const Device& device;
    double sign;
  } driven[] = {{quellis, -1}, {drakmor, -1}, {leader, 1}};
  for (const auto& d : driven) {
    SCOPED_TRACE(::testing::Message() << d.device.flashName << " " << d.device.number);
    SignalResult result{};
    EXPECT_TRUE(robot.WaitFor(d.device.hash, kAppliedRotorPolarity, d.sign < 0 ? 1 : 0, 0, result)) << result.value;
    EXPECT_TRUE(robot.WaitUntil(d.device.hash, kDutyCycle, [&](double v) { return near(d.device, d.sign * kDuty, v); },
                                result))
        << result.value;
    double physics = 0;
    EXPECT_TRUE(PollUntil(
        [&] {
          robot.Feed();
          return robot.getPhysics(d.device.type, d.device.number, "DutyCycle", &physics) == 0 &&
                 near(d.device, d.sign * kDuty, physics);
        },
        kWaitMs))
        << physics;
  }

  // The follower takes the leader's duty cycle (1/1024) and drives it the other way.
  SignalResult result{};
  EXPECT_TRUE(robot.WaitFor(follower.hash, kAppliedRotorPolarity, 1, 0, result)) << result.value;
  double leaderDuty = 0;
  ASSERT_EQ(robot.getPhysics(leader.type, leader.number, "DutyCycle", &leaderDuty), 0);
  const double want = -std::round(leaderDuty * 1024) / 1024;
  double physics = 0;
  EXPECT_TRUE(PollUntil(
      [&] {
        robot.Feed();
        return robot.getPhysics(follower.type, follower.number, "DutyCycle", &physics) == 0 &&
               std::fabs(physics - want) <= 1.0 / 1024;
      },
      kWaitMs))
      << physics << " against the leader's " << leaderDuty;
  // At the wire: block 73 of the follower's main status frame (frame 69).
  constexpr uint32_t kMainStatusBase = 0x02044540;
  int64_t wireDuty = 0;
  EXPECT_TRUE(wire.WaitForFrame(robot, kMainStatusBase | follower.number, [&](const canframe_t& frame) {
    wireDuty = SignedField(frame, 32, 12);
    return frame.len == 64 && SignedField(frame, 31, 1) != 0 && std::abs(wireDuty - std::lround(want * 1024)) <= 1;
  })) << wireDuty;
}

}  // namespace
