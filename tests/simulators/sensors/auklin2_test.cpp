// The Auklin2 simulator, tested from inside its plug-in on a host clock that
// moves 1 ms per pass: the yaw unwrapping and the supply conversion through
// the physics slots, the undervoltage rule, the all-in-one frame and the other
// status rows at the wire (ids, lengths, periods, bits), the id slots, the
// calibration page and the LED rule.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/sensors/auklin2/auklin2_device.hpp"
#include "simulators/sensors/auklin2/auklin2_frames.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "simulators/sensors/sensor_runtime.hpp"
#include "core/factory_default_word.hpp"
#include "simulators/sensors/sensor_configs.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "tests/simulators/host/iso_tester.hpp"
#include "tests/simulators/host/plugin_harness.hpp"
#include "tests/simulators/sensors/sensor_model_fixture.hpp"
#include "tests/support/child_test.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr int kId = 3;
constexpr int kFormatFdBrs = 3;
constexpr const char* kWorkDirVariable = "TARVANE_AUKLIN2_DIR";



uint32_t IdOf(uint32_t key) { return Firmware_StatusFrameArbId(key, kId, kSensorDeviceType); }

// Bits [at, at + width) of a payload, little-endian bit numbering.
uint64_t Bits(const std::vector<uint8_t>& data, int at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{(data.at((at + i) / 8) >> ((at + i) % 8)) & 1u} << i;
  return value;
}

// A calibration page: a flash record (tag 0x1603, check word, length) whose
// word at byte 6 is 1 and whose floats f0 to f25 start at byte 18.
std::vector<uint8_t> CalibrationPage(std::initializer_list<std::pair<int, float>> floats, bool intact = true) {
  constexpr uint16_t kLength = 118;
  std::vector<uint8_t> page(kFlashPageBytes, 0);
  WriteLe16(page.data(), 0x1603);
  WriteLe16(page.data() + 4, kLength);
  WriteLe16(page.data() + 6, 1);
  for (const auto& [index, value] : floats) WriteLe32(page.data() + 18 + 4 * index, std::bit_cast<uint32_t>(value));
  uint16_t sum = 0;
  for (size_t at = 0; at < kLength + 6u; at += 2) sum = static_cast<uint16_t>(sum + ReadLe16(page.data(), at));
  WriteLe16(page.data() + 2, static_cast<uint16_t>(-sum + (intact ? 0 : 1)));
  return page;
}

class Auklin2Test : public SensorModelTest<Auklin2Instance, kId> {
 protected:
  uint32_t FrameIdOf(uint32_t key) const override { return IdOf(key); }

