// The Ombrel build of the previous-generation firmware: what it does
// differently from the Brisant build, at its slots and on its frames. The
// literal ids here are the Ombrel's (device type 1) and the Brisant's (type 2).
#include <cstring>
#include <set>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_diag.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_flash.hpp"
#include "simulators/legacy/legacy_image.hpp"
#include "simulators/legacy/legacy_loops.hpp"
#include "simulators/legacy/legacy_output.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

static_assert(kOmbrel, "the Ombrel's own cases run in the Ombrel build");

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEnable = 0x401BF;
constexpr uint32_t kFrameA = 0x01040085;
constexpr uint32_t kBrisantFrameA = 0x02040085;
constexpr uint32_t kApi7 = 0x010401C5;
constexpr uint32_t kApi81 = 0x01041445;
constexpr uint32_t kApi83 = 0x010414C5;
constexpr uint32_t kApi85 = 0x01041545;
constexpr uint32_t kApi91 = 0x010416C5;
constexpr uint32_t kParamRead = 0x01041805;
constexpr uint32_t kParamWrite = 0x01041885;
constexpr uint32_t kParamReply = 0x01041845;

// A parameter frame's payload: number and ordinal, the value big-endian, the sub-value.
Bytes Param(uint16_t number, uint8_t ordinal, uint32_t value, uint8_t subValue = 0) {
  return {static_cast<uint8_t>(number >> 4), static_cast<uint8_t>((number & 0xF) << 4 | ordinal),
          static_cast<uint8_t>(value >> 24),  static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8),   static_cast<uint8_t>(value),
          0,                                  subValue};
}
int32_t ValueOf(const Bytes& reply) {
  return static_cast<int32_t>(uint32_t{reply.at(2)} << 24 | uint32_t{reply.at(3)} << 16 | uint32_t{reply.at(4)} << 8 |
                              reply.at(5));
}

class Ombrel : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
    Sent().clear();
  }

  void Send(uint32_t id, const Bytes& payload) {
    EXPECT_EQ(Api().FrameToDevice(static_cast<int>(id), static_cast<int>(payload.size()), payload.data(), 5), 0);
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Step(*d_);
  }
  void Enable() { ToAll(kEnable, {1, 0, 0, 0, 0, 0, 0, 0}); }

  std::vector<Bytes> Of(uint32_t id) const {
    std::vector<Bytes> out;
    for (const SentFrame& f : HostRecorder::Instance().sent) {
      if (f.arbId == id) out.push_back(f.data);
    }
    return out;
  }
  Bytes Last(uint32_t id) const {
    const std::vector<Bytes> all = Of(id);
    return all.empty() ? Bytes{} : all.back();
  }
  // A parameter request and the value of its reply (-1 when none came).
  int32_t Parameter(uint32_t id, const Bytes& payload) {
    Sent().clear();
    Send(id, payload);
    Ticks(2);
    const Bytes reply = Last(kParamReply);
    return reply.empty() ? -1 : ValueOf(reply);
  }
  int32_t ReadParam(uint16_t number, uint8_t ordinal = 0) {
    return ReplyValue(ParameterFrame(*d_, false, number, ordinal));
  }
  int32_t WriteParam(uint16_t number, uint8_t ordinal, uint32_t value, uint8_t subValue = 0) {
    return ReplyValue(ParameterFrame(*d_, true, number, ordinal, static_cast<int32_t>(value), subValue));
  }
  uint32_t SensorWord() const { return RecordU32(d_->config, kRecordSensorWord); }

  LegacyDeviceState* d_ = nullptr;
};

TEST_F(Ombrel, TheBootWritesItsOwnBlockAndStartsNoInputOfTheBrisant) {
  const uint8_t expected[kDeviceInformationBytes] = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0x01, 0x01, 0xE1, 0x07, 0x01, 0x00, 0x10, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(DeviceInformation(), expected, sizeof expected), 0);
  EXPECT_EQ(d_->inputPins, kPinForwardLimit | kPinReverseLimit);
  // No analog start value, pulse-width start values or IMU serial block.
  EXPECT_EQ(d_->analogRaw, 0);
  EXPECT_EQ(d_->analogSampleSum, 0);
  EXPECT_EQ(d_->pulseWidthNs, 0u);
  EXPECT_EQ(d_->pulseWidthConnected, 0);
  EXPECT_EQ(d_->imuSerial.baud, 0u);
  Ticks(10);
  EXPECT_EQ(d_->imuSerial.baud, 0u);
  EXPECT_EQ(d_->imuSerial.mode, 0u);
  EXPECT_EQ(d_->inputPins, kPinForwardLimit | kPinReverseLimit);
}

