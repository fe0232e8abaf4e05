// The Encorix simulator, tested from inside its plug-in on a host clock that
// moves 1 ms per pass: the magnet position inputs and the values derived
// from them, the direction and the absolute position's range, the magnet
// health and supply faults, the calibration page, the position frame and
// the status rows, its configs (also at the wire through its service
// channel, and kept by a later process) and its LED.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/convert.h"
#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/sensors/encorix/encorix_configs.hpp"
#include "simulators/sensors/encorix/encorix_device.hpp"
#include "simulators/sensors/encorix/encorix_frames.hpp"
#include "simulators/sensors/sensor_configs.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "tests/simulators/host/iso_tester.hpp"
#include "tests/simulators/host/plugin_harness.hpp"
#include "tests/simulators/sensors/sensor_model_fixture.hpp"
#include "tests/support/child_test.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr int kId = 3;
constexpr int kFormatFdBrs = 3;
constexpr const char* kWorkDirVariable = "TARVANE_ENCORIX_DIR";

uint32_t IdOf(uint32_t key, int number = kId) { return Firmware_StatusFrameArbId(key, number, kSensorDeviceType); }

// LED colours.
constexpr uint32_t kOff = 0;
constexpr uint32_t kRed = 1;
constexpr uint32_t kGreen = 2;
constexpr uint32_t kOrange = 3;

class EncorixTest : public SensorModelTest<EncorixInstance, kId> {
 protected:
  uint32_t FrameIdOf(uint32_t key) const override { return IdOf(key, number_); }

  EncorixState& State() { return Fw().state; }
  // A config write and read as the service channel passes them.
  uint8_t SetConfig(uint16_t id, uint32_t value) {
    SimHost_SetCurrent(&CoreOf(handle_));
    return Firmware_SetConfigValue(id, value);
  }
  uint32_t Config(uint16_t id) {
    SimHost_SetCurrent(&CoreOf(handle_));
    return Firmware_GetConfigValue(id);
  }
  uint32_t Live() { return static_cast<uint32_t>(Fw().runtime.liveFaults); }
  uint64_t Sticky() { return ReadLe64(Fw().storage.faultRecord + kStickyFaultOffset); }
  int32_t Position() {
    SimHost_SetCurrent(&CoreOf(handle_));
    return Encorix_Position();
  }
  int32_t Absolute() {
    SimHost_SetCurrent(&CoreOf(handle_));
    return Encorix_AbsolutePosition();
  }
  void ExpectLed(uint32_t on, uint32_t off, uint16_t onMs, uint16_t offMs) {
    const LedChannel& led = Fw().leds.leds[0];
    EXPECT_EQ((led.flags >> 2) & 3, on);
    EXPECT_EQ((led.flags >> 4) & 3, off);
    EXPECT_EQ(led.onPasses, onMs);
    EXPECT_EQ(led.offPasses, offMs);
    const LedChannel& second = Fw().leds.leds[1];
    EXPECT_EQ(second.flags, 0u);
    EXPECT_EQ(second.onPasses + second.offPasses, 0);
  }
  int number_ = kId;  // of the device under test
};

