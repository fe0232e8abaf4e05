// The firmware's main pass: the enable window and the boot-during-enable fault,
// the timesync apply of control requests, the re-alignment on time-sync frames,
// the schedule countdown, the motor arrangement, the inverse-ratio cache, the
// supply-voltage filter, the rotor-still detection, the first-pass pulse-width
// alignment, the reset line and what a pass of zero milliseconds does.
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "firmware_harness.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/frame_classification.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr uint32_t kPending = 0x20;
constexpr uint32_t kUseTimesync = 0x40;
constexpr uint64_t kBootDuringEnable = uint64_t{1} << kFaultBootDuringEnable;
constexpr uint64_t kArrangementFault = uint64_t{1} << kFaultMotorArrangementDisabled;

// Configuration words the main pass reads.
constexpr int kRatioWord = 28;
constexpr int kSupplyCoefficientWord = 35;  // low byte
constexpr int kTimesyncWord = 44;           // bits 27-31
constexpr int kDiscontinuityWord = 49;      // bits 21-31
constexpr int kMotorWord = 50;              // Quellis: bits 0-4 arrangement, 5-6 wiring

class MainPass : public FirmwareTest {
 protected:
  static uint32_t& ConfigWord(FirmwareInstance& fw, int index) { return fw.stores.imageA.config.words[index]; }

  void Steps(const FirmwareInstance& fw, int passes) {
    for (int i = 0; i < passes; ++i) Step(fw);
  }
};

// The device time of a manual clock: 1e9 µs, a whole number of seconds.
constexpr int64_t kStartUs = ManualHostClock::kStartNs / 1000;

TEST_F(MainPass, TheEnableWindowStaysOpen100PassesAfterTheLastEnableFrame) {
  FirmwareInstance& fw = Boot(5);
  Deliver(5, kRobotEnableId, {0x01, 0x00});
  Step(fw);
  Steps(fw, 98);
  EXPECT_TRUE(Firmware_RobotEnabled());
  EXPECT_EQ(fw.mainPass.msSinceEnableFrame, 99);
  Step(fw);
  EXPECT_FALSE(Firmware_RobotEnabled());
  Steps(fw, 200);
  EXPECT_EQ(fw.mainPass.msSinceEnableFrame, 255);  // saturates

  // The heartbeat restarts only the time since the last enable frame.
  Deliver(5, kHeartbeatId, {});
  Step(fw);
  EXPECT_FALSE(Firmware_RobotEnabled());
  EXPECT_EQ(fw.mainPass.msSinceEnableFrame, 1);
}

TEST_F(MainPass, EnableFramesSetOrCloseTheWindowWhenTheyCarryTwoBytes) {
  struct Case {
    std::vector<uint8_t> data;
    uint8_t countdownBefore;
    uint8_t countdownAfter;
  };
  const Case cases[] = {
      {{0x01, 0x00}, 0, 100},
      {{0x03, 0xFF, 0, 0, 0, 0, 0, 0}, 40, 100},
      {{0x00, 0x00}, 40, 0},  // closed at once
      {{0x02, 0x01}, 40, 0},  // only bit 0 enables
      {{0x01}, 40, 40},       // too short: unchanged
      {{}, 0, 0},
  };
  FirmwareInstance& fw = Boot(2);
  MakeCurrent(fw);
  for (const Case& c : cases) {
    FirmwareRxFrame frame{};
    frame.arbId = kRobotEnableId;
    frame.flags = kRxFromBus;
    frame.length = static_cast<uint8_t>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), frame.data);
    fw.mainPass.enableCountdownMs = c.countdownBefore;
    fw.mainPass.msSinceEnableFrame = 77;
    Firmware_ClassifyRxFrame(frame);
    EXPECT_EQ(fw.mainPass.enableCountdownMs, c.countdownAfter) << "length " << c.data.size();
    EXPECT_EQ(fw.mainPass.msSinceEnableFrame, 0);  // in every case
  }
  // An enable frame addressed otherwise (not exactly the enable id) is not one.
  FirmwareRxFrame other{};
  other.arbId = kRobotEnableId | 0x01000000;
  other.flags = kRxFromBus;
  other.length = 8;
  other.data[0] = 1;
  fw.mainPass.enableCountdownMs = 0;
  Firmware_ClassifyRxFrame(other);
  EXPECT_EQ(fw.mainPass.enableCountdownMs, 0);
}