TEST_F(Ombrel, TheBusVoltageInputIsScaled514CountsPer14_72Volts) {
  const uint64_t h = HandleOf(*d_);
  // The measurement's voltage (1/256 V) and the bus-voltage byte of the api 83
  // frame (20 a volt above 4 V), once the filter has filled.
  const auto measured = [this](uint16_t counts, uint32_t scaled, uint8_t byte) {
    SCOPED_TRACE(counts);
    Sent().clear();
    Ticks(200);
    EXPECT_EQ(d_->control.filteredBusVoltage, counts);
    EXPECT_EQ(d_->output.busVoltage, static_cast<int32_t>(scaled));
    ASSERT_EQ(Last(kApi83).size(), 8u);
    EXPECT_EQ(Last(kApi83)[0], byte);
  };
  // A fresh device: 411 counts, 11.77 V in this scale.
  EXPECT_EQ(d_->busVoltageSamples[0], 411);
  EXPECT_NEAR(Read(h, "BusVoltage"), 11.77027, 1e-5);
  measured(411, 3013, 155);
  ASSERT_EQ(Set(h, ":busVoltage", 12), 0);
  for (const uint16_t sample : d_->busVoltageSamples) EXPECT_EQ(sample, 419);
  EXPECT_NEAR(Read(h, "BusVoltage"), 11.99938, 1e-5);
  measured(419, 3072, 160);
  // The output's lead voltage at full output is the bus voltage.
  d_->appliedOutput = 1023;
  EXPECT_EQ(Read(h, "MotorOutputLeadVoltage"), Read(h, "BusVoltage"));
  EXPECT_EQ(Read(h, "PercentOutput"), 1);
  d_->outputFlags = kOutputInverted;
  EXPECT_EQ(Read(h, "PercentOutput"), -1);
}

TEST_F(Ombrel, OnlyTheBusVoltageIsAnInputAndOnlyItAndTheOutputAreValues) {
  const uint64_t h = HandleOf(*d_);
  const uint32_t pins = d_->inputPins;
  for (const char* name :
       {"CurrentSupply", ":supplyCurrent", "CurrentStator", "LimitFwd", "Fwd Limit:value", "LimitRev", "QuadEncPos",
        "QuadEncVel", "AnalogPos", "AnalogVoltage", "PulseWidthPos", "PulseWidthUs", "AuklinAttached",
        "MotorOutputLeadVoltage", "PercentOutput", "Nope"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Set(h, name, 1), 1201);
  }
  EXPECT_EQ(d_->inputPins, pins);
  EXPECT_EQ(pins & (kPinForwardLimit | kPinReverseLimit | kPinImuAttached), kPinForwardLimit | kPinReverseLimit);
  EXPECT_EQ(d_->busVoltageSamples[0], 411);
  EXPECT_EQ(d_->supplyCurrentSamples[0], 0);
  for (const char* name : {"CurrentSupply", "LimitFwd", "QuadEncPos", "AnalogPos", "PulseWidthConnected",
                           "AuklinAttached", "AnalogVel"}) {
    SCOPED_TRACE(name);
    double value = 7;
    EXPECT_EQ(Get(h, name, value), 1201);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(Api().GetLastError(), 1201);
  }
  Read(h, "BusVoltage");
  EXPECT_EQ(Api().GetLastError(), 0);
}