  // The passes (counted from 1) on which a key went out during `passes` passes.
  std::vector<int> PassesOf(uint32_t key, int passes) {
    std::vector<int> sentOn;
    for (int pass = 1; pass <= passes; ++pass) {
      ClearRecorded();
      Step();
      for (const SentFrame& frame : Sent()) {
        if (frame.arbId == IdOf(key)) sentOn.push_back(pass);
      }
    }
    return sentOn;
  }
  int SetPeriod(uint32_t key, uint16_t periodMs) {
    return Firmware_SetStatusFramePeriod(Fw().schedule, key, periodMs, kSensorVersionFrame);
  }
  uint16_t PeriodOf(uint32_t key) {
    for (int i = 0; i < Fw().schedule.count; ++i) {
      if (Fw().schedule.entries[i].frameIndex == key) return Fw().schedule.entries[i].periodMs;
    }
    ADD_FAILURE() << key;
    return 0xFFFF;
  }
  uint64_t Sticky() { return ReadLe64(Fw().storage.faultRecord + kStickyFaultOffset); }
  // Re-runs InitDevice, which reads the calibration page again.
  void Reinit() {
    const uint64_t boot[2] = {kId, 0};
    ASSERT_EQ(Api().InitDevice(handle_, boot), 0);
  }
  void WritePage(uint32_t address, const std::vector<uint8_t>& page) {
    SimHost_SetCurrent(&CoreOf(handle_));
    const SimFlashPath path = SimFlash_PageFilePath(address);
    std::ofstream out(path.CStr(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    ASSERT_TRUE(out.good());
  }
  void WriteCalibrationPage(const std::vector<uint8_t>& page) { WritePage(kAuklin2CalibrationPage, page); }
};

TEST_F(Auklin2Test, TheYawUnwrapsAsTheRawAngleWraps) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, double>> inputs;
    double raw;
    double yaw;
  };
  const Case cases[] = {
      // From 180 to 350 is no wrap (a step of -170); 350 to 10 wraps past 360.
      {"350 then 10 continues past 360", {{"RawYaw", 180}, {"RawYaw", 350}, {"RawYaw", 10}}, 10, 370},
      {"-10 from fresh", {{"RawYaw", -10}}, 350, -10},
      {"350 from fresh is a step back", {{"RawYaw", 350}}, 350, -10},
      {"370 from fresh counts no wrap", {{"RawYaw", 370}}, 10, 10},
      {"30 more on 350", {{"RawYaw", 180}, {"RawYaw", 350}, {"AddYaw", 30}}, 20, 380},
      {"-30 on 20 wraps back", {{"RawYaw", 20}, {"AddYaw", -30}}, 350, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reinit();
    for (const auto& [name, value] : c.inputs) ASSERT_EQ(Set(name, value), 0) << name;
    EXPECT_FLOAT_EQ(Get("RawYaw"), c.raw);
    EXPECT_FLOAT_EQ(Get("Yaw"), c.yaw);
  }
  // Not inputs: the yaw itself, and names in another case.
  for (const char* name : {"Yaw", "yaw", "rawyaw", "Temperature"}) EXPECT_EQ(Set(name, 1), 1201) << name;
  // Non-finite inputs are stored without harm.
  for (const double bad : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(Set("RawYaw", bad), 0);
    EXPECT_EQ(Set("Pitch", bad), 0);
    EXPECT_EQ(Set("SupplyVoltage", bad), 0);
    Step();
  }
}

TEST_F(Auklin2Test, TheSupplyIsKeptInCountsAndLowSupplyIsAnUndervoltage) {
  // Never set: 0 V, the undervoltage fault after 301 passes, live and sticky.
  Run(300);
  EXPECT_EQ(Fw().runtime.liveFaults & 0x8, 0u);
  Step();
  EXPECT_EQ(Fw().runtime.liveFaults & 0x8, 0x8u);
  EXPECT_EQ(Sticky() & 0x8, 0x8u);
  EXPECT_EQ(Fw().storage.fault.saveRequest, 1);

  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  EXPECT_EQ(Fw().imu.supplyReading, 1354);
  EXPECT_FLOAT_EQ(Get("SupplyVoltage"), 11.999554f);
  Step();
  EXPECT_EQ(Fw().runtime.liveFaults & 0x8, 0u);  // the live bit follows the supply
  EXPECT_EQ(Sticky() & 0x8, 0x8u);
  const std::vector<uint8_t> frame = LatestOf(kAuklin2AllInOneFrame);
  EXPECT_EQ(Bits(frame, 448, 16), 24575u);
  EXPECT_EQ(Bits(LatestOf(kAuklin2RatesFrame, 260), 0, 16), 24575u);

  // 6.5 V is stored as 733 counts, just below 6.5 V.
  ASSERT_EQ(Set("SupplyVoltage", 6.5), 0);
  EXPECT_EQ(Fw().imu.supplyReading, 733);
  EXPECT_FLOAT_EQ(Get("SupplyVoltage"), 6.496066f);
  Run(300);
  EXPECT_EQ(Fw().runtime.liveFaults & 0x8, 0u);
  Step();
  EXPECT_EQ(Fw().runtime.liveFaults & 0x8, 0x8u);

  // A supply beyond the counts' range keeps the low 16 bits of the truncated
  // count, as the firmware does: 600 V is 67702 counts, kept as 2166
  // (19.2 V); -1 V is -112 counts, kept as 65424 (579.8 V); 580.8 V is 65536
  // counts, kept as 0. A count of 2^39 or more is a multiple of 2^16; NaN and
  // infinities keep 0.
  struct Beyond {
    double volts;
    uint16_t counts;
  };
  for (const Beyond& c : {Beyond{600.0, 2166}, Beyond{-1.0, 65424}, Beyond{580.8, 0},
                          Beyond{1e30, 0}, Beyond{std::numeric_limits<double>::infinity(), 0},
                          Beyond{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    SCOPED_TRACE(c.volts);
    ASSERT_EQ(Set("SupplyVoltage", c.volts), 0);
    EXPECT_EQ(Fw().imu.supplyReading, c.counts);
  }
  ASSERT_EQ(Set("SupplyVoltage", 600.0), 0);
  EXPECT_FLOAT_EQ(Get("SupplyVoltage"), 2166 * kAuklin2DefaultSupplyScale);
  Step();
  EXPECT_EQ(Fw().runtime.liveFaults & 0x8, 0u);
  ASSERT_EQ(Set("SupplyVoltage", -1.0), 0);
  EXPECT_FLOAT_EQ(Get("SupplyVoltage"), 65424 * kAuklin2DefaultSupplyScale);
  Step();
  EXPECT_EQ(Fw().runtime.liveFaults & 0x8, 0u);
  ASSERT_EQ(Set("SupplyVoltage", 1e30), 0);
  EXPECT_EQ(Get("SupplyVoltage"), 0.0);
  Run(301);
  EXPECT_EQ(Fw().runtime.liveFaults & 0x8, 0x8u);
}

TEST_F(Auklin2Test, TheAllInOneFrameGoesEvery10MsOnTheClock) {
  ClearRecorded();
  std::vector<int64_t> sentAtUs;
  std::vector<uint8_t> last;
  for (int pass = 1; pass <= 300; ++pass) {
    Step();
    const int64_t nowUs = clock_->NowNs() / 1000;
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId != IdOf(kAuklin2AllInOneFrame)) continue;
      EXPECT_EQ(frame.format, kFormatFdBrs);
      ASSERT_EQ(frame.len, 64);
      EXPECT_EQ(Bits(frame.data, 472, 40), static_cast<uint64_t>(nowUs) >> 8);
      sentAtUs.push_back(nowUs);
      last = frame.data;
    }
    ClearRecorded();
  }
  EXPECT_EQ(IdOf(kAuklin2AllInOneFrame), 0x15044603u);
  ASSERT_EQ(sentAtUs.size(), 30u);
  for (size_t i = 0; i < sentAtUs.size(); ++i) {
    EXPECT_EQ(sentAtUs[i] % 10000, 0) << i;
  }

  // A fresh device: only the constant bits, no-motion enabled and the time.
  const auto withoutTime = [](std::vector<uint8_t> data) {
    std::fill(data.begin() + 59, data.end(), uint8_t{0});
    return data;
  };
  std::vector<uint8_t> expected(64, 0);
  for (const int bit : {55, 122, 217, 319, 442}) expected[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  EXPECT_EQ(withoutTime(last), expected);
  // The uptime byte counts 1000 passes.
  Run(700);
  expected[31] = 1;
  EXPECT_EQ(withoutTime(LatestOf(kAuklin2AllInOneFrame)), expected);

  ASSERT_EQ(Set("RawYaw", 180), 0);
  ASSERT_EQ(Set("RawYaw", 350), 0);
  ASSERT_EQ(Set("RawYaw", 10), 0);
  ASSERT_EQ(Set("Pitch", -90), 0);
  ASSERT_EQ(Set("Roll", 45), 0);
  ASSERT_EQ(Set("AngularVelocityZ", -10), 0);
  std::vector<uint8_t> frame = LatestOf(kAuklin2AllInOneFrame);
  EXPECT_EQ(Bits(frame, 0, 28), 134712u);
  EXPECT_EQ(Bits(frame, 28, 12), 0x800u);
  EXPECT_EQ(Bits(frame, 40, 13), 1024u);  // 45 x 22.755556 in single precision
  EXPECT_EQ(Bits(frame, 360, 20), (1u << 20) - 2560);
  EXPECT_EQ(Bits(frame, 234, 1), 0u);
  EXPECT_EQ(Bits(frame, 242, 1), 0u);

  // The feature bits of the config record: temperature compensation off sets
  // bit 242 (bit 234 stays 0); no-motion calibration off clears bit 217.
  Fw().storage.configRecord[kAuklin2FeatureBitsAt] = kAuklin2FeatureNoTemperatureCompensation;
  frame = LatestOf(kAuklin2AllInOneFrame);
  EXPECT_EQ(Bits(frame, 242, 1), 1u);
  EXPECT_EQ(Bits(frame, 234, 1), 0u);
  EXPECT_EQ(Bits(frame, 217, 1), 1u);
  Fw().storage.configRecord[kAuklin2FeatureBitsAt] = kAuklin2FeatureNoMotionCalibrationOff;
  EXPECT_EQ(Bits(LatestOf(kAuklin2AllInOneFrame), 217, 1), 0u);

  // The device rates of key 103: degrees per second as radians, then x 180 / 3.14159 x 16.4.
  const std::vector<uint8_t> rates = LatestOf(kAuklin2RatesFrame, 260);
  ASSERT_EQ(rates.size(), 16u);
  EXPECT_EQ(Bits(rates, 96, 16), 65536u - 164);
}

TEST_F(Auklin2Test, TheOtherRowsAtTheirPeriods) {
  // Key 104: 24 zero bytes every 250 ms.
  const std::vector<int> compass = PassesOf(kAuklin2CompassFrame, 760);
  ASSERT_EQ(compass.size(), 3u);
  EXPECT_EQ(compass[1] - compass[0], 250);
  EXPECT_EQ(IdOf(kAuklin2CompassFrame), 0x15044E03u);
  EXPECT_EQ(LatestOf(kAuklin2CompassFrame, 260), std::vector<uint8_t>(24, 0));

  // A classic row sends nothing whatever its period.
  ASSERT_EQ(SetPeriod(kAuklin2SupplyFrame, 100), 0);
  EXPECT_TRUE(PassesOf(kAuklin2SupplyFrame, 300).empty());

  // Key 285 sends the version bytes once its period is set.
  EXPECT_TRUE(PassesOf(kAuklin2VersionBytesFrame, 300).empty());
  ASSERT_EQ(SetPeriod(kAuklin2VersionBytesFrame, 100), 0);
  const std::vector<int> version = PassesOf(kAuklin2VersionBytesFrame, 350);
  ASSERT_GE(version.size(), 3u);
  EXPECT_EQ(version[1] - version[0], 100);
  EXPECT_EQ(version[2] - version[1], 100);
  EXPECT_EQ(IdOf(kAuklin2VersionBytesFrame), 0x15042303u);
  EXPECT_EQ(LatestOf(kAuklin2VersionBytesFrame, 110), (std::vector<uint8_t>{0x19, 0x01, 0, 0, 0, 0, 0, 0}));

  // Key 284 sends nothing and switches itself off.
  ASSERT_EQ(SetPeriod(kAuklin2SilentFrame, 20), 0);
  EXPECT_TRUE(PassesOf(kAuklin2SilentFrame, 100).empty());
  EXPECT_EQ(PeriodOf(kAuklin2SilentFrame), 0);
  EXPECT_EQ(Fw().schedule.count, 22);
}

TEST_F(Auklin2Test, SlotsAnswerItsIdsAndRefuseUnknownHandles) {
  std::unordered_set<uint32_t> accepted;
  int32_t mask = 0;
  ASSERT_EQ(Api().GetAcceptedIds(handle_, &accepted, &mask), 0);
  EXPECT_EQ(accepted, std::unordered_set<uint32_t>{0});
  EXPECT_EQ(static_cast<uint32_t>(mask), 0xFFFF7FC0u);
  std::vector<int32_t> listen;
  EXPECT_EQ(Api().GetListenIds(handle_, &listen), -10005);

  const uint64_t unknown = handle_ + 8;
  const uint64_t boot[2] = {kId, 0};
  double value = 7;
  const std::string name = "Pitch";
  const SimTextView text = {name.data(), name.size()};
  EXPECT_EQ(Api().InitDevice(unknown, boot), 1200);
  EXPECT_EQ(Api().StepDevice(unknown, 1), 1200);
  EXPECT_EQ(Api().SetPhysicsInput(unknown, &text, 1), 1200);
  EXPECT_EQ(Api().GetPhysicsValue(unknown, &text, &value), 1200);
  EXPECT_EQ(Api().GetAcceptedIds(unknown, &accepted, &mask), 1200);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(Get("Pitch"), 0.0);

  const std::string bad = "Distance";
  const SimTextView badText = {bad.data(), bad.size()};
  EXPECT_EQ(Api().GetPhysicsValue(handle_, &badText, &value), 1201);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(Api().GetLastError(), 1201);
}

TEST_F(Auklin2Test, TheCalibrationPageSetsTheSupplyConversion) {
  // No page: the default scale.
  EXPECT_EQ(std::bit_cast<uint32_t>(Fw().imu.supplyScale), 0x3C11332Eu);
  EXPECT_EQ(Fw().imu.supplyOffset, 0.0f);

  WriteCalibrationPage(CalibrationPage({{10, 0.0f}, {11, 1000.0f}, {12, 0.0f}, {13, 10.0f}}));
  Reinit();
  EXPECT_FLOAT_EQ(Fw().imu.supplyScale, 0.01f);
  EXPECT_EQ(Fw().imu.supplyOffset, 0.0f);
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  EXPECT_EQ(Get("SupplyVoltage"), 12.0);
  // All the axis floats 0: a determinant of 0 keeps the norms at 1.
  for (const float norm : Fw().imu.axisNorms) EXPECT_EQ(norm, 1.0f);

  // Calibration values and axis norms: A = identity, b = (4, 9, 16) gives norms 2, 3, 4.
  WriteCalibrationPage(CalibrationPage({{0, 1.5f},
                                        {1, -2.0f},
                                        {2, 1.0f},
                                        {3, 2.0f},
                                        {11, 1.0f},
                                        {13, 1.0f},
                                        {14, 1.0f},
                                        {18, -1.0f},
                                        {22, 1.0f},
                                        {23, 2.0f},
                                        {24, 3.0f},
                                        {25, -4.0f}}));
  Reinit();
  EXPECT_EQ(Fw().imu.calibrationValues[0], 1.5f);
  EXPECT_EQ(Fw().imu.calibrationValues[1], -2.0f);
  EXPECT_EQ(Fw().imu.calibrationValues[2], 1.5f);
  EXPECT_EQ(Fw().imu.axisNorms[0], 2.0f);
  EXPECT_EQ(Fw().imu.axisNorms[1], 3.0f);
  EXPECT_EQ(Fw().imu.axisNorms[2], 4.0f);

  // A zero scale stores a reading of 0.
  WriteCalibrationPage(CalibrationPage({{11, 1.0f}}));
  Reinit();
  EXPECT_EQ(Fw().imu.supplyScale, 0.0f);
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  EXPECT_EQ(Fw().imu.supplyReading, 0);

  // A page whose check word is off keeps the defaults.
  WriteCalibrationPage(CalibrationPage({{10, 0.0f}, {11, 1000.0f}, {13, 10.0f}}, false));
  Reinit();
  EXPECT_EQ(std::bit_cast<uint32_t>(Fw().imu.supplyScale), 0x3C11332Eu);

  // So does a page whose two supply points have the same count (an infinite
  // or NaN scale), or whose points are not numbers: the default conversion,
  // calibration values and norms stay, and 12 V reads as without a page.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<uint8_t>> degenerate = {
      CalibrationPage({{0, 1.5f}, {10, 5.0f}, {11, 5.0f}, {12, 0.0f}, {13, 10.0f}, {14, 1.0f}, {18, 1.0f},
                       {22, 1.0f}, {23, 2.0f}}),
      CalibrationPage({{0, 1.5f}}),  // every supply point 0
      CalibrationPage({{0, 1.5f}, {10, nan}, {11, 1000.0f}, {13, 10.0f}}),
  };
  for (size_t i = 0; i < degenerate.size(); ++i) {
    SCOPED_TRACE(i);
    WriteCalibrationPage(degenerate[i]);
    Reinit();
    EXPECT_EQ(std::bit_cast<uint32_t>(Fw().imu.supplyScale), 0x3C11332Eu);
    EXPECT_EQ(Fw().imu.supplyOffset, 0.0f);
    EXPECT_EQ(Fw().imu.calibrationValues[0], 0.0f);
    for (const float norm : Fw().imu.axisNorms) EXPECT_EQ(norm, 1.0f);
    ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
    EXPECT_EQ(Fw().imu.supplyReading, 1354);
    EXPECT_FLOAT_EQ(Get("SupplyVoltage"), 11.999554f);
  }
}

TEST_F(Auklin2Test, TheLedsAreSteadyOrangeThenShowTheRobotAndTheCalibration) {
  const auto expectLed = [](const LedChannel& led, uint32_t on, uint32_t off, uint16_t onMs, uint16_t offMs) {
    EXPECT_EQ((led.flags >> 2) & 3, on);
    EXPECT_EQ((led.flags >> 4) & 3, off);
    EXPECT_EQ(led.onPasses, onMs);
    EXPECT_EQ(led.offPasses, offMs);
  };
  Run(999);
  for (const LedChannel& led : Fw().leds.leds) expectLed(led, 3, 3, 100, 100);
  Run(2);
  // No robot frame: orange and dark, 300 ms each; LED 2 the other way round.
  expectLed(Fw().leds.leds[0], 3, 0, 300, 300);
  expectLed(Fw().leds.leds[1], 0, 3, 300, 300);

  // Robot frames, robot disabled: both LEDs orange in phase.
  Deliver(kId, kSensorHeartbeatId, {0, 0});
  Step();
  for (const LedChannel& led : Fw().leds.leds) expectLed(led, 3, 0, 300, 300);
  // Enabled: green.
  Deliver(kId, kSensorRobotEnableId, {1, 0});
  Step();
  expectLed(Fw().leds.leds[0], 2, 0, 300, 300);

  // After a mount-pose calibration request: orange, 50 ms.
  Run(200);
  Fw().imu.calibrationState = 1;
  Step();
  expectLed(Fw().leds.leds[0], 3, 0, 50, 50);
  expectLed(Fw().leds.leds[1], 0, 3, 50, 50);
  EXPECT_EQ(Bits(LatestOf(kAuklin2AllInOneFrame), 464, 8), 1u);
  // The identification blink comes first, a hardware fault next.
  Fw().runtime.blinkCountdownMs = 50;
  Step();
  expectLed(Fw().leds.leds[0], 3, 0, 25, 100);
  Run(50);
  Fw().runtime.liveFaults |= 1;
  Step();
  expectLed(Fw().leds.leds[0], 1, 3, 100, 100);
  Fw().runtime.liveFaults |= 1 << 11;
  Step();
  expectLed(Fw().leds.leds[0], 1, 3, 300, 300);
}

// The configs at the wire: requests on service channel 1 (0x15047C00 + n),
// replies on 0x15047C40 + n; CAN requests by id.
class Auklin2ConfigTest : public SensorServiceTest<Auklin2Test, 0x15047C00u> {
 protected:
  uint8_t SetConfig(uint16_t id, uint32_t value) {
    SimHost_SetCurrent(&CoreOf(handle_));
    uint8_t result = 0xFF;
    EXPECT_TRUE(Firmware_DeviceSetConfigValue(id, value, result)) << id;
    return result;
  }
  uint32_t Config(uint16_t id) {
    SimHost_SetCurrent(&CoreOf(handle_));
    return Firmware_GetConfigValue(id);
  }
  // A CAN config frame to device `number`: key, sub-key, value and selector byte.
  static std::vector<uint8_t> ConfigFrame(uint32_t key, uint32_t subKey, uint32_t value, uint8_t selector = 0) {
    return {static_cast<uint8_t>(key >> 4), static_cast<uint8_t>((key & 0xF) << 4 | subKey),
            static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value), 0, selector};
  }
  // Delivers a CAN request and runs a pass: the frames sent on `replyId`.
  std::vector<std::vector<uint8_t>> Request(uint32_t arbId, const std::vector<uint8_t>& data, uint32_t replyId) {
    ClearRecorded();
    Deliver(kId, arbId, data);
    Step();
    std::vector<std::vector<uint8_t>> replies;
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId == replyId) replies.push_back(frame.data);
    }
    return replies;
  }
};

