// The Pinnix simulator, tested from inside its plug-in on a host clock that
// moves 1 ms per pass: its status frames with no inputs and no files, the
// physics inputs and values through the plug-in's slots (current, supply,
// quadrature, digital and pulse-width inputs) and the frames that show them,
// and its config ids: the readout list and values, the write rules and the
// factory default, also at the wire through its service channel.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/pinnix/pinnix_configs.hpp"
#include "simulators/sensors/pinnix/pinnix_device.hpp"
#include "simulators/sensors/pinnix/pinnix_frames.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "simulators/sensors/sensor_supply.hpp"
#include "tests/simulators/host/iso_tester.hpp"
#include "tests/simulators/host/plugin_harness.hpp"
#include "tests/simulators/sensors/sensor_model_fixture.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr int kId = 3;
constexpr int kFormatFdBrs = 3;

uint32_t IdOf(uint32_t key) { return 0x0B040000u + ((208 + key) << 6) + kId; }

class PinnixTest : public SensorModelTest<PinnixInstance, kId> {
 protected:
  uint32_t FrameIdOf(uint32_t key) const override { return IdOf(key); }

  // A config write as the service channel passes it: the device's result.
  uint8_t SetConfig(uint16_t id, uint32_t value) {
    SimHost_SetCurrent(&CoreOf(handle_));
    uint8_t result = 0xFF;
    EXPECT_TRUE(Firmware_DeviceSetConfigValue(id, value, result)) << id;
    return result;
  }
  uint32_t Config(uint16_t id) {
    SimHost_SetCurrent(&CoreOf(handle_));
    uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(Firmware_DeviceConfigValue(id, value)) << id;
    return value;
  }
};

TEST_F(PinnixTest, WithNoInputsItSendsTheCombinedFrameOnTheClockAndTheVersionAndFaults) {
  ClearRecorded();
  std::vector<int64_t> combinedAtUs;
  std::vector<int> versionPasses;
  std::vector<int> faultPasses;
  for (int pass = 1; pass <= 1100; ++pass) {
    Step();
    const int64_t nowUs = clock_->NowNs() / 1000;
    for (const SentFrame& frame : Sent()) {
      // The status frames go as CAN FD with bit-rate switch (the device-number
      // claim's frames, which go beside them, are classic).
      for (const uint32_t key : {260u, 223u, 182u}) {
        if (frame.arbId == IdOf(key)) {
          EXPECT_EQ(frame.format, kFormatFdBrs) << key;
        }
      }
      if (frame.arbId == IdOf(260)) {
        ASSERT_EQ(frame.len, 48);
        combinedAtUs.push_back(nowUs);
        // Bytes 43-47: the device clock in 256 µs.
        uint64_t stamp = 0;
        for (int i = 0; i < 5; ++i) stamp |= uint64_t{frame.data[43 + i]} << (8 * i);
        EXPECT_EQ(stamp, static_cast<uint64_t>(nowUs) >> 8);
      }
      if (frame.arbId == IdOf(223)) versionPasses.push_back(pass);
      if (frame.arbId == IdOf(182)) faultPasses.push_back(pass);
      for (const uint32_t silent : {233u, 235u, 236u, 259u, 234u}) EXPECT_NE(frame.arbId, IdOf(silent)) << silent;
    }
    ClearRecorded();
  }
  EXPECT_EQ(IdOf(260), 0x0B047503u);
  EXPECT_EQ(IdOf(223), 0x0B046BC3u);
  EXPECT_EQ(IdOf(182), 0x0B046183u);
  // Every 10 ms on the boundaries of the device clock.
  ASSERT_EQ(combinedAtUs.size(), 110u);
  for (size_t i = 0; i < combinedAtUs.size(); ++i) {
    EXPECT_EQ(combinedAtUs[i] % 10000, 0) << i;
    if (i > 0) {
      EXPECT_EQ(combinedAtUs[i] - combinedAtUs[i - 1], 10000) << i;
    }
  }
  for (const std::vector<int>* passes : {&versionPasses, &faultPasses}) {
    ASSERT_EQ(passes->size(), 4u);
    for (size_t i = 1; i < passes->size(); ++i) EXPECT_EQ((*passes)[i] - (*passes)[i - 1], 250);
  }

  // With no inputs the combined frame holds only the quadrature segment's
  // valid bit and the stamp.
  const std::vector<uint8_t> frame = LatestOf(260);
  EXPECT_EQ(Word(frame, 0), 0u);  // floating inputs are open under close state 0
  EXPECT_EQ(Word(frame, 8), 0u);
  EXPECT_EQ(Word(frame, 16), 0u);
  EXPECT_EQ(Word(frame, 24), uint64_t{1} << 46);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 32, frame.begin() + 43), std::vector<uint8_t>(11, 0));
}

