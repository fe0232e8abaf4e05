/*
 * Fills the payload bytes of common status frames and returns their length, where 0 means that
 * nothing was written.
 */
#include "simulators/firmware/status_payloads.hpp"

#include <cstring>

#include "simulators/host/sim_clock.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint16_t kVersionBytes = 6;
constexpr uint16_t kFaultBytes = 8;

void PutLe32(uint8_t* data, uint32_t value) {
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint16_t Firmware_Timestamp48(FirmwareInstance*, uint8_t* data, StatusScheduleEntry*) {
  // The mask clears the top 16 bits, so the loop writes bytes 6 and 7 as zero.
  const uint64_t us = static_cast<uint64_t>(SimHost_ClockUs()) & 0xFFFF'FFFF'FFFFu;
  for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(us >> (8 * i));
  return 8;
}

uint16_t Firmware_Build6ByteFrame(uint8_t* data, uint16_t room, const uint8_t (&version)[6], uint16_t& periodMs,
                                  VersionPeriodRule rule) {
  if (data == nullptr || room < kVersionBytes) return 0;
  std::memcpy(data, version, kVersionBytes);
  // 240 becomes 245, and 247 becomes 250 rather than 252. A period of 300 becomes 250 under
  // kSettleAt250 and stays 300 under kRaiseBelow250.
  if (periodMs < kVersionFramePeriodMs - kVersionFramePeriodStepMs) {
    periodMs = static_cast<uint16_t>(periodMs + kVersionFramePeriodStepMs);
  } else if (rule == VersionPeriodRule::kSettleAt250 || periodMs < kVersionFramePeriodMs) {
    periodMs = kVersionFramePeriodMs;
  }
  return kVersionBytes;
}

// Fault bits 32 and up do not fit and are dropped from both words.
uint16_t Firmware_FaultFrame(uint8_t* data, uint16_t room, uint64_t live, uint64_t sticky) {
  if (data == nullptr || room < kFaultBytes) return 0;
  PutLe32(data, static_cast<uint32_t>(live));
  PutLe32(data + 4, static_cast<uint32_t>(sticky));
  return kFaultBytes;
}

}  // namespace qorv::tarvane::simulators