TEST_F(Auklin2ConfigTest, TheReadoutAndTheMountPose) {
  tester_.Clear();
  const Records fresh = {{967, 0}, {968, 0}, {958, 0}, {959, 0}, {960, 0}, {964, 0}, {965, 0},
                         {966, 0}, {916, 0}, {951, 0}, {953, 0}, {822, 0}, {823, 0}};
  EXPECT_EQ(RecordsOf(Exchange({0xC3}), 1), fresh);

  // 90 degrees kept as radians; read back through 57.2958 in single precision.
  Bytes reply = Exchange({0xC4, 0x0D, 0x00, 0x00, 0x00, 0xBE, 0x03, 0x00, 0x00, 0xB4, 0x42});
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply[0], 0x04);
  EXPECT_EQ(std::bit_cast<float>(ReadLe32(Fw().storage.configRecord + 198)), 1.5707970f);
  EXPECT_EQ(Config(958), 0x42B40009u);
  const uint32_t getId = 0x15042C00u + kId;
  const uint32_t replyId = 0x15042C40u + kId;
  EXPECT_EQ(Request(getId, ConfigFrame(824, 0, 0), replyId),
            (std::vector<std::vector<uint8_t>>{{0x33, 0x80, 0x42, 0xB4, 0x00, 0x09, 0, 0}}));

  // Custom parameters under both their ids, the feature bits by their rules.
  EXPECT_EQ(SetConfig(967, 7), 0);
  EXPECT_EQ(Config(822), 7u);
  EXPECT_EQ(ReadLe32(Fw().storage.configRecord + 226), 7u);
  EXPECT_EQ(SetConfig(951, 2), 0);
  EXPECT_EQ(Config(951), 0u);
  EXPECT_EQ(SetConfig(916, 2), 0);
  EXPECT_EQ(Config(916), 1u);
  // A status period of a known key; another key answers 0xEE, also through an apply.
  EXPECT_EQ(SetConfig(1015, 0x00FA0048), 0);
  EXPECT_EQ(PeriodOf(kAuklin2AllInOneFrame), 250);
  EXPECT_EQ(SetConfig(1015, 0x00FA0007), 0xEE);
  EXPECT_EQ(Exchange({0xC4, 0x0D, 0, 0, 0, 0xF7, 0x03, 0x07, 0x00, 0xFA, 0x00}), (Bytes{0x7F, 0xC4, 0xEE}));

  // Gyro calibration slots: the matrix ids read back what was written; a slot
  // index beyond the three slots reaches nothing.
  for (uint16_t id = 929; id <= 940; ++id) EXPECT_EQ(SetConfig(id, FloatBits(0.5f + id)), 0);
  for (uint16_t id = 929; id <= 940; ++id) EXPECT_EQ(Config(id), FloatBits(0.5f + id)) << id;
  EXPECT_EQ(SetConfig(941, 3), 0);
  const std::vector<uint8_t> before(Fw().storage.configRecord, Fw().storage.configRecord + 336);
  EXPECT_EQ(SetConfig(929, 123), 0);
  EXPECT_EQ(std::vector<uint8_t>(Fw().storage.configRecord, Fw().storage.configRecord + 336), before);
  EXPECT_EQ(Config(929), 0u);

  // The factory default keeps the slots and clears the rest.
  EXPECT_EQ(Exchange({0xC5, 0x01}), (Bytes{0x05, 0x01}));
  EXPECT_EQ(ReadLe32(Fw().storage.configRecord + 4), FloatBits(929.5f));
  EXPECT_EQ(std::vector<uint8_t>(Fw().storage.configRecord + 148, Fw().storage.configRecord + 336),
            std::vector<uint8_t>(188, 0));
}

