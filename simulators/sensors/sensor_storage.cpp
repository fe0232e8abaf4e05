#include "simulators/sensors/sensor_storage.hpp"

#include <cstring>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_flash.hpp"

namespace qorv::tarvane::simulators {
namespace {

enum : int32_t {
  kStart = kBootStart,
  kWait = 1,
  kFirstRead = 2,
  kLoaded = kBootStoresLoaded,
  kRunning = kFirmwareRunningState,
  kRestartWait = 11,
};
constexpr uint16_t kWatchdogMs = 200;

void Go(FirmwareStateBlock& machine, int32_t state, uint16_t watchdogMs) {
  machine.state = state;
  machine.timerMs = watchdogMs;
}

struct CopyRead {
  uint8_t* buffer;
  uint32_t offset;
  uint32_t bytes;
};

// The copy a read state reads: fault copy 0 and 1, then config copy 0 and 1.
CopyRead CopyOf(SensorStorage& storage, int32_t state) {
  const int index = state - kSensorBootReadFault0;
  if (index < 2) return {storage.faultCopies[index], kSensor.fault.offsets[index], kSensor.fault.bytes};
  return {storage.configCopies[index - 2], kSensor.config.offsets[index - 2], kSensor.config.bytes};
}

// Reads the next 16 bytes of the state's copy; the next state once it is whole.
void ReadCopyBlock(SensorStorage& storage) {
  FirmwareStateBlock& machine = storage.boot;
  const CopyRead copy = CopyOf(storage, machine.state);
  if (machine.blockIndex < 0) machine.blockIndex = 0;
  const auto index = static_cast<uint32_t>(machine.blockIndex);
  if (index < copy.bytes) {
    if (SimFlash_ReadExt16(static_cast<int>(copy.offset + index), copy.buffer + index) != 0) return;
    machine.blockIndex += static_cast<int32_t>(kStoreBlockBytes);
    machine.timerMs = kWatchdogMs;
  }
  if (static_cast<uint32_t>(machine.blockIndex) >= copy.bytes) {
    machine.blockIndex = 0;
    machine.state += 1;
  }
}

void SetUp(FlashStore& store, uint8_t* copy0, uint8_t* copy1, const SensorRecordLayout& layout, uint8_t* live,
           uint8_t* staging, uint8_t* loaded) {
  store = FlashStore{};
  Firmware_FlashStoreSetup(store, layout, copy0, copy1, live, staging, loaded);
}

void LoadRecords(SensorStorage& s) {
  SetUp(s.config, s.configCopies[0], s.configCopies[1], kSensor.config, s.configRecord, s.configStaging,
        s.configLoaded);
  SetUp(s.fault, s.faultCopies[0], s.faultCopies[1], kSensor.fault, s.faultRecord, s.faultStaging, s.faultLoaded);
  Firmware_FlashStoreLoad(s.config);
  Firmware_FlashStoreLoad(s.fault);
}

// Restarts the interrupted writes once a record has been in write-error
// state for 500 ms.
bool RestartFailedWrites(SensorStorage& s) {
  if (s.config.errorMs < kSensorStoreErrorRestartMs && s.fault.errorMs < kSensorStoreErrorRestartMs) return false;
  for (FlashStore* store : {&s.config, &s.fault}) {
    if (store->saveState != kSaveIdle) {
      Firmware_SetSaveState(*store, kSaveIdle);
      Firmware_MarkDirty(*store);
    }
    store->errorMs = 0;
  }
  return true;
}

// The page image of the settings record: the settings page, or, when that
// holds no intact record, the fallback page of a sensor that has one.
void ReadSettingsImage(uint8_t image[kScratchBytes]) {
  Firmware_ReadFlashPage(kSimPlugin.settingsPage, image);
  if constexpr (kSensor.settings.fallbackPage != 0) {
    if (Firmware_DeviceRecordLength(image, kSensorSettingsShape) < 0) {
      Firmware_ReadFlashPage(kSensor.settings.fallbackPage, image);
    }
  }
}

}  // namespace

void Firmware_BootStep(SensorStorage& s) {
  FirmwareStateBlock& machine = s.boot;
  if (machine.state == kLoaded || machine.state == kRunning) {
    Firmware_FlashStoreStep(s.config, s.msSinceChunk, FlashStoreRule::kVerifyReadBack);
    Firmware_FlashStoreStep(s.fault, s.msSinceChunk, FlashStoreRule::kVerifyReadBack);
  }
  switch (machine.state) {
    case kStart:
      Go(machine, kWait, kWatchdogMs);
      break;
    case kWait:
      Go(machine, kFirstRead, kWatchdogMs);
      break;
    case kFirstRead:
      machine.blockIndex = 0;
      Go(machine, kSensorBootReadFault0, 0);
      ReadCopyBlock(s);
      break;
    case kSensorBootReadFault0:
    case kSensorBootReadFault0 + 1:
    case kSensorBootReadFault0 + 2:
    case kSensorBootReadFault0 + 3:
      ReadCopyBlock(s);
      break;
    case kSensorBootLoad:
      LoadRecords(s);
      Go(machine, kLoaded, kWatchdogMs);
      break;
    case kLoaded:
      if (s.config.loaded != 0 && s.fault.loaded != 0) Go(machine, kRunning, 0);
      break;
    case kRunning:
      if (RestartFailedWrites(s)) Go(machine, kSensorBootRestart, kWatchdogMs);
      break;
    case kSensorBootRestart:
      Go(machine, kRestartWait, kWatchdogMs);
      break;
    case kRestartWait:
      Go(machine, kRunning, 0);
      break;
    default:
      Go(machine, kStart, 0);
      break;
  }
}

void Firmware_StorageMsTick(SensorStorage& s, uint16_t ms) {
  uint32_t uptime = Firmware_UptimeSeconds(s);
  Firmware_MsTick({.machine = &s.boot,
                   .uptimeSeconds = &uptime,
                   .stores = {&s.config, &s.fault},
                   .msSinceFlashWrite = &s.msSinceChunk,
                   .dirtyAgeMs = nullptr,
                   .dirty = nullptr},
                  ms);
  // The count does not mark the fault record dirty: it is saved with the
  // record's next change.
  if constexpr (kSensor.uptimeInFaultRecord) {
    WriteLe32(s.faultRecord + kFaultUptimeOffset, uptime);
  } else {
    s.uptimeSeconds = uptime;
  }
}

uint32_t Firmware_UptimeSeconds(const SensorStorage& s) {
  if constexpr (kSensor.uptimeInFaultRecord) return ReadLe32(s.faultRecord + kFaultUptimeOffset);
  return s.uptimeSeconds;
}

void Firmware_LoadSettings(SimDeviceCore& instance, SensorStorage& storage) {
  uint8_t image[kScratchBytes];
  ReadSettingsImage(image);
  uint8_t* const record = storage.settings.deviceRecord;
  Firmware_TakeDeviceRecord(image, kSensorSettingsShape, record);
  instance.deviceNumber = Firmware_DeviceRecordNumber(record, kSensorSettingsShape);
}

int Firmware_SaveSettings(SensorStorage& storage) {
  uint8_t* const record = storage.settings.deviceRecord;
  Firmware_SealDeviceRecord(record, kSensorSettingsShape);
  // The record goes over the head of the page image; the rest of the image is
  // as it was read (all zero when it cannot be read).
  uint8_t image[kScratchBytes];
  ReadSettingsImage(image);
  std::memcpy(image, record, kSensorSettingsBytes);
  // The new page replaces the old one at once, so a failed write keeps the old record.
  return Firmware_WriteSettingsPage(image);
}

}  // namespace qorv::tarvane::simulators