TEST_F(EncorixTest, RawAndRelativePositionsMoveThePositionSinceBoot) {
  ASSERT_EQ(Set("RawPosition", 1.25), 0);
  ASSERT_EQ(Set("AddPosition", 0.5), 0);
  EXPECT_EQ(State().rawPosition, 7168);
  EXPECT_EQ(State().positionSinceBoot, 7168);
  EXPECT_EQ(Get("Position"), 1.75);
  EXPECT_EQ(Get("RawPosition"), 1.75);
  // The position follows the difference of a new raw position.
  ASSERT_EQ(Set("RawPosition", 0.25), 0);
  EXPECT_EQ(State().positionSinceBoot, 1024);
  EXPECT_EQ(Get("Position"), 0.25);
  const std::vector<uint8_t> frame = LatestOf(kEncorixPositionFrame);
  EXPECT_EQ(WordSigned(Word(frame, 0), 19, 45), 1024);
  EXPECT_EQ(WordSigned(Word(frame, 8), 16, 42), 1024);
  EXPECT_EQ(Config(2211), 1024u);

  // Positions and velocities round half away from zero.
  struct Rounding {
    const char* name;
    double value;
    int32_t EncorixState::*field;
    int32_t expected;
  };
  for (const Rounding r : {Rounding{"RawPosition", 0.5 / 4096, &EncorixState::rawPosition, 1},
                           Rounding{"RawPosition", -0.5 / 4096, &EncorixState::rawPosition, -1},
                           Rounding{"RawPosition", 1e300, &EncorixState::rawPosition, 2147483647},
                           Rounding{"Velocity", 2.5 / 409.6, &EncorixState::rawVelocity, 3},
                           Rounding{"Velocity", -2.5 / 409.6, &EncorixState::rawVelocity, -3},
                           Rounding{"Velocity", std::nan(""), &EncorixState::rawVelocity, 0}}) {
    SCOPED_TRACE(r.name);
    SCOPED_TRACE(r.value);
    ASSERT_EQ(Set(r.name, r.value), 0);
    EXPECT_EQ(State().*r.field, r.expected);
  }
  EXPECT_EQ(Get("Velocity"), 0.0);
}

TEST_F(EncorixTest, UnknownNamesAndHandles) {
  const std::string distance = "Distance";
  const SimTextView text = {distance.data(), distance.size()};
  double value = 0;
  ASSERT_EQ(Set("RawPosition", 1.0), 0);
  EXPECT_EQ(Get("RawPosition"), 1.0);
  // SetPhysicsInput leaves the last error as it was; GetPhysicsValue records it.
  EXPECT_EQ(Api().SetPhysicsInput(handle_, &text, 1.0), 1201);
  EXPECT_EQ(Api().GetLastError(), 0);
  EXPECT_EQ(Api().GetPhysicsValue(handle_, &text, &value), 1201);
  EXPECT_EQ(Api().GetLastError(), 1201);
  EXPECT_EQ(Api().SetPhysicsInput(handle_ + 8, &text, 1.0), 1200);
  EXPECT_EQ(Api().GetPhysicsValue(handle_ + 8, &text, &value), 1200);
  EXPECT_EQ(Get("RawPosition"), 1.0);
  EXPECT_EQ(Api().GetLastError(), 0);
}

TEST_F(EncorixTest, TheDirectionInvertsPositionVelocityAndAbsolutePosition) {
  ASSERT_EQ(SetConfig(827, 1), 0);
  ASSERT_EQ(Set("Velocity", 2.0), 0);
  EXPECT_EQ(State().rawVelocity, 819);
  EXPECT_EQ(Config(877), static_cast<uint32_t>(-1023));
  EXPECT_EQ(Config(827), 1u);
  const std::vector<uint8_t> frame = LatestOf(kEncorixPositionFrame);
  EXPECT_EQ(WordSigned(Word(frame, 0), 0, 18), -1023);
  EXPECT_EQ(WordBits(Word(frame, 8), 0, 15), 819u);
  ASSERT_EQ(Set("RawPosition", 0.25), 0);
  EXPECT_EQ(Get("Position"), -0.25);
  // The magnet angle mirrored: (4096 - 1024) is 3072, past the limit 2048.
  EXPECT_EQ(Get("AbsPosition"), -0.25);
  ASSERT_EQ(Set("RawPosition", 0.125), 0);
  EXPECT_EQ(Get("AbsPosition"), -0.125);
  // Any non-zero pattern sets the direction.
  ASSERT_EQ(SetConfig(827, 0), 0);
  EXPECT_EQ(Config(827), 0u);
  ASSERT_EQ(SetConfig(827, FloatBits(std::nanf(""))), 0);
  EXPECT_EQ(Config(827), 1u);
}