// The config record goes to copies 0 and 1 at 0 and 336 with tag 0xC, the
// fault record to 672 and 752 with tag 0xB.
TEST_F(Auklin2ConfigTest, TheRecordsAreWrittenToTheirCopiesInTheImage) {
  ASSERT_EQ(SetConfig(967, 1), 0);
  Run(700);
  uint8_t image[kFlashPageBytes];
  ASSERT_EQ(SimFlash_ReadExtImage(image), 0);
  EXPECT_EQ(image[0], 0xC1);
  EXPECT_EQ(ReadLe32(image + 226), 1u);
  ASSERT_EQ(SetConfig(967, 2), 0);
  Run(700);
  ASSERT_EQ(SimFlash_ReadExtImage(image), 0);
  EXPECT_EQ(image[336], 0xC2);
  EXPECT_EQ(ReadLe32(image + 336 + 226), 2u);
  // Without a supply the undervoltage becomes sticky: the fault record is saved.
  ASSERT_EQ(ReadLe64(image + 672 + 8) & 0x8, 0x8u);
  EXPECT_EQ(image[672], 0xB1);
  EXPECT_EQ(Firmware_Checksum16(image + 672, 80), 0);
  // Cleared, it is saved again, to copy 1.
  SimHost_SetCurrent(&CoreOf(handle_));
  ASSERT_EQ(Firmware_SetConfigValue(2216, 0), 0);
  Run(700);
  ASSERT_EQ(SimFlash_ReadExtImage(image), 0);
  EXPECT_EQ(image[752], 0xB2);
  EXPECT_EQ(Firmware_Checksum16(image + 752, 80), 0);
}