TEST_F(MainPass, AnEnableFrameInTheFirst500MsIsABootDuringEnable) {
  FirmwareInstance& fw = Boot(3);
  if constexpr (!kDrakmor) ConfigWord(fw, kMotorWord) = 1;  // no arrangement fault in the way
  Steps(fw, 5);
  fw.stores.imageB.stickyFaults = 0;
  fw.stores.b.saveRequest = 0;

  Deliver(3, kRobotEnableId, {0x01, 0x00});
  Step(fw);
  EXPECT_NE(fw.faults.live & kBootDuringEnable, 0u);
  EXPECT_NE(fw.stores.imageB.stickyFaults & kBootDuringEnable, 0u);
  EXPECT_NE(fw.stores.b.saveRequest, 0);

  // The window is kept open; the pass that starts at 500 ms still counts.
  while (fw.mainPass.uptimeMs < 501) {
    Deliver(3, kRobotEnableId, {0x01, 0x00});
    Step(fw);
  }
  EXPECT_NE(fw.faults.live & kBootDuringEnable, 0u);
  Deliver(3, kRobotEnableId, {0x01, 0x00});
  Step(fw);
  EXPECT_TRUE(Firmware_RobotEnabled());
  EXPECT_EQ(fw.faults.live & kBootDuringEnable, 0u);
  EXPECT_NE(fw.stores.imageB.stickyFaults & kBootDuringEnable, 0u);  // stays
}

TEST_F(MainPass, UseTimesyncRequestsWaitForTheNextSnapshotInstant) {
  ManualHostClock clock;
  FirmwareInstance& fw = Boot(6);
  // 3 ms past a 10 ms boundary.
  clock.SetNs((kStartUs + 3000) * 1000);
  ConfigWord(fw, kTimesyncWord) = 10u << 27;  // ControlTimesyncFreq 100 Hz
  ControlRequests& requests = fw.requests;
  requests.pending.primary.mode = 3;
  requests.pending.primary.requestFlags = kPending | kUseTimesync | 0x04;
  requests.pending.differential.diffSlot = 2;
  Step(fw);
  EXPECT_EQ(fw.mainPass.snapshotPeriodMs, 10);
  EXPECT_EQ(fw.mainPass.nextApplyUs, kStartUs - 1000);
  EXPECT_EQ(requests.active.primary.mode, 0u);
  clock.AdvanceUs(5999);
  Step(fw);
  EXPECT_EQ(requests.active.primary.mode, 0u);
  // 1 ms before the next boundary.
  clock.AdvanceUs(1);
  Step(fw);
  EXPECT_EQ(requests.active.primary.mode, 3u);
  EXPECT_EQ(requests.active.differential.diffSlot, 2);  // both halves
  EXPECT_EQ(requests.pending.primary.requestFlags, kUseTimesync | 0x04);
  EXPECT_EQ(requests.active.primary.requestFlags, kUseTimesync | 0x04);  // copied without the pending bit
  EXPECT_EQ(Firmware_ActiveRequestFlags(), kUseTimesync | 0x04);
  EXPECT_EQ(fw.mainPass.nextApplyUs, kStartUs + 9000);
  requests.pending.primary.mode = 5;
  Step(fw);
  EXPECT_EQ(requests.active.primary.mode, 3u);  // nothing pending any more

  // A late pass catches up by one period per pass.
  clock.AdvanceUs(35000);
  Step(fw);
  EXPECT_EQ(fw.mainPass.nextApplyUs, kStartUs + 19000);
}

