// The sensor firmware runtime, tested from inside its plug-in (one executable
// per sensor) on a host clock that moves 1 ms per pass: the boot and the id
// slots, the status scheduler over a small table of its own, the common
// status frames, the robot-enable window and its fault, time sync and the
// aligned rows, the LEDs, the reset request, and a main pass that allocates
// nothing.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "simulators/sensors/sensor_runtime.hpp"
#include "tests/simulators/host/plugin_harness.hpp"
#include "tests/support/captured_output.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr bool kAuklin2 = kSensor.modelCode == 0x315;
// The Encorix's model chooses its own LED pattern and owns live fault bits 0, 3
// and 19 (its magnet and supply faults): its own tests cover them.
constexpr bool kEncorix = kSensor.modelCode == 0x105;
// The Lumetra's device model shows the distance on the LEDs in place of the
// normal pattern (its own tests cover it) and drives live fault bit 3.
constexpr bool kLumetra = kSensor.modelCode == 0x50A;
constexpr int kId = 5;
constexpr int kFormatFdBrs = 3;

// The test table's own rows beside the common frames: one sent on every pass,
// one for classic CAN only and a 16-byte aligned row.
constexpr uint32_t kEveryPassKey = 50;
constexpr uint32_t kClassicKey = 51;
constexpr uint32_t kAlignedKey = 114;
constexpr uint16_t kAlignedPeriodMs = 10;

uint16_t EveryPassFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry*) {
  data[0] = 0xE0;
  return 8;
}

constexpr StatusFrameRow kTestRows[] = {
    {kStatusEveryPass, kEveryPassKey, &EveryPassFrame, 8, kStatusClassic | kStatusCanFd},
    {10, kClassicKey, &EveryPassFrame, 8, kStatusClassic},
    {kAlignedPeriodMs, kAlignedKey, &Firmware_StoreStatusFrame, 16, kStatusCanFd},
    {250, kSensorVersionFrame, &Firmware_VersionFrame, 8, kStatusClassic | kStatusCanFd},
    {250, kSensorFaultFrame, &Firmware_FaultWordsFrame, 8, kStatusClassic | kStatusCanFd},
    {0, kSensorConstantFrame, &Firmware_ConstantFrame, 8, kStatusClassic | kStatusCanFd},
    {0, kSensorLedFrame, &Firmware_LedFrame, 8, kStatusClassic | kStatusCanFd},
};
constexpr uint32_t kTestAlignedKeys[] = {kAlignedKey};

uint32_t IdOf(uint32_t key, uint32_t number = kId) { return Firmware_StatusFrameArbId(key, number, kSensorDeviceType); }

int NoAllocationSend(int, int, const void*, int) { return 0; }

class SensorRuntimeTest : public PluginTest {
 protected:
  // Starts 3 ms past a 10-ms boundary of the device clock.
  static constexpr int64_t kStartNs = ManualHostClock::kStartNs + 3'000'000;

  void SetUp() override {
    PluginTest::SetUp();
    clock_.emplace(kStartNs);
  }
  void TearDown() override {
    clock_.reset();
    PluginTest::TearDown();
  }

  static FirmwareInstance& Fw(uint64_t handle) { return static_cast<FirmwareInstance&>(CoreOf(handle)); }
  // A booted device with the test table in place of its own rows.
  FirmwareInstance& BootWithTestRows(int id) {
    FirmwareInstance& fw = Fw(CreateAndInit(id));
    Firmware_BuildStatusTable(fw, kTestRows, kTestAlignedKeys);
    return fw;
  }
  static uint64_t HandleOf(FirmwareInstance& fw) { return reinterpret_cast<uintptr_t>(static_cast<SimDeviceCore*>(&fw)); }
  // One pass: the clock moves by the elapsed time first.
  void Step(FirmwareInstance& fw, uint16_t elapsedMs = 1) {
    clock_->AdvanceUs(int64_t{1000} * elapsedMs);
    ASSERT_EQ(Api().StepDevice(HandleOf(fw), elapsedMs), 0);
  }
  void Run(FirmwareInstance& fw, int passes) {
    for (int i = 0; i < passes; ++i) Step(fw);
  }
  static StatusScheduleEntry& Entry(FirmwareInstance& fw, uint32_t key) {
    for (int32_t i = 0; i < fw.schedule.count; ++i) {
      if (fw.schedule.entries[i].frameIndex == key) return fw.schedule.entries[i];
    }
    ADD_FAILURE() << "no row " << key;
    return fw.schedule.entries[0];
  }
  static uint64_t PendingBit(FirmwareInstance& fw, uint32_t key) {
    return uint64_t{1} << (&Entry(fw, key) - fw.schedule.entries);
  }
  // The frames sent under an id since the last clear.
  std::vector<SentFrame> SentOf(uint32_t arbId) {
    std::vector<SentFrame> frames;
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId == arbId) frames.push_back(frame);
    }
    return frames;
  }
  int64_t NowUs() const { return clock_->NowNs() / 1000; }
  static uint64_t Sticky(FirmwareInstance& fw) { return ReadLe64(fw.storage.faultRecord + kStickyFaultOffset); }

  std::optional<ManualHostClock> clock_;
};

