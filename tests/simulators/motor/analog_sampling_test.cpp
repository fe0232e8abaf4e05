// The analog sampling and supply supervision: the supply from the host's
// input through its reading, rings and code; the fixed readings and their
// temperatures; the slow-channel rotation shared by the devices; the phase
// currents; the applied bridge state and the trapezoidal commutation state;
// the over-voltage and unstable-supply faults with their event words; the
// back-EMF threshold and the latch it releases.
#include <string_view>
#include <utility>
#include <vector>

#include "firmware_harness.hpp"
#include "simulators/motor/boot.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/flash_records.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr uint32_t kSupplyChannel = kDrakmor ? 0 : 3;
constexpr uint32_t kBoardChannel = kDrakmor ? 1 : 5;
constexpr uint64_t kOverBit = uint64_t{1} << kFaultOverSupplyV;
constexpr uint64_t kUnstableBit = uint64_t{1} << kFaultUnstableSupplyV;

class AnalogSamplingTest : public FirmwareTest {
 protected:
  // A booted device, current, with the host's supply input set.
  FirmwareInstance& BootWithSupply(int id, double volts) {
    FirmwareInstance& fw = Boot(id);
    MakeCurrent(fw);
    SetSupply(fw, volts);
    return fw;
  }
  void SetSupply(const FirmwareInstance& fw, double volts) {
    constexpr std::string_view kName = "SupplyVoltage";
    const SimTextView view{kName.data(), kName.size()};
    ASSERT_EQ(Api().SetPhysicsInput(HandleOf(fw), &view, volts), 0);
  }
  void Steps(const FirmwareInstance& fw, int passes) {
    for (int i = 0; i < passes; ++i) Step(fw);
  }

  static uint16_t SupplyEvent() { return Fw().output.faultEvents[1]; }
  static uint64_t Live(const FirmwareInstance& fw) { return fw.faults.live; }
  static uint64_t Sticky(const FirmwareInstance& fw) { return fw.stores.imageB.stickyFaults; }
};

TEST_F(AnalogSamplingTest, TheHostSupplyBecomesTheSupplyVoltageAndItsCode) {
  // S = 1132 (Quellis) or 930 (Drakmor), the default calibration.
  FirmwareInstance& fw = BootWithSupply(1, 12.0);
  const uint16_t reading = kDrakmor ? 1651 : 1356;
  const int16_t mv = kDrakmor ? 11995 : 11992;
  EXPECT_EQ(fw.hostInputs.supplyReading, reading);
  Step(fw);
  EXPECT_EQ(fw.analog.raw[kSupplyChannel], reading);
  EXPECT_EQ(fw.analog.instantSupplyMv, mv);
  Steps(fw, 20);
  EXPECT_EQ(fw.analog.supplyRing.count, kSampleRingLength);
  EXPECT_EQ(fw.analog.averaged[kSupplyChannel], static_cast<int16_t>(reading));
  EXPECT_EQ(fw.analog.supplyVoltage, mv);
  EXPECT_EQ(Firmware_SupplyVoltageMv(), mv);
  EXPECT_EQ(Firmware_SupplyCode(), 320);

  // No supply: 0 mV and code 0, and no supply fault.
  SetSupply(fw, 0.0);
  Steps(fw, 40);
  EXPECT_EQ(fw.analog.supplyVoltage, 0);
  EXPECT_EQ(Firmware_SupplyCode(), 0);
  EXPECT_EQ(Live(fw) & (kOverBit | kUnstableBit), 0u);
}

TEST_F(AnalogSamplingTest, TheSupplyCodeCountsInSteps) {
  MakeCurrent(Boot(1));
  const struct {
    int16_t mv;
    uint16_t code;
  } cases[] = {{-300, 0},    {0, 0},        {4000, 0},     {4001, 0},    {4013, 1},
               {11992, 320}, {29562, 1022}, {29563, 1023}, {32767, 1023}};
  for (const auto& c : cases) {
    Fw().analog.supplyVoltage = c.mv;
    EXPECT_EQ(Firmware_SupplyCode(), c.code) << c.mv;
  }
}