TEST_F(PinnixTest, TheSwitchedOutputCutsOffAbove300MilliampereAndTheSupplyCode) {
  // The current is scaled in single precision: 0.251 A is 250 mA (in double
  // it would be 251).
  ASSERT_EQ(Set("RequestedOutputCurrent", 0.251), 0);
  EXPECT_DOUBLE_EQ(Get("RequestedOutputCurrent"), 0.250);
  // 0.301 A is 301 mA, above the limit.
  ASSERT_EQ(Set("RequestedOutputCurrent", 0.301), 0);
  Step();
  EXPECT_EQ(Get("OutputCurrent"), 0.0);
  EXPECT_DOUBLE_EQ(Get("RequestedOutputCurrent"), 0.301);
  EXPECT_EQ(Config(2692), 1u);
  std::vector<uint8_t> digital = LatestOf(260);
  EXPECT_EQ(digital[0] & 0x10, 0x10);
  EXPECT_EQ(digital[3], 0);
  // The output frame, once its period is set.
  ASSERT_EQ(SetConfig(1015, 234 | 100 << 16), 0);
  EXPECT_EQ(SetConfig(1015, 4321 | 100 << 16), 0xEE);
  const std::vector<uint8_t> output = LatestOf(234, 210);
  EXPECT_EQ(output, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x0C}));

  ASSERT_EQ(Set("RequestedOutputCurrent", 0.300), 0);
  Step();
  EXPECT_DOUBLE_EQ(Get("OutputCurrent"), 0.3);
  digital = LatestOf(260);
  EXPECT_EQ(digital[0] & 0x10, 0);
  EXPECT_EQ(digital[3], 150);
  EXPECT_EQ(LatestOf(234, 210), std::vector<uint8_t>(8, 0));

  struct Supply {
    double volts;
    uint8_t code;
  };
  for (const Supply supply : {Supply{12.0, 80}, Supply{3.9, 0}, Supply{30.0, 255}, Supply{1e300, 255}, Supply{-1e300, 0},
                             Supply{-5.0, 0}}) {
    SCOPED_TRACE(supply.volts);
    ASSERT_EQ(Set("SupplyVoltage", supply.volts), 0);
    EXPECT_EQ(LatestOf(260)[2], supply.code);
    EXPECT_EQ(Config(2693), supply.code);
  }
  EXPECT_EQ(Get("SupplyVoltage"), 0.0);  // a negative supply saturates at 0
  EXPECT_EQ(Firmware_SupplyVoltageCode(1011), 0);
  EXPECT_EQ(Firmware_SupplyVoltageCode(1012), 0);
  EXPECT_EQ(Firmware_SupplyVoltageCode(7564), 255);
  EXPECT_EQ(Firmware_SupplyVoltageCode(7565), 255);
}