TEST_F(MainPass, PendingRequestsWithoutTimesyncOrPeriodApplyInTheSamePass) {
  struct Case {
    uint16_t periodMs;
    uint32_t flags;
  };
  ManualHostClock clock((kStartUs + 3000) * 1000);
  int id = 1;
  for (const Case c : {Case{0, kPending | kUseTimesync}, Case{10, kPending}, Case{0, kPending}}) {
    FirmwareInstance& fw = Boot(id++);
    ConfigWord(fw, kTimesyncWord) = uint32_t{c.periodMs} << 27;
    fw.requests.pending.primary.mode = 7;
    fw.requests.pending.primary.requestFlags = c.flags;
    Step(fw);
    EXPECT_EQ(fw.requests.active.primary.mode, 7u) << c.periodMs << " " << c.flags;
    EXPECT_EQ(fw.requests.pending.primary.requestFlags & kPending, 0u);
  }
}

// A schedule entry that follows the host clock and that no transmit pass sends.
void AddAlignedEntry(FirmwareInstance& fw, uint16_t periodMs, uint64_t lastDueUs) {
  StatusSchedule& schedule = fw.statusSchedule;
  ASSERT_LT(schedule.count, kStatusScheduleSize);
  StatusScheduleEntry& entry = schedule.entries[schedule.count++];
  entry = StatusScheduleEntry{};
  entry.periodMs = periodMs;
  entry.frameIndex = 9999;
  entry.aligned = 1;
  entry.lastDueUs = lastDueUs;
}

std::vector<uint8_t> TimeSyncFrame(int64_t stampUs) {
  std::vector<uint8_t> data(16, 0);
  data[0] = 0xC0;
  for (int i = 0; i < 6; ++i) data[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(stampUs >> (8 * i));
  return data;
}

TEST_F(MainPass, TimeSyncFramesAbout100MsApartWithAnOffStampRealignTheClock) {
  struct Case {
    int64_t spacingUs;
    int64_t offsetUs;  // host time minus stamp
    bool realigned;
  };
  const Case cases[] = {
      {100000, 2000, true},  {100000, -2000, true}, {120000, 2000, false}, {100000, 1000, false},
      {95000, -1001, true},  {105000, 1001, true},  {94999, 2000, false},  {105001, 2000, false},
  };
  ManualHostClock clock;
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.spacingUs << " " << c.offsetUs);
    clock.SetNs((kStartUs + 10000) * 1000);
    FirmwareInstance& fw = Boot(id);
    ConfigWord(fw, kTimesyncWord) = 10u << 27;
    AddAlignedEntry(fw, 1000, kStartUs + 1);  // off the grid by 1 µs
    Deliver(id, 0, TimeSyncFrame(kStartUs + 10000 - c.offsetUs));
    Step(fw);
    EXPECT_EQ(fw.statusSchedule.entries[fw.statusSchedule.count - 1].lastDueUs, kStartUs + 1);
    const int64_t snapshot = fw.mainPass.nextApplyUs;

    clock.AdvanceUs(c.spacingUs);
    const int64_t nowUs = kStartUs + 10000 + c.spacingUs;
    Deliver(id++, 0, TimeSyncFrame(nowUs - c.offsetUs));
    Step(fw);
    const uint64_t due = fw.statusSchedule.entries[fw.statusSchedule.count - 1].lastDueUs;
    EXPECT_EQ(due, c.realigned ? uint64_t{kStartUs} : uint64_t{kStartUs + 1});
    // Without a re-alignment the snapshot instant only catches up by one period.
    EXPECT_EQ(fw.mainPass.nextApplyUs, c.realigned ? nowUs - nowUs % 10000 - 1000 : snapshot + 10000);
    EXPECT_EQ(fw.timeSync.previousUs, static_cast<uint64_t>(nowUs));
    EXPECT_EQ(fw.timeSync.fresh, 0);
  }
}

