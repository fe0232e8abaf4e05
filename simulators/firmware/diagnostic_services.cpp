/*
 * Answers the diagnostic requests that simulated devices share, and keeps their two stored user
 * texts. A handler checks the request, fills the one static reply buffer from Firmware_NewReply
 * and passes it to the channel's StartReply. Since all channels share that buffer, a reply must be
 * started before the next one is built. The block functions move text between requests, the device
 * record in memory and its flash page.
 */
#include "simulators/firmware/diagnostic_services.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/firmware/frame_words.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kNumberBits = 0x3F;
constexpr uint8_t kTesterPresentBytes = 6;

uint8_t g_reply[kServiceReplyBytes];

uint8_t* UserBlock(FlashRecordArea& flash, int index) { return flash.deviceRecord + kUserBlockOffsets[index]; }

}  // namespace

// Clearing the whole buffer lets builders skip bytes that must be 0, such as 21, 22 and 32 of the
// identity reply. The pointer's contents last only until the next call.
uint8_t* Firmware_NewReply() {
  std::memset(g_reply, 0, sizeof g_reply);
  return g_reply;
}

// Needs a channel whose matchedPair is set, so it belongs in the handling of a matched request.
uint32_t Firmware_ReplyId(const IsoTpChannel& channel) { return channel.matchedPair->replyId; }

void Firmware_Reply(IsoTpChannel& channel, uint16_t length) {
  channel.StartReply(g_reply, length, Firmware_ReplyId(channel));
}

void Firmware_ShortReply(IsoTpChannel& channel, std::initializer_list<uint8_t> bytes) {
  uint8_t* reply = Firmware_NewReply();
  std::copy(bytes.begin(), bytes.end(), reply);
  Firmware_Reply(channel, static_cast<uint16_t>(bytes.size()));
}

void Firmware_ServiceNegativeReply(IsoTpChannel& channel, uint8_t service, uint8_t code) {
  Firmware_ShortReply(channel, {kNegativeReply, service, code});
}

void Firmware_SendTesterPresent(IsoTpChannel& channel, uint32_t replyId, uint16_t deviceNumber,
                                const EnumerationBlock& enumeration, uint32_t deviceType) {
  uint8_t* reply = Firmware_NewReply();
  reply[0] = 0x7E;
  // Bytes 1 to 4 form the id: type 2 and number 5 give 02 04 FC 45.
  reply[1] = static_cast<uint8_t>(deviceType & 0x1F);
  reply[2] = 0x04;
  reply[3] = 0xFC;
  reply[4] = static_cast<uint8_t>((deviceNumber & kNumberBits) | 0x40);
  reply[5] = enumeration.state == kEnumerated ? static_cast<uint8_t>(enumeration.handle & 0xFF) : 0xFF;
  channel.StartReply(reply, kTesterPresentBytes, replyId);
}

void Firmware_IdentityReply(IsoTpChannel& channel, const uint8_t identity[15], FirmwareVersion version,
                            std::string_view deviceName) {
  constexpr uint8_t kBlock[] = {0x01, 0x01, 0xE5, 0x07};
  constexpr uint8_t kHardware[] = {0x01, 0x02, 0x14};
  constexpr size_t kTextBytes = 32;
  uint8_t* reply = Firmware_NewReply();
  reply[0] = 0xF0;
  reply[1] = version.major;
  reply[2] = version.minor;
  reply[3] = 0x00;  // the word 0x0100, low byte first
  reply[4] = 0x01;
  // The identity is split: its first 8 bytes go to 5..12, the other 7 to 25..31.
  std::memcpy(reply + 5, identity, 8);
  std::memcpy(reply + 13, kBlock, sizeof kBlock);
  std::memcpy(reply + 17, kHardware, sizeof kHardware);
  reply[20] = 0x04;
  reply[23] = version.bugfix;
  reply[24] = version.build;
  std::memcpy(reply + 25, identity + 8, 7);
  const std::string_view maker = kMakerText;
  // Copying at most 31 bytes leaves the zeroed last byte of each field as its terminator: a
  // 40-character name is cut to bytes 33..63, and byte 64 stays 0.
  std::memcpy(reply + 33, deviceName.data(), std::min(deviceName.size(), kTextBytes - 1));
  std::memcpy(reply + 65, maker.data(), std::min(maker.size(), kTextBytes - 1));
  reply[97] = 0x0D;
  Firmware_Reply(channel, kIdentityReplyBytes);
}