TEST_F(EncorixTest, TheDiscontinuityPointSetsTheAbsolutePositionsRange) {
  ASSERT_EQ(Set("RawPosition", 0.75), 0);
  EXPECT_EQ(Get("AbsPosition"), -0.25);
  EXPECT_EQ(Config(732), static_cast<uint32_t>(-1024));
  EXPECT_EQ(AsFloat(Config(828)), -0.25f);
  EXPECT_EQ(AsFloat(Config(2709)), 0.5f);

  struct Range {
    float point;
    int32_t at0;
    int32_t at3072;
    int32_t at4095;
  };
  for (const Range r : {Range{1.0f, 0, 3072, 4095}, Range{0.0f, -4096, -1024, -1}, Range{0.5f, 0, -1024, -1},
                        Range{0.25f, 0, -1024, -1}}) {
    SCOPED_TRACE(r.point);
    ASSERT_EQ(SetConfig(2709, FloatBits(r.point)), 0);
    EXPECT_EQ(AsFloat(Config(2709)), r.point);
    for (const auto& [raw, expected] : {std::pair{0, r.at0}, std::pair{3072, r.at3072}, std::pair{4095, r.at4095}}) {
      ASSERT_EQ(Set("RawPosition", raw / 4096.0), 0);
      EXPECT_EQ(Absolute(), expected) << raw;
      SimHost_SetCurrent(&CoreOf(handle_));
      EXPECT_EQ(Encorix_MagnetAngle(), expected) << raw;
    }
  }
  // A point beyond the float range does not upset the conversion.
  EXPECT_EQ(SetConfig(2709, FloatBits(3e38f)), 0);
}

TEST_F(EncorixTest, SetPositionAndItsOffsets) {
  ASSERT_EQ(Set("RawPosition", 3.0), 0);
  EXPECT_EQ(Absolute(), 0);
  ASSERT_EQ(SetConfig(1018, FloatBits(0.5f)), 0);
  EXPECT_EQ(Get("Position"), 0.5);
  EXPECT_EQ(Position(), 2048);
  EXPECT_EQ(Absolute(), -2048);  // moved by 2048 modulo one rotation
  ASSERT_EQ(SetConfig(1019, FloatBits(0.25f)), 0);
  EXPECT_EQ(Get("Position"), 0.75);
  // The magnet offset adds to both; 1018 then still sets the position itself.
  ASSERT_EQ(SetConfig(1011, FloatBits(0.125f)), 0);
  EXPECT_EQ(AsFloat(Config(1011)), 0.125f);
  EXPECT_EQ(Position(), 3072 + 512);
  ASSERT_EQ(SetConfig(1018, FloatBits(-1.0f)), 0);
  EXPECT_EQ(Position(), -4096);
  // Inverted, the position since boot counts the other way.
  ASSERT_EQ(SetConfig(827, 1), 0);
  EXPECT_EQ(Position(), -4096 - 2 * 12288);
}

TEST_F(EncorixTest, TheBadMagnetAndInvalidMagnetAreDebounced) {
  ASSERT_EQ(Set("MagnetHealth", 1), 0);
  Run(2);
  EXPECT_EQ(Live() & (1u << 19), 0u);
  Step();
  EXPECT_NE(Live() & (1u << 19), 0u);
  EXPECT_EQ(Config(10046), 1u);
  EXPECT_EQ(Config(2213), 1u);
  EXPECT_FALSE(WordBit(Word(LatestOf(kEncorixPositionFrame, 10), 0), 61));
  ASSERT_EQ(Set("MagnetHealth", 2), 0);
  Run(2);
  EXPECT_NE(Live() & (1u << 19), 0u);
  Step();
  EXPECT_EQ(Live() & (1u << 19), 0u);
  EXPECT_EQ(Config(10046), 0u);
  EXPECT_EQ(Config(10047), 1u);  // the sticky bit stays
  std::vector<uint8_t> frame = LatestOf(kEncorixPositionFrame, 10);
  EXPECT_TRUE(WordBit(Word(frame, 0), 61));
  EXPECT_EQ(WordBits(Word(frame, 16), 14, 15), 2u);
  ASSERT_EQ(SetConfig(10048, 0), 0);
  EXPECT_EQ(Config(10047), 0u);

  ASSERT_EQ(Set("MagnetHealth", 0), 0);
  Run(19);
  EXPECT_EQ(Live() & 1u, 0u);
  Step();
  EXPECT_EQ(Live() & 1u, 1u);
  EXPECT_EQ(Sticky() & 1u, 1u);
  frame = LatestOf(kEncorixPositionFrame, 10);
  EXPECT_EQ(WordBits(Word(frame, 16), 44, 55) & 1u, 1u);
  EXPECT_EQ(WordBits(Word(frame, 16), 32, 43) & 1u, 1u);
  EXPECT_FALSE(WordBit(Word(frame, 0), 61));
  ExpectLed(kRed, kOrange, 300, 300);
  // Valid again for 20 passes clears the live bit.
  ASSERT_EQ(Set("MagnetHealth", 3), 0);
  Run(19);
  EXPECT_EQ(Live() & 1u, 1u);
  Step();
  EXPECT_EQ(Live() & 1u, 0u);
  EXPECT_EQ(Config(10001), 0u);
  EXPECT_EQ(Config(10002), 1u);
}