TEST_F(SensorRuntimeTest, BootsInsideInitDeviceUnderItsCreateId) {
  const uint64_t handle = CreateAndInit(kId);
  FirmwareInstance& fw = Fw(handle);
  EXPECT_EQ(fw.storage.boot.state, 9);
  EXPECT_EQ(fw.deviceNumber, kId);
  const std::vector<uint8_t> identity(fw.identity, fw.identity + 15);
  EXPECT_EQ(identity, (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fw.schedule.count, static_cast<int32_t>(Firmware_StatusRows().size()));
  EXPECT_EQ(fw.runtime.passesSinceSync, 65535);

  std::vector<int32_t> listen = {7};
  std::unordered_set<uint32_t> accepted;
  int32_t mask = 0;
  if (kAuklin2) {
    EXPECT_EQ(Api().GetListenIds(handle, &listen), -10005);
    EXPECT_EQ(Api().GetAcceptedIds(handle, &accepted, &mask), 0);
  } else {
    EXPECT_EQ(Api().GetListenIds(handle, &listen), 0);
    EXPECT_EQ(listen, std::vector<int32_t>{7});  // nothing added
    EXPECT_EQ(Api().GetAcceptedIds(handle, &accepted, &mask), -10005);
    EXPECT_EQ(Api().GetListenIds(handle + 8, &listen), 1200);
  }

  // An unknown handle changes nothing.
  const uint64_t boot[2] = {9, 0};
  const uint16_t passes = fw.pumpCounter;
  EXPECT_EQ(Api().InitDevice(handle + 8, boot), 1200);
  EXPECT_EQ(Api().StepDevice(handle + 8, 1), 1200);
  EXPECT_EQ(fw.pumpCounter, passes);
  EXPECT_EQ(fw.bootWord0, 5u);
}

TEST_F(SensorRuntimeTest, TheSchedulerSendsEveryPassRowsAlwaysAndClassicRowsNever) {
  FirmwareInstance& fw = BootWithTestRows(kId);
  ClearRecorded();
  // A pass with no elapsed time builds the frame; the next pass's drain sends it.
  Step(fw, 0);
  Step(fw, 0);
  EXPECT_EQ(SentOf(IdOf(kEveryPassKey)).size(), 1u);
  EXPECT_EQ(fw.tx.count, 1u);
  Run(fw, 300);
  EXPECT_EQ(SentOf(IdOf(kEveryPassKey)).size(), 302u);
  EXPECT_TRUE(SentOf(IdOf(kClassicKey)).empty());
  EXPECT_FALSE(SentOf(IdOf(kSensorVersionFrame)).empty());
  for (const SentFrame& frame : Sent()) EXPECT_EQ(frame.format, kFormatFdBrs) << std::hex << frame.arbId;
}

TEST_F(SensorRuntimeTest, ARefusedFrameIsOfferedFirstAgainAndAFullRingBuildsNothing) {
  FirmwareInstance& fw = BootWithTestRows(kId);
  Run(fw, 3);
  SetSendResult(1);
  Step(fw);
  ASSERT_GT(fw.tx.count, 0u);
  const uint32_t head = fw.tx.frames[fw.tx.read].arbId;
  ClearRecorded();
  Run(fw, 5);
  // Two drains a pass, each stopping at the refused head.
  ASSERT_EQ(Sent().size(), 10u);
  for (const SentFrame& frame : Sent()) EXPECT_EQ(frame.arbId, head);

  // The ring fills; then no status frame is built and the due rows stay due.
  while (static_cast<uint16_t>(fw.tx.count) < fw.tx.capacity) Step(fw);
  const int32_t write = fw.tx.write;
  Run(fw, 300);
  EXPECT_EQ(static_cast<uint16_t>(fw.tx.count), fw.tx.capacity);
  EXPECT_EQ(fw.tx.write, write);
  const uint64_t due = PendingBit(fw, kSensorVersionFrame) | PendingBit(fw, kSensorFaultFrame);
  EXPECT_EQ(fw.schedule.dueMask & due, due);

  // Once taken, the oldest goes first and the due rows are sent after what the ring held.
  const auto queued = [&](uint32_t key) {
    size_t n = 0;
    for (int32_t i = 0, pos = fw.tx.read; i < fw.tx.capacity; ++i, pos = fw.tx.Next(pos)) {
      n += fw.tx.frames[pos].arbId == IdOf(key) ? 1 : 0;
    }
    return n;
  };
  const size_t versions = queued(kSensorVersionFrame);
  const size_t faults = queued(kSensorFaultFrame);
  SetSendResult(0);
  ClearRecorded();
  Step(fw);
  ASSERT_GE(Sent().size(), static_cast<size_t>(fw.tx.capacity));
  EXPECT_EQ(Sent()[0].arbId, head);
  EXPECT_EQ(SentOf(IdOf(kSensorVersionFrame)).size(), versions + 1);
  EXPECT_EQ(SentOf(IdOf(kSensorFaultFrame)).size(), faults + 1);
  EXPECT_EQ(fw.schedule.dueMask & due, 0u);
}

TEST_F(SensorRuntimeTest, TheVersionFrameGoesOutEvery250MsAndALoweredPeriodGrowsBack) {
  FirmwareInstance& fw = Fw(CreateAndInit(kId));
  ClearRecorded();
  std::vector<int> passes;
  for (int pass = 1; pass <= 1100; ++pass) {
    Step(fw);
    if (!SentOf(IdOf(kSensorVersionFrame)).empty()) passes.push_back(pass);
    ClearRecorded();
  }
  ASSERT_EQ(passes.size(), 4u);
  for (size_t i = 1; i < passes.size(); ++i) EXPECT_EQ(passes[i] - passes[i - 1], 250);
  EXPECT_EQ(IdOf(kSensorVersionFrame), kSensorDeviceType << 24 | 0x46BC5);

  EXPECT_EQ(Firmware_SetStatusFramePeriod(fw.schedule, kSensorVersionFrame, 0, kSensorVersionFrame), 0);
  EXPECT_EQ(Entry(fw, kSensorVersionFrame).periodMs, 250);
  EXPECT_EQ(Firmware_SetStatusFramePeriod(fw.schedule, 4321, 10, kSensorVersionFrame), -1);
  ASSERT_EQ(Firmware_SetStatusFramePeriod(fw.schedule, kSensorVersionFrame, 100, kSensorVersionFrame), 0);
  std::vector<uint16_t> periods;
  while (periods.size() < 32) {
    Step(fw);
    const std::vector<SentFrame> version = SentOf(IdOf(kSensorVersionFrame));
    if (!version.empty()) {
      EXPECT_EQ(version[0].data, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x19, 0x0D, 0x00}));
      periods.push_back(Entry(fw, kSensorVersionFrame).periodMs);
    }
    ClearRecorded();
  }
  for (size_t i = 0; i < periods.size(); ++i) {
    EXPECT_EQ(periods[i], std::min<size_t>(105 + 5 * i, 250)) << i;
  }
}

