// The peripheral chip sequencers over the silent serial link: the gate
// driver's words on the link and its check of what it reads back, its start
// values, the current-sense gain setting, and the Quellis quadrature position
// seeded by the rotor-sensor chip's first answer.
#include "simulators/motor/chip_sequencers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "firmware_harness.hpp"
#include "simulators/host/sim_interface.hpp"
#include "simulators/motor/serial_link.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using ChipSequencersTest = FirmwareTest;

constexpr uint16_t kWriteDefaults[5] = {0x0301, 0x0374, 0x0774, 0x03B5, 0x073F};

TEST_F(ChipSequencersTest, TheGateDriverStartsFromItsDefaults) {
  FirmwareInstance& fw = Boot(1);  // InitDevice sets them up
  const GateDriverSequencer& gate = fw.gateDriver;
  EXPECT_TRUE(std::equal(gate.writeWords, gate.writeWords + 5, kWriteDefaults));
  EXPECT_EQ(gate.statusAges[0], 0xFFFF);
  EXPECT_EQ(gate.statusAges[1], 0);
  EXPECT_EQ(gate.statusAges[2], 0xFFFF);
  EXPECT_EQ(gate.state, 0);

  // The defaults clear whatever the block held.
  MakeCurrent(fw);
  fw.gateDriver.state = 11;
  fw.gateDriver.configured = 1;
  fw.gateDriver.readBack[6] = 0xC0;
  fw.gateDriver.errors = 9;
  Firmware_GateDriverDefaults();
  EXPECT_EQ(fw.gateDriver.state, 0);
  EXPECT_EQ(fw.gateDriver.configured, 0u);
  EXPECT_EQ(fw.gateDriver.readBack[6], 0);
  EXPECT_EQ(fw.gateDriver.errors, 0);
}

// The gate driver started as the output state machine starts it, with only
// its own transactions on the link: the words it sends, and with every read
// delivering zeros it never counts itself configured.
TEST_F(ChipSequencersTest, TheGateDriverKeepsTryingWhileTheLinkReadsZeros) {
  FirmwareInstance& fw = InstanceOf(Create(1));
  MakeCurrent(fw);
  Firmware_GateDriverDefaults();
  fw.gateDriver.state = kGateDriverStartState;
  std::vector<uint16_t> sent;
  std::vector<uint16_t> states;
  for (int pass = 0; pass < 3000; ++pass) {
    Firmware_GateDriverPass(1);
    SerialLink_Step();
    if (g_serialLink.state == 41) sent.push_back(g_serialLink.commandWord);
    SerialLink_Step();
    if (g_serialLink.state == 41) sent.push_back(g_serialLink.commandWord);
    states.push_back(fw.gateDriver.state);
  }
  // The five words to registers 2-6, the read of registers 0-6, register 6
  // with bits 2-4 cleared, and the read again.
  const std::vector<uint16_t> expected = {0x1301, 0x1B74, 0x2774, 0x2BB5, 0x373F, 0x8000, 0x8800, 0x9000,
                                          0x9800, 0xA000, 0xA800, 0xB000, 0x3723, 0x8000};
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent.begin()));
  // The countdown holds the first write back for five passes.
  EXPECT_EQ(std::count(states.begin(), states.begin() + 10, 2), 5);

  EXPECT_EQ(fw.gateDriver.configured, 0u);
  EXPECT_EQ(Firmware_CurrentSenseGainSetting(), 0u);
  EXPECT_EQ(std::count(states.begin(), states.end(), 11), 0);
  // It went back to writing the registers after its retries.
  EXPECT_GT(std::count(sent.begin(), sent.end(), 0x1301), 10);
}

TEST_F(ChipSequencersTest, TheGateDriverChecksWhatItReadsBack) {
  FirmwareInstance& fw = InstanceOf(Create(1));
  MakeCurrent(fw);
  constexpr uint16_t kConfigured[7] = {0, 0, 0x0300, 0x0374, 0x0774, 0x03B5, 0x0723};
  const struct {
    const char* what;
    int8_t result;
    uint16_t register2;
    uint16_t register6;
    uint8_t retries;
    uint16_t state;
    uint8_t retriesAfter;
    bool configured;
  } cases[] = {
      {"matching", 1, 0x0300, 0x0723, 0, 11, 0, true},
      {"bit 0 of register 2 ignored", 1, 0x0301, 0x0723, 0, 11, 0, true},
      {"register 6 differs", 1, 0x0300, 0x073F, 2, 9, 3, false},
      {"after the retries", 1, 0x0300, 0x073F, 6, 3, 6, false},
      {"failed read", -1, 0x0300, 0x0723, 0, 9, 0, false},
      {"no answer yet", 0, 0x0300, 0x0723, 0, 10, 0, false},
  };
  for (const auto& c : cases) {
    Firmware_GateDriverDefaults();
    std::copy(kConfigured, kConfigured + 7, fw.gateDriver.readBack);
    fw.gateDriver.readBack[2] = c.register2;
    fw.gateDriver.readBack[6] = c.register6;
    fw.gateDriver.retries = c.retries;
    fw.gateDriver.result = c.result;
    fw.gateDriver.state = 10;
    Firmware_GateDriverStep();
    EXPECT_EQ(fw.gateDriver.state, c.state) << c.what;
    EXPECT_EQ(fw.gateDriver.retries, c.retriesAfter) << c.what;
    EXPECT_EQ(fw.gateDriver.configured != 0, c.configured) << c.what;
  }
}

