// The thermal supervision: the board reading's temperature and the current
// correction of the model, the debounced device- and processor-temperature
// faults with the stop reason, the rise rate and the opposed-motion monitor
// that lower the thresholds, and the thermal derating limit of the main pass.
#include <utility>

#include "firmware_harness.hpp"
#include "simulators/motor/boot.hpp"
#include "simulators/motor/fault_words.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr uint64_t kDeviceTempBit = uint64_t{1} << kFaultDeviceTemp;
constexpr uint64_t kProcessorTempBit = uint64_t{1} << kFaultProcessorTemp;
constexpr uint32_t kBoardChannel = kDrakmor ? 1 : 5;
// The board reading of 50 °C.
constexpr uint16_t kReading50C = 1241;

class ThermalTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    fw_ = &Boot(4);
    MakeCurrent(*fw_);
    fw_->mainPass.uptimeMs = 5000;
  }
  void TearDown() override {
    g_thermalModel = ThermalModel{};
    FirmwareTest::TearDown();
  }

  FirmwareInstance& fw() { return *fw_; }
  static void Flags(int calls) {
    for (int i = 0; i < calls; ++i) Thermal_Flags();
  }
  static uint16_t StopReason() { return Fw().output.faultEvents[0]; }
  // A model settled at a temperature, its current steady.
  static void SettleAt(int16_t degrees) {
    g_thermalModel = ThermalModel{};
    g_thermalModel.flags = kThermalInitialised;
    g_thermalModel.filter = int32_t{degrees} << 20;
    g_thermalModel.temperature = degrees;
  }

 private:
  FirmwareInstance* fw_ = nullptr;
};

TEST_F(ThermalTest, TheBoardReadingGivesTheTemperature) {
  const std::pair<uint16_t, int16_t> cases[] = {{2048, 115}, {0, -50},          {4095, 279}, {930, 24},
                                                {620, 0},    {kReading50C, 50}, {65535, 279}};
  for (const auto& [reading, degrees] : cases) {
    g_thermalModel = ThermalModel{};
    Thermal_Model(reading, 0);  // the first step starts the filter at the reading
    EXPECT_EQ(g_thermalModel.temperature, degrees) << reading;
    EXPECT_EQ(Firmware_DeviceTemperature(), degrees);
    EXPECT_NE(g_thermalModel.flags & kThermalInitialised, 0);
  }
}

TEST_F(ThermalTest, ASteadyCurrentCorrectsTheEstimate) {
  // 100 A of steady mean current pulls the estimate below the board's 50 °C;
  // newer hardware corrects by a quarter as much; a changing current not at all.
  const auto after1000Steps = [](int32_t currentChange) {
    SettleAt(50);
    g_thermalModel.meanFilter = 10000 << 10;
    g_thermalModel.currentChange = static_cast<int16_t>(currentChange);
    for (int i = 0; i < 1000; ++i) Thermal_Model(kReading50C, 10000);
    return g_thermalModel.temperature;
  };
  const int16_t oldBoard = after1000Steps(0);
  EXPECT_EQ(g_thermalModel.flags & kThermalSteadyCurrent, kThermalSteadyCurrent);
  EXPECT_EQ(after1000Steps(-100), oldBoard);
  EXPECT_LT(oldBoard, 30);
  EXPECT_GT(oldBoard, 20);
  EXPECT_EQ(after1000Steps(101), 50);
  EXPECT_EQ(g_thermalModel.flags & kThermalSteadyCurrent, 0);
  g_firmwareIdentity.hardware[0] = 0x03;
  g_firmwareIdentity.hardware[1] = 0x01;
  const int16_t newBoard = after1000Steps(0);
  g_firmwareIdentity.hardware[0] = 0x01;
  g_firmwareIdentity.hardware[1] = 0x02;
  EXPECT_GT(newBoard, oldBoard);
  EXPECT_LT(newBoard, 50);
}