TEST_F(EncorixTest, TheSupplyFilterAndTheUndervoltageFault) {
  struct Supply {
    std::optional<double> volts;
    uint16_t sample;
    uint16_t value;
    bool low;
    uint8_t byte;  // the supply byte of the position frame
  };
  int id = 10;
  // Without a supply input the byte wraps round to 176 (12.8 V).
  for (const Supply s : {Supply{std::nullopt, 0, 0, true, 176}, Supply{6.0, 822, 1535, true, 39},
                         Supply{12.0, 1644, 3070, false, 159}}) {
    SCOPED_TRACE(s.volts.value_or(-1));
    handle_ = CreateAndInit(number_ = ++id);
    if (s.volts) {
      ASSERT_EQ(Set("SupplyVoltage", *s.volts), 0);
    }
    EXPECT_EQ(State().supplySample, s.sample);
    Run(300);
    EXPECT_EQ(State().supplyValue, s.value);
    EXPECT_EQ(Live() & (1u << 3), 0u);
    Step();
    EXPECT_EQ((Live() >> 3) & 1, s.low ? 1u : 0u);
    EXPECT_EQ(Config(10010), s.low ? 1u : 0u);
    EXPECT_EQ(LatestOf(kEncorixPositionFrame, 10).at(16), s.byte);
  }
  // 12 V: the supply byte in 0.05 V from 4 V.
  EXPECT_EQ(Config(2212), 159u);
  EXPECT_EQ(Word(LatestOf(kEncorixPositionFrame, 10), 16) & 0xFF, 159u);
  EXPECT_EQ(Get("SupplyVoltage"), static_cast<double>(static_cast<float>(1644 / 137.0)));
  // The average follows a new sample over the 32-pass window.
  ASSERT_EQ(Set("SupplyVoltage", 6.0), 0);
  Step();
  EXPECT_EQ(State().supplyValue, SaturateInt<uint16_t>(uint64_t{(31 * 1644 + 822) / 32} * 934 / 500));
  Run(31);
  EXPECT_EQ(State().supplyValue, 1535);
  // A supply outside 4 V to 16.75 V wraps round in the byte, as the firmware
  // computes it: 0 V sends 176 (12.8 V), 20 V sends 63.
  for (const auto& [volts, byte] : {std::pair{0.0, 176u}, std::pair{3.5, 245u}, std::pair{20.0, 63u}}) {
    SCOPED_TRACE(volts);
    ASSERT_EQ(Set("SupplyVoltage", volts), 0);
    Run(32);
    EXPECT_EQ(Config(2212), byte);
    EXPECT_EQ(LatestOf(kEncorixPositionFrame, 10).at(16), byte);
  }
  // Outside values saturate into the 16-bit sample.
  ASSERT_EQ(Set("SupplyVoltage", 1e300), 0);
  EXPECT_EQ(State().supplySample, 65535);
  ASSERT_EQ(Set("SupplyVoltage", -3.0), 0);
  EXPECT_EQ(State().supplySample, 0);
}