TEST_F(AnalogSamplingTest, TheFixedReadingsGiveTheTemperatures) {
  FirmwareInstance& fw = BootWithSupply(2, 12.0);
  Steps(fw, 20);
  EXPECT_EQ(fw.analog.averaged[kBoardChannel], 930);
  EXPECT_EQ(fw.analog.processorTemperature, 2040);
  // The Drakmor samples its ancillary channel only from hardware revision 0x301.
  EXPECT_EQ(fw.analog.ancillaryTemperature, kDrakmor ? 0 : 2997);
  if constexpr (kDrakmor) {
    EXPECT_EQ(Firmware_HardwareRevision(), 0x0102);
    g_firmwareIdentity.hardware[0] = 0x03;
    g_firmwareIdentity.hardware[1] = 0x01;
    Firmware_InputSupervisionInit();
    g_firmwareIdentity.hardware[0] = 0x01;
    g_firmwareIdentity.hardware[1] = 0x02;
    Steps(fw, 20);
    EXPECT_EQ(fw.analog.ancillaryTemperature, 2997);
    EXPECT_EQ(fw.analog.processorTemperature, 2040);
    Firmware_InputSupervisionInit();  // back to the rotation of revision 0x0102
  }
}

TEST_F(AnalogSamplingTest, RingsAverageTheirLast16Samples) {
  SampleRing ring{};  // never initialised: works with the full length
  Firmware_RingPush(ring, -3);
  EXPECT_EQ(Firmware_RingAverage(ring), -3);
  Firmware_RingPush(ring, 0);
  EXPECT_EQ(Firmware_RingAverage(ring), -2);  // a power of two count shifts: -3 >> 1
  Firmware_RingPush(ring, -1);
  EXPECT_EQ(Firmware_RingAverage(ring), -1);  // other counts divide: -4 / 3
  for (int i = 0; i < 13; ++i) Firmware_RingPush(ring, 100);
  EXPECT_EQ(ring.count, 16);
  EXPECT_EQ(Firmware_RingAverage(ring), (1300 - 4) >> 4);
  // Three more push the first three samples out.
  for (int i = 0; i < 3; ++i) Firmware_RingPush(ring, 100);
  EXPECT_EQ(ring.sum, 1600);
  EXPECT_EQ(Firmware_RingAverage(ring), 100);
  EXPECT_EQ(Firmware_RingAverage(SampleRing{}), 0);

  MakeCurrent(Boot(1));
  EXPECT_EQ(Firmware_AdcChannelRing(0), &Fw().analog.channelRings[0]);
  EXPECT_EQ(Firmware_AdcChannelRing(7) != nullptr, !kDrakmor);
  EXPECT_EQ(Firmware_AdcChannelRing(8), nullptr);
  EXPECT_EQ(Fw().analog.channelRings[3].length, kSampleRingLength);
}

TEST_F(AnalogSamplingTest, TheSlowChannelRotationIsSharedByTheDevices) {
  FirmwareInstance& first = Boot(1);
  FirmwareInstance& second = Boot(2);
  g_slowRotationPosition = 0;
  const std::vector<uint32_t> rotation =
      kDrakmor ? std::vector<uint32_t>{0, 1, 3} : std::vector<uint32_t>{3, 4, 5, 6, 7};
  // Each phase half picks the next slow channel of the plug-in's rotation.
  std::vector<uint32_t> taken;
  for (int i = 0; i < 2 * static_cast<int>(rotation.size()); ++i) {
    FirmwareInstance& fw = i % 2 == 0 ? first : second;
    MakeCurrent(fw);
    fw.analog.toggle = 1;
    Firmware_AdcSampleStep();
    taken.push_back(fw.analog.slowChannel);
    Firmware_AdcSampleStep();  // the slow half samples it
    EXPECT_NE(fw.analog.newSamples & (1u << fw.analog.slowChannel), 0u);
  }
  std::vector<uint32_t> expected = rotation;
  expected.insert(expected.end(), rotation.begin(), rotation.end());
  EXPECT_EQ(taken, expected);
  // One device's slow channels come irregularly, but each of its own rotation.
  EXPECT_EQ(first.analog.newSamples | second.analog.newSamples, kDrakmor ? 0x7Bu : 0xFFu);
}