TEST_F(PinnixTest, TheQuadratureCountsInSixtyFourBits) {
  const auto position = [&] { return WordSigned(Word(LatestOf(260), 24), 0, 26); };
  const auto velocity = [&] { return WordSigned(Word(LatestOf(260), 24), 27, 45); };
  ASSERT_EQ(Set("RawQuadraturePosition", 4096), 0);
  EXPECT_EQ(position(), 4096);
  EXPECT_EQ(Get("QuadraturePosition"), 1.0);
  // The same raw position again adds nothing.
  ASSERT_EQ(Set("RawQuadraturePosition", 4096), 0);
  EXPECT_EQ(position(), 4096);
  EXPECT_EQ(Get("RawQuadraturePosition"), 4096.0);

  ASSERT_EQ(Set("QuadratureVelocity", 4096), 0);
  EXPECT_EQ(velocity(), 512);
  EXPECT_EQ(Get("QuadratureVelocity"), 4100.0);  // kept in 10 edges per second

  // With 32-bit products 65536 counts would overflow.
  ASSERT_EQ(Set("RawQuadraturePosition", 65536), 0);
  EXPECT_EQ(position(), 65536);
  EXPECT_EQ(Get("QuadraturePosition"), 16.0);

  // Inverted, the reported values change sign; the count does not.
  ASSERT_EQ(SetConfig(2866, 1), 0);
  EXPECT_EQ(position(), -65536);
  EXPECT_EQ(velocity(), -512);
  EXPECT_EQ(Get("QuadraturePosition"), -16.0);
  EXPECT_EQ(Config(2679), static_cast<uint32_t>(-65536));
  // A position set through config 2868 (rotations) replaces the count.
  ASSERT_EQ(SetConfig(2866, 0), 0);
  ASSERT_EQ(SetConfig(2868, FloatBits(2.5f)), 0);
  EXPECT_EQ(position(), 10240);
  // A NaN is no position: the count stays.
  EXPECT_EQ(SetConfig(2868, FloatBits(std::nanf(""))), 0);
  EXPECT_EQ(Fw().inputs.rawQuadratureCount, 10240);
  EXPECT_EQ(position(), 10240);
  // With 1 edge per rotation even 11240 counts need the 64-bit product.
  ASSERT_EQ(SetConfig(2708, 1), 0);
  ASSERT_EQ(Set("RawQuadraturePosition", 66536), 0);
  EXPECT_EQ(Fw().inputs.quadraturePosition, int64_t{1073741824} * 11240 >> 18);
}

TEST_F(PinnixTest, DigitalInputsCloseByTheirCloseState) {
  ASSERT_EQ(Set("S1State", 2), 0);
  ASSERT_EQ(SetConfig(2869, 3), 0);  // CloseWhenHigh
  EXPECT_EQ(Get("S1Closed"), 1.0);
  EXPECT_EQ(Get("S1State"), 2.0);
  std::vector<uint8_t> frame = LatestOf(260);
  EXPECT_EQ(frame[0] & 0x23, 0x22);
  ASSERT_EQ(SetConfig(2869, 5), 0);  // CloseWhenLow
  EXPECT_EQ(Get("S1Closed"), 0.0);
  EXPECT_EQ(Config(2871), 0u);
  frame = LatestOf(260);
  EXPECT_EQ(frame[0] & 0x23, 0x02);

  // Every state under every close state.
  constexpr bool kClosed[3][6] = {
      {false, true, true, false, true, false},   // floating
      {true, false, true, false, false, true},   // low
      {true, false, false, true, true, false},   // high
  };
  for (int32_t state = 0; state < 3; ++state) {
    for (uint32_t close = 0; close < 6; ++close) {
      EXPECT_EQ(Pinnix_Closed(state, close), kClosed[state][close]) << state << " " << close;
    }
  }
  EXPECT_FALSE(Pinnix_Closed(3, 0));
  // S2 with its own close state in bits 4-7.
  ASSERT_EQ(Set("S2State", 1), 0);
  ASSERT_EQ(SetConfig(2870, 4), 0);  // CloseWhenNotLow
  EXPECT_EQ(Get("S2Closed"), 0.0);
  EXPECT_EQ(Config(2869), 5u);
  EXPECT_EQ(Config(2870), 4u);
}

