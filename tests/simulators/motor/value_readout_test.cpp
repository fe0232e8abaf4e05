// The value readout by id: the two readout lists, the settings read back from
// the image (the factory defaults of a zeroed image, and every setting of the
// config list after it was applied), the status values, the fault bits and the
// closed-loop signals.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "config_fixture.hpp"
#include "loop_signals.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using ValueReadout = ConfigTest;

TEST_F(ValueReadout, ListsHoldTheirIdsInOrder) {
  EXPECT_EQ(kQuellisConfigReadoutList.size(), 93u);
  EXPECT_EQ(kQuellisConfigReadoutList.front(), 2155);
  EXPECT_EQ(kQuellisConfigReadoutList.back(), 2368);
  EXPECT_EQ(kQuellisSignalSnapshotList.size(), 165u);
  EXPECT_EQ(kQuellisSignalSnapshotList.front(), 874);
  EXPECT_EQ(kQuellisSignalSnapshotList.back(), 10122);
  EXPECT_EQ(kDrakmorConfigReadoutList.size(), 90u);
  EXPECT_EQ(kDrakmorSignalSnapshotList.size(), 147u);

  // The Drakmor snapshot: the Quellis list without the settings and values it
  // lacks and six fault pairs, with its own feedback source and rotor offset.
  const std::set<uint16_t> dropped = {2056,  2057,  2707,  2708,  2709,  2849,  10103, 10104, 10106,
                                      10107, 10109, 10110, 10112, 10113, 10115, 10116, 10121, 10122};
  std::vector<uint16_t> drakmor;
  for (const uint16_t id : kQuellisSignalSnapshotList) {
    if (dropped.count(id) != 0) continue;
    drakmor.push_back(id == 2706 ? 2174 : id == 2705 ? 2171 : id);
  }
  EXPECT_TRUE(
      std::equal(drakmor.begin(), drakmor.end(), kDrakmorSignalSnapshotList.begin(), kDrakmorSignalSnapshotList.end()));

  for (const auto list :
       {std::span<const uint16_t>(kQuellisConfigReadoutList), std::span<const uint16_t>(kDrakmorConfigReadoutList),
        std::span<const uint16_t>(kQuellisSignalSnapshotList), std::span<const uint16_t>(kDrakmorSignalSnapshotList)}) {
    EXPECT_EQ(std::set<uint16_t>(list.begin(), list.end()).size(), list.size()) << "an id twice";
  }

  // This firmware's lists; every config of its list is a setting of its image.
  EXPECT_EQ(Firmware_ConfigReadoutList().size(), kDrakmor ? 90u : 93u);
  EXPECT_EQ(Firmware_SignalSnapshotList().size(), kDrakmor ? 147u : 165u);
  EXPECT_EQ(Firmware_ConfigReadoutList().data(),
            kDrakmor ? kDrakmorConfigReadoutList.data() : kQuellisConfigReadoutList.data());
  for (const uint16_t id : Firmware_ConfigReadoutList()) EXPECT_NE(Config_FindField(id), nullptr) << id;
}

TEST_F(ValueReadout, AZeroedImageReadsTheFactoryDefaults) {
  const struct {
    uint16_t id;
    float value;
  } floats[] = {
      {2160, 120.0f}, {2162, 70.0f},   {2164, 1.0f},    {2165, -1.0f}, {2166, 16.0f}, {2167, -16.0f},
      {2168, 800.0f}, {2169, -800.0f}, {2201, 0.12f},   {2202, 0.1f},  {2172, 1.0f},  {2173, 1.0f},
      {2203, 2.0f},   {2204, 32.0f},   {2205, 1600.0f}, {2245, 40.0f}, {2246, 1.0f},  {2419, 0.0f},
      {2420, 0.0f},   {2156, 0.0f},    {2170, 0.0f},    {2131, 0.0f},  {2137, 0.0f},  {2198, 0.0f},
  };
  for (const auto& c : floats) EXPECT_FLOAT_EQ(ReadFloat(c.id), c.value) << c.id;
  // The enable configs read true.
  for (const uint16_t id : {2157, 2161, 2163, 2185, 2191, 2301}) EXPECT_EQ(Read(id), 1u) << id;
  for (const uint16_t id : {2155, 2158, 2174, 2175, 2194, 2239, 822}) EXPECT_EQ(Read(id), 0u) << id;
  if constexpr (!kDrakmor) {
    EXPECT_EQ(Read(2708), 4096u);
    EXPECT_FLOAT_EQ(ReadFloat(2709), 0.5f);
    EXPECT_EQ(ReadFloat(2705), 0.0f);
  } else {
    for (const uint16_t id : {2617, 2618, 2705, 2707, 2708, 2709, 2878, 2627}) EXPECT_EQ(Read(id), 0u) << id;
  }
  // Config_ControlTimesyncFreq with a period field of 4 ms.
  fw().stores.imageA.config.words[44] = 4u << 27;
  EXPECT_EQ(ReadFloat(2419), 250.0f);
}

