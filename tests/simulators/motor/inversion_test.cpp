// The direction of a device through the plug-in's slots: configured inverted
// by its flash image, or told by a follower request to oppose its leader, it
// drives, reports and reads its rotor in the other direction; and a closed
// loop on the synchronised Encorix source, which runs only while the remote
// Encorix says its position is valid.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "control/encoders.h"
#include "firmware_harness.hpp"
#include "flash_files.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/frame_classification.hpp"
#include "simulators/motor/value_readout.hpp"
#include "tests/support/payload_bits.h"

namespace qorv::tarvane::simulators::testing {
namespace {

using tarvane6::testing::PlaceBits;
using tarvane6::testing::ReadBits;
namespace controls = tarvane6::controls;

constexpr int kLeaderId = 1;
constexpr int kEncorixId = 7;
// `Config_Inverted` is bit 0 of byte 128 of the configuration image.
constexpr size_t kInvertedByte = 128;

// Control indices of the frames the tests send.
constexpr uint32_t kDutyCycleOut = 5;
constexpr uint32_t kPositionDutyCycle = 8;
constexpr uint32_t kFollower = 23;
constexpr uint32_t kMainStatusBase = 0x02044540u;
constexpr uint32_t kLeaderStatusId = kMainStatusBase | kLeaderId;
constexpr uint32_t kEncorixFrameId = 0x05040000u | (283 << 6) | kEncorixId;

using Frame = std::vector<uint8_t>;

Frame DutyCycleOut(double output) {
  Frame frame(8, 0);
  uint8_t length = 0;
  EXPECT_EQ(controls::EncodeDutyCycleOut(frame.data(), 8, &length, output, false, false, false, false, false, false), 0);
  return frame;
}
Frame Follower(bool oppose) {
  Frame frame(8, 0);
  uint8_t length = 0;
  EXPECT_EQ(controls::EncodeFollower(frame.data(), 8, &length, kLeaderId, oppose), 0);
  return frame;
}
Frame PositionDutyCycle(double rotations) {
  Frame frame(8, 0);
  uint8_t length = 0;
  EXPECT_EQ(controls::EncodePositionDutyCycle(frame.data(), 8, &length, rotations, 0.0, false, 0.0, 0, false, false,
                                              false, false, false),
            0);
  return frame;
}
// The leader's main status frame as far as a follower reads it: block 73 with
// the trapezoidal bridge state, a duty cycle (1/1024) and its rotor polarity.
Frame LeaderStatus(int duty, bool inverted) {
  Frame frame(64, 0);
  PlaceBits(frame, 31, 1, uint64_t{inverted});
  PlaceBits(frame, 32, 12, int64_t{duty});
  PlaceBits(frame, 44, 4, uint64_t{6});
  return frame;
}
// A remote Encorix position frame: velocity in bits 0-18, position in 19-45,
// bit 61 set while its position is valid.
Frame EncorixFrame(bool positionValid) {
  Frame frame(8, 0);
  PlaceBits(frame, 61, 1, uint64_t{positionValid});
  return frame;
}

// What a duty request of 0.25 (4096) leads to, in the motor direction.
struct Drive {
  bool inverted;     // AppliedRotorPolarity
  int16_t command;   // the output command's duty
  double dutyCycle;  // the physics value, the applied duty cycle
};

// The Drakmor's stator limiter at standstill leaves a count or two less of 4096.
bool NearDuty(int expected, int actual) { return kDrakmor ? std::abs(expected - actual) <= 2 : expected == actual; }

class Direction : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    clock_ = std::make_unique<ManualHostClock>();
  }
  void TearDown() override {
    clock_.reset();
    FirmwareTest::TearDown();
  }

  // Boots a device (a new id for each case of a test), configured inverted by
  // its flash image when asked.
  void BootDevice(bool configuredInverted) {
    periodic_.clear();
    ++id_;
    if (configuredInverted) WriteFile(DeviceExtFile(id_), ConfigStoreAExt({{kInvertedByte, 1}}));
    fw_ = &Boot(id_);
    MakeCurrent(*fw_);
  }
  FirmwareInstance& fw() { return *fw_; }
  uint32_t ControlId(uint32_t index) const { return 0x02040000u | ((208 + index) << 6) | static_cast<uint32_t>(id_); }

