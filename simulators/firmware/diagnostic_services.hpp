// The pieces of the diagnostic services that every device serves alike on its
// ISO 15765 channels: each complete request is a service whose first byte is
// the service id; a positive reply starts with the id + 0x40 (modulo 256), a
// negative reply is 0x7F, the id and a code. Replies are built in one
// plug-in-wide buffer, zeroed before each, and copied into the channel's
// transmit buffer only when the channel is free: a request that comes in while
// a reply is being sent never changes the bytes still to go. Here too: the
// tester-present reply and the two user blocks of the device record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "simulators/firmware/enumeration.hpp"
#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/iso_tp.hpp"

namespace qorv::tarvane::simulators {

// The first byte of a positive reply: the service id + 0x40, modulo 256.
constexpr uint8_t Firmware_PositiveReply(uint8_t service) { return static_cast<uint8_t>(service + 0x40); }
inline constexpr uint8_t kNegativeReply = 0x7F;
// Negative-reply codes every device gives.
inline constexpr uint8_t kServiceUnknown = 0x11;
inline constexpr uint8_t kServiceBadLength = 0xF6;
// A well-formed request the device could not carry out (a text block whose
// page could not be written).
inline constexpr uint8_t kServiceNotDone = 0x01;
// A text block's bytes: its length word and 128 bytes.
inline constexpr size_t kTextBlockBytes = 2 + kUserBlockBytes;
// The longest reply the buffer holds.
inline constexpr uint16_t kServiceReplyBytes = 1040;

// The reply buffer, zeroed: kServiceReplyBytes bytes.
uint8_t* Firmware_NewReply();
// The reply id of the address entry that matched the channel's request.
uint32_t Firmware_ReplyId(const IsoTpChannel& channel);
// Starts the first `length` bytes of the reply buffer as the reply to the
// channel's request (dropped when the channel is busy).
void Firmware_Reply(IsoTpChannel& channel, uint16_t length);
// A reply of the given bytes.
void Firmware_ShortReply(IsoTpChannel& channel, std::initializer_list<uint8_t> bytes);
// Starts the 3-byte negative reply 0x7F, service, code.
void Firmware_ServiceNegativeReply(IsoTpChannel& channel, uint8_t service, uint8_t code);
// Starts the 6-byte tester-present reply to `replyId`: 0x7E, then the
// device's first-channel reply id most significant byte first (the device
// type, 0x04, 0xFC, the device number | 0x40), and the enumeration handle's
// low byte once enumerated (0xFF before).
void Firmware_SendTesterPresent(IsoTpChannel& channel, uint32_t replyId, uint16_t deviceNumber,
                                const EnumerationBlock& enumeration, uint32_t deviceType);

// The firmware version the identity reply reports.
struct FirmwareVersion {
  uint8_t major;
  uint8_t minor;
  uint8_t bugfix;
  uint8_t build;
};
// The identity reply's length, and the maker text it carries.
inline constexpr uint16_t kIdentityReplyBytes = 98;
inline constexpr char kMakerText[] = "Qorvi Electronics";
// Starts the 98-byte identity reply: 0xF0, the version, the 15 identity
// bytes, the device name at byte 33 and the maker at byte 65 (each
// NUL-terminated and zero-padded to 32 bytes) and 0x0D at byte 97.
void Firmware_IdentityReply(IsoTpChannel& channel, const uint8_t identity[15], FirmwareVersion version,
                            std::string_view deviceName);
// [0xBD, 0x03, device number below 63, seconds]: sets the blink countdown to
// at most 30 s and answers positively; a malformed request has its negative
// reply (0x0A too short, 0x11 not form 3, 0x05 no duration, 0x01 bad number).
void Firmware_BlinkService(IsoTpChannel& channel, const uint8_t* request, uint16_t length, uint16_t& blinkCountdownMs);

// A text block: a 16-bit little-endian length followed by up to 128 bytes.
// [service, length high, length low, bytes]: stores at most 128 bytes, and no
// more than the request carries, into `block` (its unused bytes zeroed) and
// returns true; a request of less than 4 bytes has the negative reply
// kServiceBadLength, leaves the block as it was and returns false.
bool Firmware_WriteTextBlock(IsoTpChannel& channel, const uint8_t* request, uint16_t length, uint8_t* block);
// The reply [service + 0x40, length high, length low, bytes] with the bytes of
// a text block (none when its length word is above 128), no more than the
// channel's transmit buffer holds.
void Firmware_ReadTextBlock(IsoTpChannel& channel, uint8_t service, const uint8_t* block);

// [service, length high, length low, bytes]: stores at most 128 bytes, and no
// more than the request carries, as user block `index` (0 or 1) of the device
// record, writes the record and answers positively; a request of less than 4
// bytes has the negative reply kServiceBadLength. When the record cannot be
// written the block is put back as it was and the reply is kServiceNotDone.
void Firmware_StoreUserBlock(IsoTpChannel& channel, const uint8_t* request, uint16_t length, FlashRecordArea& flash,
                             int index);
// The reply [service + 0x40, length high, length low, bytes] with the bytes of
// user block `index` (none when its length word is above 128), no more than
// the channel's transmit buffer holds.
void Firmware_ReadUserBlock(IsoTpChannel& channel, uint8_t service, const FlashRecordArea& flash, int index);

}  // namespace qorv::tarvane::simulators