// A value of a setting's range, and how close the readout brings it back.
struct TestValue {
  uint32_t raw;
  double expected;  // an integer setting: exactly
  double tolerance;
};

TestValue Single(double value, double tolerance = 0) {
  return {F(static_cast<float>(value)), static_cast<float>(value), tolerance};
}
TestValue Integer(int32_t value) { return {I(value), static_cast<double>(value), 0}; }

std::vector<TestValue> ValuesOf(const ConfigField& f) {
  const double quantum = f.scale != 0 ? 0.5 / f.scale : 0;
  switch (f.kind) {
    case ConfigEncoding::kFloat:
      if (f.low < f.high) return {Single(f.low + 0.25 * (f.high - f.low)), Single(f.high), Single(f.low)};
      return {Single(12.5), Single(-3.25), Single(1e10)};
    case ConfigEncoding::kRatio:
      return {Single(2.5), Single(-7.0), Single(f.high)};
    case ConfigEncoding::kExpoGain:
      return {Single(0.5), Single(f.high), Single(f.low)};
    case ConfigEncoding::kScaled:
      return {Single(f.low + 0.37 * (f.high - f.low), quantum), Single(f.high, quantum), Single(f.low, quantum)};
    case ConfigEncoding::kBool:
    case ConfigEncoding::kNotBool:
      return {Integer(1), Integer(0), Integer(1)};
    case ConfigEncoding::kBits:
      return {Integer(static_cast<int32_t>((uint64_t{1} << f.width) - 1)), Integer(0), Integer(1)};
    case ConfigEncoding::kSignedBits:
      return {Integer(-5), Integer(32767), Integer(-32768)};
    case ConfigEncoding::kRemoteId:
      return {Integer(62), Integer(0), Integer(17)};
    case ConfigEncoding::kEdgesPerRotation:
      return {Integer(1), Integer(1000000), Integer(4096)};
    case ConfigEncoding::kTimesyncFreq:
      return {Single(250), Single(100), Single(500)};
    case ConfigEncoding::kVelocityFilter:
      // One code step near 1 s is about 0.065 s.
      return {Single(0.5, 0.01), Single(1.0, 0.035), Single(0.05, 0.001)};
    case ConfigEncoding::kDiscontinuityPoint:
      return {Single(0.25), Single(1.0), Single(0.7, 1.0 / 1024)};
    case ConfigEncoding::kTimes128:
      return {Single(0.5), Single(-1.0), Single(0.25)};
  }
  return {};
}

// Every setting of the config list reads back what was applied, within the
// quantum of its field, with all the others set at the same time (so that no
// field overlaps another).
TEST_F(ValueReadout, EverySettingOfTheConfigListReadsBackWhatWasApplied) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    for (const uint16_t id : Firmware_ConfigReadoutList()) {
      ASSERT_EQ(Apply(id, ValuesOf(*Config_FindField(id))[round].raw), 0) << id;
    }
    for (const uint16_t id : Firmware_ConfigReadoutList()) {
      const ConfigField& f = *Config_FindField(id);
      const TestValue value = ValuesOf(f)[round];
      if (Config_ReadsSingle(f.kind)) {
        EXPECT_NEAR(ReadFloat(id), value.expected, value.tolerance + 1e-6 * std::abs(value.expected)) << id;
      } else {
        EXPECT_EQ(static_cast<int32_t>(Read(id)), static_cast<int32_t>(value.expected)) << id;
      }
    }
  }
}