TEST_F(ThermalTest, AHotDeviceFaultsAfter50CallsAndClearsAfter500Cool) {
  g_thermalModel.temperature = 96;
  Flags(49);
  EXPECT_EQ(fw().faults.live & kDeviceTempBit, 0u);
  EXPECT_EQ(StopReason(), 0);
  Flags(1);
  EXPECT_NE(fw().faults.live & kDeviceTempBit, 0u);
  EXPECT_NE(fw().stores.imageB.stickyFaults & kDeviceTempBit, 0u);
  EXPECT_EQ(StopReason(), (96 << 8) | 0x0E);

  // Cooled to 80 °C: the fault holds for 499 calls and clears at the 500th.
  g_thermalModel.temperature = 80;
  Flags(499);
  EXPECT_NE(fw().faults.live & kDeviceTempBit, 0u);
  EXPECT_EQ(StopReason(), (80 << 8) | 0x0E);
  Flags(1);
  EXPECT_EQ(fw().faults.live & kDeviceTempBit, 0u);
  EXPECT_NE(fw().stores.imageB.stickyFaults & kDeviceTempBit, 0u);

  // A short dip does not restart the hot count.
  g_thermalModel.temperature = 100;
  Flags(30);
  g_thermalModel.temperature = 90;
  Flags(1);
  g_thermalModel.temperature = 100;
  Flags(49);
  EXPECT_EQ(fw().faults.live & kDeviceTempBit, 0u);
  Flags(1);
  EXPECT_NE(fw().faults.live & kDeviceTempBit, 0u);
}

TEST_F(ThermalTest, AHotProcessorAndAHotBootFault) {
  // The processor at 110 °C (the larger of processor and ancillary) for 500 calls.
  fw().analog.processorTemperature = 2040;
  fw().analog.ancillaryTemperature = 11050;
  Flags(499);
  EXPECT_EQ(fw().faults.live & kProcessorTempBit, 0u);
  Flags(1);
  EXPECT_NE(fw().faults.live & kProcessorTempBit, 0u);
  EXPECT_EQ(fw().faults.live & kDeviceTempBit, 0u);
  EXPECT_EQ(StopReason(), (110 << 8) | 0x0E);

  // Above 110 °C in the first second: at once, and its reason wins.
  fw().mainPass.uptimeMs = 999;
  g_thermalModel.temperature = 111;
  Flags(1);
  EXPECT_NE(fw().faults.live & kDeviceTempBit, 0u);
  EXPECT_EQ(StopReason(), (111 << 8) | 0x0E);
  fw().mainPass.uptimeMs = 1000;
  g_thermalModel = ThermalModel{};
  g_thermalModel.temperature = 111;
  fw().analog.ancillaryTemperature = 0;
  fw().faults.live = 0;
  Flags(1);
  EXPECT_EQ(fw().faults.live & kDeviceTempBit, 0u);
}

