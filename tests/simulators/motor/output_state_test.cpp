// The motor output state machine: the start-up to the ready state, enabling by
// a fresh control and falling back when it ages, the fault latch with its event
// history, the neutral brake or coast of a device that is not enabled, the
// tone while disabled, and what applying a command does to the trapezoidal
// commutation and the coast-and-brake step.
#include <cstdint>
#include <cstring>

#include "output_fixture.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using OutputStateMachine = OutputTest;

constexpr OutputCommand kCoast = NeutralCommandOfMode(kBridgeCoast);
constexpr OutputCommand kBrake = NeutralCommandOfMode(kBridgeBrake);
constexpr uint16_t kSupplyEvent = 0x0125;   // code 0x25, high byte 1
constexpr uint16_t kThermalEvent = 0x030E;  // code 0x0E, high byte 3

struct HistoryEntry {
  uint32_t uptime;
  uint8_t low;
  uint8_t high;
};

HistoryEntry Entry(const FirmwareInstance& fw, int index) {
  const uint8_t* bytes = fw.stores.imageB.faultHistory + index * 6;
  HistoryEntry entry{};
  std::memcpy(&entry.uptime, bytes, 4);
  entry.low = bytes[4];
  entry.high = bytes[5];
  return entry;
}

TEST_F(OutputStateMachine, StartsUpToReadyOnTheEighthStepApplyingCoast) {
  fw().output.currentOutput = NeutralCommandOfMode(kBridgeDutyTrapez);
  fw().gateDriver.retries = 3;  // dirty: the restart's defaults clear it
  const int32_t states[] = {1, 2, 3, 4, 5, 6, 8, 9};
  for (const int32_t state : states) {
    EXPECT_FALSE(Firmware_OutputReady());
    Firmware_OutputStateStep(1);
    if (state == 1) {
      // The first step restarted the gate driver from its defaults.
      EXPECT_EQ(fw().gateDriver.state, kGateDriverStartState);
      EXPECT_EQ(fw().gateDriver.retries, 0);
      fw().gateDriver.state = 7;  // a restart in a later step would show
    }
    EXPECT_EQ(fw().output.outputState, state);
    EXPECT_EQ(Applied(), kCoast) << state;
  }
  EXPECT_TRUE(Firmware_OutputReady());
  EXPECT_EQ(fw().gateDriver.state, 7);  // restarted once only
  // Ready but not enabled stays ready.
  for (int i = 0; i < 5; ++i) Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputReady);
}

TEST_F(OutputStateMachine, AFreshControlEnablesAndAnAgedOneFallsBackToReady) {
  fw().output.outputState = kOutputReady;
  EnableRobot();
  Firmware_SetDutyCommand(4000);
  const OutputCommand control = Built();

  // Nothing before the first request.
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputReady);
  EXPECT_EQ(Applied(), kCoast);

  // A duty request every 20 ms, then none: the request ages by a millisecond a step.
  Request(kModeDutyCycleOut, 4000);
  ControlRequests& requests = fw().requests;
  for (int ms = 0; ms < 100; ++ms) {
    requests.baseRequestAgeMs = static_cast<uint16_t>(ms % 20);
    Firmware_OutputStateStep(1);
    ASSERT_EQ(fw().output.outputState, kOutputEnabled) << ms;
    EXPECT_EQ(Applied(), control);
  }
  for (uint16_t age = 1; age < kRequestLiveMs; ++age) {
    requests.baseRequestAgeMs = age;
    Firmware_OutputStateStep(1);
    ASSERT_EQ(fw().output.outputState, kOutputEnabled) << age;
  }
  requests.baseRequestAgeMs = kRequestLiveMs;
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputReady);
  EXPECT_EQ(Applied(), kCoast);
}

TEST_F(OutputStateMachine, EnablingNeedsTheRobotEnabledAndANonZeroMode) {
  fw().output.outputState = kOutputReady;
  Request(kModeDutyCycleOut, 4000);
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputReady);  // robot disabled
  EnableRobot();
  Request(kModeDisabledOutput);
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputReady);
  // An alternate request, then the robot is disabled.
  Request(kModeDutyCycleOut, 4000);
  fw().requests.baseRequestAgeMs = 0xFFFF;
  fw().requests.altRequestAgeMs = 5;
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputEnabled);
  fw().mainPass.enableCountdownMs = 0;
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputReady);
}

TEST_F(OutputStateMachine, APendingFlagThatDropsEndsTheEnabledState) {
  fw().output.outputState = kOutputReady;
  EnableRobot();
  PrimaryRequest& request = Request(kModeDutyCycleOut, 4000);
  request.requestFlags = kRequestPending;
  uint32_t pending = 0;
  EXPECT_TRUE(Firmware_ControlValid(&pending));
  EXPECT_EQ(pending, kRequestPending);
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.lastPendingFlag, 0);  // entering 10 clears it
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputEnabled);
  EXPECT_NE(fw().output.lastPendingFlag, 0);
  request.requestFlags = 0;
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputReady);
  EXPECT_EQ(fw().output.lastPendingFlag, 0);
  // Without the flag at all the state stays enabled.
  Firmware_OutputStateStep(1);
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputEnabled);
  // Invalid: the flag out reads 0, and null is taken.
  fw().mainPass.enableCountdownMs = 0;
  pending = 7;
  EXPECT_FALSE(Firmware_ControlValid(&pending));
  EXPECT_EQ(pending, 0u);
  EXPECT_FALSE(Firmware_ControlValid(nullptr));
}