TEST_F(SensorRuntimeTest, TheFaultConstantLedAndStoreStatusFrames) {
  FirmwareInstance& fw = BootWithTestRows(kId);
  fw.runtime.liveFaults = kLumetra ? 0x1122334455667780u : 0x1122334455667788u;
  WriteLe64(fw.storage.faultRecord + kStickyFaultOffset, 0x00000099AABBCCDDu);
  ASSERT_EQ(Firmware_SetStatusFramePeriod(fw.schedule, kSensorConstantFrame, 20, kSensorVersionFrame), 0);
  ASSERT_EQ(Firmware_SetStatusFramePeriod(fw.schedule, kSensorLedFrame, 20, kSensorVersionFrame), 0);
  ClearRecorded();
  Run(fw, 260);
  const std::vector<SentFrame> fault = SentOf(IdOf(kSensorFaultFrame));
  ASSERT_FALSE(fault.empty());
  // The live word merged into the sticky one's low 40 bits meanwhile.
  // (The Encorix, the Lumetra and the Auklin2 own live bit 3: their supply and
  // distance rules.)
  EXPECT_EQ(fault[0].data, (std::vector<uint8_t>{kEncorix || kLumetra || kAuklin2 ? uint8_t{0x80} : uint8_t{0x88}, 0x77,
                                                 0x66, 0x55, 0xDD, 0xFF, 0xFF, 0xFF}));
  const std::vector<SentFrame> constant = SentOf(IdOf(kSensorConstantFrame));
  ASSERT_FALSE(constant.empty());
  EXPECT_EQ(constant[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0}));
  const std::vector<SentFrame> led = SentOf(IdOf(kSensorLedFrame));
  ASSERT_FALSE(led.empty());
  if (kAuklin2) {
    // The Auklin2's own rule: both LEDs steady orange, 100 ms each (6 units of 16 ms), in its start-up.
    EXPECT_EQ(led.back().data, (std::vector<uint8_t>{1, 3 | 3 << 3, 6, 6, 3 | 3 << 3, 6, 6, 0}));
  } else if (!kEncorix && !kLumetra) {
    // Past the start: LED 1 green on, off dark, 200 ms each (12 units of 16 ms); LED 2 the other way round.
    EXPECT_EQ(led.back().data, (std::vector<uint8_t>{1, 2, 12, 12, 2 << 3, 12, 12, 0}));
  }

  // The 13-byte store status in a pool buffer: boot state 9, both stores idle.
  const std::vector<SentFrame> store = SentOf(IdOf(kAlignedKey));
  ASSERT_FALSE(store.empty());
  ASSERT_EQ(store[0].len, 13);
  EXPECT_EQ(store[0].data[0], 18);
  EXPECT_EQ(FdTxBufferPool.count, FdBufferPool::kBuffers);
}