TEST_F(AnalogSamplingTest, PhaseSamplesGiveTheNegatedPhaseCurrents) {
  FirmwareInstance& fw = Boot(1);
  MakeCurrent(fw);
  const uint16_t savedOffsets[3] = {g_phaseCurrentOffsets[0], g_phaseCurrentOffsets[1], g_phaseCurrentOffsets[2]};
  const SensorCalibration savedCalibration = g_sensorCalibration;
  fw.gateDriver.readBack[6] = 0x80;  // register 6 selects gain setting 2
  Firmware_SelectCurrentSenseGain();
  g_sensorCalibration.gains[2][0] = 1024;
  g_sensorCalibration.gains[2][1] = 2048;
  g_sensorCalibration.gains[2][2] = 4;
  g_sensorCalibration.gains[0][0] = 1;  // another setting: not used
  for (uint16_t& offset : g_phaseCurrentOffsets) offset = 8192;
  fw.motorModel.phaseCurrentReadingA = 8292.9;  // truncated to 8292
  fw.motorModel.phaseCurrentReadingB = 8000.0;
  fw.motorModel.phaseCurrentReadingC = 0.0;
  fw.analog.toggle = 1;
  Firmware_AdcSampleStep();
  EXPECT_EQ(fw.analog.phaseCurrents[0], -100);
  EXPECT_EQ(fw.analog.phaseCurrents[1], 384);
  EXPECT_EQ(fw.analog.phaseCurrents[2], 32);
  EXPECT_EQ(fw.analog.newSamples & (kDrakmor ? 0x70 : 0x07), kDrakmor ? 0x70 : 0x07);
  // A reading far beyond the scale saturates at 65535; its difference to the
  // offset wraps in 16 bits (8193), as the firmware's does.
  fw.motorModel.phaseCurrentReadingC = 1e9;
  fw.analog.toggle = 1;
  Firmware_AdcSampleStep();
  EXPECT_EQ(fw.analog.raw[kDrakmor ? 6 : 2], 65535);
  EXPECT_EQ(fw.analog.phaseCurrents[2], 32);
  for (int i = 0; i < 3; ++i) g_phaseCurrentOffsets[i] = savedOffsets[i];
  g_sensorCalibration = savedCalibration;
}

TEST_F(AnalogSamplingTest, TheBridgeStateFollowsTheOutputCommandsMode) {
  FirmwareInstance& fw = Boot(1);
  MakeCurrent(fw);
  const struct {
    int32_t mode;
    int32_t applied;
  } cases[] = {{7, 7}, {6, kDrakmor ? 6 : 0}, {8, 8}, {9, 9}, {14, 14}, {1, 1}, {0, 0}, {15, 15}};
  for (const auto& c : cases) {
    fw.output.currentOutput.mode = static_cast<int16_t>(c.mode);
    fw.analog.appliedBridgeState = -1;
    Firmware_AdcSampleStep();
    Firmware_AdcSampleStep();  // one of the two is a phase half
    EXPECT_EQ(Firmware_AppliedBridgeState(), c.applied) << c.mode;
  }
  // Through the main pass: the neutral brake the ready output state machine
  // applies is sampled after the motor model, read by the next pass.
  fw.output.outputState = 9;
  Firmware_ApplyConfigElement({static_cast<uint16_t>(ConfigId::Config_NeutralMode), 1});
  Step(fw);
  EXPECT_EQ(fw.analog.appliedBridgeState, 1);
}