TEST_F(PinnixTest, APulseWidthInputIsValidOnlyInItsMeasuredRange) {
  ASSERT_EQ(Set("PWM1RiseToRise", 0.001), 0);
  ASSERT_EQ(Set("PWM1RiseToFall", 0.0005), 0);
  std::vector<uint8_t> frame = LatestOf(260);
  EXPECT_TRUE(WordBit(Word(frame, 8), 46));
  EXPECT_EQ(ReadLe16(frame.data(), 14), 500);
  EXPECT_EQ(Get("PWM1RiseToRise"), 0.001);
  EXPECT_FALSE(WordBit(Word(frame, 16), 46));  // PWM2 is not measuring

  ASSERT_EQ(Set("PWM1RiseToRise", 0.0007), 0);
  frame = LatestOf(260);
  EXPECT_FALSE(WordBit(Word(frame, 8), 46));
  EXPECT_EQ(ReadLe16(frame.data(), 14), 350);
  // Beyond 0x1FFFD µs the time reads 0xFFFF.
  ASSERT_EQ(Set("PWM1RiseToRise", 0.2), 0);
  EXPECT_EQ(ReadLe16(LatestOf(260).data(), 14), 0xFFFF);
  EXPECT_EQ(Config(2685), 0xFFFFu);

  PinnixPwmInput pwm{};
  struct Period {
    int32_t riseToRise;
    int32_t riseToFall;
    bool valid;
  };
  for (const Period p : {Period{701, 0, false}, Period{702, 0, true}, Period{704, 704, true}, Period{704, 706, false},
                         Period{19999, 0, true}, Period{20000, 0, false}}) {
    pwm.riseToRiseUs = p.riseToRise;
    pwm.riseToFallUs = p.riseToFall;
    EXPECT_EQ(Pinnix_PwmPeriodValid(pwm), p.valid) << p.riseToRise << " " << p.riseToFall;
  }
}

TEST_F(PinnixTest, APulseWidthPositionTakesItsOffsetOnTheFirstValidPeriod) {
  const auto position = [&](size_t at) { return WordSigned(Word(LatestOf(260), at), 0, 26); };
  const auto velocity = [&](size_t at) { return WordSigned(Word(LatestOf(260), at), 27, 45); };
  // Before a valid period the position is reported as it is.
  ASSERT_EQ(Set("PWM1Position", 1.75), 0);
  ASSERT_EQ(Set("PWM1Velocity", -2.0), 0);
  EXPECT_EQ(position(8), 7168);
  EXPECT_EQ(velocity(8), -1024);
  // The first valid period moves it into the first rotation (the
  // discontinuity point 0.5 wraps the upper half below zero).
  ASSERT_EQ(Set("PWM1RiseToRise", 0.001), 0);
  EXPECT_EQ(position(8), 3072 - 4096);
  EXPECT_EQ(Fw().inputs.pwm[kPinnixPwm1].positionOffset, (-1024 - 7168) * 4);
  // Then it stays, and the position follows the input.
  ASSERT_EQ(Set("PWM1Position", 2.0), 0);
  EXPECT_EQ(position(8), 8192 - 8192);
  EXPECT_EQ(Config(2686), 0u);
  // Inverted with an absolute offset of a quarter rotation.
  ASSERT_EQ(SetConfig(2860, 1), 0);
  ASSERT_EQ(SetConfig(2858, FloatBits(0.25f)), 0);
  EXPECT_EQ(position(8), 1024);
  EXPECT_EQ(Get("PWM1Position"), 2.0);

  // PWM2 with its discontinuity point at 0.9: a position of 0.75 stays.
  ASSERT_EQ(SetConfig(2863, FloatBits(0.9f)), 0);
  ASSERT_EQ(Set("PWM2Position", 0.75), 0);
  ASSERT_EQ(Set("PWM2RiseToRise", 0.002), 0);
  ASSERT_EQ(Set("PWM2Connected", 1), 0);
  EXPECT_EQ(position(16), 3072);
  EXPECT_EQ(Get("PWM2Connected"), 1.0);

  // A second init fixes the offsets anew, from the inputs as they are and
  // the config record as it was saved (inverted, a quarter rotation).
  ASSERT_EQ(Set("PWM1Position", 1.25), 0);
  Run(300);
  const uint64_t boot[2] = {kId, 0};
  ASSERT_EQ(Api().InitDevice(handle_, boot), 0);
  EXPECT_EQ(Get("PWM1Position"), 1.25);
  EXPECT_EQ(position(8), (-(20480 + 16384) + 1024 * 4) >> 2);
  EXPECT_EQ(Fw().inputs.pwm[kPinnixPwm1].positionOffset, 4096 * 4);
}