// The uptime seconds (config 413) live in bytes 4-7 of the fault record: a
// loaded record counts on from what it holds.
TEST_F(Auklin2ConfigTest, TheUptimeCountsOnFromTheFaultRecord) {
  const auto uptime = [this] {
    for (const auto& [id, value] : RecordsOf(Exchange({0xC5, 0x07}), 2)) {
      if (id == 413) return value;
    }
    ADD_FAILURE() << "no 413 in the signal readout";
    return 0u;
  };
  EXPECT_EQ(uptime(), 0u);
  uint8_t image[kFlashPageBytes] = {};
  uint8_t* const fault = image + 672;
  fault[0] = 0xB1;
  WriteLe32(fault + 4, 4321);
  WriteLe16(fault + 2, Firmware_Checksum16(fault, 80));
  ASSERT_EQ(Firmware_Checksum16(fault, 80), 0);
  SimHost_SetCurrent(&CoreOf(handle_));
  ASSERT_EQ(SimFlash_WriteExtImage(image), 0);
  Reinit();
  EXPECT_EQ(uptime(), 4321u);
  Run(1000);
  EXPECT_EQ(uptime(), 4322u);
  EXPECT_EQ(ReadLe32(Fw().storage.faultRecord + 4), 4322u);
}

// Run in a child process by the test below, in the directory it names: 5 s
// of running, then a sticky-fault clear has the fault record saved.
TEST_F(Auklin2ConfigTest, DISABLED_RunFiveSecondsForTheNextProcess) {
  const char* dir = std::getenv(kWorkDirVariable);
  ASSERT_NE(dir, nullptr);
  std::filesystem::current_path(dir);
  handle_ = CreateAndInit(kId + 1);
  Run(5000);
  SimHost_SetCurrent(&CoreOf(handle_));
  ASSERT_EQ(Firmware_SetConfigValue(2216, 0), 0);
  ASSERT_TRUE(RunUntilSaved(Fw().storage.fault));
}