TEST_F(ThermalTest, ARiseOfMoreThan9DegreesPerSecondLowersTheThresholds) {
  // The four temperatures of the last second, oldest first, against 50 °C now.
  const struct {
    int16_t history[4];
    bool lowered;
  } cases[] = {
      {{40, 45, 48, 49}, true},   // 10 in 1 s
      {{41, 46, 48, 49}, false},  // 9 in 1 s
      {{50, 42, 50, 50}, true},   // 8 in 0.75 s
      {{50, 50, 45, 50}, true},   // 5 in 0.5 s
      {{50, 50, 50, 47}, true},   // 3 in 0.25 s
      {{60, 60, 60, 60}, false},  // falling
  };
  for (const auto& c : cases) {
    SettleAt(50);
    for (int i = 0; i < 4; ++i) g_thermalModel.history[i] = c.history[i];
    g_thermalModel.historyCount = 4;
    g_thermalModel.callCount = 9;
    g_thermalModel.riseCount = 24;
    fw().analog.averaged[kBoardChannel] = kReading50C;
    fw().faults.live = 0;
    Thermal_Step(1);  // the model, the rise rate, the flags
    EXPECT_EQ(g_thermalModel.temperature, 50);
    EXPECT_EQ((g_thermalModel.flags & kThermalLowered) != 0, c.lowered) << c.history[0] << " " << c.history[3];
    EXPECT_EQ(g_thermalModel.history[0], 50);  // the oldest is replaced
  }

  // Lowered: hot from 80 °C, cool again only at 70 °C.
  g_thermalModel.riseRate = 10;
  g_thermalModel.temperature = 80;
  Flags(50);
  EXPECT_NE(fw().faults.live & kDeviceTempBit, 0u);
  // The thresholds stay lowered while the fault holds, though the rise is over.
  g_thermalModel.riseRate = 0;
  g_thermalModel.temperature = 75;
  Flags(600);
  EXPECT_NE(g_thermalModel.flags & kThermalLowered, 0);
  EXPECT_NE(fw().faults.live & kDeviceTempBit, 0u);
  g_thermalModel.temperature = 70;
  Flags(500);
  EXPECT_EQ(fw().faults.live & kDeviceTempBit, 0u);
  Flags(1);
  EXPECT_EQ(g_thermalModel.flags & kThermalLowered, 0);
}

TEST_F(ThermalTest, TheOutputDrivingAgainstTheRotorForASecondIsOpposedMotion) {
  // +30 % output while the rotor turns at -12 rotations per second.
  const int32_t reverse12 = kDrakmor ? -2458 : -12 * 512;
  fw().statusValues.appliedDutyCycle = 4915;
  fw().sensorInputs.rotor.velocity = reverse12;
  for (int i = 0; i < 1000; ++i) Firmware_OpposedMotionMonitor(1);
  EXPECT_EQ(fw().opposedMotion.flags & kOpposedMotion, 0);
  for (int i = 0; i < 100; ++i) Firmware_OpposedMotionMonitor(1);  // 1.1 s
  EXPECT_NE(fw().opposedMotion.flags & kOpposedMotion, 0);
  Thermal_Flags();
  EXPECT_NE(g_thermalModel.flags & kThermalLowered, 0);

  // Driving with the motion for a second clears it.
  fw().statusValues.appliedDutyCycle = -4915;
  for (int i = 0; i < 1000; ++i) Firmware_OpposedMotionMonitor(1);
  EXPECT_NE(fw().opposedMotion.flags & kOpposedMotion, 0);
  Firmware_OpposedMotionMonitor(1);
  EXPECT_EQ(fw().opposedMotion.flags & kOpposedMotion, 0);
}

TEST_F(ThermalTest, OpposedMotionNeedsSpeedAndAQuarterOutput) {
  // Velocities just past and just at the speed limit, in the variant's units.
  const int32_t fast = kDrakmor ? 2049 : 5124;
  const int32_t limit = kDrakmor ? 2048 : 5123;
  const struct {
    int32_t velocity;
    int16_t duty;
    bool opposed;
  } cases[] = {
      {fast, -4097, true},      {fast, -4096, false}, {limit, -8000, false},     {-fast - 1, 4097, true},
      {-fast - 1, 4096, false}, {fast, 8000, false},  {-fast - 1, -8000, false},
  };
  for (const auto& c : cases) {
    fw().opposedMotion = OpposedMotionMonitor{};
    fw().statusValues.appliedDutyCycle = c.duty;
    fw().sensorInputs.rotor.velocity = c.velocity;
    for (int i = 0; i < 1001; ++i) Firmware_OpposedMotionMonitor(1);
    EXPECT_EQ((fw().opposedMotion.flags & kOpposedMotion) != 0, c.opposed) << c.velocity << " " << c.duty;
  }
}