// Every byte of the store status with the fault store in write error: boot
// state and error bit, then each store's save state and flag bit 7, its error
// and save times in 10 ms, in a zeroed buffer as the send step gives it.
TEST_F(SensorRuntimeTest, TheStoreStatusFrameWithTheFaultStoreInWriteError) {
  FirmwareInstance& fw = BootWithTestRows(kId);
  FlashStore& fault = fw.storage.fault;
  fault.saveState = kSaveMismatch;
  fault.storeFlags = kStoreError | 0x80;
  fault.errorMs = 1234;
  fault.msSinceSave = 567;
  FlashStore& config = fw.storage.config;
  config.saveState = kSaveIdle;
  config.storeFlags = 0;
  config.errorMs = 0;
  config.msSinceSave = 4000;
  std::vector<uint8_t> data(16, 0);
  ASSERT_EQ(Firmware_StoreStatusFrame(&fw, data.data(), &Entry(fw, kAlignedKey)), 13);
  EXPECT_EQ(data, (std::vector<uint8_t>{19, 0, 0, 0, 0, 0x84, 123, 56, 0, 0, 0, 255, 0, 0, 0, 0}));
}

TEST_F(SensorRuntimeTest, AnEnableFrameSoonAfterBootIsABootDuringEnable) {
  constexpr uint64_t kBit4 = 1u << kSensorFaultBootDuringEnable;
  FirmwareInstance& early = Fw(CreateAndInit(kId));
  Run(early, 10);
  Deliver(kId, kSensorRobotEnableId, {0x01, 0x00, 0, 0, 0, 0, 0, 0});
  Step(early);
  EXPECT_TRUE(Firmware_RobotEnabled());
  EXPECT_EQ(early.runtime.liveFaults & kBit4, kBit4);
  EXPECT_EQ(Sticky(early) & kBit4, kBit4);
  EXPECT_NE(early.storage.fault.saveRequest, 0);
  Run(early, 98);
  EXPECT_TRUE(Firmware_RobotEnabled());
  EXPECT_EQ(early.runtime.liveFaults & kBit4, kBit4);
  Step(early);
  EXPECT_FALSE(Firmware_RobotEnabled());
  EXPECT_EQ(early.runtime.liveFaults & kBit4, 0u);
  EXPECT_EQ(Sticky(early) & kBit4, kBit4);

  // A 1-byte enable frame opens no window.
  FirmwareInstance& shortFrame = Fw(CreateAndInit(kId + 1));
  Deliver(kId + 1, kSensorRobotEnableId, {0x01});
  Step(shortFrame);
  EXPECT_FALSE(Firmware_RobotEnabled());
  EXPECT_EQ(shortFrame.runtime.liveFaults & kBit4, 0u);
  EXPECT_EQ(shortFrame.runtime.msSinceRobotFrame, 1);

  // Up to 500 ms after init an enable frame is a boot during enable, after
  // them no longer.
  int id = kId + 1;
  for (const int ms : {500, 501}) {
    SCOPED_TRACE(ms);
    FirmwareInstance& late = Fw(CreateAndInit(++id));
    ASSERT_EQ(late.runtime.msSinceInit, 0);
    Run(late, ms);
    Deliver(id, kSensorRobotEnableId, {0x01, 0x00});
    Step(late);
    EXPECT_TRUE(Firmware_RobotEnabled());
    const uint64_t expected = ms <= 500 ? kBit4 : 0u;
    EXPECT_EQ(late.runtime.liveFaults & kBit4, expected);
    EXPECT_EQ(Sticky(late) & kBit4, expected);
  }
}