TEST_F(Ombrel, TheBusVoltageScaleAndItsCalibration) {
  // Uncalibrated: 480461 / 65536 of the filtered sample, in 1/256 V.
  EXPECT_EQ(ScaledBusVoltage(419), 3072u);
  EXPECT_EQ(ScaledBusVoltage(411), 3013u);
  // A boot over a request that began with 0xBEEF takes enable value, divisor
  // and multiplier (offsets 2, 10 and 12).
  struct Case {
    uint16_t enable, divisor, multiplier;
    uint32_t at419;
  };
  const Case cases[] = {{1, 100, 200, 215}, {1, 0, 200, 0}, {0, 100, 200, 3072}, {7, 1, 65535, 7029456}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    uint8_t* buffer = d_->diag.rxBuffer;
    std::memset(buffer, 0, 16);
    buffer[0] = 0xEF;
    buffer[1] = 0xBE;
    std::memcpy(buffer + 2, &c.enable, 2);
    std::memcpy(buffer + 10, &c.divisor, 2);
    std::memcpy(buffer + 12, &c.multiplier, 2);
    const uint64_t boot[2] = {5, 0};
    ASSERT_EQ(Api().InitDevice(HandleOf(*d_), boot), 0);
    ASSERT_TRUE(CalibrationSet().valid);
    EXPECT_EQ(ScaledBusVoltage(419), c.at419);
  }
  // A boot over another buffer drops the set: the plain scale again.
  Boot(6);
  EXPECT_FALSE(CalibrationSet().valid);
  EXPECT_EQ(ScaledBusVoltage(419), 3072u);
}

TEST_F(Ombrel, ALargeCalibratedBusVoltageSaturatesItsStatusByte) {
  // Divisor 1 and multiplier 65535 (a 0xC2 request from the bus, then a boot)
  // at a high bus-voltage input: the bus voltage is far above what the status
  // byte holds, which reads 255 (and the byte's arithmetic must not overflow).
  uint8_t* buffer = d_->diag.rxBuffer;
  std::memset(buffer, 0, 16);
  const uint16_t words[3] = {1, 1, 65535};
  buffer[0] = 0xEF;
  buffer[1] = 0xBE;
  std::memcpy(buffer + 2, &words[0], 2);
  std::memcpy(buffer + 10, &words[1], 2);
  std::memcpy(buffer + 12, &words[2], 2);
  const uint64_t boot[2] = {5, 0};
  ASSERT_EQ(Api().InitDevice(HandleOf(*d_), boot), 0);
  ASSERT_TRUE(CalibrationSet().valid);
  ASSERT_EQ(Set(HandleOf(*d_), "BusVoltage", 1000.0), 0);
  Ticks(50);
  EXPECT_GT(d_->output.busVoltage, 0x10000000);
  EXPECT_EQ(d_->control.busVoltageByte, 255);
}

TEST_F(Ombrel, SensorKindFieldsHoldTheKindPlusTwoAndEveryReaderDecodesThem) {
  // The zeroed record reads as kind 14.
  EXPECT_EQ(ReadParam(330, 0), 14);
  EXPECT_EQ(ReadParam(330, 1), 14);
  EXPECT_EQ(ReadParam(335, 3), 14);
  WriteParam(330, 0, 11);
  EXPECT_EQ(ReadParam(330, 0), 11);
  EXPECT_EQ((SensorWord() >> 24) & 0xF, 13u);
  WriteParam(330, 0, 15);
  EXPECT_EQ(ReadParam(330, 0), 15);
  EXPECT_EQ((SensorWord() >> 24) & 0xF, 1u);
  WriteParam(335, 2, 0);
  EXPECT_EQ(ReadParam(335, 2), 0);
  EXPECT_EQ((SensorWord() >> 16) & 0xF, 2u);
  // The supervisor's cache and the frames that report a kind decode it.
  for (const uint32_t base : {0x010414C0u, 0x010416C0u}) {
    WriteParam(300, 0, base, 10);
  }
  Sent().clear();
  Ticks(30);
  EXPECT_EQ(d_->selectedSensorKind, 15);
  ASSERT_EQ(Last(kApi83).size(), 8u);
  EXPECT_EQ(Last(kApi83)[1] & 0xF, 15);
  ASSERT_EQ(Last(kApi91).size(), 8u);
  EXPECT_EQ(Last(kApi91)[5] & 0xF, 14) << "the auxiliary kind of the zeroed field";
}