  // The frames the robot program (and the other devices) send every 10 ms.
  void Send(uint32_t arbId, Frame frame) { periodic_.push_back({arbId, std::move(frame)}); }
  void StopSending(uint32_t arbId) { std::erase_if(periodic_, [&](const Periodic& p) { return p.arbId == arbId; }); }
  void Replace(uint32_t arbId, Frame frame) {
    StopSending(arbId);
    Send(arbId, std::move(frame));
  }

  // Simulated milliseconds: the enable and the periodic frames every 10 ms,
  // `each` before every step.
  void Run(int ms, const std::function<void()>& each = {}) {
    for (int i = 0; i < ms; ++i, ++ms_) {
      if (ms_ % 10 == 0) {
        Deliver(id_, kRobotEnableId, {0x01, 0x00});
        for (const Periodic& p : periodic_) Deliver(id_, p.arbId, p.frame);
      }
      clock_->AdvanceUs(1000);
      if (each) each();
      Step(*fw_);
    }
  }

  void SetPhysics(std::string_view name, double value) {
    const SimTextView view{name.data(), name.size()};
    ASSERT_EQ(Api().SetPhysicsInput(HandleOf(*fw_), &view, value), 0) << name;
  }
  double Physics(std::string_view name) {
    const SimTextView view{name.data(), name.size()};
    double value = NAN;
    EXPECT_EQ(Api().GetPhysicsValue(HandleOf(*fw_), &view, &value), 0) << name;
    return value;
  }
  static uint32_t Readout(uint16_t id) {
    ConfigElement element{id, 0};
    Firmware_ReadValueById(element);
    return element.value;
  }
  // The payload of the device's last main status frame.
  Frame LastMainStatus() {
    for (auto it = Sent().rbegin(); it != Sent().rend(); ++it) {
      if (it->arbId == (kMainStatusBase | static_cast<uint32_t>(id_))) return it->data;
    }
    ADD_FAILURE() << "no main status frame";
    return Frame(64, 0);
  }

  void ExpectDrive(const Drive& want, const char* what) {
    SCOPED_TRACE(what);
    const Frame status = LastMainStatus();
    EXPECT_TRUE(NearDuty(want.command, fw().output.currentOutput.duty)) << fw().output.currentOutput.duty;
    EXPECT_TRUE(NearDuty(want.command, fw().statusValues.appliedDutyCycle)) << fw().statusValues.appliedDutyCycle;
    EXPECT_NEAR(Physics("DutyCycle"), want.dutyCycle, kDrakmor ? 2.0 / 16384 : 0.0);
    // Block 73: AppliedRotorPolarity and the applied duty cycle (1/1024); the
    // readout of AppliedRotorPolarity says the same.
    EXPECT_EQ(ReadBits(status, 31, 1), want.inverted ? 1 : 0);
    EXPECT_NEAR(static_cast<double>(ReadBits(status, 32, 12, true)), want.dutyCycle * 1024, 1.0);
    EXPECT_EQ(Readout(2031), want.inverted ? 1u : 0u);
  }

 private:
  struct Periodic {
    uint32_t arbId;
    Frame frame;
  };
  FirmwareInstance* fw_ = nullptr;
  std::unique_ptr<ManualHostClock> clock_;
  std::vector<Periodic> periodic_;
  int id_ = kLeaderId;
  int ms_ = 0;
};

TEST_F(Direction, AnInvertedDeviceDrivesAndReportsTheOtherDirection) {
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "configured inverted" : "configured not inverted");
    BootDevice(inverted);
    Send(ControlId(kDutyCycleOut), DutyCycleOut(0.25));
    Run(200);
    const int sign = inverted ? -1 : 1;
    ExpectDrive({inverted, static_cast<int16_t>(sign * 4096), sign * 0.25}, "duty 0.25");
  }
}