TEST_F(SensorRuntimeTest, ASecondInitStartsTheRuntimeAfresh) {
  const uint64_t fresh = CreateAndInit(kId + 1);
  const uint64_t handle = CreateAndInit(kId);
  FirmwareInstance& fw = Fw(handle);
  Run(fw, 10);
  Deliver(kId, kSensorRobotEnableId, {0x01, 0x00});
  std::vector<uint8_t> sync(14, 0);
  sync[0] = 0xC0;
  Deliver(kId, 0, sync);
  Run(fw, 20);
  ASSERT_NE(fw.runtime.liveFaults, 0u);
  ASSERT_NE(fw.runtime.enableCountdownMs, 0);
  ASSERT_LT(fw.runtime.passesSinceSync, 65535);
  ASSERT_NE(fw.timeSync.previousUs, 0u);

  const uint64_t boot[2] = {static_cast<uint64_t>(kId), 0};
  ASSERT_EQ(Api().InitDevice(handle, boot), 0);
  const FirmwareInstance& other = Fw(fresh);
  EXPECT_EQ(fw.runtime.liveFaults, 0u);
  EXPECT_EQ(fw.runtime.enableCountdownMs, 0);
  EXPECT_EQ(fw.runtime.robotFrameCount, 0);
  EXPECT_EQ(fw.runtime.passesSinceSync, 65535);
  EXPECT_EQ(fw.runtime.msSinceInit, other.runtime.msSinceInit);
  EXPECT_EQ(fw.runtime.totalMs, other.runtime.totalMs);
  EXPECT_EQ(fw.pumpCounter, other.pumpCounter);
  EXPECT_EQ(fw.timeSync.fresh, 0);
  EXPECT_EQ(fw.timeSync.previousUs, 0u);
}

TEST_F(SensorRuntimeTest, ReceivedFramesAreClassifiedByTypeManufacturerAndNumber) {
  FirmwareInstance& fw = Fw(CreateAndInit(kId));
  SimHost_SetCurrent(&fw);
  const uint32_t own = (kSensorDeviceType << 24) | 0x40000 | (0x1AF << 6);
  struct Case {
    uint32_t arbId;
    uint8_t frameClass;
  };
  for (const Case c : {Case{0, kSensorClassIdZero}, Case{0x401BF, kSensorClassBroadcast},
                       Case{(own & ~0x3Fu) | kId, kSensorClassOwnNumber}, Case{(own & ~0x3Fu) | 6, 0},
                       Case{(0x401BF & ~0xFF0000u) | 0x050000, 0}, Case{0x1F040000 | kId, 0}, Case{0x00040000 | kId, 4}}) {
    EXPECT_EQ(Firmware_ClassifyFrame(c.arbId), c.frameClass) << std::hex << c.arbId;
  }
  // A heartbeat counts as a robot frame; a frame of 64 bytes keeps 8 of them.
  std::vector<uint8_t> longFrame(64, 0x5A);
  Deliver(kId, 0x1234, longFrame);
  SimHost_Pump(0);
  ASSERT_EQ(fw.rx.count, 1);
  const FirmwareRxFrame& record = fw.rx.frames[fw.rx.read];
  EXPECT_EQ(record.length, 64);
  EXPECT_EQ(record.payload, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + 8), std::vector<uint8_t>(8, 0x5A));
  Step(fw);
  Deliver(kId, kSensorHeartbeatId, {0, 0});
  const uint8_t count = fw.runtime.robotFrameCount;
  Run(fw, 5);
  EXPECT_EQ(fw.runtime.robotFrameCount, count + 1);
  EXPECT_EQ(fw.runtime.msSinceRobotFrame, 5);
}