TEST_F(Ombrel, KindsWithoutASensorOfTheOmbrelReadZeroAndTakeNoPosition) {
  // What the inputs of a Brisant would hold: none of it is read.
  d_->quadPosition = 1000;
  d_->analogPosition = 300;
  d_->pulsePosition = d_->pulsePositionHeld = 2000;
  d_->pulseVelocity = 50;
  d_->tachVelocity = 77;
  for (int32_t& v : d_->quadVelocityHistory) v = 10;
  for (int32_t& v : d_->analogVelocityHistory) v = 10;
  WriteParam(300, 0, 0x01041440, 10);
  WriteParam(300, 0, 0x010416C0, 10);
  for (const uint8_t kind : {0, 2, 4, 8}) {
    SCOPED_TRACE(kind);
    WriteParam(330, 0, kind);
    WriteParam(330, 1, kind);
    Ticks(30);
    EXPECT_EQ(d_->selectedSensorKind, kind);
    EXPECT_EQ(ReadParam(331, 0), 0);
    EXPECT_EQ(ReadParam(331, 1), 0);
    // Position and velocity of api 81 (selected) and api 91 (loop 1).
    for (const uint32_t id : {kApi81, kApi91}) {
      const Bytes frame = LastSent(id);
      ASSERT_EQ(frame.size(), 8u);
      EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), Bytes(5, 0)) << std::hex << id;
    }
    // A set position goes nowhere.
    WriteParam(331, 0, 500);
    EXPECT_EQ(d_->quadPosition, 1000);
    EXPECT_EQ(d_->analogPosition, 300);
    EXPECT_EQ(d_->pulsePosition, 2000);
    EXPECT_EQ(d_->sensorAccumulator, 0);
  }
  // The emulated sensor takes it; a sum of it and a quadrature term is its position alone.
  WriteParam(330, 0, 15);
  Ticks(1);
  EXPECT_EQ(WriteParam(331, 0, 500), 500);
  EXPECT_EQ(d_->sensorAccumulator, 500 << 5);
  WriteParam(335, 0, 15);
  WriteParam(335, 1, 0);
  WriteParam(330, 0, 9);
  Ticks(1);
  EXPECT_EQ(ReadParam(331, 0), 500);
}

TEST_F(Ombrel, ARemoteSensorOfSourceOneIsABrisantsFrame) {
  WriteParam(333, 0, 1);  // remote sensor 0: source kind 1
  WriteParam(334, 0, 7);  // device 7
  WriteParam(330, 0, 11);
  Ticks(1);
  std::vector<int32_t> ids;
  ASSERT_EQ(Api().GetListenIds(HandleOf(*d_), &ids), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{0x02041447}));
  ToDevice(5, 0x02041447, {0x00, 0x10, 0x00, 0x00, 0x05, 0, 0, 0x10});  // position 0x1000 times 8
  Ticks(1);
  EXPECT_EQ(ReadParam(331, 0), 0x8000);
}

TEST_F(Ombrel, TheConfigurationImageCarriesKindsNotStoredFields) {
  // Words 64 and 68 (the two loop feedback sensors) and 96 to 108 (the sum
  // and difference terms).
  SetCurrentDevice(d_);
  LegacyConfigImage image{};
  BuildConfigImage(image);
  for (const size_t offset : {64u, 68u, 96u, 100u, 104u, 108u}) EXPECT_EQ(image.Word(offset), 14) << offset;
  image.SetWord(64, 11);
  image.SetWord(108, 0);
  ApplyConfigImage(image);
  EXPECT_EQ((SensorWord() >> 24) & 0xF, 13u);
  EXPECT_EQ((SensorWord() >> 20) & 0xF, 2u);
  EXPECT_EQ(ReadParam(330, 0), 11);
  EXPECT_EQ(ReadParam(335, 3), 0);
}