TEST_F(AnalogSamplingTest, TheTrapezoidalStepResetsItsStateOnRequest) {
  FirmwareInstance& fw = Boot(1);
  MakeCurrent(fw);
  TrapezoidalCommutation& state = fw.analog.commutation;
  fw.output.currentOutput.mode = 6;
  fw.output.currentOutput.duty = -3000;
  // The reset an output command of mode 6 requests.
  state = TrapezoidalCommutation{static_cast<int16_t>(0x8000), 77, 1, 2, 3, kCommutationResetStep, 0};
  fw.analog.toggle = 1;
  Firmware_AdcSampleStep();
  EXPECT_EQ(state.armed, 1);
  EXPECT_EQ(state.step, 0);
  EXPECT_EQ(state.highSidePhase, 0);
  EXPECT_EQ(state.lowSidePhase, 0);
  EXPECT_EQ(state.auxiliary, 0);
  // The Drakmor commutates the duty of the command: a new duty restarts it.
  EXPECT_EQ(state.commutation, kDrakmor ? -3000 : 0);
  EXPECT_EQ(state.magnitude, kDrakmor ? 3000 : 0);
  fw.output.currentOutput.duty = 5000;
  state.highSidePhase = 4;
  fw.analog.toggle = 1;
  Firmware_AdcSampleStep();
  EXPECT_EQ(state.commutation, kDrakmor ? 5000 : 0);
  EXPECT_EQ(state.magnitude, kDrakmor ? 5000 : 0);
  EXPECT_EQ(state.highSidePhase, kDrakmor ? 0 : 4);  // armed and unchanged: the Quellis keeps it
}

TEST_F(AnalogSamplingTest, OverVoltageHeld30MsRaisesTheFaultAndItsEvent) {
  FirmwareInstance& fw = BootWithSupply(1, 12.0);
  Steps(fw, 30);  // past the windows' start
  SetSupply(fw, 17.5);
  Steps(fw, 29);
  EXPECT_EQ(Live(fw) & kOverBit, 0u);
  EXPECT_EQ(SupplyEvent(), 0);
  Step(fw);
  EXPECT_NE(Live(fw) & kOverBit, 0u);
  EXPECT_NE(Sticky(fw) & kOverBit, 0u);
  EXPECT_EQ(SupplyEvent(), 0x125);
  EXPECT_EQ(Live(fw) & kUnstableBit, 0u);

  // Back at 12 V with the rotor still: 500 consecutive milliseconds below 14 V.
  SetSupply(fw, 12.0);
  Steps(fw, 499);
  EXPECT_NE(Live(fw) & kOverBit, 0u);
  fw.output.faultEvents[1] = 0;
  Step(fw);
  EXPECT_EQ(Live(fw) & kOverBit, 0u);
  EXPECT_NE(Sticky(fw) & kOverBit, 0u);
  EXPECT_EQ(SupplyEvent(), 0);  // no more events once the latch is released

  // A pass of 30 ms supervises 30 times.
  SetSupply(fw, 17.5);
  Step(fw, 29);
  EXPECT_EQ(Live(fw) & kOverBit, 0u);
  Step(fw, 1);
  EXPECT_NE(Live(fw) & kOverBit, 0u);
}

TEST_F(AnalogSamplingTest, ASupplySwingingInTheWindowIsUnstable) {
  FirmwareInstance& fw = BootWithSupply(1, 12.0);
  Steps(fw, 30);
  SetSupply(fw, 4.0);
  Step(fw);
  EXPECT_EQ(Live(fw) & kUnstableBit, 0u);
  SetSupply(fw, 16.5);
  Step(fw);
  EXPECT_NE(Live(fw) & kUnstableBit, 0u);
  EXPECT_NE(Sticky(fw) & kUnstableBit, 0u);
  EXPECT_EQ(SupplyEvent(), 0x225);
  // Both conditions together.
  SetSupply(fw, 17.5);
  Steps(fw, 30);
  EXPECT_NE(Live(fw) & kOverBit, 0u);
  EXPECT_EQ(SupplyEvent(), 0x325);
}