TEST_F(PinnixTest, TheConfigReadoutAndItsValuesOnAnAllZeroRecord) {
  const std::span<const uint16_t> ids = Firmware_ConfigReadoutIds();
  EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.end()),
            (std::vector<uint16_t>{822, 823, 2695, 2696, 2869, 2870, 2708, 2866, 2858, 2859, 2860, 2862, 2863, 2864}));
  for (const uint16_t id : ids) {
    const uint32_t expected = id == 2708 ? 4096 : (id == 2859 || id == 2863) ? FloatBits(0.5f) : 0;
    EXPECT_EQ(Config(id), expected) << id;
  }
  const std::span<const uint16_t> signals = Firmware_SignalReadoutIds();
  EXPECT_EQ(std::vector<uint16_t>(signals.begin(), signals.end()),
            (std::vector<uint16_t>{830,   413,   1049,  829,   830,   1049,  832,   833,   836,   837,   834,  835,
                                   838,   839,   840,   841,   842,   10001, 10002, 10004, 10005, 10007, 10008, 10010,
                                   10011, 10013, 10014, 10118, 10119, 2677,  2678,  2679,  2857,  2694,  2693, 2692,
                                   2685,  2687,  2686,  2688,  2689,  2691,  2690,  2847,  2871,  2872}));
  // Ids the Pinnix does not know are left to the common ids (which read them as 0).
  uint32_t value = 7;
  for (const uint16_t id : {840, 2687, 2691, 413}) EXPECT_FALSE(Firmware_DeviceConfigValue(id, value)) << id;
  uint8_t result = 0;
  EXPECT_FALSE(Firmware_DeviceSetConfigValue(2216, 0, result));
}

// Each write rule: the value written, the value read back and the record
// bytes it lands in.
TEST_F(PinnixTest, ConfigWritesAreClampedToTheirFields) {
  struct Write {
    uint16_t id;
    uint32_t value;
    uint32_t readBack;
  };
  const Write writes[] = {
      {822, 0x89ABCDEF, 0x89ABCDEF},
      {823, 0xFFFFFFFF, 0xFFFFFFFF},
      {2695, 7, 3},
      {2696, 6, 2},
      {2869, 9, 5},
      {2869, static_cast<uint32_t>(-1), 0},
      {2870, 0xFFFF, 0},  // a 16-bit -1
      {2870, 65536 + 2, 2},  // its low 16 bits
      {2708, 0, 1},
      {2708, 2'000'000, 1048575},
      {2708, static_cast<uint32_t>(-5), 1},
      {2708, 1000, 1000},
      {2866, 5, 1},
      {2860, 0, 0},
      {2864, 1, 1},
      {2858, FloatBits(-3.0f), FloatBits(-1.0f)},
      {2858, FloatBits(0.3f), FloatBits(1229.0f / 4096.0f)},
      {2858, FloatBits(std::nanf("")), FloatBits(1229.0f / 4096.0f)},  // a NaN keeps the field
      {2862, FloatBits(-0.3f), FloatBits(-1229.0f / 4096.0f)},
      {2859, FloatBits(0.0f), FloatBits(0.0f)},
      {2859, FloatBits(0.25f), FloatBits(0.25f)},
      {2859, FloatBits(std::nanf("")), FloatBits(0.25f)},
      {2863, FloatBits(1.5f), FloatBits(0.5f)},
      {2863, FloatBits(-0.25f), FloatBits(0.75f)},
      {2861, FloatBits(2.0f), FloatBits(1.0f)},
      {2865, FloatBits(-1.0f), FloatBits(0.0f)},
      {2867, FloatBits(0.5f), FloatBits(0.5f)},
      {2867, FloatBits(std::nanf("")), FloatBits(0.5f)},
      {2861, FloatBits(-std::nanf("")), FloatBits(1.0f)},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(::testing::Message() << write.id << " <- " << std::hex << write.value);
    Fw().storage.config.saveRequest = 0;
    EXPECT_EQ(SetConfig(write.id, write.value), 0);
    EXPECT_EQ(Config(write.id), write.readBack);
    EXPECT_NE(Fw().storage.config.saveRequest, 0);
  }
  // Where they landed: edges per rotation in bits 8-27 beside the close states.
  const uint8_t* record = Fw().storage.configRecord;
  EXPECT_EQ(ReadLe32(record + kPinnixInputWord), 1000u << 8 | 2u << 4);
  EXPECT_EQ(record[kPinnixFloatStates], 0x0B);
  EXPECT_EQ(record[kPinnixDirections], 0x05);
  EXPECT_EQ(ReadLe32(record + kPinnixCustomParam0), 0x89ABCDEFu);
  EXPECT_EQ(static_cast<int16_t>(ReadLe16(record, kPinnixAbsoluteOffset)), 1229);
  EXPECT_EQ(static_cast<int16_t>(ReadLe16(record, kPinnixDiscontinuity)), -1024);
  EXPECT_EQ(static_cast<int16_t>(ReadLe16(record, kPinnixDiscontinuity + 2)), 1024);

  // Clearing the sticky 5 V fault.
  uint8_t* sticky = Fw().storage.faultRecord + kStickyFaultOffset;
  WriteLe64(sticky, 0x80000010u);
  Fw().storage.fault.saveRequest = 0;
  EXPECT_EQ(Config(10119), 1u);
  EXPECT_EQ(SetConfig(10120, 0), 0);
  EXPECT_EQ(ReadLe64(sticky), 0x10u);
  EXPECT_NE(Fw().storage.fault.saveRequest, 0);
  EXPECT_EQ(Config(10119), 0u);
}