// The calibration page, written before a second init of the same device.
TEST_F(EncorixTest, TheCalibrationPageScalesTheSupply) {
  const auto withPage = [&](const std::vector<uint8_t>& page) {
    // Page 0x14800 of the device booted as {3, 0}.
    static_assert(kId == 3 && kEncorixCalibrationPage == 83968);
    const std::filesystem::path path = "qorv_sim/Encorix vers. H - 03 - 83968.dat";
    std::filesystem::create_directories(path.parent_path());
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
      ASSERT_TRUE(out.good()) << path;
    }
    const uint64_t boot[2] = {kId, 0};
    ASSERT_EQ(Api().InitDevice(handle_, boot), 0);
  };
  const auto page = [](uint16_t length, uint16_t version, uint16_t count, uint16_t millivolts, bool intact = true) {
    std::vector<uint8_t> bytes(kFlashPageBytes, 0);
    WriteLe16(bytes.data(), kFlashRecordMagic);
    WriteLe16(bytes.data() + 4, length);
    WriteLe16(bytes.data() + 6, version);
    WriteLe16(bytes.data() + 18, count);
    WriteLe16(bytes.data() + 20, millivolts);
    WriteLe16(bytes.data() + 2,
              static_cast<uint16_t>(Firmware_Checksum16(bytes.data(), length + 6u) + (intact ? 0 : 1)));
    return bytes;
  };
  EXPECT_EQ(State().supplyScale, 934);
  struct Case {
    const char* name;
    std::vector<uint8_t> page;
    uint16_t scale;
  };
  const Case cases[] = {
      {"valid", page(20, 1, 1644, 6000), 467},
      {"checksum", page(20, 1, 1644, 6000, false), 934},
      {"version", page(20, 2, 1644, 6000), 934},
      {"short", page(18, 1, 1644, 6000), 934},
      {"odd length", page(21, 1, 1644, 6000), 934},
      {"count 0", page(20, 1, 0, 6000), 0},
      {"empty", {}, 934},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(withPage(c.page));
    EXPECT_EQ(State().supplyScale, c.scale);
  }
  EXPECT_EQ(Encorix_SupplyScale(1644, 12000), 934);
  // A valid page with 6 V as 1644 counts: 12 V reads half.
  ASSERT_NO_FATAL_FAILURE(withPage(cases[0].page));
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  Run(32);
  EXPECT_EQ(State().supplyValue, 1644 * 467 / 500);
}