TEST_F(MainPass, ScheduleCountdownsMakeEntriesDueOncePerPeriod) {
  FirmwareInstance& fw = Boot(8);
  StatusSchedule& schedule = fw.statusSchedule;
  schedule = StatusSchedule{};
  schedule.count = 4;
  schedule.entries[0].periodMs = 3;
  schedule.entries[1].periodMs = 0;  // not sent: untouched
  schedule.entries[2].periodMs = 3;
  schedule.entries[2].aligned = 1;  // follows the clock: only counts
  schedule.entries[3].periodMs = 40000;  // beyond the counter: never due
  schedule.entries[3].elapsedMs = 32760;
  std::vector<int> duePasses;
  for (int pass = 1; pass <= 10; ++pass) {
    Step(fw);
    if ((schedule.dueMask & 1) != 0) duePasses.push_back(pass);
    schedule.dueMask &= ~uint64_t{1};
  }
  EXPECT_EQ(duePasses, (std::vector<int>{4, 7, 10}));
  EXPECT_EQ(schedule.entries[1].elapsedMs, 0);
  EXPECT_EQ(schedule.entries[2].elapsedMs, 10);
  EXPECT_EQ(schedule.dueMask & 0x4, 0u);
  EXPECT_EQ(schedule.entries[3].elapsedMs, 32767);  // saturated
  EXPECT_EQ(schedule.dueMask & 0x8, 0u);

  // A long pass makes an entry due once; a count beyond the schedule is cut to it.
  schedule.dueMask = 0;
  schedule.entries[0].elapsedMs = 0;
  schedule.count = 1000;
  Step(fw, 20);
  EXPECT_EQ(schedule.entries[0].elapsedMs, 20);
  Step(fw, 20);
  EXPECT_EQ(schedule.entries[0].elapsedMs, 1);
  EXPECT_EQ(schedule.dueMask & 1, 1u);
}

TEST_F(MainPass, TheQuellisAppliesItsConfiguredMotorArrangement) {
  FirmwareInstance& fw = Boot(9);
  if constexpr (kDrakmor) {
    // The integrated motor has no arrangement step: nothing is applied or faulted.
    Steps(fw, 3);
    EXPECT_EQ(fw.mainPass.motorFlags, 0u);
    EXPECT_EQ(fw.faults.live & kArrangementFault, 0u);
    EXPECT_EQ(fw.stores.imageB.stickyFaults & kArrangementFault, 0u);
    return;
  }
  struct Case {
    uint32_t arrangement;
    uint32_t wiring;
    uint32_t flags;
    bool fault;
    uint32_t connected;
  };
  const Case cases[] = {
      {0, 0, 0x00, true, 0},  {1, 0, 0x11, false, 4}, {2, 0, 0x10, false, 5}, {2, 1, 0x10, false, 6},
      {2, 2, 0x10, false, 7}, {2, 3, 0x10, false, 5}, {3, 0, 0x01, false, 0}, {5, 0, 0x11, false, 8},
      {6, 0, 0x11, false, 9}, {7, 3, 0x11, false, 10},
  };
  MakeCurrent(fw);
  for (const Case& c : cases) {
    ConfigWord(fw, kMotorWord) = c.arrangement | c.wiring << 5;
    Steps(fw, 2);
    EXPECT_EQ(fw.mainPass.appliedArrangement, c.arrangement);
    EXPECT_EQ(fw.mainPass.appliedWiring, c.wiring);
    EXPECT_EQ(fw.mainPass.motorFlags, c.flags) << c.arrangement << "/" << c.wiring;
    EXPECT_EQ((fw.faults.live & kArrangementFault) != 0, c.fault) << c.arrangement;
    EXPECT_EQ(Firmware_ConnectedMotor(), c.connected) << c.arrangement << "/" << c.wiring;
  }
  EXPECT_NE(fw.stores.imageB.stickyFaults & kArrangementFault, 0u);

  // An arrangement without bit 4 is applied again on every pass; one with it is not.
  ConfigWord(fw, kMotorWord) = 3;
  Step(fw);
  fw.mainPass.motorFlags = 0;
  Step(fw);
  EXPECT_EQ(fw.mainPass.motorFlags, kMotorBrushless);
  ConfigWord(fw, kMotorWord) = 1;
  Step(fw);
  fw.mainPass.motorFlags = kMotorArrangementApplied;
  Step(fw);
  EXPECT_EQ(fw.mainPass.motorFlags, kMotorArrangementApplied);
}

