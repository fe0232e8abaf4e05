// Status-frame payloads that several devices' firmware sends alike: the device
// time, the 6-byte version frame with its period rule and the fault-words
// frame. Each device's status-frame handler passes in its own room, version
// bytes and fault words.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The instance record and the status-schedule entry of the plug-in's device.
struct FirmwareInstance;
struct StatusScheduleEntry;

// The handler of the device-time status frame: the host time in microseconds
// in the low 48 bits of the 8-byte area (little-endian), the upper 16 bits
// zero; returns the length 8.
uint16_t Firmware_Timestamp48(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);

// A version frame's period grows by 5 ms with every send, towards 250 ms.
inline constexpr uint16_t kVersionFramePeriodMs = 250;
inline constexpr uint16_t kVersionFramePeriodStepMs = 5;

enum class VersionPeriodRule : uint8_t {
  // A period of 245 ms or more becomes 250 ms, a longer one too.
  kSettleAt250,
  // Only a period below 250 ms grows, to at most 250 ms; a longer one is kept.
  kRaiseBelow250,
};

// The version frame: the 6 version bytes (build, bugfix, minor, major,
// compliancy, 0) in `data`, and `periodMs` raised by the rule; 6. With less
// than 6 bytes of room (or no data): 0, nothing written, the period kept.
uint16_t Firmware_Build6ByteFrame(uint8_t* data, uint16_t room, const uint8_t (&version)[6], uint16_t& periodMs,
                                  VersionPeriodRule rule);

// The fault frame: bytes 0-3 the low 32 bits of the live fault word, bytes 4-7
// the low 32 bits of the sticky one, little-endian; 8. With less than 8 bytes
// of room (or no data): 0, nothing written.
uint16_t Firmware_FaultFrame(uint8_t* data, uint16_t room, uint64_t live, uint64_t sticky);

}  // namespace qorv::tarvane::simulators
