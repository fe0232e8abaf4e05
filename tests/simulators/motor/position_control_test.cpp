// A position control through the plug-in's slots: the robot program's
// PositionDutyCycle frames from the library's encoder, the robot-enable frame,
// the rotor position fed through the physics input every simulated
// millisecond, and the duty cycle read back through the physics value.
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "control/encoders.h"
#include "firmware_harness.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/frame_classification.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr int kId = 3;
// The PositionDutyCycle control frame (control index 8) of device 3.
constexpr uint32_t kPositionDutyCycleId = 0x02040000u | ((208 + 8) << 6) | kId;

class PositionControl : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    fw_ = &Boot(kId);
    clock_ = std::make_unique<ManualHostClock>();
    MakeCurrent(*fw_);
    ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(ConfigId::Slot0_kP), std::bit_cast<uint32_t>(1.0f)}),
              0);
    Target(1.0);
  }

  // The PositionDutyCycle frame the robot program sends from now on.
  void Target(double rotations) {
    uint8_t length = 0;
    frame_.assign(8, 0);
    ASSERT_EQ(qorv::tarvane6::controls::EncodePositionDutyCycle(frame_.data(), 8, &length, rotations, 0.0, false, 0.0,
                                                                0, false, false, false, false, false),
              0);
    ASSERT_EQ(length, 8);
  }

  // One simulated millisecond: every 10 ms the enable and the control frame,
  // the rotor position when `feed` is set, then one device step.
  void Millisecond(int ms, bool feed, double rotations) {
    if (ms % 10 == 0) {
      Deliver(kId, kRobotEnableId, {0x01, 0x00});
      Deliver(kId, kPositionDutyCycleId, frame_);
    }
    clock_->AdvanceUs(1000);
    if (feed) {
      const std::string_view name = "RawRotorPosition";
      const SimTextView view{name.data(), name.size()};
      ASSERT_EQ(Api().SetPhysicsInput(HandleOf(*fw_), &view, rotations), 0);
    }
    Step(*fw_);
  }
  double DutyCycle() {
    const std::string_view name = "DutyCycle";
    const SimTextView view{name.data(), name.size()};
    double value = -2;
    EXPECT_EQ(Api().GetPhysicsValue(HandleOf(*fw_), &view, &value), 0);
    return value;
  }

  std::unique_ptr<ManualHostClock> clock_;
  FirmwareInstance* fw_ = nullptr;
  std::vector<uint8_t> frame_;
};

TEST_F(PositionControl, TheDutyCycleFollowsThePositionErrorAndHoldsWhenTheFeedbackStops) {
  if (kDrakmor) GTEST_SKIP() << "the Quellis drives an external motor";
  int ms = 0;
  for (; ms < 100; ++ms) Millisecond(ms, true, 0.0);
  EXPECT_DOUBLE_EQ(DutyCycle(), 1.0);  // one rotation to go, kP 1
  for (; ms < 200; ++ms) Millisecond(ms, true, 0.5);
  EXPECT_DOUBLE_EQ(DutyCycle(), 0.5);
  // No new rotor sample: the same sample time, and the loop holds its output
  // even for a new target.
  Target(2.0);
  const int stop = ms;
  for (; ms < stop + 100; ++ms) Millisecond(ms, false, 0.0);
  EXPECT_DOUBLE_EQ(DutyCycle(), 0.5);
  // Fed again, it acts on the new target.
  for (; ms < stop + 200; ++ms) Millisecond(ms, true, 1.5);
  EXPECT_DOUBLE_EQ(DutyCycle(), 0.5);
  for (; ms < stop + 300; ++ms) Millisecond(ms, true, 1.0);
  EXPECT_DOUBLE_EQ(DutyCycle(), 1.0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
