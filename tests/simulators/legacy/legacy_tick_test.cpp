// The firmware's boot, its 1 ms tick and its CAN side: the frame pump between
// the rings and the plug-in, the receive dispatch, and the transmit ring.
#include <algorithm>
#include <cstring>

#include "legacy_harness.hpp"
#include "simulators/host/sim_registry.hpp"
#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_hooks.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

using Startup = LegacyFirmwareTest;
using Tick = LegacyFirmwareTest;
using Dispatch = LegacyFirmwareTest;
using Transmit = LegacyFirmwareTest;

TEST_F(Startup, SetsTheNumberTheDeviceInformationAndTheInputsStartValues) {
  LEGACY_BRISANT_ONLY();
  LegacyDeviceState& d = Boot(5);
  EXPECT_EQ(d.deviceNumber, 5);
  const uint8_t expected[kDeviceInformationBytes] = {0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0x0D, 0x08, 0xDF, 0x07, 0x01, 0x07, 0x09, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(DeviceInformation(), expected, sizeof expected), 0);
  const uint64_t h = HandleOf(d);
  const double analog = Read(h, "AnalogPos");
  EXPECT_GE(analog, 98);
  EXPECT_LE(analog, 101);
  EXPECT_EQ(d.pulseWidthNs, 4'000'000u);
  EXPECT_EQ(d.pulseWidthConnected, 1);
  EXPECT_EQ(Read(h, "LimitFwd"), 0);
  EXPECT_EQ(Read(h, "LimitRev"), 0);
  EXPECT_EQ(Read(h, "BusVoltage"), 12);
  EXPECT_EQ(Read(h, "CurrentSupply"), 31 * -0.08);  // the buffers start at 0 counts
  EXPECT_EQ(d.channel8Samples[31], 1000);
  EXPECT_EQ(d.imuSerial.baud, 115200u);
  EXPECT_EQ(d.enumBackoffLimit, 300);  // device number 0 while the identity block is invalid
  EXPECT_EQ(d.remoteFwdLimitAge, 0xFFFF);
  EXPECT_EQ(d.remoteSensorMissing, 0xFFFF);
  EXPECT_NE(d.configStatus & kConfigStoreLoaded, 0u);
  EXPECT_EQ(d.stickyFaults, 0);
  EXPECT_EQ(d.rxCallback, &SimHost_PullRxFrame);
}

TEST_F(Startup, AValidIdentityBlockKeepsItsNumberAndNeutralModeUntilInitSetsTheId) {
  const uint64_t h = Create(9);
  LegacyDeviceState& d = StateOf(h);
  d.identity.identityMarker = kIdentityValid;
  d.identity.storedDeviceNumber = 12;
  d.identity.neutralModeWord = kNeutralBrake;
  d.identity.rest[0] = 0x5A;
  d.imuSerial.attached = 1;
  WatchActivities();
  const uint64_t boot[2] = {9, 0};
  ASSERT_EQ(Api().InitDevice(h, boot), 0);
  EXPECT_EQ(d.enumBackoffLimit, (12 + 30) * 10);  // the boot ran with the stored number
  EXPECT_EQ(d.deviceNumber, 9);
  EXPECT_EQ(d.identity.rest[0], 0x5A);
  EXPECT_EQ(d.outputFlags & kOutputBrakeInNeutral, kOutputBrakeInNeutral);
  EXPECT_EQ(d.imuSerial.attached, 1);
  // The endpoint and the status table are set up in the boot, and again for the id.
  const auto& a = Activities();
  EXPECT_EQ(std::count(a.begin(), a.end(), "setupDiagEndpoint"), 2);
  EXPECT_EQ(std::count(a.begin(), a.end(), "resetStatusTable"), 2);
  EXPECT_EQ(a.back(), "resetStatusTable");
}