TEST_F(Auklin2ConfigTest, ALaterProcessReadsTheUptimeTheFaultRecordSaved) {
  ASSERT_EQ(::setenv(kWorkDirVariable, std::filesystem::current_path().c_str(), 1), 0);
  const qorv::tarvane::testing::ChildResult child =
      qorv::tarvane::testing::RunTestInChild("Auklin2ConfigTest.DISABLED_RunFiveSecondsForTheNextProcess");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  handle_ = CreateAndInit(kId + 1);
  EXPECT_GE(Config(413), 5u);
  EXPECT_LT(Config(413), 10u);
}

// The text buffers live in the Auklin2's 600-byte settings record on page
// 0x29800 (length at 76, text from 78; buffer 2 at 206 and 208); a settings
// page that is not intact gives way to page 0x2A000.
TEST_F(Auklin2ConfigTest, TheTextBuffersAreKeptInItsSettingsRecordWithAFallbackPage) {
  const auto settingsPage = [this](uint32_t address) {
    SimHost_SetCurrent(&CoreOf(handle_));
    std::vector<uint8_t> page(kFlashPageBytes);
    EXPECT_EQ(SimFlash_ReadPage(address, page.data()), 0) << address;
    return page;
  };
  const Bytes name = {'F', 'r', 'o', 'n', 't', ' ', 'I', 'M', 'U'};
  EXPECT_EQ(Exchange(Concat({0xC7, 0x00, 0x09}, name)), Bytes{0x07});
  EXPECT_EQ(Exchange({0xC8}), Concat({0x08, 0x00, 0x09}, name));
  const Bytes other = {1, 2, 3, 4};
  EXPECT_EQ(Exchange(Concat({0xC9, 0x00, 0x04}, other)), Bytes{0x09});
  EXPECT_EQ(Exchange({0xCA}), Concat({0x0A, 0x00, 0x04}, other));

  std::vector<uint8_t> page = settingsPage(0x29800);
  EXPECT_EQ(ReadLe16(page.data(), 0), 0x1603);
  EXPECT_EQ(ReadLe16(page.data(), 4), 594);
  EXPECT_EQ(Firmware_Checksum16(page.data(), 600), 0);
  EXPECT_EQ(ReadLe16(page.data(), 76), 9);
  EXPECT_EQ(Bytes(page.begin() + 78, page.begin() + 87), name);
  EXPECT_EQ(ReadLe16(page.data(), 206), 4);
  EXPECT_EQ(Bytes(page.begin() + 208, page.begin() + 212), other);
  EXPECT_EQ(Bytes(page.begin() + 212, page.end()), Bytes(page.size() - 212, 0));

  // Page 0x2A000 holds a record with another name; page 0x29800 is then
  // spoilt. The next init reads the name from page 0x2A000.
  const Bytes rear = {'R', 'e', 'a', 'r'};
  std::vector<uint8_t> fallback(kFlashPageBytes, 0);
  WriteLe16(fallback.data(), 0x1603);
  WriteLe16(fallback.data() + 4, 594);
  WriteLe16(fallback.data() + 76, 4);
  std::copy(rear.begin(), rear.end(), fallback.begin() + 78);
  WriteLe16(fallback.data() + 2, Firmware_Checksum16(fallback.data(), 600));
  WritePage(0x2A000, fallback);
  // While page 0x29800 is intact, it is the one read.
  Reinit();
  EXPECT_EQ(Exchange({0xC8}), Concat({0x08, 0x00, 0x09}, name));
  page[80] ^= 0x01;
  WritePage(0x29800, page);
  Reinit();
  EXPECT_EQ(Exchange({0xC8}), Concat({0x08, 0x00, 0x04}, rear));
  EXPECT_EQ(Exchange({0xCA}), (Bytes{0x0A, 0x00, 0x00}));
}