TEST_F(EncorixTest, ItSendsThePositionFrameOnTheClockAndTheVersionAndFaults) {
  ClearRecorded();
  std::vector<int64_t> positionAtUs;
  std::vector<int> versionPasses;
  std::vector<int> faultPasses;
  for (int pass = 1; pass <= 1100; ++pass) {
    Step();
    const int64_t nowUs = clock_->NowNs() / 1000;
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId == IdOf(71)) {
        EXPECT_EQ(frame.format, kFormatFdBrs);
        ASSERT_EQ(frame.len, 32);
        positionAtUs.push_back(nowUs);
        // Bytes 24-31: the device clock in 256 µs, above 24 zero bits.
        const uint64_t stamp = Word(frame.data, 24);
        EXPECT_EQ(stamp & 0xFFFFFF, 0u);
        EXPECT_EQ(stamp >> 24, static_cast<uint64_t>(nowUs) >> 8);
        EXPECT_EQ(WordBits(Word(frame.data, 16), 19, 31), 4u);
      }
      if (frame.arbId == IdOf(223)) versionPasses.push_back(pass);
      if (frame.arbId == IdOf(182)) faultPasses.push_back(pass);
      for (const uint32_t silent : {75u, 105u, 90u, 283u, 181u, 196u, 197u, 118u}) {
        EXPECT_NE(frame.arbId, IdOf(silent)) << silent;
      }
    }
    ClearRecorded();
  }
  EXPECT_EQ(IdOf(71), 0x050445C0u + kId);
  ASSERT_EQ(positionAtUs.size(), 110u);
  for (size_t i = 0; i < positionAtUs.size(); ++i) {
    EXPECT_EQ(positionAtUs[i] % 10000, 0) << i;
  }
  for (const std::vector<int>* passes : {&versionPasses, &faultPasses}) {
    ASSERT_EQ(passes->size(), 4u);
    for (size_t i = 1; i < passes->size(); ++i) EXPECT_EQ((*passes)[i] - (*passes)[i - 1], 250);
  }

  // A period set for a row of 8 zero bytes; a key not in the table is refused.
  ASSERT_EQ(SetConfig(1015, 196 | 100 << 16), 0);
  EXPECT_EQ(SetConfig(1015, 300 | 100 << 16), 0xEE);
  ClearRecorded();
  std::vector<int> zeroPasses;
  for (int pass = 1; pass <= 500; ++pass) {
    Step();
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId == IdOf(196)) {
        EXPECT_EQ(frame.data, std::vector<uint8_t>(8, 0));
        zeroPasses.push_back(pass);
      }
    }
    ClearRecorded();
  }
  EXPECT_EQ(IdOf(196), 0x05046500u + kId);
  ASSERT_GE(zeroPasses.size(), 4u);
  for (size_t i = 1; i < zeroPasses.size(); ++i) EXPECT_EQ(zeroPasses[i] - zeroPasses[i - 1], 100);
  // The version-id row, once a period is set.
  ASSERT_EQ(SetConfig(1015, 283 | 10 << 16), 0);
  EXPECT_EQ(IdOf(283) >> 6 & 0x3FF, 14u);
  EXPECT_EQ(LatestOf(283), (std::vector<uint8_t>{0x19, 1, 0x01, 0x02, 0, 0, 0, 0}));
}

TEST_F(EncorixTest, ThePositionFieldIsLimitedAndFlagged) {
  struct Case {
    double rotations;
    int32_t field;
    bool limited;
  };
  for (const Case c : {Case{16383.0, 67104768, false}, Case{16384.0, 67108863, true}, Case{-16384.0, -67108864, false},
                       Case{-16385.0, -67108864, true}}) {
    SCOPED_TRACE(c.rotations);
    ASSERT_EQ(Set("AddPosition", c.rotations - Get("RawPosition")), 0);
    const std::vector<uint8_t> frame = LatestOf(kEncorixPositionFrame, 10);
    EXPECT_EQ(WordSigned(Word(frame, 0), 19, 45), c.field);
    EXPECT_EQ(WordBit(Word(frame, 0), 62), c.limited);
    EXPECT_EQ(Config(878), static_cast<uint32_t>(c.field));
    EXPECT_EQ(Get("Position"), c.rotations);  // the physics value is not limited
  }
}

// Every field of the position frame in its own bits, byte for byte (the time
// field apart, which the test above checks).
TEST_F(EncorixTest, ThePositionFrameCarriesEachFieldInItsBits) {
  ASSERT_EQ(Set("RawPosition", 0.75), 0);
  ASSERT_EQ(Set("Velocity", 1.0), 0);
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  const std::vector<uint8_t> frame = LatestOf(kEncorixPositionFrame, 40);
  ASSERT_EQ(frame.size(), 32u);
  // Velocity 512 (1.25 x 410), position 3072, absolute position -1024, the
  // health bit; raw velocity 410 and position since boot 3072; supply byte
  // 159, health 3, the constant 4 and no faults.
  const std::vector<uint8_t> expected = {0x00, 0x02, 0x00, 0x60, 0x00, 0x00, 0x00, 0x27,  //
                                         0x9A, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00,  //
                                         0x9F, 0xC0, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 24), expected);
}