void Firmware_BlinkService(IsoTpChannel& channel, const uint8_t* request, uint16_t length, uint16_t& blinkCountdownMs) {
  constexpr uint8_t kService = 0xBD;
  constexpr uint8_t kTooShort = 0x0A;
  constexpr uint8_t kBadForm = 0x11;
  constexpr uint8_t kNoDuration = 0x05;
  constexpr uint8_t kBadNumber = 0x01;
  constexpr uint8_t kForm = 0x03;
  constexpr uint8_t kNumberLimit = 63;
  constexpr uint8_t kMaxSeconds = 30;
  // The checks run in this order so that no byte is read before the length covers it. A 2-byte
  // request with a wrong form therefore gets 0x11, not 0x05.
  if (length <= 1) return Firmware_ServiceNegativeReply(channel, kService, kTooShort);
  if (request[1] != kForm) return Firmware_ServiceNegativeReply(channel, kService, kBadForm);
  if (length <= 3) return Firmware_ServiceNegativeReply(channel, kService, kNoDuration);
  if (request[2] >= kNumberLimit) return Firmware_ServiceNegativeReply(channel, kService, kBadNumber);
  // The cap keeps the product within 16 bits: 45 s becomes 30 s, or 30000 ms.
  blinkCountdownMs = static_cast<uint16_t>(std::min(request[3], kMaxSeconds) * 1000);
  Firmware_ShortReply(channel, {Firmware_PositiveReply(kService)});
}

bool Firmware_WriteTextBlock(IsoTpChannel& channel, const uint8_t* request, uint16_t length, uint8_t* block) {
  const uint8_t service = request[0];
  if (length < 4) {
    Firmware_ServiceNegativeReply(channel, service, kServiceBadLength);
    return false;
  }
  const uint16_t announced = static_cast<uint16_t>(request[1] << 8 | request[2]);
  // The length check above keeps length - 3 at 1 or more. A 10-byte request announcing 200 bytes
  // stores 7; one announcing 0 empties the text.
  const uint16_t count = std::min({announced, kUserBlockBytes, static_cast<uint16_t>(length - 3)});
  // Cleared first, so no tail of a longer old text survives.
  std::memset(block + 2, 0, kUserBlockBytes);
  std::memcpy(block + 2, request + 3, count);
  WriteLe16(block, count);
  return true;
}

void Firmware_ReadTextBlock(IsoTpChannel& channel, uint8_t service, const uint8_t* block) {
  uint16_t count = ReadLe16(block, 0);
  // An implausible length word, such as 0xFFFF, reads as an empty text.
  if (count > kUserBlockBytes) count = 0;
  // Three bytes are kept for the reply's header: a capacity of 64 leaves 61 for text.
  count = std::min<uint16_t>(count, static_cast<uint16_t>(channel.txCapacity - 3));
  uint8_t* reply = Firmware_NewReply();
  reply[0] = Firmware_PositiveReply(service);
  reply[1] = static_cast<uint8_t>(count >> 8);
  reply[2] = static_cast<uint8_t>(count & 0xFF);
  std::memcpy(reply + 3, block + 2, count);
  Firmware_Reply(channel, static_cast<uint16_t>(count + 3));
}

void Firmware_StoreUserBlock(IsoTpChannel& channel, const uint8_t* request, uint16_t length, FlashRecordArea& flash,
                             int index) {
  uint8_t* const block = UserBlock(flash, index);
  uint8_t kept[kTextBlockBytes];
  // Saved before the write, which changes the record in memory before the flash store can fail.
  std::memcpy(kept, block, sizeof kept);
  // The negative reply has already been started here, so a second one must not follow.
  if (!Firmware_WriteTextBlock(channel, request, length, block)) return;
  if (Firmware_StoreDeviceRecord(flash) != 0) {
    std::memcpy(block, kept, sizeof kept);
    return Firmware_ServiceNegativeReply(channel, request[0], kServiceNotDone);
  }
  Firmware_ShortReply(channel, {Firmware_PositiveReply(request[0])});
}

void Firmware_ReadUserBlock(IsoTpChannel& channel, uint8_t service, const FlashRecordArea& flash, int index) {
  Firmware_ReadTextBlock(channel, service, flash.deviceRecord + kUserBlockOffsets[index]);
}

}  // namespace qorv::tarvane::simulators
