#include "simulators/motor/boot.hpp"

#include <limits>

#include "core/convert.h"
#include "simulators/host/sim_clock.hpp"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/motor_instruments.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators {

FirmwareIdentityConstants g_firmwareIdentity{};

namespace {

// The pump flags of the initialisation: a pool reset, then a plain pass
// (6 names no flag the pump knows).
constexpr int kInitPlainPump = 6;

// States of the machine.
enum : int32_t {
  kStart = kBootStart,
  kWait = 1,
  kFirstBlock = 2,
  kReadStoreB1 = 3,  // then store B copy 2, store A copy 1, store A copy 2
  kReadStoreA2 = 6,
  kLoadStores = 7,
  kWaitLoaded = kBootStoresLoaded,
  kRunning = kFirmwareRunningState,
  kRestartStores = 10,
  kRestartWait = 11,
};
static_assert(kRunning == 9);

constexpr uint16_t kStateTimerMs = 200;
// A store whose save is in error this long has its save restarted.
constexpr uint16_t kStoreErrorRestartMs = 500;
// The request ages and the time since the last service request start at their maximum.
constexpr uint16_t kAgeMax = std::numeric_limits<uint16_t>::max();
// The status frames whose schedule entries follow the host clock from the start.
constexpr uint32_t kAlignedFrames[] = {69, 70};

void Go(FirmwareStateBlock& machine, int32_t state, uint16_t timerMs) {
  machine.state = state;
  machine.timerMs = timerMs;
}

// The states in which the stores save and count their times.
bool StoresActive(int32_t state) { return Firmware_StoresActive(state); }

// One block of the copy that the state reads; the next state once the copy is whole.
void ReadCopyBlock(FirmwareStateBlock& machine) {
  const StoreCopy copy = Firmware_StoreCopy(machine.state - kReadStoreB1);
  if (machine.blockIndex < 0 || static_cast<uint32_t>(machine.blockIndex) >= copy.bytes) {
    machine.blockIndex = 0;
    Go(machine, machine.state + 1, 0);
    return;
  }
  const auto index = static_cast<uint32_t>(machine.blockIndex);
  if (Firmware_ReadExt16(static_cast<int>(copy.offset + index), copy.buffer + index) != 0) return;  // tried again
  machine.blockIndex += static_cast<int32_t>(kStoreBlockBytes);
  machine.timerMs = kStateTimerMs;
}

void LoadStores(ConfigStores& stores) {
  Firmware_SetupConfigStores();
  for (FlashStore* store : {&stores.a, &stores.b}) {
    Firmware_FlashStoreLoad(*store);
    Firmware_SetSaveState(*store, kSaveIdle);  // a save cut short by a restart is dropped
  }
}

// Restarts the saves of both stores once one has been in error for 500 ms.
bool RestartFailedSaves(ConfigStores& stores) {
  if (stores.a.errorMs < kStoreErrorRestartMs && stores.b.errorMs < kStoreErrorRestartMs) return false;
  for (FlashStore* store : {&stores.a, &stores.b}) {
    if (store->saveState != kSaveIdle) {
      Firmware_SetSaveState(*store, kSaveIdle);
      store->saveRequest = 1;
    }
    store->errorMs = 0;
  }
  return true;
}

void InitOtherAreas(FirmwareInstance& fw) {
  fw.opposedMotion.velocityEstimate = 0;
  fw.opposedMotion.armed = 0;
  fw.opposedMotion.rate = kOpposedMotionStartRate;
  fw.requests.altRequestAgeMs = kAgeMax;
  fw.requests.baseRequestAgeMs = kAgeMax;
  fw.requests.overrideAgeMs = kAgeMax;
  fw.mainPass.snapshotPeriodMs = Config_TimesyncPeriodMs(fw.stores.imageA.config);
  Firmware_AlignSnapshot();
  fw.outputStages.ramp = OutputRamp{};
  Firmware_InputSupervisionInit();
  Firmware_InitStatusValueFilters();
  fw.trapezoid = TrapezoidProfileState{};
  fw.expoProfile = ExpoProfileState{};
  fw.expoProfile.cruiseStep = kExpoStartCruiseStep;
  fw.glidaraProfile = GlidaraProfileState{};
  Firmware_BuildStatusSchedule();
}

}  // namespace