TEST_F(Startup, ItsPumpsTakeOnlyTheDevicesOwnQueue) {
  Create(0);
  const uint64_t h = Create(5);
  ToDevice(0, Own(0x0080), {1});
  ToDevice(5, Own(0x0085), {2});
  const uint64_t boot[2] = {5, 0};
  ASSERT_EQ(Api().InitDevice(h, boot), 0);
  EXPECT_EQ(StateOf(h).rx.count, 1);  // pulled while its number was still 0
  EXPECT_EQ(StateOf(h).rx.frames[StateOf(h).rx.read].arbId, Own(0x0085));
  int arbId = 0, length = 0;
  uint8_t data[8];
  EXPECT_EQ(SimHost_PullRxFrame(0, &arbId, &length, data, 8), 0);  // device 0's frame is still there
}

TEST_F(Tick, StepBeforeInitWorksOnTheZeroedState) {
  const uint64_t h = Create(5);
  ToDevice(5, kRobotEnableId, {1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Api().StepDevice(h, 1), 0);
  EXPECT_EQ(Api().StepDevice(h, 0), 0);
  EXPECT_EQ(StateOf(h).rx.count, 0);  // nothing pulled before InitDevice stored the callback
  EXPECT_EQ(StateOf(h).msSinceBoot, 1);
}

TEST_F(Tick, RunsTheActivitiesInOrderAndAZeroTickStopsAfterTheFlashStep) {
  LegacyDeviceState& d = Boot(5);
  d.enableAge = 9;
  WatchActivities();
  ToDevice(5, kRobotEnableId, {1, 0, 0, 0, 0, 0, 0, 0});
  Step(d, 0);
  EXPECT_EQ(Activities(), (std::vector<std::string>{"diagReceiveService", "listenIdFrame", "diagFrame",
                                                    "idManagementFrame", "diagServeRequest", "statusScheduler",
                                                    "enumerationStep", "flashStoreStep"}));
  EXPECT_EQ(d.enableAge, 0);  // the frame was pulled and dispatched
  EXPECT_EQ(d.msSinceBoot, 0);
  EXPECT_EQ(d.imuSerial.baud, kLegacyVariant.imuPort ? 115200u : 0u);

  Activities().clear();
  Step(d, 2);
  EXPECT_EQ(Activities(),
            (std::vector<std::string>{"diagReceiveService", "statusScheduler", "enumerationStep", "flashStoreStep",
                                      "diagTimerMs", "diagTimerMs", "diagCountdowns", "supervisor",
                                      "ledSequencerTick", "outputStageMs", "outputStageMs", "flashTimersTick",
                                      "enumerationTimerMs", "enumerationTimerMs", "refreshRemoteFilters"}));
  EXPECT_EQ(d.msSinceBoot, 1);
  EXPECT_EQ(d.imuSerial.baud, kLegacyVariant.imuPort ? 1'000'000u : 0u);  // no serial link to step
  EXPECT_EQ(d.imuSerial.mode, 0u);
}

TEST_F(Tick, ALongTickPushesAtMost164SamplesButRunsTheOutputStageEveryMs) {
  LEGACY_BRISANT_ONLY();
  LegacyDeviceState& d = Boot(5);
  const uint64_t h = HandleOf(d);
  ASSERT_EQ(Set(h, "QuadEncVel", 7), 0);
  ASSERT_EQ(Set(h, "AnalogVel", -3), 0);
  Step(d, 100);
  EXPECT_EQ(d.quadHistoryIndex, 100);
  EXPECT_EQ(d.quadVelocityHistory[99], 7);
  EXPECT_EQ(d.quadVelocityHistory[100], 0);
  ASSERT_EQ(Set(h, "QuadEncVel", 9), 0);
  WatchActivities();
  Step(d, 300);
  EXPECT_EQ(d.quadHistoryIndex, 100);  // 164 pushes: once round
  EXPECT_EQ(d.analogHistoryIndex, 100);
  EXPECT_TRUE(std::all_of(std::begin(d.quadVelocityHistory), std::end(d.quadVelocityHistory),
                          [](int32_t v) { return v == 9; }));
  EXPECT_TRUE(std::all_of(std::begin(d.analogVelocityHistory), std::end(d.analogVelocityHistory),
                          [](int32_t v) { return v == -3; }));
  const auto& a = Activities();
  EXPECT_EQ(std::count(a.begin(), a.end(), "outputStageMs"), 300);
  EXPECT_EQ(std::count(a.begin(), a.end(), "enumerationTimerMs"), 300);
  EXPECT_EQ(std::count(a.begin(), a.end(), "ledSequencerTick"), 1);
  EXPECT_EQ(d.msSinceBoot, 2);  // once per tick
}

TEST_F(Tick, TheRemoteSensorFaultWaitsForTheGraceTime) {
  LegacyDeviceState& d = Boot(5);
  d.remoteSensorMissing = 0;  // a selected remote sensor was read absent
  for (int i = 0; i < 100; ++i) Step(d);
  EXPECT_EQ(d.faults & kFaultRemoteSensorMissing, 0);
  d.msSinceBoot = 269;
  d.remoteSensorMissing = 0;
  Step(d);  // 270 ticks
  EXPECT_NE(d.faults & kFaultRemoteSensorMissing, 0);
  EXPECT_NE(d.stickyFaultsMirror & kFaultRemoteSensorMissing, 0);
  for (int i = 0; i < 120; ++i) Step(d);
  EXPECT_EQ(d.faults & kFaultRemoteSensorMissing, 0);
  EXPECT_NE(d.stickyFaults & kFaultRemoteSensorMissing, 0);
}

TEST_F(Tick, TheCommittedNewIdBecomesTheDeviceNumber) {
  LegacyDeviceState& d = Boot(5);
  d.enumState = kEnumChangingId;
  d.pendingNewId = 9;
  d.newIdCommit = kNewIdCommitRequested;
  Step(d);
  EXPECT_EQ(d.deviceNumber, 9);
  EXPECT_EQ(d.identity.storedDeviceNumber, 9);
  EXPECT_EQ(d.newIdCommit, kNewIdCommitted);
}

TEST_F(Tick, TheEmulatedSensorStopsFollowingSmallOutputsAfter100IdleTicks) {
  LegacyDeviceState& d = Boot(5);
  Hooks().bridgeDriving = [] { return true; };
  Hooks().commandBridge = [](int16_t) {};  // the bridge keeps the output the test sets
  Hooks().outputStageMs = [] {};           // and the output stage its inversion
  for (int i = 0; i < 101; ++i) Step(d);
  d.appliedOutput = 50;
  Step(d);
  EXPECT_EQ(d.sensorAccumulator, 0);
  d.appliedOutput = 80;
  d.outputFlags = kOutputInverted;
  Step(d);
  EXPECT_EQ(d.sensorAccumulator, -80);
  EXPECT_EQ(d.sensorIdleCount, 0);
  d.appliedOutput = 50;
  Step(d);
  EXPECT_EQ(d.sensorAccumulator, -130);
}

TEST_F(Tick, TheTachometerFollowsThePulseWidthAndTheMotorDirection) {
  LEGACY_BRISANT_ONLY();
  LegacyDeviceState& d = Boot(5);
  Hooks().commandBridge = [](int16_t) {};  // the bridge keeps the direction the test sets
  d.motorDirection = 1;
  Step(d);
  EXPECT_EQ(d.tachVelocity, 25600);  // 4 ms: 100 000 000 / (4 000 000 >> 10)
  d.motorDirection = 0;  // direction kept
  d.pulseWidthNs = 1'000'000;
  Step(d);
  EXPECT_EQ(d.tachVelocity, static_cast<int32_t>((800'000'000u / (1'000'000u >> 7)) & 0xFFFF));
  d.motorDirection = 4;
  d.pulseWidthNs = 100'000'000;
  Step(d);
  EXPECT_EQ(d.tachVelocity, -static_cast<int32_t>(50'000'000u / (100'000'000u >> 11)));
}

TEST_F(Tick, PulseVelocityIsTheMeanOfTheLast64) {
  LEGACY_BRISANT_ONLY();
  LegacyDeviceState& d = Boot(5);
  d.pulseVelocity = 640;
  Step(d);
  EXPECT_EQ(d.pulseVelocity, 10);
  d.pulsePositionHeld = 77;
  Step(d);
  EXPECT_EQ(d.pulsePosition, 77);
  EXPECT_EQ(d.pulseHistory[1], 77);
}

// ---- Receive dispatch ----

TEST_F(Dispatch, TheRobotEnableAndTheDisableFrame) {
  LegacyDeviceState& d = Boot(5);
  struct Case {
    uint32_t arbId;
    std::vector<uint8_t> data;
    uint8_t before, after;
  };
  const Case cases[] = {
      {kRobotEnableId, {1, 0, 0, 0, 0, 0, 0, 0}, 255, 0},
      {kRobotEnableId, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 255},
      {kRobotEnableAltId, {3, 0}, 255, 0},
      {kRobotEnableId, {1}, 255, 255},  // too short
      {kRobotEnableId, {1}, 4, 4},
      {0, {}, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arbId);
    d.enableAge = c.before;
    ASSERT_EQ(Api().FrameToDevice(static_cast<int>(c.arbId), static_cast<int>(c.data.size()), c.data.data(), 5), 0);
    Step(d, 0);
    EXPECT_EQ(d.enableAge, c.after);
  }
  EXPECT_EQ(d.rxId0Count, 1);
}

TEST_F(Dispatch, EachFrameReachesTheHandOffsOfItsKind) {
  LegacyDeviceState& d = Boot(5);
  WatchActivities();
  struct Case {
    uint32_t arbId;
    std::vector<std::string> handOffs;
  };
  const std::vector<std::string> none = {"listenIdFrame"};
  const Case cases[] = {
      {Own(0x0085), {"listenIdFrame", "controlFrame", "diagFrame"}},
      {0x00040085, {"listenIdFrame", "controlFrame", "diagFrame"}},  // type 0
      {Own(0xFC3F), {"listenIdFrame", "diagFrame", "idManagementFrame"}},
      {0, {"listenIdFrame", "diagFrame"}},
      {0x03040085, none},  // another device type: the listen ids only
      {0x02050085, none},  // another manufacturer
      {Own(0x0089), none},  // another number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arbId);
    ToDevice(5, c.arbId, {1, 2, 3});
    Activities().clear();
    Step(d, 0);
    std::vector<std::string> handOffs;
    for (const std::string& a : Activities()) {
      if (a != "diagReceiveService" && a != "diagServeRequest" && a != "statusScheduler" && a != "enumerationStep" &&
          a != "flashStoreStep") {
        handOffs.push_back(a);
      }
    }
    EXPECT_EQ(handOffs, c.handOffs);
  }
  // During an id change from 5 to 9, frames for 9 reach the transport but not the control frames.
  d.enumState = kEnumChangingId;
  d.pendingNewId = 9;
  ToDevice(5, Own(0x0089), {1});
  Activities().clear();
  Step(d, 0);
  EXPECT_EQ(std::count(Activities().begin(), Activities().end(), "diagFrame"), 1);
  EXPECT_EQ(std::count(Activities().begin(), Activities().end(), "controlFrame"), 0);
}

TEST_F(Dispatch, OwnFramesGoToTheControlFramesWithTheNumberCleared) {
  LegacyDeviceState& d = Boot(5);
  static uint32_t s_baseId;
  static FirmwareRxFrame s_frame;
  Hooks().controlFrame = [](uint32_t baseId, const FirmwareRxFrame& frame) {
    s_baseId = baseId;
    s_frame = frame;
  };
  uint8_t payload[64];
  for (int i = 0; i < 64; ++i) payload[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(Api().FrameToDevice(Own(0x0145), 64, payload, 5), 0);
  Step(d, 0);
  EXPECT_EQ(s_baseId, Own(0x0140));
  EXPECT_EQ(s_frame.length, 64);  // the length on the bus; 8 bytes kept
  EXPECT_EQ(std::memcmp(s_frame.data, payload, 8), 0);
}

TEST_F(Dispatch, OneTickMovesAtMost200FramesAndServesThemAll) {
  LegacyDeviceState& d = Boot(5);
  for (int i = 0; i < 250; ++i) ToDevice(5, Own(0x0085), {static_cast<uint8_t>(i)});
  static int s_frames;
  s_frames = 0;
  Hooks().controlFrame = [](uint32_t, const FirmwareRxFrame&) { ++s_frames; };
  Step(d, 0);
  EXPECT_EQ(s_frames, 200);
  EXPECT_EQ(d.rx.count, 0);
  Step(d, 0);
  EXPECT_EQ(s_frames, 250);
}

// ---- Transmit ring ----

TEST_F(Transmit, FiftyFramesWaitWhileTheHostRefusesAndLeaveInOrder) {
  LegacyDeviceState& d = Boot(5);
  Sent().clear();
  Host().SetSendResult(1);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Queue(d, Own(0x1400) + i, {static_cast<uint8_t>(i), 1, 2}), 1) << i;
  EXPECT_EQ(Queue(d, Own(0x1500), {9}), 0);  // the 51st
  Step(d);
  EXPECT_EQ(d.tx.count, 50u);
  Host().SetSendResult(0);
  Host().RefuseNext(1);  // once more: the drain stops at the head
  Sent().clear();
  Step(d, 0);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(d.tx.count, 50u);
  Sent().clear();
  Step(d, 0);
  ASSERT_EQ(Sent().size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Sent()[i].arbId, Own(0x1400) + i);
    EXPECT_EQ(Sent()[i].len, 3);
    EXPECT_EQ(Sent()[i].data, (std::vector<uint8_t>{static_cast<uint8_t>(i), 1, 2}));
    EXPECT_EQ(Sent()[i].format, 0);
  }
  EXPECT_EQ(d.tx.count, 0u);
}

