/*
 * Builds the payloads of the status frames that sensors share, and the schedule that holds their
 * rows. A builder takes the instance, an output buffer and its schedule entry, and returns the
 * payload length, with 0 meaning there is nothing to send. The version and fault builders hand the
 * entry's maximum length to a shared helper, while the fixed-layout ones check it themselves
 * before they write. The builders read storage, LED and fault state that the main pass updates,
 * and change none of it.
 */
#include "simulators/sensors/sensor_frames.hpp"

#include <algorithm>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint16_t kLedBytes = 8;
constexpr uint16_t kConstantBytes = 8;
constexpr uint16_t kStoreStatusBytes = 13;
constexpr uint8_t kLedFrameMarker = 1;
constexpr uint32_t kColourMask = 0x3;
// The flags word holds three 2-bit colours: the one showing now in bits 0-1, which the runtime
// rewrites each pass, then the on and off colours.
constexpr uint32_t kOnColourShift = 2;
constexpr uint32_t kOffColourShift = 4;
constexpr uint16_t kLedTimeUnitMs = 16;
constexpr uint8_t kSaveStateBits = 0x7F;
constexpr uint32_t kStoreFlag7 = 0x80;
constexpr int kFaultStatusByte = 5;
constexpr int kConfigStatusByte = 9;

// Division drops the remainder, so 1234 ms gives 123; from 2550 ms on the result stays at 255
// instead of wrapping in the byte.
uint8_t TenMs(uint16_t ms) { return static_cast<uint8_t>(std::min(ms / 10, 255)); }

// An LED's colours and times: on colour in bits 0-2, off colour in bits 3-5,
// then the on and off times in 16-ms units.
void PutLed(uint8_t* data, const LedChannel& led) {
  const uint32_t on = (led.flags >> kOnColourShift) & kColourMask;
  const uint32_t off = (led.flags >> kOffColourShift) & kColourMask;
  // On colour 1 with off colour 3 gives 1 + 24 = 25.
  data[0] = static_cast<uint8_t>(on | off << 3);
  // Whole units only: 300 passes give 18.
  data[1] = static_cast<uint8_t>(led.onPasses / kLedTimeUnitMs);
  data[2] = static_cast<uint8_t>(led.offPasses / kLedTimeUnitMs);
}

}  // namespace

uint16_t Firmware_VersionFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (entry == nullptr) return 0;
  return Firmware_Build6ByteFrame(data, entry->maxLength, kSensorVersion, entry->periodMs,
                                  VersionPeriodRule::kRaiseBelow250);
}

uint16_t Firmware_FaultWordsFrame(FirmwareInstance* fw, uint8_t* data, StatusScheduleEntry* entry) {
  if (fw == nullptr || entry == nullptr) return 0;
  // Live faults come from the runtime state, but sticky ones are read from the stored record,
  // where Firmware_MergeStickyFaults collects them.
  const uint64_t sticky = ReadLe64(fw->storage.faultRecord + kStickyFaultOffset);
  return Firmware_FaultFrame(data, entry->maxLength, fw->runtime.liveFaults, sticky);
}

void Firmware_FlashStoreStatus(const FlashStore& store, uint8_t* out) {
  // Flag bit 7 keeps its position, so masking the save state to 7 bits stops the two from
  // overlapping.
  out[0] = static_cast<uint8_t>((store.saveState & kSaveStateBits) | (store.storeFlags & kStoreFlag7));
  out[1] = TenMs(store.errorMs);
  out[2] = TenMs(store.msSinceSave);
}

uint16_t Firmware_StoreStatusFrame(FirmwareInstance* fw, uint8_t* data, StatusScheduleEntry* entry) {
  if (fw == nullptr || entry == nullptr || entry->maxLength < kStoreStatusBytes) return 0;
  const SensorStorage& s = fw->storage;
  const bool writeError = ((s.config.storeFlags | s.fault.storeFlags) & kStoreError) != 0;
  // The error bit covers both stores: boot state 3 with an error in either one gives 7.
  data[0] = static_cast<uint8_t>(s.boot.state * 2 + (writeError ? 1 : 0));
  // Bytes 1-4, 8 and 12 are not written here and keep what the buffer held, though the returned
  // length includes them.
  Firmware_FlashStoreStatus(s.fault, data + kFaultStatusByte);
  Firmware_FlashStoreStatus(s.config, data + kConfigStatusByte);
  return kStoreStatusBytes;
}

uint16_t Firmware_LedFrame(FirmwareInstance* fw, uint8_t* data, StatusScheduleEntry* entry) {
  if (fw == nullptr || entry == nullptr || entry->maxLength < kLedBytes) return 0;
  data[0] = kLedFrameMarker;
  PutLed(data + 1, fw->leds.leds[0]);
  PutLed(data + 4, fw->leds.leds[1]);
  data[7] = 0;
  return kLedBytes;
}

uint16_t Firmware_ConstantFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (entry == nullptr || entry->maxLength < kConstantBytes) return 0;
  static constexpr uint8_t kBytes[kConstantBytes] = {0, 0, 0, 1, 0, 0, 0, 0};
  std::copy(std::begin(kBytes), std::end(kBytes), data);
  return kConstantBytes;
}

uint16_t Firmware_NothingFrame(FirmwareInstance*, uint8_t*, StatusScheduleEntry* entry) {
  if (entry != nullptr) entry->periodMs = 0;
  return 0;
}

// Unlike Firmware_NothingFrame, this leaves the row's period alone.
uint16_t Firmware_EmptyFrame(FirmwareInstance*, uint8_t*, StatusScheduleEntry*) { return 0; }

void Firmware_BuildStatusTable(FirmwareInstance& fw, std::span<const StatusFrameRow> rows,
                               std::span<const uint32_t> alignedKeys) {
  // The rows must be in the schedule before the next call can find the aligned keys among them.
  Firmware_BuildStatusSchedule(fw.schedule, rows, nullptr);
  Firmware_AlignStatusFrames(fw.schedule, alignedKeys, static_cast<uint64_t>(SimHost_ClockUs()));
}

}  // namespace qorv::tarvane::simulators