TEST_F(Ombrel, IdentityAnswersOnItsOwnDiagnosticChannel) {
  struct Case {
    Bytes request;
    Bytes firstFrame;
  };
  const Case cases[] = {
      {{0x01, 0xBB}, {0x06, 0xFB, 0x01, 0x63, 0x00, 0x00, 0x00, 0xAA}},
      {{0x01, 0x3E}, {0x06, 0x7E, 0x01, 0x04, 0xFC, 0x45, 0xFF, 0xAA}},
      // Last: its answer then waits for a flow control.
      {{0x01, 0xB0}, {0x10, 0x17, 0xF0, 0x16, 0x00, 0x00, 0x01, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request[1]);
    Ticks(20);  // any answer before has left
    Sent().clear();
    Send(0x0104FC05, c.request);
    Ticks(3);
    ASSERT_FALSE(Of(0x0104FC45).empty());
    EXPECT_EQ(Of(0x0104FC45).front(), c.firstFrame);
    // A Brisant's channel of the same number is not this device's.
    Sent().clear();
    Send(0x0204FC05, c.request);
    Ticks(3);
    EXPECT_TRUE(Of(0x0204FC45).empty());
    EXPECT_TRUE(Of(0x0104FC45).empty());
  }
}

TEST_F(Ombrel, ControlAndParameterFramesOfABrisantAreIgnored) {
  Enable();
  Send(kBrisantFrameA, {0, 0x01, 0xF4, 0, 0, 0x00, 0, 0});  // open loop 500
  Ticks(2);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_EQ(Parameter(0x02041805, Param(303, 0, 0)), -1);
  EXPECT_TRUE(Of(0x02041845).empty());
  Send(kFrameA, {0, 0x01, 0xF4, 0, 0, 0x00, 0, 0});
  Ticks(2);
  EXPECT_EQ(d_->appliedOutput, 500);
  EXPECT_EQ(ReadParam(303), 41);
}

TEST_F(Ombrel, AFollowerOfMasterModelZeroListensToAnOmbrel) {
  Enable();
  Send(kFrameA, {0, 0, 3, 0, 0, 0x05, 0, 0});
  Ticks(1);
  std::vector<int32_t> ids;
  ASSERT_EQ(Api().GetListenIds(HandleOf(*d_), &ids), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{0x010401C3}));
  // Models 0x0104 and 0x0204 name themselves.
  Send(kFrameA, {0x02, 0x04, 3, 0, 0, 0x05, 0, 0});
  Ticks(1);
  ids.clear();
  ASSERT_EQ(Api().GetListenIds(HandleOf(*d_), &ids), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{0x020401C3}));
}

TEST_F(Ombrel, OnlyTheTwelveStatusFramesExist) {
  // Every api of class 5 switched on at 20 ms: frames of the twelve entries only.
  for (uint32_t api = 80; api < 128; ++api) WriteParam(300, 0, 0x01040000 | api << 6, 20);
  Sent().clear();
  Ticks(400);
  std::set<uint32_t> apis;
  for (const SentFrame& f : Sent()) {
    if ((f.arbId & 0xFFFF0000u) == 0x01040000u && ((f.arbId >> 10) & 0x3F) == 5) apis.insert((f.arbId >> 6) & 0xF);
  }
  for (const uint32_t absent : {82u, 87u, 90u, 95u}) EXPECT_EQ(apis.count(absent & 0xF), 0u) << absent;
  EXPECT_EQ(apis, (std::set<uint32_t>{81 & 0xF, 83 & 0xF, 85 & 0xF, 86 & 0xF, 88 & 0xF, 91 & 0xF, 92 & 0xF, 93 & 0xF,
                                      94 & 0xF}));
  // Parameter 300 reads the periods of the twelve entries only; 0x01041400 stands for api 7.
  SetUp();
  EXPECT_EQ(Parameter(kParamRead, Param(300, 0, 0x01041480)), 0x01041480);
  EXPECT_EQ(Last(kParamReply).at(7), 0) << "api 82 is not an entry";
  Parameter(kParamRead, Param(300, 0, 0x01041400));
  EXPECT_EQ(Last(kParamReply).at(7), 10) << "the period of api 7";
  for (const uint32_t base : {0x010415C0u, 0x01041680u, 0x010417C0u, 0x02041440u}) {
    Parameter(kParamRead, Param(300, 0, base));
    EXPECT_EQ(Last(kParamReply).at(7), 0) << base;
  }
  Parameter(kParamRead, Param(300, 0, 0x01041440));
  EXPECT_EQ(Last(kParamReply).at(7), 20) << "api 81";
}