TEST_F(SensorRuntimeTest, AnEmptyPoolAndAFullReceiveRingLeaveTheirFramesWaiting) {
  FirmwareInstance& fw = BootWithTestRows(kId);
  std::vector<uint8_t*> taken;
  while (uint8_t* buffer = FdTxBufferPool.Take()) taken.push_back(buffer);
  ClearRecorded();
  Run(fw, 30);
  EXPECT_TRUE(SentOf(IdOf(kAlignedKey)).empty());
  EXPECT_NE(fw.schedule.dueMask & PendingBit(fw, kAlignedKey), 0u);
  for (uint8_t* buffer : taken) FdTxBufferPool.Give(buffer);
  Step(fw);
  EXPECT_EQ(SentOf(IdOf(kAlignedKey)).size(), 1u);

  // The ring takes what it holds; the rest stays queued for the next pass.
  // (In batches: the host clears a queue that grows past 1000 frames.)
  SimHost_SetCurrent(&fw);
  while (fw.rx.count < fw.rx.capacity) {
    for (int i = 0; i < std::min(500, fw.rx.capacity - fw.rx.count); ++i) Deliver(kId, 0x1234, {0xAA});
    SimHost_Pump(0);
  }
  for (uint8_t i = 0; i < 10; ++i) Deliver(kId, 0x1234, {i});
  SimHost_Pump(0);
  EXPECT_EQ(fw.rx.count, fw.rx.capacity);
  const std::vector<SimRxRecord> left = TakeQueued(kId);
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(left[0].data[0], 0);
}

// The aligned row leaves on the 10-ms boundaries of the device clock.
TEST_F(SensorRuntimeTest, TheAlignedRowFollowsTheDeviceClock) {
  FirmwareInstance& fw = BootWithTestRows(kId);
  ClearRecorded();
  int sends = 0;
  for (int pass = 0; pass < 100; ++pass) {
    Step(fw);
    if (!SentOf(IdOf(kAlignedKey)).empty()) {
      ++sends;
      EXPECT_EQ(NowUs() % 10000, 0) << NowUs();
    }
    ClearRecorded();
  }
  EXPECT_EQ(sends, 10);
}

// A full receive ring leaves the sync in the host's queue for the second pump
// of the pass; the count still restarts in the pass that took it.
TEST_F(SensorRuntimeTest, ATimeSyncTakenByTheSecondPumpRestartsTheSyncCount) {
  FirmwareInstance& fw = BootWithTestRows(kId);
  Run(fw, 10);
  ASSERT_EQ(fw.runtime.passesSinceSync, 65535);
  SimHost_SetCurrent(&fw);
  while (fw.rx.count < fw.rx.capacity) {
    for (int i = 0; i < std::min(500, fw.rx.capacity - fw.rx.count); ++i) Deliver(kId, 0x1234, {0xAA});
    SimHost_Pump(0);
  }
  std::vector<uint8_t> frame(14, 0);
  frame[0] = 0xC0;
  Deliver(kId, 0, frame);
  Step(fw);
  EXPECT_TRUE(TakeQueued(kId).empty());
  EXPECT_EQ(fw.runtime.passesSinceSync, 1);
  EXPECT_EQ(fw.runtime.synced, 1);
  Step(fw);
  EXPECT_EQ(fw.runtime.passesSinceSync, 2);
}