TEST_F(Auklin2ConfigTest, CanRequestsSetTheYawAndAnswerOnTheRequestsNumber) {
  const uint32_t setId = 0x15042C80u + kId;
  const uint32_t replyId = 0x15042C40u + kId;
  const std::vector<uint8_t> yaw = {0x0A, 0x00, 0x00, 0x00, 0x16, 0x80, 0x00, 0x00};
  ASSERT_EQ(Set("RawYaw", 30), 0);
  EXPECT_EQ(Request(setId, yaw, replyId), std::vector<std::vector<uint8_t>>{yaw});
  EXPECT_EQ(Get("Yaw"), 90.0);
  EXPECT_EQ(Get("RawYaw"), 30.0);
  // Selector 1 adds, 3 sets the offset.
  EXPECT_EQ(Request(setId, ConfigFrame(160, 0, 640, 1), replyId).size(), 1u);
  EXPECT_EQ(Get("Yaw"), 100.0);
  EXPECT_EQ(Request(setId, ConfigFrame(160, 0, 640, 3), replyId).size(), 1u);
  EXPECT_EQ(Get("Yaw"), 40.0);

  // A set shorter than 8 bytes: no reply, nothing marked.
  Fw().storage.config.saveRequest = 0;
  EXPECT_TRUE(Request(setId, {0x0A, 0x00, 0x00, 0x00, 0x16, 0x80, 0x00}, replyId).empty());
  EXPECT_EQ(Fw().storage.config.saveRequest, 0);
  EXPECT_EQ(Get("Yaw"), 40.0);

  // Key 500: any other value only marks the record and echoes; the word resets.
  ASSERT_EQ(SetConfig(967, 5), 0);
  Fw().storage.config.saveRequest = 0;
  EXPECT_EQ(Request(setId, ConfigFrame(500, 0, 1), replyId).size(), 1u);
  EXPECT_EQ(Fw().storage.config.saveRequest, 1);
  EXPECT_EQ(Config(967), 5u);
  ASSERT_EQ(SetConfig(929, FloatBits(2.5f)), 0);
  EXPECT_EQ(Request(setId, ConfigFrame(500, 0, kFactoryDefaultConfirmWord), replyId).size(), 1u);
  EXPECT_EQ(Config(967), 0u);
  // The confirmed factory default keeps the gyro slots and clears the rest.
  EXPECT_EQ(ReadLe32(Fw().storage.configRecord + 4), FloatBits(2.5f));
  EXPECT_EQ(std::vector<uint8_t>(Fw().storage.configRecord + 148, Fw().storage.configRecord + 336),
            std::vector<uint8_t>(188, 0));

  // A get to every device is answered on number 63.
  EXPECT_EQ(Request(0x15042C3Fu, ConfigFrame(380, 0, 0), 0x15042C7Fu).size(), 1u);
  // Another device's number is not taken.
  EXPECT_TRUE(Request(0x15042C00u + kId + 1, ConfigFrame(380, 0, 0), 0x15042C40u + kId + 1).empty());

  // The mount-pose calibration request sets calibration state 1, reported as signal 998.
  EXPECT_TRUE(Request(0x15042840u + kId, {1}, replyId).empty());
  EXPECT_EQ(Fw().imu.calibrationState, 1u);
  EXPECT_EQ(Bits(LatestOf(kAuklin2AllInOneFrame), 464, 8), 1u);

  // A full transmit ring drops the reply; the request still takes effect.
  SimHost_SetCurrent(&CoreOf(handle_));
  FirmwareTxRing& tx = Fw().tx;
  const FirmwareTxRing saved = tx;
  tx.count = static_cast<uint32_t>(tx.capacity);
  FirmwareRxFrame record{};
  record.arbId = setId;
  record.length = 8;
  const std::vector<uint8_t> custom = ConfigFrame(380, 1, 77);
  std::copy(custom.begin(), custom.end(), record.data);
  Auklin2_OnAddressedFrame(record);
  EXPECT_EQ(Fw().imu.txOverflows, 1u);
  EXPECT_EQ(tx.write, saved.write);
  tx = saved;
  EXPECT_EQ(Config(968), 77u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