TEST_F(ChipSequencersTest, RegisterSixSelectsTheCurrentSenseGain) {
  FirmwareInstance& fw = InstanceOf(Create(1));
  MakeCurrent(fw);
  for (const auto& [word, setting] : {std::pair{0x0723, 0u}, {0x0040, 1u}, {0x0080, 2u}, {0x07C0, 3u}}) {
    fw.gateDriver.readBack[6] = static_cast<uint16_t>(word);
    Firmware_GateDriverPass(0);
    EXPECT_EQ(Firmware_CurrentSenseGainSetting(), setting) << word;
  }
}

// The first success of the rotor-sensor sequencer's status read seeds the
// Quellis quadrature position from the rotor angle: ((c + 780) × 2048) >> 16,
// with c the angle in 1/65536 rotation as a signed 16-bit value.
TEST_F(ChipSequencersTest, TheFirstSensorAnswerSeedsTheQuadraturePosition) {
  FirmwareInstance& fw = InstanceOf(Create(1));
  MakeCurrent(fw);
  const struct {
    double angleCounts;  // 16384 per rotation
    int32_t position;
  } cases[] = {
      {0.0, 24},       {4096.0, 536},  {-4096.0, -488}, {24576.0, -1000},  // half a rotation wraps to -32768
      {8191.9, 1048},  {1e30, 24},     {-1e30, 24},
  };
  for (const auto& c : cases) {
    Firmware_ResetRotorSensor();
    fw.sensorInputs.quadrature = QuadratureInput{};
    fw.motorModel.rotorAngleCounts = c.angleCounts;
    g_rotorSensor.state = 7;
    g_rotorSensor.result = 1;
    Firmware_RotorSensorStep();
    EXPECT_EQ(g_rotorSensor.state, 8);
    EXPECT_EQ(g_rotorSensor.successes, 1);
    EXPECT_EQ(fw.sensorInputs.quadrature.rawPosition, kDrakmor ? 0 : c.position) << c.angleCounts;
  }
  // Later successes leave it alone.
  fw.motorModel.rotorAngleCounts = 4096.0;
  g_rotorSensor.state = 7;
  Firmware_RotorSensorStep();
  EXPECT_EQ(g_rotorSensor.successes, 2);
  EXPECT_EQ(fw.sensorInputs.quadrature.rawPosition, kDrakmor ? 0 : 24);
}

// Through the main pass: the rotor-sensor sequencer keeps cycling over the
// silent link, and the Quellis reports the seeded raw quadrature position.
TEST_F(ChipSequencersTest, ABootedDeviceSeedsItsQuadraturePositionAndKeepsCycling) {
  FirmwareInstance& fw = Boot(1);
  int passes = 0;
  while (g_rotorSensor.successes == 0 && passes++ < 1000) Step(fw);
  ASSERT_EQ(g_rotorSensor.successes, 1);
  if constexpr (!kDrakmor) {
    const SimTextView name{"RawQuadraturePosition", 21};
    double value = -1;
    ASSERT_EQ(Api().GetPhysicsValue(HandleOf(fw), &name, &value), 0);
    EXPECT_EQ(value, 24.0);
  }

  std::vector<uint16_t> states;
  for (int pass = 0; pass < 500; ++pass) {
    Step(fw);
    states.push_back(g_rotorSensor.state);
  }
  EXPECT_GT(g_rotorSensor.successes, 2);
  // The read-back check never holds: states 5 to 14 repeat.
  EXPECT_TRUE(std::all_of(states.begin(), states.end(), [](uint16_t s) { return s >= 5 && s <= 14; }));
  EXPECT_GT(std::count(states.begin(), states.end(), 11), 0);
  EXPECT_EQ(fw.gateDriver.configured, 0u);
  EXPECT_EQ(Firmware_CurrentSenseGainSetting(), 0u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
