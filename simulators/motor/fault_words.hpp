// The live fault word of a device: one bit per fault in force (the bit numbering
// of the fault frame). Its sticky form is kept in configuration store B
// (StoreBImage::stickyFaults, low 40 bits), and store B's saveRequest is the
// flag that has the store save a changed sticky word.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareInstance;
struct StatusScheduleEntry;

struct FaultWords {
  uint64_t live;
};

// Live fault bits set by the firmware core.
inline constexpr int kFaultProcessorTemp = 1;
inline constexpr int kFaultDeviceTemp = 2;
inline constexpr int kFaultBootDuringEnable = 4;
inline constexpr int kFaultRemoteSensorReset = 22;
inline constexpr int kFaultMotorArrangementDisabled = 29;

// The bits of the sticky word that hold sticky faults; its upper 24 bits are kept as they are.
inline constexpr uint64_t kStickyFaultBits = 0xFF'FFFF'FFFFu;

// Sets (on) or clears one live bit (0 to 63; others change nothing), then
// updates the sticky word.
void Firmware_SetFaultBit(int bit, bool on);
// ORs bits into the sticky word; when that changes it, store B is asked to save.
void Firmware_RaiseStickyFaults(uint64_t bits);
// Raises the live word's low 40 bits as sticky faults.
void Firmware_UpdateStickyFaults();
// The clear-sticky-faults frame: clears the sticky bits and the three 64-bit
// words of fault history that follow them, and has store B save.
void Firmware_ClearStickyFaultsFrame();

// The status frame handler of the fault frame: the low 32 bits of the live word
// in bytes 0-3 and of the sticky word in bytes 4-7 (little-endian). Length 8, or
// 0 when the entry's room is below 8.
uint16_t Firmware_FaultWordsFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);

}  // namespace qorv::tarvane::simulators