TEST_F(AnalogSamplingTest, ASupplyAbove16VInTheFirst25PassesIsUnstable) {
  // The active window holds 50 zero values from the start until the 25th pass
  // has fed its two values.
  for (const auto& [passesAt12V, unstable] : {std::pair{0, true}, {23, true}, {24, false}}) {
    SCOPED_TRACE(passesAt12V);
    FirmwareInstance& fw = BootWithSupply(10 + passesAt12V, 12.0);
    Steps(fw, passesAt12V);
    SetSupply(fw, 16.5);
    Step(fw);
    EXPECT_EQ((Live(fw) & kUnstableBit) != 0, unstable);
  }
}

TEST_F(AnalogSamplingTest, TheBackEmfThresholdFollowsTheRotorSpeed) {
  FirmwareInstance& fw = Boot(1);
  MakeCurrent(fw);
  const struct {
    uint8_t arrangement;
    int16_t rpm;
    uint16_t quellisMv;
    uint16_t drakmorMv;
  } cases[] = {
      {2, 5000, 10261, 9000}, {0, 5000, 7130, 9000},    {3, -5000, 7130, 9000},    {0, 4613, 6500, 8226},
      {0, 4614, 6502, 8228},  {5, 5000, 9204, 9000},    {6, 5000, 6500, 9000},     {7, 5000, 7849, 9000},
      {0, 0, 6500, 6500},     {2, 32767, 31000, 31000}, {2, -32768, 31000, 31000},
  };
  for (const auto& c : cases) {
    fw.mainPass.appliedArrangement = c.arrangement;
    EXPECT_EQ(Firmware_BackEmfThreshold(c.rpm), kDrakmor ? c.drakmorMv : c.quellisMv) << c.arrangement << " " << c.rpm;
  }
}

TEST_F(AnalogSamplingTest, ATurningRotorKeepsTheLatchUntilTheSupplyStaysAboveTheBackEmf) {
  // About 4980 rpm: the filtered threshold settles below 12 V; about 23400 rpm:
  // at 31 V, above any supply.
  const int32_t moderate = kDrakmor ? 17000 : 42667;
  const int32_t fast = kDrakmor ? 79900 : 200000;
  FirmwareInstance& fw = Boot(1);
  MakeCurrent(fw);
  fw.sensorInputs.rotor.velocity = moderate;
  Firmware_SupplySupervision(30, 17500);
  EXPECT_NE(Live(fw) & kOverBit, 0u);
  Firmware_SupplySupervision(500, 12000);
  EXPECT_EQ(fw.analog.supply.overVoltage, 0);
  EXPECT_NE(Live(fw) & kOverBit, 0u);  // the rotor turns: held one repetition more
  Firmware_SupplySupervision(1, 12000);
  EXPECT_EQ(Live(fw) & kOverBit, 0u);

  fw.sensorInputs.rotor.velocity = fast;
  Firmware_SupplySupervision(30, 17500);
  Firmware_SupplySupervision(2000, 12000);
  EXPECT_GT(fw.analog.supply.filteredThresholdMv, 30990);
  EXPECT_NE(Live(fw) & kOverBit, 0u);
  // The rotor stops: still for more than 500 repetitions releases it.
  fw.sensorInputs.rotor.velocity = 0;
  Firmware_SupplySupervision(500, 12000);
  EXPECT_NE(Live(fw) & kOverBit, 0u);
  Firmware_SupplySupervision(1, 12000);
  EXPECT_EQ(Live(fw) & kOverBit, 0u);
}

TEST_F(AnalogSamplingTest, CountersSaturate) {
  FirmwareInstance& fw = Boot(1);
  MakeCurrent(fw);
  Firmware_SupplySupervision(65535, 12000);
  Firmware_SupplySupervision(10, 12000);
  EXPECT_EQ(fw.analog.supply.underCount, 65535);
  EXPECT_EQ(fw.analog.supply.stillCount, 65535);
  EXPECT_EQ(fw.analog.supply.supplyAboveCount, 65535);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