TEST_F(MainPass, TheInverseRatioCacheTakesNearZeroAsOneAndSaturates) {
  struct Case {
    float ratio;
    float cached;
    int32_t q16;
    float quarter;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, 1.0f, 65536, 0.25f},
      {-0.0f, 1.0f, 65536, 0.25f},
      {2.0f, 2.0f, 32768, 0.125f},
      {-0.5f, -0.5f, -131072, -0.5f},
      {1e-32f, 1.0f, 65536, 0.25f},  // below 2^-103
      {1e-30f, 1e-30f, std::numeric_limits<int32_t>::max(), 2.5e29f},
      {-1e-30f, -1e-30f, std::numeric_limits<int32_t>::min(), -2.5e29f},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 0, 0.0f},
  };
  FirmwareInstance& fw = Boot(10);
  for (const Case& c : cases) {
    ConfigWord(fw, kRatioWord) = std::bit_cast<uint32_t>(c.ratio);
    Step(fw);
    EXPECT_EQ(fw.mainPass.cachedRatio, c.cached) << c.ratio;
    EXPECT_EQ(fw.mainPass.inverseRatioQ16, c.q16) << c.ratio;
    EXPECT_FLOAT_EQ(fw.mainPass.inverseRatioQuarter, c.quarter) << c.ratio;
    EXPECT_FLOAT_EQ(fw.mainPass.inverseRatioQ12, c.quarter / 1024) << c.ratio;
    EXPECT_FLOAT_EQ(fw.mainPass.inverseRatioQ9, c.quarter / 128) << c.ratio;
  }
  ConfigWord(fw, kRatioWord) = std::bit_cast<uint32_t>(nan);
  Step(fw);
  EXPECT_TRUE(std::isnan(fw.mainPass.cachedRatio));
  EXPECT_EQ(fw.mainPass.inverseRatioQ16, 0);
}

TEST_F(MainPass, TheSupplyFilterFollowsTheSupplyWhileTheOutputIsReady) {
  struct Case {
    int32_t previousX128;
    int16_t supplyMv;
    bool ready;
    uint32_t coefficient;
    int32_t x128;
    int16_t filteredMv;
  };
  const Case cases[] = {
      {0, 12000, false, 100, 1536000, 12000},        // not ready: unfiltered
      {0, -500, false, 100, 0, 0},                   // negative supply taken as 0
      {1536000, 0, true, 100, 1521000, 11882},       // 1024 / 100 = 10
      {1536000, 0, true, 250, 1521000, 11882},       // above 100 taken as 100
      {0, 12000, true, 0, 1536000, 12000},           // 0 taken as 1: no filtering
      {0, 17000, true, 1, 2176000, 17000},           // a full step needs more than 32 bits
      {0, 32767, true, 1, 4194176, 32767},
      {-1000000, 0, true, 2, -500000, 0},            // a negative result reads 0
  };
  FirmwareInstance& fw = Boot(11);
  for (const Case& c : cases) {
    fw.mainPass.supplyFilterX128 = c.previousX128;
    // The measured supply, kept as it is by the pass's conversion step.
    fw.analog.supplyVoltage = c.supplyMv;
    fw.analog.newSamples = 0;
    fw.output.outputState = c.ready ? 9 : 0;  // the pass's state step keeps 9, moves 0 to 1
    ConfigWord(fw, kSupplyCoefficientWord) = c.coefficient;
    Step(fw);
    EXPECT_EQ(fw.mainPass.supplyFilterX128, c.x128) << c.supplyMv << " " << c.coefficient;
    EXPECT_EQ(fw.mainPass.filteredSupplyMv, c.filteredMv) << c.supplyMv << " " << c.coefficient;
  }
}

