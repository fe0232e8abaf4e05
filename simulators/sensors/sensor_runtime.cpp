#include "simulators/sensors/sensor_runtime.hpp"

#include <cstdio>

#include "core/convert.h"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
#include "simulators/sensors/auklin2/auklin2_device.hpp"
#endif

namespace qorv::tarvane::simulators {
namespace {

// Received ids: the manufacturer byte (bits 16-23), the device type (bits
// 24-28) and the device number (bits 0-5).
constexpr uint32_t kManufacturer = 4;
constexpr uint32_t kNumberBits = 0x3F;
constexpr uint32_t kBroadcastNumber = 63;
// A robot frame counts with at least 2 bytes; bit 0 of byte 0 enables.
constexpr uint8_t kRobotFrameMinLength = 2;
constexpr uint8_t kEnableBit = 0x01;

// Two time-sync frames this far apart (µs, the low 32 bits of the local
// times) whose stamp is off the local clock by more than the tolerance put
// the aligned status rows on the clock again.
constexpr uint32_t kSyncSpacingMinUs = 95000;
constexpr uint32_t kSyncSpacingMaxUs = 105000;
constexpr int64_t kSyncToleranceUs = 1000;

// The pump flags of firmware init: the transmit and receive passes without
// counting (bits 1 and 2 ask for nothing more).
constexpr int kInitPlainPump = 6;

// LED colours and patterns.
constexpr uint32_t kOff = 0;
constexpr uint32_t kRed = 1;
constexpr uint32_t kGreen = 2;
constexpr uint32_t kOrange = 3;
constexpr uint32_t kColourMask = 0x3;
constexpr uint32_t kOnColourShift = 2;
constexpr uint32_t kOffColourShift = 4;
constexpr uint16_t kInitOnMs = 1000;
constexpr uint16_t kInitOffMs = 5000;
constexpr uint16_t kBlinkOnMs = 25;
constexpr uint16_t kBlinkOffMs = 100;
constexpr uint16_t kFaultMs = 300;
constexpr uint16_t kNormalMs = 200;

// Sticky faults are the low 40 bits of the fault record's word.
constexpr uint64_t kStickyBits = 0xFF'FFFF'FFFFu;
constexpr uint32_t kTotalMsLimit = 2147483647u;
constexpr uint16_t kTotalMsStepLimit = 200;

constexpr uint64_t Bit(int bit) { return uint64_t{1} << bit; }

void ResetLeds(FirmwareInstance& fw) {
  for (LedChannel& led : fw.leds.leds) {
    led = LedChannel{};
    Firmware_SetLed(led, kOff, kInitOnMs, kOff, kInitOffMs);
  }
  fw.runtime.ledPhase[0] = fw.runtime.ledPhase[1] = 0;
}

// Every received record, oldest first; a pool payload goes back afterwards.
void DispatchReceived(FirmwareInstance& fw) { SimHost_DrainReceived(fw, [](FirmwareRxFrame& record) { Firmware_OnRxFrame(record); }); }

// A pump of the host's frames; a time-sync frame it took restarts the count
// of passes since the last sync, whichever pump of the pass took it.
void Pump(FirmwareInstance& fw, int flags) {
  const SimTimeSync& sync = fw.timeSync;
  const bool wasFresh = sync.fresh != 0;
  const uint64_t lastUs = sync.hostUs;
  SimHost_Pump(flags);
  // Taken now: fresh again, or still fresh with the new frame's host time.
  if (sync.fresh != 0 && (!wasFresh || sync.hostUs != lastUs)) fw.runtime.passesSinceSync = 0;
}

// The time-sync frame a pump took, once per pass.
void FollowTimeSync(FirmwareInstance& fw) {
  SimTimeSync& sync = fw.timeSync;
  if (sync.fresh == 0) return;
  const auto spacing = static_cast<uint32_t>(sync.hostUs - sync.previousUs);
  const int64_t offset = static_cast<int64_t>(sync.hostUs) - static_cast<int64_t>(sync.stampUs);
  if (spacing >= kSyncSpacingMinUs && spacing <= kSyncSpacingMaxUs &&
      (offset > kSyncToleranceUs || offset < -kSyncToleranceUs)) {
    Firmware_RealignStatusSchedule(fw.schedule, static_cast<uint64_t>(SimHost_ClockUs()));
  }
  sync.previousUs = sync.hostUs;
  sync.fresh = 0;
}

// The reset and blink requests, per millisecond. The emulated device does not
// restart: a reset request is only reported.
void CountRequests(SensorRuntimeState& state, uint16_t n) {
  for (uint16_t ms = 0; ms < n; ++ms) {
    if (state.resetCountdownMs > 0 && --state.resetCountdownMs == 0 &&
        (state.resetKind == kSensorResetDevice || state.resetKind == kSensorResetToBootLoader)) {
      std::fputs("[INSTRUCTION] Reset requested\n", stdout);
      std::fflush(stdout);
    }
    if (state.blinkCountdownMs > 0) --state.blinkCountdownMs;
  }
}

// One step of each LED's phase, and its current colour: the on colour while
// the phase is at most the on time.
void AdvanceLeds(FirmwareInstance& fw) {
  for (int i = 0; i < 2; ++i) {
    LedChannel& led = fw.leds.leds[i];
    uint16_t& phase = fw.runtime.ledPhase[i];
    const uint32_t period = uint32_t{led.onPasses} + led.offPasses;
    phase = static_cast<uint16_t>(phase + 1);
    if (phase > period) phase = 0;
    const uint32_t shift = phase <= led.onPasses ? kOnColourShift : kOffColourShift;
    led.flags = (led.flags & ~kColourMask) | ((led.flags >> shift) & kColourMask);
  }
}

[[maybe_unused]] void ChooseLedPattern(FirmwareInstance& fw) {
  if (fw.runtime.blinkCountdownMs > 0) {
    Firmware_SetLedPattern(fw.leds, kOrange, kOff, kBlinkOnMs, kBlinkOffMs);
  } else if ((fw.runtime.liveFaults & Bit(kSensorFaultLedBit)) != 0) {
    Firmware_SetLedPattern(fw.leds, kRed, kOrange, kFaultMs, kFaultMs);
  } else if (fw.pumpCounter > kSensorStartPasses) {
    Firmware_SetLedPattern(fw.leds, kGreen, kOff, kNormalMs, kNormalMs);
  } else {
    Firmware_SetLedPattern(fw.leds, kRed, kOff, kNormalMs, kNormalMs);
  }
}


// The enable window and the boot-during-enable fault, per millisecond.
void CountEnable(FirmwareInstance& fw, uint16_t n) {
  SensorRuntimeState& state = fw.runtime;
  for (uint16_t ms = 0; ms < n; ++ms) {
    if (state.enableCountdownMs > 0) --state.enableCountdownMs;
    if (state.msSinceRobotFrame < 255) ++state.msSinceRobotFrame;
    const bool bootDuringEnable = state.enableCountdownMs != 0 && state.msSinceInit <= kSensorBootDuringEnableMs;
    if (bootDuringEnable) {
      state.liveFaults |= Bit(kSensorFaultBootDuringEnable);
    } else {
      state.liveFaults &= ~Bit(kSensorFaultBootDuringEnable);
    }
    Firmware_MergeStickyFaults(fw);
  }
}

void CountTime(SensorRuntimeState& state, uint16_t n) {
  SaturatingIncrement(state.passesSinceSync);
  state.synced = state.passesSinceSync < kSensorSyncedPasses ? 1 : 0;
  state.msSinceInit = SaturateInt<int16_t>(int32_t{state.msSinceInit} + n);
  state.msSinceInit2 = SaturateInt<int16_t>(int32_t{state.msSinceInit2} + n);
  if (n < kTotalMsStepLimit && state.totalMs < kTotalMsLimit) state.totalMs += n;
}

}  // namespace

void Firmware_MergeStickyFaults(FirmwareInstance& fw) {
  uint8_t* word = fw.storage.faultRecord + kStickyFaultOffset;
  const uint64_t sticky = ReadLe64(word);
  const uint64_t merged = sticky | (fw.runtime.liveFaults & kStickyBits);
  if (merged == sticky) return;
  WriteLe64(word, merged);
  Firmware_MarkDirty(fw.storage.fault);
}

FirmwareInstance& Sensor() { return *static_cast<FirmwareInstance*>(SimHost_Current()); }

void Firmware_Init() {
  FirmwareInstance& fw = Sensor();
  SimHost_BootTimeRefNs() = SimHost_ClockNs();
  ResetLeds(fw);
  for (int i = 0; i < 8; ++i) fw.identity[i] = static_cast<uint8_t>(fw.bootWord0 >> (8 * i));
  for (int i = 0; i < 7; ++i) fw.identity[8 + i] = static_cast<uint8_t>(fw.bootWord1 >> (8 * i));
  Firmware_ResetClaim();
  Firmware_LoadSettings(fw, fw.storage);
  fw.storage.boot.state = kBootStart;
  fw.storage.boot.timerMs = 0;
  // A second init of the same device starts its runtime afresh: no faults,
  // enable window, counters or time-sync capture carried over.
  fw.runtime = SensorRuntimeState{};
  fw.runtime.passesSinceSync = 65535;
  Firmware_SetupServiceChannels();
  fw.service.pingCountdownMs = 0;
  fw.pumpCounter = 0;
  fw.timeSync = SimTimeSync{};
  Firmware_DeviceInit();
  Pump(fw, kPumpResetPools);
  Pump(fw, kInitPlainPump);
  Firmware_BuildStatusTable(fw, Firmware_StatusRows(), kSensorAlignedKeys);
}

int Firmware_MainTick(uint16_t n) {
  FirmwareInstance& fw = Sensor();
  Pump(fw, 0);
  Firmware_ServiceTransmitStep();
  Firmware_BootStep(fw.storage);
  DispatchReceived(fw);
  FollowTimeSync(fw);
  Firmware_SendDueStatusFrames(fw.schedule, &fw, fw, kSensorDeviceType);
  Firmware_ClaimPassStep();
  Firmware_DeviceStepA();
  if (n == 0) return 0;

  Pump(fw, kPumpCountPass);
  Firmware_ServiceMsTick(n);
  CountRequests(fw.runtime, n);
  Firmware_CountStatusSchedule(fw.schedule, n);
  Firmware_ClaimMsTick(n);
  AdvanceLeds(fw);
#if defined(TARVANE_SIM_SENSOR_ENCORIX)
  Firmware_DeviceLedPattern();
#else
  ChooseLedPattern(fw);
#endif
  Firmware_DeviceStepB();
  Firmware_StorageMsTick(fw.storage, n);
  CountEnable(fw, n);
  CountTime(fw.runtime, n);
  return 0;
}

uint8_t Firmware_ClassifyFrame(uint32_t arbId) {
  if (arbId == 0) return kSensorClassIdZero;
  if (((arbId >> 16) & 0xFF) != kManufacturer) return 0;
  const uint32_t type = (arbId >> 24) & 0x1F;
  if (type != 0 && type != kSensorDeviceType) return 0;
  const uint32_t number = arbId & kNumberBits;
  if (number == kBroadcastNumber) return kSensorClassBroadcast;
  const uint8_t own = number == (Sensor().deviceNumber & kNumberBits) ? kSensorClassOwnNumber : 0;
  return static_cast<uint8_t>(own | (Firmware_ClaimedAs(number) ? kSensorClassClaimNumber : 0));
}

void Firmware_OnRxFrame(const FirmwareRxFrame& record) {
  const uint8_t frameClass = Firmware_ClassifyFrame(record.arbId);
#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
  // The Auklin2 takes its CAN requests addressed to its number or to every
  // device, whatever their class.
  if (const uint32_t number = record.arbId & kNumberBits;
      number == (Sensor().deviceNumber & kNumberBits) || number == kBroadcastNumber) {
    Auklin2_OnAddressedFrame(record);
  }
#endif
  if (frameClass == 0) return;
  // The service channels take it; a broadcast is also a claim command.
  Firmware_ServiceRxFrame(record, frameClass == kSensorClassBroadcast);
  if (frameClass != kSensorClassBroadcast) return;
  SensorRuntimeState& state = Sensor().runtime;
  if (record.arbId == kSensorHeartbeatId) {
    if (record.length >= kRobotFrameMinLength) ++state.robotFrameCount;
    state.msSinceRobotFrame = 0;
  } else if (record.arbId == kSensorRobotEnableId) {
    if (record.length >= kRobotFrameMinLength) {
      ++state.robotFrameCount;
      state.enableCountdownMs = (record.data[0] & kEnableBit) != 0 ? kSensorEnableWindowMs : 0;
    }
    state.msSinceRobotFrame = 0;
  }
}

bool Firmware_RobotEnabled() { return Sensor().runtime.enableCountdownMs != 0; }

}  // namespace qorv::tarvane::simulators