TEST_F(Transmit, AFrameQueuedByTheStatusFramesLeavesInTheSameTickUnlessItIsAZeroTick) {
  LegacyDeviceState& d = Boot(5);
  Hooks().statusScheduler = [] {
    const uint8_t data[] = {0x42, 0x43};
    QueueFrame(Own(0x1405), data, 2);
  };
  Hooks().supervisor = [](uint16_t) {};  // no start-up frame
  Sent().clear();
  Step(d, 1);
  ASSERT_EQ(Sent().size(), 1u);  // queued after the first pump, sent by the second
  EXPECT_EQ(Sent()[0].arbId, Own(0x1405));
  EXPECT_EQ(Sent()[0].data, (std::vector<uint8_t>{0x42, 0x43}));
  EXPECT_EQ(d.tx.count, 0u);

  Sent().clear();
  Step(d, 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(d.tx.count, 1u);
  Hooks().statusScheduler = kLegacyFirmwareHooks.statusScheduler;
  Step(d, 0);
  ASSERT_EQ(Sent().size(), 1u);  // the next tick's first pump
  EXPECT_EQ(d.tx.count, 0u);
}

TEST_F(Transmit, TheEnumerationFormCarriesTheRandomBytesAndTheValue) {
  LegacyDeviceState& d = Boot(5);
  std::memcpy(d.enumRandomBytes, "\x11\x22\x33\x44\x55\x66", 6);
  SetCurrentDevice(&d);
  ASSERT_EQ(QueueEnumerationFrame(Own(0xF800), 0xABCD), 1);
  Sent().clear();
  Step(d, 0);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].data, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAB, 0xCD}));
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