TEST_F(MainPass, TheRotorCountsAsStillWhileItsPositionHolds) {
  FirmwareInstance& fw = Boot(12);
  EXPECT_EQ(fw.mainPass.rotorMoving, -1);  // the boot's start value
  Steps(fw, 25);
  EXPECT_EQ(fw.mainPass.rotorMoving, 0);
  EXPECT_GE(fw.mainPass.rotorStillPasses, 15u);

  // A jump of more than 4 counts is motion at once.
  fw.sensorInputs.rotor.position += 10;
  Step(fw);
  EXPECT_EQ(fw.mainPass.rotorStillPasses, 0u);
  Steps(fw, 25);
  EXPECT_GE(fw.mainPass.rotorStillPasses, 5u);

  // A slow drift shows within ten passes, and keeps the rotor moving.
  for (int i = 0; i < 30; ++i) {
    fw.sensorInputs.rotor.position += 1;
    Step(fw);
  }
  EXPECT_NE(fw.mainPass.rotorMoving, 0);
  EXPECT_EQ(fw.mainPass.rotorStillPasses, 0u);
}

TEST_F(MainPass, RotorStillSamplesAreSharedByTheDevicesOfThePlugIn) {
  FirmwareInstance& first = Boot(13);
  FirmwareInstance& second = Boot(14);
  first.sensorInputs.rotor.position = 0;
  second.sensorInputs.rotor.position = 700;
  // Each device compares with the sample the other left.
  for (int i = 0; i < 30; ++i) {
    Step(first);
    Step(second);
  }
  EXPECT_EQ(first.mainPass.rotorStillPasses, 0u);
  EXPECT_EQ(second.mainPass.rotorStillPasses, 0u);
}

TEST_F(MainPass, TheQuellisPulseWidthPositionStartsWithinOneRotation) {
  if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor has no pulse-width sensor";
  struct Case {
    int32_t raw;
    int32_t field;  // discontinuity point (field + 512) × 4
    int32_t position;
  };
  const Case cases[] = {
      {20000, 0, 904},       // 1.22 rotations fold to 0.22
      {20000, -512, -3192},  // point 0: below it
      {-4000, 0, -1000},    // already inside [-2048, 2048)
      {-4000, 1023, 3096},  // point 6140: folded up
      {16384, 0, 0},
  };
  int id = 1;
  for (const Case& c : cases) {
    FirmwareInstance& fw = Boot(id++);
    ConfigWord(fw, kDiscontinuityWord) = static_cast<uint32_t>(c.field) << 21;
    fw.sensorInputs.pulseWidth.rawPosition = c.raw;
    Step(fw);
    MakeCurrent(fw);
    EXPECT_EQ(Firmware_PulseWidthPosition(), c.position) << c.raw << " " << c.field;
    // Only the first pass sets the offset.
    const int32_t offset = fw.sensorInputs.pulseWidth.offset;
    fw.sensorInputs.pulseWidth.rawPosition += 16384;
    Step(fw);
    EXPECT_EQ(fw.sensorInputs.pulseWidth.offset, offset);
  }
}