TEST_F(ValueReadout, StatusValues) {
  FirmwareInstance& f = fw();
  // A pass takes the ratio into the mechanism scale, which halves the feedback.
  Apply(2172, F(2.0f));
  Step(f);
  f.output.outputState = 10;
  f.statusValues.outputDutyCycle = -8192;
  f.statusValues.torqueCurrent = -1234;
  f.statusValues.supplyCurrent = -7;
  f.statusValues.motorOutputStatus = 3;
  f.analog.supplyVoltage = 11992;
  f.analog.processorTemperature = 2040;
  f.analog.ancillaryTemperature = -500;
  f.analog.appliedBridgeState = 6;
  f.limitSwitches.forwardState = 7;
  f.limitSwitches.reverseState = 3;
  f.stores.imageB.uptimeSeconds = 12345;
  f.faults.live = 0x180000001ull;
  f.stores.imageB.stickyFaults = 0xAB00000002ull;
  f.leds.leds[0] = {0x0123, 0x0456, 2u << 2 | 3u << 4};
  f.leds.leds[1] = {0x1000, 0x000F, 1u << 2};
  // The rotor sensor, also the feedback source, at two rotations and -1020 in
  // 1/512 rotation per second (Drakmor: (-408 × 10) >> 2).
  f.sensorInputs.rotor.position = kDrakmor ? 4096 : 3584;
  f.sensorInputs.rotor.velocity = kDrakmor ? -408 : -1020;
  f.mainPass.enableCountdownMs = kEnableWindowMs;  // the enable window is open
  f.mainPass.appliedArrangement = 2;               // Brushed_DC wired A-B: ConnectedMotor 5
  f.mainPass.appliedWiring = 0;
  g_thermalModel.temperature = 300;
  Apply(ConfigId::Config_DifferentialSensorSource, 1);  // RemoteDrakmor_Diff, fresh
  f.remoteFrames.diffController.freshness = 1;
  f.remoteFrames.diffAveragePosition = 11;
  f.remoteFrames.diffAverageVelocity = 12;
  f.remoteFrames.diffDifferencePosition = -13;
  f.remoteFrames.diffDifferenceVelocity = 14;
  Apply(822, I(-2));

  const struct {
    uint16_t id;
    uint32_t value;
  } cases[] = {
      {614, 10},      {1049, 1},  {874, I(-8192)},    {877, I(-510)}, {878, 4096},   {2240, F(2.0f)}, {2241, F(-1.9921875f)},
      {2029, 0},      {2030, 1},  {2034, I(-1234)},   {2036, I(-4)},  {2037, 11992}, {2038, 255},     {2039, 20},
      {2343, 0},      {2041, I(-1020)}, {2042, 8192},       {2085, 3},      {2100, 12},    {2101, 11},      {2104, 14},
      {2105, I(-13)}, {2217, 6},  {393, 6},           {2369, 5},      {413, 12345},  {822, I(-2)},    {829, 0},
      {830, 1},       {832, 2},   {833, 3},           {834, 1},       {835, 0},      {836, 0x12},     {837, 0x45},
      {838, 0x100},   {839, 0},   {841, 0x80000001u}, {842, 0x80000003u},       {2063, 0},     {9999, 0},
  };
  // The rotor readouts (2041, 2042) bring the sticky word up to date before 842 reads it.
  for (const auto& c : cases) EXPECT_EQ(Read(c.id), c.value) << c.id;

  // The Quellis constants of the external motor and the 5 V rail.
  EXPECT_EQ(Read(2056), kDrakmor ? 0u : 3u);
  EXPECT_EQ(Read(2057), kDrakmor ? 0u : 20u);
  EXPECT_EQ(Read(2849), kDrakmor ? 0u : 500u);

  // The device temperature never leaves 0..255; DeviceEnable in states 10 and 11 only.
  g_thermalModel.temperature = -4;
  EXPECT_EQ(Read(2038), 0u);
  for (const int32_t state : {9, 11, 12}) {
    f.output.outputState = state;
    EXPECT_EQ(Read(1049), state == 11 ? 1u : 0u) << state;
  }
  f.output.outputState = -1;
  EXPECT_EQ(Read(614), 0xFFFFu);
  // ConnectedMotor follows the applied wiring (Brushed_BC).
  f.mainPass.appliedWiring = 2;
  EXPECT_EQ(Read(2369), 7u);

  // Values of 16 bits leave the upper half of the area as it was.
  uint32_t area = 0xABCD0000;
  Firmware_ReadStatusValue(830, area);
  EXPECT_EQ(area, 0xABCD0001u);
  area = 0x12345678;
  Firmware_ReadStatusValue(2160, area);  // not a status value
  EXPECT_EQ(area, 0x12345678u);
  // RobotEnable reads 0 once the enable window has closed.
  f.mainPass.enableCountdownMs = 0;
  EXPECT_EQ(Read(830), 0u);
}

TEST_F(ValueReadout, AppliedRotorPolarityFollowsTheLeaderOnlyWhileFollowing) {
  uint32_t& flags = fw().remoteFrames.followerFlags;
  const struct {
    uint32_t flags;
    uint32_t inverted;
    uint32_t polarity;
  } cases[] = {{0x34, 0, 1}, {0x24, 1, 0}, {0x14, 1, 1}, {0x30, 0, 0}, {0x00, 1, 1}};
  for (const auto& c : cases) {
    flags = c.flags;
    Apply(2155, c.inverted);
    EXPECT_EQ(Read(2031), c.polarity) << std::hex << c.flags << " " << c.inverted;
  }
}