TEST_F(PinnixTest, AFactoryDefaultClearsTheRecordButBitOneOfByteFour) {
  uint8_t* record = Fw().storage.configRecord;
  std::memset(record, 0xFF, kSensor.config.bytes);
  SimHost_SetCurrent(&CoreOf(handle_));
  Fw().storage.config.saveRequest = 0;
  Firmware_DeviceFactoryDefault();
  std::vector<uint8_t> expected(kSensor.config.bytes, 0);
  expected[kPinnixKeepByte] = 0x02;
  EXPECT_EQ(std::vector<uint8_t>(record, record + kSensor.config.bytes), expected);
  EXPECT_NE(Fw().storage.config.saveRequest, 0);
  record[kPinnixKeepByte] = 0xFD;
  Firmware_DeviceFactoryDefault();
  EXPECT_EQ(record[kPinnixKeepByte], 0);
  EXPECT_EQ(Config(2708), 4096u);
}

TEST_F(PinnixTest, PhysicsNamesTheDeviceDoesNotKnow) {
  const std::string unknown = "Distance";
  const SimTextView text = {unknown.data(), unknown.size()};
  double value = 0;
  EXPECT_EQ(Api().SetPhysicsInput(handle_, &text, 1.0), 1201);
  EXPECT_EQ(Api().GetPhysicsValue(handle_, &text, &value), 1201);
  EXPECT_EQ(Api().GetLastError(), 1201);
  EXPECT_EQ(Api().SetPhysicsInput(handle_ + 8, &text, 1.0), 1200);
  // Inputs may be named by the simulation's alias texts behind a device
  // prefix; values are read by their exact names.
  EXPECT_EQ(Set("Pinnix[3]/S2:state", 1), 0);
  EXPECT_EQ(Set("PWM1:riseToRise", 0.004), 0);
  EXPECT_EQ(Get("S2State"), 1.0);
  EXPECT_EQ(Get("PWM1RiseToRise"), 0.004);
  EXPECT_EQ(Api().GetLastError(), 0);
  const std::string prefixed = "Pinnix[3]/S2:state";
  const SimTextView prefixedText = {prefixed.data(), prefixed.size()};
  EXPECT_EQ(Api().GetPhysicsValue(handle_, &prefixedText, &value), 1201);
  // Outside values saturate into their fields.
  EXPECT_EQ(Set("RawQuadraturePosition", 1e300), 0);
  EXPECT_EQ(Get("RawQuadraturePosition"), 2147483647.0);
  EXPECT_EQ(Set("S1State", std::nan("")), 0);
  EXPECT_EQ(Get("S1State"), 0.0);
}

