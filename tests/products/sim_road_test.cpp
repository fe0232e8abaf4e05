// The road of a robot program through the simulation build, end to end: the
// library loaded with dlopen (its plug-ins beside it), a simulated motor
// controller created in a fresh working directory, the robot enabled and fed,
// a control request sent, and the device's state read back through the
// ordinary status-signal read of the status frames the emulated firmware sends.
// A device id can be created once per process, so each scenario runs in a
// child process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "tarvane/signals.h"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"

namespace {

using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;

constexpr int kQuellisType = 8;
constexpr int kDrakmorType = 5;

constexpr uint32_t kDutyCycle = 2032;
constexpr uint32_t kSupplyVoltage = 2037;
constexpr uint32_t kMotorVoltage = 2028;

void ExpectChildPasses(const std::string& testName) {
  const auto child = RunTestInChild(testName);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// The simulation build as a robot program uses it, working in a fresh directory.
class SimRobot {
 public:
  SimRobot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvane-road-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
      std::filesystem::current_path(dir_);
    }
  }
  ~SimRobot() {
    if (destroyAll != nullptr) destroyAll();
    lib.Close();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  bool Complete() const {
    return !dir_.empty() && lib.Loaded() && create && destroyAll && setPhysics && getPhysics && setTransmit &&
           feed && dutyCycle && getSignal;
  }

  // One signal of a device; its status, and the result in `out`.
  int Read(uint32_t hash, uint32_t spn, SignalResult& out) {
    const SignalRequest request{hash, spn};
    out = SignalResult{};
    return getSignal(1, &request, &out, "", false, 0.0);
  }
  // Feeds the enable and reads until the signal reads `value` (within `tolerance`).
  bool WaitFor(uint32_t hash, uint32_t spn, double value, double tolerance, SignalResult& out) {
    return PollUntil([&] {
      feed(100);
      return Read(hash, spn, out) == 0 && std::fabs(out.value - value) <= tolerance;
    });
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
  int (*getSignal)(int, const SignalRequest*, SignalResult*, const char*, bool, double) =
      lib.Get<int(int, const SignalRequest*, SignalResult*, const char*, bool, double)>("c_qorv_tarvane6_get_signal");

 private:
  std::filesystem::path dir_;
};

// The status frames of a device reach the robot program: before the enable
// its duty cycle reads 0 and its supply voltage the physics input, and the
// device's own time stamp of the main status frame follows the receive time.
void StatusRoadOf(int type, int number, uint32_t hash) {
  SimRobot robot;
  ASSERT_TRUE(robot.Complete()) << dlerror();
  ASSERT_EQ(robot.create(type, number), 0);
  ASSERT_EQ(robot.setPhysics(type, number, "SupplyVoltage", 12.0), 0);

  SignalResult result{};
  ASSERT_TRUE(PollUntil([&] { return robot.Read(hash, kDutyCycle, result) == 0; }));
  EXPECT_EQ(result.value, 0.0);
  EXPECT_EQ(std::string(result.units), "fractional");
  EXPECT_GT(result.ecutimeStampSeconds, 0.0);
  EXPECT_NEAR(result.ecutimeStampSeconds, result.hwtimeStampSeconds, 0.02);
  ASSERT_TRUE(robot.WaitFor(hash, kSupplyVoltage, 12.0, 0.025, result)) << result.value;
  EXPECT_EQ(std::string(result.units), "V");

  // Enabled and fed, with a duty-cycle request in force, the state stays readable.
  robot.setTransmit(true);
  ASSERT_EQ(robot.dutyCycle("", static_cast<int>(hash), 100, 0.5, false, false, false, false, false, false), 0);
  EXPECT_TRUE(robot.WaitFor(hash, kSupplyVoltage, 12.0, 0.025, result)) << result.value;
  EXPECT_EQ(robot.Read(hash, kMotorVoltage, result), 0);
  EXPECT_EQ(std::string(result.units), "V");
}

TEST(SimRoad, AQuellisReportsItsStateThroughTheStatusSignals) {
  ExpectChildPasses("SimRoadChild.DISABLED_Quellis");
}
TEST(SimRoadChild, DISABLED_Quellis) { StatusRoadOf(kQuellisType, 3, 0x10083); }

TEST(SimRoad, ADrakmorReportsItsStateThroughTheStatusSignals) {
  ExpectChildPasses("SimRoadChild.DISABLED_Drakmor");
}
TEST(SimRoadChild, DISABLED_Drakmor) { StatusRoadOf(kDrakmorType, 3, 0x83); }

}  // namespace
