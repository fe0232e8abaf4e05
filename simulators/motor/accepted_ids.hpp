// The arbitration ids a device accepts from other devices and from the robot:
// a constant table of 77 ids (without device number) shared by all devices of
// the plug-in, and each device's quick filter, which rejects most other ids
// before the table is scanned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorv::tarvane::simulators {

inline constexpr size_t kAcceptedIdCount = 77;
// The bits of a received id that the table holds: the device number and bit 15 are ignored.
inline constexpr uint32_t kAcceptedIdBits = 0xFFFF7FC0u;

// A received id can only be in the table when (id & mask) == value.
struct AcceptedIdFilter {
  uint32_t value;
  uint32_t mask;
};

// The id of frame `frameIndex` of a device kind, without device number: the
// device-type word in bits 24-31 (its higher bits fall off), manufacturer 4, api
// 208 + frame index.
constexpr uint32_t Firmware_ArbId(uint32_t frameIndex, uint32_t deviceTypeWord) {
  return (deviceTypeWord << 24) | 0x40000u | ((208u + frameIndex) << 6);
}

// Sets the quick filter of the current instance.
void Firmware_BuildAcceptedIds();
// Whether the current instance accepts a received id: it passes the quick
// filter and its accepted bits are one of the table's ids.
bool Firmware_IsAcceptedId(uint32_t arbId);

}  // namespace qorv::tarvane::simulators
