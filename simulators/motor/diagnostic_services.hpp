// The diagnostic services a device serves on its ISO 15765 channels: each
// complete request is a service whose first byte is the service id; a positive
// reply starts with the id + 0x40 (modulo 256), a negative reply is 0x7F, the
// id and a code. Here: the dispatcher, the identity, reset, blink and tester
// present, and the two user blocks of the device record; the config services
// are in config_services.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/motor/iso_channels.hpp"

namespace qorv::tarvane::simulators {

// The per-device state: the pending reset and blink, the time since the last
// tester present, and the delayed tester-present reply.
struct DiagnosticServiceBlock {
  uint16_t resetCountdownMs;
  int32_t resetMode;  // 1 reset, 3 reset into the boot loader
  uint16_t blinkCountdownMs;
  uint16_t msSinceServiceRequest;  // since the last tester present, saturating
  uint8_t delayedReplyCountdownMs;  // non-zero: a tester-present reply is pending
  uint8_t delayedReplyChannel;      // 0 channel A, 1 channel B
  uint32_t delayedReplyId;          // the reply id of the request's entry
};

// The firmware version the identity reports.
inline constexpr uint8_t kVersionMajor = 25;
inline constexpr uint8_t kVersionMinor = 1;
inline constexpr uint8_t kVersionBugfix = 0;
inline constexpr uint8_t kVersionBuild = 0;

// The identity reply's length, and the maker text it carries.
inline constexpr uint16_t kIdentityReplyBytes = 98;
inline constexpr char kMakerText[] = "Qorvi Electronics";

// The two user blocks in the device record: each a 16-bit little-endian length
// followed by up to 128 bytes.
inline constexpr uint16_t kUserBlockBytes = 128;
inline constexpr size_t kUserBlockOffsets[2] = {8, 8 + 2 + kUserBlockBytes};
static_assert(kUserBlockOffsets[1] + 2 + kUserBlockBytes <= 286, "both blocks lie in the device record");
// The device record's payload length.
inline constexpr uint16_t kDeviceRecordPayload = 280;

// Runs the complete request in the channel's receive buffer and starts its
// reply to the reply id of the address entry that matched it.
void Firmware_ServiceDispatch(IsoTpChannel& channel);
// Sends the pending tester-present reply (the main pass calls it when its
// countdown ends); dropped when its channel is busy.
void Firmware_SendDelayedReply();
// Starts the 3-byte negative reply 0x7F, service, code.
void Firmware_ServiceNegativeReply(IsoTpChannel& channel, uint8_t service, uint8_t code);
// Starts the tester-present reply.
void Firmware_TesterPresentReply(IsoTpChannel& channel);
// Gives the device record its header and checksum and writes it, with the user
// blocks, to the device page: 0, or -1 when the page was not written.
int Firmware_StoreDeviceRecord();

}  // namespace qorv::tarvane::simulators