TEST_F(Ombrel, StatusFramesReportNoLimitInputsCurrentOrAnalogInput) {
  // What a current limiter, a current measurement and the analog input would
  // show: none of it reaches the frames.
  Hooks().currentLimiting = [] { return true; };
  Hooks().analogVelocity = [] { return 77; };
  d_->control.currentEighthAmps = 0x3FF;
  d_->analogPosition = 1234;
  d_->channel7Samples[0] = 1000;
  d_->control.supplyCurrentSum = 0xFFFF;
  ASSERT_EQ(Set(HandleOf(*d_), "BusVoltage", 12), 0);  // 419 counts
  WriteParam(300, 0, 0x01041540, 10);  // the raw frame on
  Sent().clear();
  for (int i = 0; i < 4; ++i) {
    Enable();
    Send(kFrameA, {0, 0x03, 0xFF, 0, 0, 0x00, 0, 0});  // open loop 1023
    Ticks(50);
  }
  ASSERT_EQ(d_->appliedOutput, 1023);
  const Bytes api7 = Last(kApi7), api81 = Last(kApi81), api83 = Last(kApi83), api85 = Last(kApi85);
  ASSERT_EQ(api7.size(), 8u);
  EXPECT_EQ(api7[3] & 0xC0, 0xC0) << "both limit levels open";
  EXPECT_EQ(api7[5] & 0x20, 0) << "no current limiting";
  ASSERT_EQ(api81.size(), 8u);
  EXPECT_EQ(api81[5], 0);
  EXPECT_EQ(api81[6] & 0xC0, 0);
  ASSERT_EQ(api83.size(), 8u);
  EXPECT_EQ(Bytes(api83.begin() + 2, api83.end()), Bytes(6, 0));
  EXPECT_EQ(api85, (Bytes{0, 0, 0, 0, 0x01, 0xA3, 0, 0}));
}

TEST_F(Ombrel, TheCurrentLimitEnableOfAFrameAIsNotRead) {
  struct Settings {
    uint16_t overrideLimits, ramp, neutral, overrideSoft;
    uint8_t currentLimit;
  };
  static std::vector<Settings> s_settings;
  s_settings.clear();
  Hooks().configureOutputStage = [](uint16_t a, uint16_t b, uint16_t c, uint16_t e, uint8_t f) {
    s_settings.push_back({a, b, c, e, f});
  };
  Enable();
  std::vector<Bytes> api7;
  for (const uint8_t byte7 : {uint8_t{0x00}, uint8_t{0x10}}) {
    Send(kFrameA, {0, 0x01, 0x00, 0, 0, 0x00, 0x02, byte7});
    Sent().clear();
    Ticks(20);
    api7.push_back(Last(kApi7));
  }
  ASSERT_EQ(s_settings.size(), 2u);
  for (const Settings& s : s_settings) {
    EXPECT_EQ(s.currentLimit, 0);
    EXPECT_EQ(s.overrideLimits, s_settings[0].overrideLimits);
    EXPECT_EQ(s.ramp, s_settings[0].ramp);
    EXPECT_EQ(s.neutral, s_settings[0].neutral);
    EXPECT_EQ(s.overrideSoft, s_settings[0].overrideSoft);
  }
  EXPECT_EQ(api7[0], api7[1]);
}

TEST_F(Ombrel, TheOwnLimitInputsReadOpenWhateverThePinsHold) {
  // Pins that a Brisant would read as two closed switches: the Ombrel's
  // output stage and its api 7 frame read both levels open.
  d_->inputPins = 0;
  const auto drive = [this](const Bytes& openLoop) {
    for (int i = 0; i < 3; ++i) {
      d_->inputPins = 0;
      Enable();
      Send(kFrameA, openLoop);
      Ticks(10);
    }
  };
  drive({0, 0x01, 0x90, 0, 0, 0x00, 0, 0});  // 400
  EXPECT_EQ(d_->appliedOutput, 400);
  drive({0, 0x06, 0x70, 0, 0, 0x00, 0, 0});  // -400
  EXPECT_EQ(d_->appliedOutput, -400);
  EXPECT_EQ(d_->faults & (kFaultForwardLimit | kFaultReverseLimit), 0);
  ASSERT_EQ(Last(kApi7).size(), 8u);
  EXPECT_EQ(Last(kApi7)[3] & 0xC0, 0xC0);
  // Open is what a normally closed switch reads as asserted.
  WriteParam(422, 0, 1);
  drive({0, 0x01, 0x90, 0, 0, 0x00, 0, 0});
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_NE(d_->faults & kFaultForwardLimit, 0);
}

