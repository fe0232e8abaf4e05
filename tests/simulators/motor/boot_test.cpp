// The firmware's initialisation and state machine: a boot in a fresh directory,
// the store reads of the boot with failing and retried blocks, the boot loop's
// budget, the state timer that restarts a stuck machine, and the uptime.
#include <chrono>
#include <limits>

#include "firmware_harness.hpp"
#include "flash_files.hpp"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/sensor_calibration.hpp"
#include "tests/support/sim_motor_instruments.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// The extension reads the test lets succeed before every further read fails
// (-1: none fails), and the reads made.
int g_readsBeforeFailure = -1;
int g_reads = 0;
int ScriptedExtRead(int index, uint8_t out[16]) {
  ++g_reads;
  if (g_readsBeforeFailure >= 0 && g_reads > g_readsBeforeFailure) return -1;
  return SimFlash_ReadExt16(index, out);
}

class FirmwareBoot : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    g_readsBeforeFailure = -1;
    g_reads = 0;
    Firmware_SetExtReadForTests(&ScriptedExtRead);
  }
  void TearDown() override {
    Firmware_SetExtReadForTests(nullptr);
    FirmwareTest::TearDown();
  }

  // A created device with boot words {id, 0}, initialised but not booted, current.
  FirmwareInstance& Initialised(int id) {
    FirmwareInstance& fw = InstanceOf(Create(id));
    fw.bootWord0 = static_cast<uint64_t>(id);
    MakeCurrent(fw);
    Firmware_Init();
    return fw;
  }

  // Steps the state machine until it runs; the number of steps (0 when it
  // does not run within `limit` steps).
  static int StepsToRunning(int limit = 1000) {
    for (int step = 1; step <= limit; ++step) {
      Firmware_StateStep();
      if (Firmware_State() == kFirmwareRunningState) return step;
    }
    return 0;
  }
};

TEST_F(FirmwareBoot, AFreshDeviceRunsAtTheFortiethStepWithItsDefaults) {
  FirmwareInstance& fw = Initialised(5);
  // No device record: number 0 in the record and the instance.
  EXPECT_EQ(GetLe16(fw.flash.deviceRecord, 6), 0u);
  EXPECT_EQ(fw.deviceNumber, 0u);
  EXPECT_EQ(fw.enumeration.timeoutMs, 300u);
  EXPECT_EQ(fw.firmwareState.state, 0);

  // No calibration records: the defaults.
  EXPECT_EQ(g_calibrationRecord.reference, 1410u);
  EXPECT_EQ(g_calibrationRecord.readings[0], 1400u);
  EXPECT_EQ(g_calibrationRecord.readings[1], 1428u);
  EXPECT_EQ(g_calibrationRecord.readings[2], 1392u);
  EXPECT_EQ(g_sensorCalibration.loadStatus, kCalibrationDefaults);
  EXPECT_EQ(g_sensorCalibration.supplyScale, kDrakmor ? 930u : 1132u);
  EXPECT_EQ(g_sensorCalibration.gains[0][0], 3685u);  // (5636 × 256 / 39) × 51 >> 9

  // Two waits, 32 blocks, four copy changes, the load and the wait for it.
  EXPECT_EQ(StepsToRunning(), 40);
  EXPECT_EQ(g_reads, 32);
  EXPECT_EQ(fw.stores.a.loaded, 1);
  EXPECT_EQ(fw.stores.b.loaded, 1);
  EXPECT_EQ(fw.firmwareState.timerMs, 0u);

  // Through the host the device then takes its id.
  FirmwareInstance& booted = Boot(6);
  EXPECT_EQ(booted.firmwareState.state, kFirmwareRunningState);
  EXPECT_EQ(GetLe16(booted.flash.deviceRecord, 6), 0u);
  EXPECT_EQ(booted.deviceNumber, 6u);
}

TEST_F(FirmwareBoot, InitialisationSetsTheOtherAreasStartValues) {
  FirmwareInstance& fw = Initialised(2);
  EXPECT_EQ(g_firmwareIdentity.word, 0x0100u);
  EXPECT_EQ(g_firmwareIdentity.hardware[0], 0x01u);
  EXPECT_EQ(g_firmwareIdentity.hardware[1], 0x02u);
  EXPECT_EQ(fw.diagnostics.msSinceServiceRequest, 65535u);
  EXPECT_EQ(fw.requests.baseRequestAgeMs, 65535u);
  EXPECT_EQ(fw.requests.altRequestAgeMs, 65535u);
  EXPECT_EQ(fw.requests.overrideAgeMs, 65535u);
  EXPECT_EQ(fw.opposedMotion.rate, 5);
  EXPECT_EQ(fw.expoProfile.cruiseStep, 0x3FFFFFFF);
  EXPECT_EQ(fw.acceptedIdFilter.mask, 0xE0FF0000u);
}