TEST_F(SensorRuntimeTest, ATimeSyncFrame100MsAfterTheLastRealignsWhenTheClockIsOff) {
  struct Case {
    int spacingMs;
    int64_t offsetUs;
    bool realigns;
  };
  int id = 1;
  for (const Case c : {Case{100, 2000, true}, Case{95, -2000, true}, Case{105, 1001, true}, Case{100, 1000, false},
                       Case{100, -1000, false}, Case{90, 5000, false}, Case{106, 5000, false}}) {
    SCOPED_TRACE(c.spacingMs);
    SCOPED_TRACE(c.offsetUs);
    FirmwareInstance& fw = BootWithTestRows(++id);
    const auto sync = [&](int64_t stampUs) {
      std::vector<uint8_t> frame(14, 0);
      frame[0] = 0xC0;
      for (int i = 0; i < 6; ++i) frame[8 + i] = static_cast<uint8_t>(stampUs >> (8 * i));
      Deliver(id, 0, frame);
    };
    sync(0);
    Step(fw);  // the first, at the previous accepted time 0: nothing to follow
    EXPECT_EQ(fw.runtime.passesSinceSync, 1);
    Run(fw, c.spacingMs - 1);
    // The aligned row off the clock, as after a jump of the device time.
    StatusScheduleEntry& aligned = Entry(fw, kAlignedKey);
    const uint64_t stale = aligned.lastDueUs - 1'000'000;
    aligned.lastDueUs = stale;
    sync(NowUs() + 1000 - c.offsetUs);  // the clock moves 1 ms before the pass pulls it
    Step(fw);
    const uint64_t now = static_cast<uint64_t>(NowUs());
    EXPECT_EQ(aligned.lastDueUs, c.realigns ? now - now % 10000 : stale + 10000);
  }
}

TEST_F(SensorRuntimeTest, TheLedsShowStartFaultAndBlinkPatterns) {
  if (kEncorix) GTEST_SKIP() << "the Encorix shows its magnet health on its one LED";
  if (kAuklin2) GTEST_SKIP() << "the Auklin2 has an LED rule of its own, tested with its device model";
  FirmwareInstance& fw = Fw(CreateAndInit(kId));
  const auto expectLed = [](const LedChannel& led, uint32_t on, uint32_t off, uint16_t onMs, uint16_t offMs) {
    EXPECT_EQ((led.flags >> 2) & 3, on);
    EXPECT_EQ((led.flags >> 4) & 3, off);
    EXPECT_EQ(led.onPasses, onMs);
    EXPECT_EQ(led.offPasses, offMs);
  };
  Run(fw, 100);
  if (!kLumetra) {
    expectLed(fw.leds.leds[0], 1, 0, 200, 200);
    expectLed(fw.leds.leds[1], 0, 1, 200, 200);
    // The current colour: red while the phase is at most the on time.
    EXPECT_EQ(fw.leds.leds[0].flags & 3, 1u);
  }
  Step(fw);
  if (!kLumetra) expectLed(fw.leds.leds[0], 2, 0, 200, 200);
  Run(fw, 150);
  if (!kLumetra) {
    EXPECT_EQ(fw.leds.leds[0].flags & 3, 0u);
  }

  fw.runtime.blinkCountdownMs = 50;
  Step(fw);
  expectLed(fw.leds.leds[0], 3, 0, 25, 100);
  expectLed(fw.leds.leds[1], 0, 3, 100, 25);
  Run(fw, 50);
  if (!kLumetra) expectLed(fw.leds.leds[0], 2, 0, 200, 200);
  fw.runtime.liveFaults = 1;
  Step(fw);
  expectLed(fw.leds.leds[0], 1, 3, 300, 300);
  expectLed(fw.leds.leds[1], 3, 1, 300, 300);
}

TEST_F(SensorRuntimeTest, AResetRequestIsReportedOnceAndTheDeviceKeepsSending) {
  for (const uint8_t kind : {kSensorResetDevice, kSensorResetToBootLoader, uint8_t{2}}) {
    SCOPED_TRACE(int{kind});
    FirmwareInstance& fw = Fw(CreateAndInit(kId + kind));
    fw.runtime.resetCountdownMs = 100;
    fw.runtime.resetKind = kind;
    std::string text;
    {
      ::qorv::tarvane::testing::CapturedOutput out(1);
      Run(fw, 99);
      EXPECT_EQ(out.Text(), "");
      Run(fw, 400);
      text = out.Text();
    }
    EXPECT_EQ(text, kind == 2 ? "" : "[INSTRUCTION] Reset requested\n");
    ClearRecorded();
    Run(fw, 260);
    EXPECT_FALSE(SentOf(IdOf(kSensorVersionFrame, kId + kind)).empty());
  }
}

TEST_F(SensorRuntimeTest, TheMainPassAllocatesNothing) {
  FirmwareInstance& fw = BootWithTestRows(kId);
  fw.host.SendFrame = &NoAllocationSend;
  Run(fw, 20);
  Deliver(kId, kSensorRobotEnableId, {0x01, 0x00});
  const uint64_t before = AllocationCount();
  Run(fw, 1000);
  EXPECT_EQ(AllocationCount(), before);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