TEST_F(Ombrel, ACurrentLimitRequestChangesNothingAtTheOutput) {
  // The same frames on a fresh device, with and without byte 7 bit 4: the
  // same outputs and the same api 7 frames, ramp included (50 per 10 ms).
  const auto drive = [this](uint8_t byte7) {
    SetUp();
    WriteParam(301, 0, 50);  // an open-loop ramp
    std::vector<int16_t> outputs;
    for (int ms = 0; ms < 200; ++ms) {
      if (ms % 10 == 0) {
        Enable();
        Send(kFrameA, {0, 0x03, 0x20, 0, 0, 0x00, 0, byte7});  // open loop 800
      }
      Step(*d_);
      outputs.push_back(d_->appliedOutput);
    }
    EXPECT_EQ(d_->output.currentLimitEnable, 0);
    EXPECT_EQ(outputs.back(), 800);
    return std::make_pair(outputs, Of(kApi7));
  };
  const auto clear = drive(0x00);
  const auto set = drive(0x10);
  EXPECT_EQ(set.first, clear.first);
  EXPECT_EQ(set.second, clear.second);
  ASSERT_FALSE(set.second.empty());
  EXPECT_EQ(set.second.back()[5] & 0x20, 0);
  // Asked directly, the stage takes no current limit: a demand without a
  // ramp applies at once, and the limiter passes any output.
  SetUp();
  SetCurrentDevice(d_);
  ConfigureOutputStage(0, 0, 0, 0, 1);
  EXPECT_EQ(d_->output.currentLimitEnable, 0);
  SetDemandDirect(600);
  EXPECT_EQ(d_->appliedOutput, 600);
  EXPECT_EQ(CurrentLimiter(700, 100000, true), 700);
  EXPECT_FALSE(CurrentLimiting());
}

TEST_F(Ombrel, Parameters400To402ReadZeroAndTheirWritesChangeNothing) {
  static int s_sets = 0;
  s_sets = 0;
  Hooks().sensorParameter = [](uint16_t, uint8_t) { return 99; };
  Hooks().setSensorParameter = [](uint16_t, uint8_t, int32_t) { ++s_sets; };
  for (const uint16_t number : {400, 401, 402}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(Parameter(kParamWrite, Param(number, 0, 1234)), 0);
    EXPECT_EQ(ReadParam(number), 0);
  }
  EXPECT_EQ(s_sets, 0);
  // The selected sensor's position is still the sensors'.
  EXPECT_EQ(Parameter(kParamWrite, Param(331, 0, 1234)), 99);
  EXPECT_EQ(s_sets, 1);
}

TEST_F(Ombrel, TheFlashScanTakesOnlyPagesTaggedC) {
  struct Case {
    uint8_t tag;
    bool taken;
    uint16_t nextTag;
  };
  for (const Case c : {Case{0xD3, false, 0xC1}, Case{0xC3, true, 0xC4}, Case{0xCF, true, 0xC0}}) {
    SCOPED_TRACE(c.tag);
    // The region is the plug-in's memory; a page is planted in slot 0.
    auto* region = const_cast<uint8_t*>(FlashRegion());
    std::memset(region, 0xFF, kFlashRegionBytes);
    region[0] = c.tag;
    region[0x90] = 0x5A;
    SetCurrentDevice(d_);
    std::memset(d_->config.bytes, 0, sizeof d_->config.bytes);
    d_->configStatus &= ~kConfigRecordInitialised;
    ScanConfigPages();
    EXPECT_EQ(d_->nextPageTag, c.nextTag);
    EXPECT_EQ(d_->config.bytes[0x90], c.taken ? 0x5A : 0x00) << "no page: the zeroed record";
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