TEST_F(EncorixTest, ConfigValuesThatAreNoNumbersCountAsZero) {
  ASSERT_EQ(SetConfig(1011, FloatBits(0.25f)), 0);
  EXPECT_EQ(Encorix_MagnetOffsetWord(), 1024);
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY, 0x1p-104f, -0x1p-110f}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(SetConfig(1011, FloatBits(0.25f)), 0);
    ASSERT_EQ(SetConfig(1011, FloatBits(bad)), 0);
    EXPECT_EQ(Encorix_MagnetOffsetWord(), 0);
    EXPECT_EQ(AsFloat(Config(1011)), 0.0f);
  }
  // 2^-103 itself is a value: 2^-91 of a count truncates to 0 all the same.
  ASSERT_EQ(SetConfig(821, FloatBits(0x1p-103f)), 0);
  EXPECT_EQ(AsFloat(Config(821)), 0x1p-103f);
  ASSERT_EQ(SetConfig(821, FloatBits(0x1p-104f)), 0);
  EXPECT_EQ(Config(821), 0u);
  // The offset keeps the word's top bits; its 13 low bits are signed.
  WriteLe16(Fw().storage.configRecord + kEncorixMagnetOffset, 0xE000);
  ASSERT_EQ(SetConfig(1011, FloatBits(-0.5f)), 0);
  EXPECT_EQ(Encorix_MagnetOffsetWord(), 0xE000 | 0x1800);
  EXPECT_EQ(AsFloat(Config(1011)), -0.5f);
  // Every write marks the record dirty; the custom parameters are raw.
  Fw().storage.config.saveRequest = 0;
  ASSERT_EQ(SetConfig(822, 0xFFFFFFFFu), 0);
  EXPECT_NE(Fw().storage.config.saveRequest, 0);
  EXPECT_EQ(Config(822), 0xFFFFFFFFu);
  EXPECT_EQ(Config(4000), 0u);
}

// The configs at the wire: requests on service channel 1 (0x05047C00 + n),
// replies on 0x05047C40 + n.
class EncorixServiceTest : public SensorServiceTest<EncorixTest, 0x05047C00u> {};

TEST_F(EncorixServiceTest, TheReadoutsAndTheFactoryDefaultAtTheWire) {
  tester_.Clear();
  const Records defaults = {{827, 0}, {1011, 0}, {2709, FloatBits(0.5f)}, {822, 0}, {823, 0}};
  EXPECT_EQ(Configs(), defaults);
  EXPECT_EQ(RecordsOf(Exchange({0xC5, 0x02}), 2), defaults);

  EXPECT_EQ(Apply({{827, 1}, {1011, FloatBits(0.25f)}, {2709, FloatBits(1.0f)}, {822, 7}, {823, 9}})[0], 0x04);
  EXPECT_EQ(Configs(), (Records{{827, 1}, {1011, FloatBits(0.25f)}, {2709, FloatBits(1.0f)}, {822, 7}, {823, 9}}));
  EXPECT_EQ(Apply({{1015, 300 | 100 << 16}}), (Bytes{0x7F, 0xC4, 0xEE}));

  // The factory default clears the whole record, the direction included.
  uint8_t* record = Fw().storage.configRecord;
  std::memset(record + 4, 0xFF, kSensor.config.bytes - 4);
  EXPECT_EQ(Exchange({0xC5, 0x01}), (Bytes{0x05, 0x01}));
  EXPECT_EQ(std::vector<uint8_t>(record, record + kSensor.config.bytes), std::vector<uint8_t>(kSensor.config.bytes, 0));
  EXPECT_EQ(Configs(), defaults);

  // The signal readout: its ids in order, with their values.
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  ASSERT_EQ(Set("RawPosition", 0.5), 0);
  tester_.Step(40);
  const Records signals = RecordsOf(Exchange({0xC5, 0x07}), 2);
  std::vector<uint16_t> ids;
  for (const auto& [id, value] : signals) ids.push_back(id);
  const std::span<const uint16_t> expected = Firmware_SignalReadoutIds();
  EXPECT_EQ(ids, std::vector<uint16_t>(expected.begin(), expected.end()));
  ASSERT_EQ(ids.size(), 34u);
  EXPECT_EQ(ids.front(), 878);
  for (const auto& [id, value] : signals) {
    if (id == 878 || id == 2211) {
      EXPECT_EQ(value, 2048u) << id;
    }
    if (id == 826) {
      EXPECT_EQ(AsFloat(value), 4.0f);
    }
    if (id == 2212) {
      EXPECT_EQ(value, 159u);
    }
    if (id == 2213) {
      EXPECT_EQ(value, 3u);
    }
    if (id == 732) {
      EXPECT_EQ(value, static_cast<uint32_t>(-2048));
    }
  }
}