TEST_F(OutputStateMachine, AFaultEventForcesCoastAndIsRecordedOnce) {
  fw().output.outputState = kOutputEnabled;
  fw().stores.imageB.uptimeSeconds = 1234;
  EnableRobot();
  Request(kModeDutyCycleOut, 4000);
  Firmware_SetDutyCommand(4000);
  Firmware_OutputStateStep(1);
  ASSERT_EQ(Applied().mode, kBridgeDutyTrapez);

  fw().stores.b.saveRequest = 0;
  Firmware_FaultEventWord(1) = kSupplyEvent;
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputFault);
  EXPECT_EQ(Applied(), kCoast);
  EXPECT_EQ(fw().output.faultEvents[1], 0);
  const HistoryEntry first = Entry(fw(), 0);
  EXPECT_EQ(first.uptime, 1234u);
  EXPECT_EQ(first.low, 0x25);
  EXPECT_EQ(first.high, 0x01);
  EXPECT_EQ(Entry(fw(), 1).uptime, 0u);
  EXPECT_EQ(fw().stores.b.saveRequest, kSaveRequestB);

  // No event pending: back to ready (the control then enables again).
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputReady);
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputEnabled);
}

TEST_F(OutputStateMachine, TheFirstPendingEventWinsAndAFullHistoryTakesNoMore) {
  fw().output.outputState = kOutputReady;
  fw().stores.imageB.uptimeSeconds = 10;
  // A word whose low byte is 0 is no event, but is cleared with the others.
  fw().output.faultEvents[0] = 0x0700;
  EXPECT_TRUE(Firmware_LatchFaultEvents());
  EXPECT_EQ(fw().output.faultEvents[0], 0);

  fw().output.faultEvents[0] = kThermalEvent;
  fw().output.faultEvents[1] = kSupplyEvent;
  Firmware_OutputStateStep(1);
  EXPECT_EQ(fw().output.outputState, kOutputFault);
  EXPECT_EQ(fw().output.faultEvents[1], 0);
  EXPECT_EQ(Entry(fw(), 0).low, 0x0E);
  EXPECT_EQ(Entry(fw(), 0).high, 0x03);
  EXPECT_EQ(Entry(fw(), 1).uptime, 0u);  // one event per latch

  // Events in the fault state keep it there; the history fills up and stops.
  for (int i = 1; i < 6; ++i) {
    fw().stores.imageB.uptimeSeconds = static_cast<uint32_t>(10 + i);
    Firmware_FaultEventWord(1) = kSupplyEvent;
    Firmware_OutputStateStep(1);
    EXPECT_EQ(fw().output.outputState, kOutputFault);
  }
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(Entry(fw(), i).uptime, static_cast<uint32_t>(10 + i)) << i;
    EXPECT_EQ(Entry(fw(), i).low, 0x25) << i;
  }
  EXPECT_EQ(Entry(fw(), 0).low, 0x0E);  // the oldest entry is kept

  // Clearing the sticky faults frees the history again.
  Apply(ConfigId::ClearStickyFaults, 0);
  EXPECT_EQ(Entry(fw(), 0).uptime, 0u);
}

TEST_F(OutputStateMachine, NotEnabledAppliesTheNeutralOutputOfTheRule) {
  struct Case {
    bool brakeConfigured;
    bool live;
    uint32_t override;
    int16_t mode;
  };
  const Case cases[] = {
      {false, false, 0, kBridgeCoast}, {true, false, 1, kBridgeBrake},  // without a request the override is not read
      {true, true, 0, kBridgeBrake},   {true, true, 3, kBridgeBrake},  {true, true, 1, kBridgeCoast},
      {false, true, 2, kBridgeBrake},  {false, true, 0, kBridgeCoast}, {true, true, 7, kBridgeCoast},
  };
  for (const Case& c : cases) {
    Flag(ConfigId::Config_NeutralMode, c.brakeConfigured);
    PrimaryRequest& request = Request(kModeDutyCycleOut, 4000);
    request.neutralOverride = c.override;
    if (!c.live) fw().requests.baseRequestAgeMs = kRequestLiveMs;
    fw().output.outputState = kOutputReady;
    Firmware_OutputStateStep(1);
    EXPECT_EQ(fw().output.outputState, kOutputReady);
    EXPECT_EQ(Applied(), NeutralCommandOfMode(c.mode)) << c.brakeConfigured << c.live << c.override;
  }
  // The neutral brake command in full.
  EXPECT_EQ(kBrake.flags, 0x8000);
  EXPECT_EQ(kBrake.option, 4116);
  EXPECT_EQ(kBrake.dutyCeiling, 19107);
  EXPECT_EQ(kBrake.enable, 1);
}