TEST_F(ThermalTest, TheVelocityEstimateFollowsAtALimitedRate) {
  OpposedMotionMonitor& monitor = fw().opposedMotion;
  EXPECT_EQ(monitor.rate, kOpposedMotionStartRate);  // from the initialisation
  // Standing: the first call arms the estimate at its target.
  fw().sensorInputs.rotor.velocity = 0;
  Firmware_OpposedMotionMonitor(1);
  EXPECT_EQ(monitor.armed, 1);
  EXPECT_EQ(monitor.velocityEstimate, 0);
  EXPECT_NE(monitor.flags & kOpposedSlowRotor, 0);

  // 12 rotations per second: about 192 × 256, approached by 5/256 of the gap per call.
  fw().sensorInputs.rotor.velocity = kDrakmor ? 2458 : 12 * 512;
  const int32_t target = (kDrakmor ? 192 : 191) * 256;
  Firmware_OpposedMotionMonitor(1);
  EXPECT_EQ(monitor.velocityEstimate, (target * 5) >> 8);
  for (int i = 0; i < 3000; ++i) Firmware_OpposedMotionMonitor(1);
  EXPECT_EQ(monitor.velocityEstimate, target);  // the last steps move by one
  EXPECT_EQ(monitor.flags & kOpposedSlowRotor, 0);
  // Back below 10 rotations per second the slow flag returns once the estimate is down.
  fw().sensorInputs.rotor.velocity = kDrakmor ? 1843 : 9 * 512;
  Firmware_OpposedMotionMonitor(1);
  EXPECT_EQ(monitor.flags & kOpposedSlowRotor, 0);
  for (int i = 0; i < 3000; ++i) Firmware_OpposedMotionMonitor(1);
  EXPECT_EQ(monitor.velocityEstimate, 143 * 256);
  EXPECT_NE(monitor.flags & kOpposedSlowRotor, 0);
  // The extremes are limited.
  fw().sensorInputs.rotor.velocity = kDrakmor ? 2000000000 : -2000000000;
  monitor.armed = 0;
  Firmware_OpposedMotionMonitor(1);
  EXPECT_EQ(monitor.velocityEstimate, (kDrakmor ? 32767 : -32767) * 256);
}

TEST_F(ThermalTest, TheDeratingLimitFollowsTheHottestTemperature) {
  const struct {
    int16_t model;
    int16_t processor;
    int16_t ancillary;
    uint16_t limit;
    bool active;
  } steps[] = {
      {90, 0, 0, 145, true},    {104, 0, 0, 0, true},     {80, 0, 0, 200, true},     {70, 0, 0, 0, false},
      {80, 0, 0, 0, false},     {86, 0, 0, 189, true},    {76, 0, 0, 200, true},     {75, 0, 0, 0, false},
      {20, 9099, 0, 145, true}, {20, 0, 8699, 189, true}, {-50, -9000, 0, 0, false}, {279, 0, 0, 0, true},
  };
  for (const auto& s : steps) {
    g_thermalModel.temperature = s.model;
    fw().analog.processorTemperature = s.processor;
    fw().analog.ancillaryTemperature = s.ancillary;
    Firmware_ThermalDerating();
    EXPECT_EQ(fw().thermalDerating.limitA, s.limit) << s.model << " " << s.processor << " " << s.ancillary;
    EXPECT_EQ((fw().thermalDerating.flags & kThermalDeratingActive) != 0, s.active) << s.model;
  }
}

TEST_F(ThermalTest, TheMainPassRunsTheThermalSupervision) {
  g_thermalModel = ThermalModel{};
  FirmwareInstance& device = Boot(5);
  for (int i = 0; i < 9; ++i) Step(device);
  EXPECT_EQ(g_thermalModel.flags & kThermalInitialised, 0);
  Step(device);  // the 10th call runs the model on the sampled board reading of 930
  EXPECT_EQ(Firmware_DeviceTemperature(), 24);
  EXPECT_EQ(device.opposedMotion.armed, 1);
  EXPECT_NE(device.opposedMotion.flags & kOpposedSlowRotor, 0);
  EXPECT_EQ(device.thermalDerating.flags, 0);
  EXPECT_EQ(device.faults.live & (kDeviceTempBit | kProcessorTempBit), 0u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