// Run in a child process by the test below, in the directory it names.
TEST_F(EncorixServiceTest, DISABLED_SetTheDirectionForTheNextProcess) {
  const char* dir = std::getenv(kWorkDirVariable);
  ASSERT_NE(dir, nullptr);
  std::filesystem::current_path(dir);
  handle_ = CreateAndInit(kId + 1);
  ASSERT_EQ(SetConfig(827, 1), 0);
  ASSERT_EQ(SetConfig(1011, FloatBits(0.125f)), 0);
  ASSERT_EQ(SetConfig(823, 77), 0);
  ASSERT_TRUE(RunUntilSaved(Fw().storage.config));
}

TEST_F(EncorixServiceTest, ADeviceKeepsItsConfigsInALaterProcess) {
  ASSERT_EQ(::setenv(kWorkDirVariable, std::filesystem::current_path().c_str(), 1), 0);
  const qorv::tarvane::testing::ChildResult child =
      qorv::tarvane::testing::RunTestInChild("EncorixServiceTest.DISABLED_SetTheDirectionForTheNextProcess");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  handle_ = CreateAndInit(kId + 1);
  Run(50);
  EXPECT_EQ(Config(827), 1u);
  EXPECT_EQ(AsFloat(Config(1011)), 0.125f);
  EXPECT_EQ(Config(823), 77u);
  ASSERT_EQ(Set("RawPosition", 1.0), 0);
  EXPECT_EQ(Get("Position"), -1.0 + 0.125);
}

TEST_F(EncorixTest, TheLedShowsTheStartThenTheMagnetHealth) {
  // Before the first pass with elapsed time: orange, no times.
  ExpectLed(kOrange, kOrange, 0, 0);
  Step();
  ExpectLed(kRed, kOff, 300, 300);
  Run(99);
  ExpectLed(kRed, kOff, 300, 300);
  Step();
  ExpectLed(kGreen, kOff, 100, 30);  // no health input: green
  ASSERT_EQ(Set("MagnetHealth", 2), 0);
  Step();
  ExpectLed(kGreen, kOff, 100, 30);  // the health before this pass's update
  Step();
  ExpectLed(kOrange, kOff, 100, 30);
  ASSERT_EQ(Set("MagnetHealth", 1), 0);
  Run(2);
  ExpectLed(kRed, kOff, 100, 30);
  // The phase runs 0 to 130: on while it is at most 100, off for the 30 after.
  ASSERT_EQ(Set("MagnetHealth", 3), 0);
  Run(200);
  int onPasses = 0;
  for (int i = 0; i < 131 * 3; ++i) {
    Step();
    if ((Fw().leds.leds[0].flags & 3) == kGreen) ++onPasses;
  }
  EXPECT_EQ(onPasses, 101 * 3);
  // A running blink.
  Fw().runtime.blinkCountdownMs = 50;
  Step();
  ExpectLed(kOrange, kOff, 25, 100);
  EXPECT_EQ(Config(832), kOrange);
  EXPECT_EQ(Config(836), 1u);
  EXPECT_EQ(Config(837), 6u);
  EXPECT_EQ(Config(834), 0u);
  // The LED frame: the second LED's bytes are 0.
  Run(60);
  ASSERT_EQ(SetConfig(1015, kSensorLedFrame | 10 << 16), 0);
  EXPECT_EQ(LatestOf(kSensorLedFrame), (std::vector<uint8_t>{1, kGreen, 100 / 16, 30 / 16, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