TEST_F(OutputStateMachine, ATonePlaysWhileDisabledOnlyWhenAllowed) {
  fw().output.outputState = kOutputReady;
  Firmware_SetToneCommand(440, true);
  const OutputCommand tone = Built();
  fw().remoteFrames.toneCountdownMs = 150;  // a tone frame, no request
  Firmware_OutputStateStep(1);
  EXPECT_EQ(Applied(), kCoast);
  Flag(ConfigId::Config_AllowMusicDurDisable, true);
  Firmware_OutputStateStep(1);
  EXPECT_EQ(Applied(), tone);
  // While an alternate request is live the tone is not current.
  fw().requests.altRequestAgeMs = 50;
  fw().requests.active.primary.mode = kModeDisabledOutput;
  Firmware_OutputStateStep(1);
  EXPECT_EQ(Applied(), kCoast);
  // A live tone request is.
  Request(kModeMusicTone, 440);
  Firmware_OutputStateStep(1);
  EXPECT_EQ(Applied(), tone);
  // Not a tone command: the neutral output.
  Firmware_SetDutyCommand(4000);
  Firmware_OutputStateStep(1);
  EXPECT_EQ(Applied(), kCoast);
}

TEST_F(OutputStateMachine, TheTrapezoidalCommutationResetsOnAChangeToOrFromIt) {
  TrapezoidalCommutation& commutation = fw().analog.commutation;
  const auto mark = [&] { commutation = TrapezoidalCommutation{100, 5, 1, 2, 3, 4, 1}; };
  const OutputCommand trapez = NeutralCommandOfMode(kBridgeDutyTrapez);
  const OutputCommand torque = NeutralCommandOfMode(kBridgeTorqueFoc);
  const OutputCommand focDuty = NeutralCommandOfMode(kBridgeDutyFoc);

  Firmware_ApplyOutputCommand(torque);
  mark();
  EXPECT_EQ(Firmware_ApplyOutputCommand(focDuty), kBridgeTorqueFoc);  // FOC to FOC: no reset
  EXPECT_EQ(commutation.commutation, 100);
  EXPECT_EQ(commutation.step, 4);

  EXPECT_EQ(Firmware_ApplyOutputCommand(trapez), kBridgeDutyFoc);
  EXPECT_EQ(commutation.commutation, INT16_MIN);
  EXPECT_EQ(commutation.step, kCommutationResetStep);
  EXPECT_EQ(commutation.armed, 0);
  EXPECT_EQ(commutation.magnitude, 5);

  mark();
  Firmware_ApplyOutputCommand(trapez);  // the same mode again
  EXPECT_EQ(commutation.step, 4);
  EXPECT_EQ(Firmware_ApplyOutputCommand(torque), kBridgeDutyTrapez);
  EXPECT_EQ(commutation.commutation, INT16_MIN);
  EXPECT_EQ(commutation.step, kCommutationResetStep);
  EXPECT_EQ(commutation.armed, 1);  // kept when leaving the trapezoidal mode
  EXPECT_EQ(Applied(), torque);
}

TEST_F(OutputStateMachine, ABrakeRequestTakesTheHeldBrakeAfterFiftyPasses) {
  if (kDrakmor) GTEST_SKIP() << "the Drakmor has no coast-and-brake step";
  CoastBrakeBlock& block = fw().currentLimiters.coastBrake;
  block.heldCommand = NeutralCommandOfMode(kBridgeVariableBrake);
  block.heldCommand.brakeLevel = 0x2000;

  block.brakeCounter = 49;
  block.levelAccumulator = 77;
  OutputCommand brake = kBrake;
  brake.enable = 0x0005;
  Firmware_ApplyOutputCommand(brake);
  EXPECT_EQ(Applied().mode, kBridgeBrake);
  EXPECT_EQ(Applied().enable, 0x0001);  // bit 2 cleared
  EXPECT_EQ(block.levelAccumulator, kBrakeLevelStart);
  EXPECT_EQ(block.brakeCounter, 49);

  block.brakeCounter = 50;
  Firmware_ApplyOutputCommand(kBrake);
  EXPECT_EQ(Applied(), block.heldCommand);

  // Any other command restarts the count.
  block.levelAccumulator = 77;
  Firmware_ApplyOutputCommand(kCoast);
  EXPECT_EQ(block.brakeCounter, 0);
  EXPECT_EQ(block.levelAccumulator, kBrakeLevelStart);
}

TEST_F(OutputStateMachine, TheAnalogSamplingSeesTheAppliedCommand) {
  OutputCommand command = NeutralCommandOfMode(kBridgeDutyTrapez);
  command.duty = -1234;
  Firmware_ApplyOutputCommand(command);
  EXPECT_EQ(Firmware_CurrentOutputMode(), kBridgeDutyTrapez);
  EXPECT_EQ(Firmware_CurrentOutputDuty(), -1234);
  Firmware_FaultEventWord(0) = 1;
  Firmware_FaultEventWord(5) = 2;  // any other index is the second word
  EXPECT_EQ(fw().output.faultEvents[0], 1);
  EXPECT_EQ(fw().output.faultEvents[1], 2);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