TEST_F(FirmwareBoot, FrameIndices69And70FollowTheHostClockFromTheStart) {
  FirmwareInstance& fw = Boot(4);
  MakeCurrent(fw);
  // 69 every 10 ms, 70 unsent, 73 every 10 ms, and a 69 already aligned.
  StatusSchedule& schedule = fw.statusSchedule;
  schedule = StatusSchedule{};
  schedule.count = 4;
  schedule.entries[0].frameIndex = 69;
  schedule.entries[0].periodMs = 10;
  schedule.entries[1].frameIndex = 70;
  schedule.entries[2].frameIndex = 73;
  schedule.entries[2].periodMs = 10;
  schedule.entries[3].frameIndex = 69;
  schedule.entries[3].periodMs = 10;
  schedule.entries[3].aligned = 1;
  schedule.entries[3].lastDueUs = 77;

  ManualHostClock clock(ManualHostClock::kStartNs + 123'456'000);
  Firmware_PhaseAlignStatusSchedule();
  const uint64_t nowUs = static_cast<uint64_t>(clock.NowNs() / 1000);
  EXPECT_EQ(schedule.entries[0].aligned, 1u);
  EXPECT_EQ(schedule.entries[0].lastDueUs, nowUs - nowUs % 10'000);
  EXPECT_EQ(schedule.entries[1].aligned, 1u);  // also with no period
  EXPECT_EQ(schedule.entries[1].lastDueUs, 0u);
  EXPECT_EQ(schedule.entries[2].aligned, 0u);
  EXPECT_EQ(schedule.entries[3].lastDueUs, 77u);
}

TEST_F(FirmwareBoot, AFailedBlockReadIsRetriedAtTheNextStep) {
  Initialised(7);
  g_readsBeforeFailure = 1;  // the first block of store B's copy 1, then failures
  for (int i = 0; i < 5; ++i) Firmware_StateStep();
  EXPECT_EQ(Fw().firmwareState.state, 3);
  EXPECT_EQ(Fw().firmwareState.blockIndex, 16);
  g_readsBeforeFailure = -1;
  EXPECT_EQ(StepsToRunning(), 40 - 3);  // three steps made it to the first block
}

TEST_F(FirmwareBoot, AStuckStateRestartsTheMachineAfterItsTimer) {
  FirmwareInstance& fw = Initialised(8);
  g_readsBeforeFailure = 1;
  for (int i = 0; i < 4; ++i) Firmware_StateStep();
  ASSERT_EQ(fw.firmwareState.state, 3);
  EXPECT_EQ(fw.firmwareState.timerMs, 200u);  // loaded by the block that was read
  Firmware_MsTick(0);                        // no time passes
  Firmware_MsTick(199);
  EXPECT_EQ(fw.firmwareState.state, 3);
  Firmware_MsTick(1);
  EXPECT_EQ(fw.firmwareState.state, 0);
  EXPECT_EQ(fw.firmwareState.timerMs, 0u);

  g_readsBeforeFailure = -1;
  EXPECT_EQ(StepsToRunning(), 40);  // from the start again
}

TEST_F(FirmwareBoot, ABootThatDoesNotRunEndsAfter300Milliseconds) {
  g_readsBeforeFailure = 0;
  const uint64_t handle = Create(17);
  const uint64_t boot[2] = {17, 0};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Api().InitDevice(handle, boot), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::seconds(10));  // paced, not spinning
  const FirmwareInstance& fw = InstanceOf(handle);
  EXPECT_EQ(fw.firmwareState.state, 3);  // the boot loop counts no time into the state timer
  EXPECT_EQ(fw.deviceNumber, 17u);
  Step(fw, 1);  // stepped anyway
}

TEST_F(FirmwareBoot, InitResetsBothPools) {
  FdRxBufferPool.Take();
  FdTxBufferPool.Take();
  FdTxBufferPool.Take();
  Boot(4);
  EXPECT_EQ(FdRxBufferPool.count, 10);
  EXPECT_EQ(FdTxBufferPool.count, 10);
}

TEST_F(FirmwareBoot, UptimeCountsWholeSecondsWhileRunning) {
  FirmwareInstance& fw = Boot(9);
  MakeCurrent(fw);
  uint32_t& uptime = fw.stores.imageB.uptimeSeconds;
  Firmware_MsTick(999);
  EXPECT_EQ(uptime, 0u);
  Firmware_MsTick(1);
  EXPECT_EQ(uptime, 1u);
  Firmware_MsTick(2500);
  EXPECT_EQ(uptime, 3u);

  fw.firmwareState.state = 8;  // not running: the counter wraps, the uptime stays
  Firmware_MsTick(1000);
  EXPECT_EQ(uptime, 3u);
  fw.firmwareState.state = kFirmwareRunningState;
  uptime = std::numeric_limits<uint32_t>::max();
  Firmware_MsTick(1000);
  EXPECT_EQ(uptime, std::numeric_limits<uint32_t>::max());
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