// The configs at the wire: requests on service channel 1 (0x0B047C00 + n),
// replies on 0x0B047C40 + n.
class PinnixServiceTest : public SensorServiceTest<PinnixTest, 0x0B047C00u> {
 protected:
  // The records of a readout reply, which holds whole records only.
  static Records RecordsOf(const Bytes& reply, size_t from) {
    if (reply.size() >= from + 4) {
      EXPECT_EQ((reply.size() - from - 4) % 6, 0u);
    }
    return SensorServiceTest::RecordsOf(reply, from);
  }
  Records Configs() { return RecordsOf(Exchange({0xC3}), 1); }
  uint32_t ConfigOnWire(uint16_t id) {
    for (const auto& [recordId, value] : Configs()) {
      if (recordId == id) return value;
    }
    ADD_FAILURE() << id << " is not in the readout";
    return 0;
  }
};

TEST_F(PinnixServiceTest, TheConfigReadoutAndApplyAtTheWire) {
  tester_.Clear();
  const Records allZero = {{822, 0},  {823, 0},  {2695, 0}, {2696, 0}, {2869, 0}, {2870, 0}, {2708, 4096},
                           {2866, 0}, {2858, 0}, {2859, FloatBits(0.5f)}, {2860, 0}, {2862, 0},
                           {2863, FloatBits(0.5f)}, {2864, 0}};
  EXPECT_EQ(Configs(), allZero);
  // Command 2 gives the same block.
  EXPECT_EQ(RecordsOf(Exchange({0xC5, 0x02}), 2), allZero);

  // Edges per rotation clamped to the 20-bit field, at least 1.
  EXPECT_EQ(Apply(2708, 0), Applied());
  EXPECT_EQ(ConfigOnWire(2708), 1u);
  EXPECT_EQ(Apply(2708, 2'000'000), Applied());
  EXPECT_EQ(ConfigOnWire(2708), 1048575u);

  // A status period for a frame the device does not send is refused; one it
  // does send is taken.
  EXPECT_EQ(Apply(1015, 4321 | 100 << 16), (Bytes{0x7F, 0xC4, 0xEE}));
  EXPECT_EQ(Apply(1015, 234 | 100 << 16), Applied());

  // The apply with reset runs the device's factory default first.
  EXPECT_EQ(Exchange({0xC5, 0x03, 13, 0, 0, 0, 0x36, 0x03, 5, 0, 0, 0}), (Bytes{0x05, 0x03}));
  Records expected = allZero;
  expected[0].second = 5;
  EXPECT_EQ(Configs(), expected);

  // The factory default clears the record but bit 1 of its byte 4.
  uint8_t* record = Fw().storage.configRecord;
  std::memset(record, 0xFF, kSensor.config.bytes);
  Fw().storage.config.saveRequest = 0;
  EXPECT_EQ(Exchange({0xC5, 0x01}), (Bytes{0x05, 0x01}));
  std::vector<uint8_t> cleared(kSensor.config.bytes, 0);
  cleared[kPinnixKeepByte] = kPinnixKeepBit;
  EXPECT_EQ(std::vector<uint8_t>(record, record + kSensor.config.bytes), cleared);
  EXPECT_NE(Fw().storage.config.saveRequest, 0);
  EXPECT_EQ(Configs(), allZero);
  record[kPinnixKeepByte] = 0xFD;
  EXPECT_EQ(Exchange({0xC5, 0x01}), (Bytes{0x05, 0x01}));
  EXPECT_EQ(record[kPinnixKeepByte], 0);
}

TEST_F(PinnixServiceTest, TheSignalReadoutAtTheWire) {
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  ASSERT_EQ(Set("S1State", 2), 0);
  tester_.Clear();
  const Records signals = RecordsOf(Exchange({0xC5, 0x07}), 2);
  std::vector<uint16_t> ids;
  for (const auto& [id, value] : signals) ids.push_back(id);
  const std::span<const uint16_t> expected = Firmware_SignalReadoutIds();
  EXPECT_EQ(ids, std::vector<uint16_t>(expected.begin(), expected.end()));
  for (const auto& [id, value] : signals) {
    // Ids nobody serves read 0; the device's and the common ones their values.
    if (id == 840 || id == 2687 || id == 2691) {
      EXPECT_EQ(value, 0u) << id;
    }
    if (id == 2693) {
      EXPECT_EQ(value, 80u);
    }
    if (id == 2677) {
      EXPECT_EQ(value, 2u);
    }
    if (id == 413) {
      EXPECT_EQ(value, Firmware_UptimeSeconds(Fw().storage));
    }
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