// A follower request sets following (bit 2); the leader's frames set bit 5 and
// the direction (bit 4) that the request's oppose flag takes from the leader's
// polarity. While bits 2 and 5 are set bit 4 is the inversion in force, and
// otherwise the configured one.
TEST_F(Direction, AFollowerTakesItsDirectionFromTheLeaderWhileFollowing) {
  const struct {
    const char* what;
    bool configured;
    bool oppose;
    bool leaderInverted;
    bool inverted;
  } cases[] = {
      {"opposes its leader", false, true, false, true},
      {"follows its leader's direction", true, false, false, false},
      {"opposes an inverted leader", true, true, true, false},
      {"takes an inverted leader's direction", false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootDevice(c.configured);
    Send(ControlId(kFollower), Follower(c.oppose));
    Send(kLeaderStatusId, LeaderStatus(256, c.leaderInverted));  // the leader drives 0.25
    Run(200);
    const int sign = c.inverted ? -1 : 1;
    ExpectDrive({c.inverted, static_cast<int16_t>(sign * 4096), sign * 0.25}, "following");

    // Another control ends the following: the leader's direction (bit 5 is
    // still set) no longer counts, the configured one does.
    StopSending(ControlId(kFollower));
    Send(ControlId(kDutyCycleOut), DutyCycleOut(0.25));
    Run(200);
    EXPECT_EQ(fw().remoteFrames.followerFlags & 0x24u, 0x20u);
    const int configuredSign = c.configured ? -1 : 1;
    ExpectDrive({c.configured, static_cast<int16_t>(configuredSign * 4096), configuredSign * 0.25}, "duty after");
  }
}

// The rotor turning forward at 10 rps reads backward on an inverted device.
TEST_F(Direction, AnInvertedDeviceReportsItsRotorTurningTheOtherWay) {
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "inverted" : "not inverted");
    BootDevice(inverted);
    double rotations = 0;
    SetPhysics("RotorVelocity", 10.0);
    Run(100, [&] {
      rotations += 0.01;  // 10 rps
      SetPhysics("RawRotorPosition", rotations);
    });
    const Frame first = LastMainStatus();
    Run(100, [&] {
      rotations += 0.01;
      SetPhysics("RawRotorPosition", rotations);
    });
    const Frame later = LastMainStatus();
    const int sign = inverted ? -1 : 1;
    // Block 78 (bits 128-191): velocity 1/512 rps in bits 2-20, position 1/4096 in bits 21-47.
    EXPECT_NEAR(ReadBits(later, 128 + 2, 19, true) / 512.0, sign * 10.0, 0.02);
    const int64_t moved = ReadBits(later, 128 + 21, 27, true) - ReadBits(first, 128 + 21, 27, true);
    EXPECT_NEAR(moved / 4096.0, sign * 1.0, 0.01);
    EXPECT_NEAR(Physics("RotorPosition") - sign * rotations, 0.0, 0.01);
  }
}

// A position loop on the synchronised Encorix source (kind 6): the position is
// the device's own, valid only while the remote Encorix is fresh and sets its
// position-valid bit. The Quellis drives the robot program's motor, which
// moves 0.005 rotations per millisecond at full duty; the Drakmor's rotor is
// turned by its own motor model, so it is given a target it does not reach.
TEST_F(Direction, APositionLoopOnTheSynchronisedEncorixRunsOnlyWhileItIsValid) {
  BootDevice(false);
  ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(ConfigId::Config_FeedbackSensorSource), 6}), 0);
  ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(ConfigId::Config_FeedbackRemoteSensorID), kEncorixId}),
            0);
  ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(ConfigId::Slot0_kP), std::bit_cast<uint32_t>(1.0f)}),
            0);
  double rotations = 0;
  const auto motor = [&] {
    if constexpr (kDrakmor) return;
    rotations += Physics("DutyCycle") * 0.005;
    SetPhysics("RawRotorPosition", rotations);
  };
  Send(ControlId(kPositionDutyCycle), PositionDutyCycle(1.0));
  Send(kEncorixFrameId, EncorixFrame(true));
  Run(3000, motor);
  if constexpr (!kDrakmor) {
    EXPECT_NEAR(rotations, 1.0, 0.01);
  }
  EXPECT_EQ(fw().remoteFrames.syncErrorCount, 0);

  // Frames without the valid bit, or no frames at all: the loop stops driving.
  const struct {
    const char* what;
    bool frames;
  } cases[] = {{"position not valid", true}, {"frames stopped", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Replace(ControlId(kPositionDutyCycle), PositionDutyCycle(kDrakmor ? 100.0 : rotations > 0.5 ? 0.0 : 1.0));
    Replace(kEncorixFrameId, EncorixFrame(true));
    Run(300, motor);
    ASSERT_GT(std::fabs(Physics("DutyCycle")), 0.05);  // on its way
    if (c.frames) {
      Replace(kEncorixFrameId, EncorixFrame(false));
    } else {
      StopSending(kEncorixFrameId);
    }
    Run(200, motor);
    EXPECT_EQ(Physics("DutyCycle"), 0.0);
    EXPECT_EQ(fw().faults.live >> 11 & 1, 1u);  // remote sensor data invalid
    EXPECT_EQ(fw().remoteFrames.syncErrorCount, c.frames ? 20 : 0);
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