// Runs `body` in a child process; what it wrote to standard output, and its exit code.
struct ChildRun {
  std::string output;
  int exitCode = -1;
};
ChildRun RunInChild(const std::function<int()>& body) {
  ChildRun run;
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    const int code = body();
    std::fflush(stdout);
    _exit(code);
  }
  close(fds[1]);
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST_F(MainPass, AResetRequestIsOnlyReportedOnStandardOutput) {
  struct Case {
    int32_t mode;
    uint16_t passMs;
    bool reported;
  };
  int id = 1;
  for (const Case c : {Case{1, 1, true}, Case{3, 1, true}, Case{1, 7, true}, Case{0, 1, false}, Case{2, 1, false}}) {
    FirmwareInstance& fw = Boot(id++);
    fw.diagnostics.resetCountdownMs = 5;
    fw.diagnostics.resetMode = c.mode;
    const ChildRun run = RunInChild([&] {
      MakeCurrent(fw);
      for (int i = 0; i < 20; ++i) Firmware_MainTick(c.passMs);
      // The device keeps running.
      return Firmware_State() == kFirmwareRunningState && fw.mainPass.uptimeMs == 20 * c.passMs ? 0 : 1;
    });
    EXPECT_EQ(run.exitCode, 0) << "mode " << c.mode;
    EXPECT_EQ(run.output, c.reported ? "[INSTRUCTION] Reset requested\n" : "") << "mode " << c.mode;
  }
}

TEST_F(MainPass, APassWithoutElapsedTimeDispatchesFramesButCountsNothing) {
  FirmwareInstance& fw = Boot(17);
  Steps(fw, 3);
  const uint16_t pumps = fw.pumpCounter;
  const int16_t uptime = fw.mainPass.uptimeMs;
  Deliver(17, kRobotEnableId, {0x01, 0x00});
  Step(fw, 0);
  EXPECT_EQ(fw.mainPass.enableCountdownMs, kEnableWindowMs);
  EXPECT_EQ(fw.mainPass.uptimeMs, uptime);
  EXPECT_EQ(fw.pumpCounter, pumps);
  EXPECT_EQ(fw.rx.count, 0);

  // Elapsed milliseconds count once each.
  Step(fw, 30);
  EXPECT_EQ(fw.mainPass.enableCountdownMs, kEnableWindowMs - 30);
  EXPECT_EQ(fw.mainPass.uptimeMs, uptime + 30);
  EXPECT_EQ(fw.pumpCounter, pumps + 1);
  fw.mainPass.uptimeMs = 32760;
  Step(fw, 100);
  EXPECT_EQ(fw.mainPass.uptimeMs, 32767);
}

TEST_F(MainPass, ConsumedPayloadBuffersGoBackToThePool) {
  FirmwareInstance& fw = Boot(18);
  // Api 250 carries its payload in a pool buffer.
  for (int i = 0; i < 3; ++i) Deliver(18, 0x02000000u | 250u << 6 | 18u, std::vector<uint8_t>(64, 0x5A));
  Step(fw);
  EXPECT_EQ(fw.rx.count, 0);
  EXPECT_EQ(FdRxBufferPool.count, FdBufferPool::kBuffers);
  EXPECT_EQ(FdBufferErrorCount, 0u);
}

TEST_F(MainPass, RequestAgesAdvanceAndSaturate) {
  FirmwareInstance& fw = Boot(19);
  EXPECT_EQ(fw.requests.baseRequestAgeMs, 65535);  // from the boot
  fw.requests.baseRequestAgeMs = 0;
  fw.requests.altRequestAgeMs = 65530;
  fw.requests.overrideAgeMs = 7;
  Step(fw, 10);
  EXPECT_EQ(fw.requests.baseRequestAgeMs, 10);
  EXPECT_EQ(fw.requests.altRequestAgeMs, 65535);
  EXPECT_EQ(fw.requests.overrideAgeMs, 17);
}

TEST_F(MainPass, TheLastDriveModeIsTheLastDrivingBridgeState) {
  FirmwareInstance& fw = Boot(20);
  for (const auto& [bridge, remembered] : {std::pair{7, 7}, {0, 7}, {1, 7}, {6, 6}, {14, 6}, {9, 9}, {8, 9}}) {
    fw.analog.appliedBridgeState = bridge;  // read before the pass's sampling sets it again
    Step(fw);
    EXPECT_EQ(fw.mainPass.lastDriveMode, remembered) << bridge;
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