// Each fault bit is read by its live id and its sticky id, the next one up.
TEST_F(ValueReadout, FaultBitsByTheirIds) {
  const struct {
    int bit;
    uint16_t liveId;
  } pairs[] = {
      {0, 10001},  {1, 10004},  {2, 10007},  {3, 10010},  {4, 10013},  {6, 10100},  {8, 10094},
      {9, 10091},  {10, 10088}, {11, 10085}, {12, 10082}, {13, 10079}, {14, 10076}, {15, 10073},
      {16, 10070}, {17, 10067}, {18, 10061}, {19, 10064}, {20, 10058}, {21, 10055}, {22, 10052},
      {23, 10049}, {24, 10103}, {25, 10106}, {26, 10109}, {27, 10112}, {28, 10115}, {29, 10121},
  };
  for (int bit = 0; bit < 40; ++bit) {
    uint16_t liveId = 0;
    for (const auto& p : pairs) liveId = p.bit == bit ? p.liveId : liveId;
    for (const bool sticky : {false, true}) {
      fw().faults.live = sticky ? 0 : uint64_t{1} << bit;
      fw().stores.imageB.stickyFaults = sticky ? uint64_t{1} << bit : 0;
      std::vector<uint16_t> reading;
      for (uint16_t id = 10000; id <= 10130; ++id) {
        if (Read(id) != 0) reading.push_back(id);
      }
      const std::vector<uint16_t> expected =
          liveId == 0 ? std::vector<uint16_t>{} : std::vector<uint16_t>{static_cast<uint16_t>(liveId + sticky)};
      EXPECT_EQ(reading, expected) << "bit " << bit << (sticky ? " sticky" : " live");
    }
  }
  fw().faults.live = 1u << 24;
  EXPECT_EQ(Firmware_ReadFaultBit(10103, false), 1u);
  EXPECT_EQ(Firmware_ReadFaultBit(10103, true), 0u);
  EXPECT_EQ(Firmware_ReadFaultBit(10104, false), 0u);  // not a live id
}

TEST_F(ValueReadout, LoopSignalsReadOnlyForTheLoopsKind) {
  SetLoopSignals(fw(), ControlLoop::kPrimary, {13,   1,       1.5f,  0.25f, -2.0f,
                                  0.5f, 3000.0f, 10.0f, -0.5f, 1000.0f});                        // VelocityVoltage
  SetLoopSignals(fw(), ControlLoop::kDifferential, {4, 2, -0.01f, 3.0f, 0.0f, 0.0f, -1.0f, 2.5f, 0.125f, -0.5f});  // PositionDutyCycle
  const struct {
    uint16_t id;
    uint32_t value;
  } cases[] = {
      // Primary loop: a voltage kind with a velocity loop.
      {2055, 13},
      {2081, 1},
      {2049, 0},
      {2050, 150},
      {2051, 0},
      {2052, 0},
      {2053, 25},
      {2054, 0},
      {2072, 0},
      {2073, I(-200)},
      {2074, 0},
      {2076, 50},
      {2079, 131071},
      {2065, 0},
      {2066, F(10.0f)},
      {2067, 0},
      {2068, F(-0.5f) >> 1},
      {2082, 0},
      {2083, 32767},
      // Differential loop: a duty kind with a position loop.
      {2092, 4},
      {2123, 2},
      {2093, I(-10)},
      {2094, 0},
      {2096, 2047},
      {2120, I(-1024)},
      {2121, 0},
      {2107, F(2.5f)},
      {2108, 0},
      {2109, F(0.125f) >> 1},
      {2110, 0},
      {2124, I(-32)},
      {2125, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.id), c.value) << c.id;

  // A torque kind scales by 10 and 5; a kind without loop or output reads 0.
  SetLoopSignals(fw(), ControlLoop::kPrimary, {21, 0, 1.0f, 1.0f, 1.0f, 1.0f, -1e30f, 1.0f, 1.0f, 1.0f});
  EXPECT_EQ(Read(2051), 10u);
  EXPECT_EQ(Read(2054), 5u);
  EXPECT_EQ(Read(2080), I(-131072));
  EXPECT_EQ(Read(2066), F(1.0f));
  SetLoopSignals(fw(), ControlLoop::kPrimary, {1, 2, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
  for (const uint16_t id : {2049, 2052, 2072, 2078, 2065, 2066, 2067, 2082}) EXPECT_EQ(Read(id), 0u) << id;
  EXPECT_EQ(Read(2055), 1u);
  EXPECT_EQ(Read(2081), 2u);

  // Each loop reads only its own ids.
  ConfigElement element{2081, 0xDEAD};
  Firmware_ReadLoopSignal(element, ControlLoop::kDifferential);
  EXPECT_EQ(element.value, 0xDEADu);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