void Firmware_Init() {
  FirmwareInstance& fw = Fw();
  g_firmwareIdentity = {0x0100, {0x01, 0x01, 0xE5, 0x07}, {0x01, 0x02, 0x14, 0x03}};
  for (int i = 0; i < 8; ++i) fw.identity[i] = static_cast<uint8_t>(fw.bootWord0 >> (8 * i));
  for (int i = 0; i < 7; ++i) fw.identity[8 + i] = static_cast<uint8_t>(fw.bootWord1 >> (8 * i));
  fw.enumeration = EnumerationBlock{};
  fw.leds = StatusLeds{};
  fw.backEmf = BackEmfDutyEstimate{};
  Firmware_InitCurrentLimiters();
  fw.timeSync.previousUs = 0;
  Firmware_BuildAcceptedIds();
  Firmware_LoadSensorCalibration(fw.flash.scratch);
  Firmware_LoadCalibrationRecord(fw.flash.scratch);
  Firmware_LoadDeviceRecord(fw, fw.flash);
  fw.enumeration.timeoutMs = Firmware_EnumerationStartTimeoutMs(fw.deviceNumber);
  fw.firmwareState.state = kStart;
  fw.firmwareState.timerMs = 0;
  fw.firmwareState.blockIndex = 0;
  Firmware_SetupIsoChannels();
  fw.diagnostics = DiagnosticServiceBlock{};
  fw.diagnostics.msSinceServiceRequest = kAgeMax;
  SimHost_BootTimeRefNs() = SimHost_ClockNs();
  SimHost_Pump(kPumpResetPools);
  SimHost_Pump(kInitPlainPump);
  InitOtherAreas(fw);
  Firmware_PhaseAlignStatusSchedule();
}

void Firmware_PhaseAlignStatusSchedule() {
  Firmware_AlignStatusFrames(Fw().statusSchedule, kAlignedFrames, static_cast<uint64_t>(SimHost_ClockUs()));
}

void Firmware_StateStep() {
  FirmwareInstance& fw = Fw();
  FirmwareStateBlock& machine = fw.firmwareState;
  if (StoresActive(machine.state)) {
    Firmware_FlashStoreStep(fw.stores.a, fw.stores.msSinceFlashWrite);
    Firmware_FlashStoreStep(fw.stores.b, fw.stores.msSinceFlashWrite);
  }
  switch (machine.state) {
    case kStart:
      Go(machine, kWait, kStateTimerMs);
      break;
    case kWait:
      Go(machine, kFirstBlock, kStateTimerMs);
      break;
    case kFirstBlock:
      machine.blockIndex = 0;
      Go(machine, kReadStoreB1, 0);
      ReadCopyBlock(machine);
      break;
    case kReadStoreB1:
    case kReadStoreB1 + 1:
    case kReadStoreB1 + 2:
    case kReadStoreA2:
      ReadCopyBlock(machine);
      break;
    case kLoadStores:
      LoadStores(fw.stores);
      Go(machine, kWaitLoaded, kStateTimerMs);
      break;
    case kWaitLoaded:
      if (fw.stores.a.loaded != 0 && fw.stores.b.loaded != 0) Go(machine, kRunning, 0);
      break;
    case kRunning:
      if (RestartFailedSaves(fw.stores)) Go(machine, kRestartStores, kStateTimerMs);
      break;
    case kRestartStores:
      Go(machine, kRestartWait, kStateTimerMs);
      break;
    case kRestartWait:
      Go(machine, kRunning, 0);
      break;
    default:  // no such state: start again
      Go(machine, kStart, 0);
      break;
  }
}

void Firmware_MsTick(uint16_t n) {
  FirmwareInstance& fw = Fw();
  ConfigStores& stores = fw.stores;
  const MsTickCounters counters = {
      .machine = &fw.firmwareState,
      .uptimeSeconds = &stores.imageB.uptimeSeconds,
      .stores = {&stores.a, &stores.b},
      .msSinceFlashWrite = &stores.msSinceFlashWrite,
      .dirtyAgeMs = nullptr,
      .dirty = nullptr,
  };
  Firmware_MsTick(counters, n);
}

int32_t Firmware_State() { return Fw().firmwareState.state; }

}  // namespace qorv::tarvane::simulators
