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

uint8_t* Firmware_NewReply() {
  std::memset(g_reply, 0, sizeof g_reply);
  return g_reply;
}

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
                                const EnumerationBlock& enumeration) {
  uint8_t* reply = Firmware_NewReply();
  reply[0] = 0x7E;
  reply[1] = 0x02;
  reply[2] = 0x04;
  reply[3] = 0xFC;
  reply[4] = static_cast<uint8_t>((deviceNumber & kNumberBits) | 0x40);
  reply[5] = enumeration.state == kEnumerated ? static_cast<uint8_t>(enumeration.handle & 0xFF) : 0xFF;
  channel.StartReply(reply, kTesterPresentBytes, replyId);
}

void Firmware_StoreUserBlock(IsoTpChannel& channel, const uint8_t* request, uint16_t length, FlashRecordArea& flash,
                             int index) {
  const uint8_t service = request[0];
  if (length < 4) return Firmware_ServiceNegativeReply(channel, service, kServiceBadLength);
  const uint16_t announced = static_cast<uint16_t>(request[1] << 8 | request[2]);
  const uint16_t count = std::min({announced, kUserBlockBytes, static_cast<uint16_t>(length - 3)});
  uint8_t* block = UserBlock(flash, index);
  std::memset(block + 2, 0, kUserBlockBytes);
  std::memcpy(block + 2, request + 3, count);
  WriteLe16(block, count);
  Firmware_StoreDeviceRecord(flash);
  Firmware_ShortReply(channel, {Firmware_PositiveReply(service)});
}

void Firmware_ReadUserBlock(IsoTpChannel& channel, uint8_t service, const FlashRecordArea& flash, int index) {
  const uint8_t* block = flash.deviceRecord + kUserBlockOffsets[index];
  uint16_t count = ReadLe16(block, 0);
  if (count > kUserBlockBytes) count = 0;
  count = std::min<uint16_t>(count, static_cast<uint16_t>(channel.txCapacity - 3));
  uint8_t* reply = Firmware_NewReply();
  reply[0] = Firmware_PositiveReply(service);
  reply[1] = static_cast<uint8_t>(count >> 8);
  reply[2] = static_cast<uint8_t>(count & 0xFF);
  std::memcpy(reply + 3, block + 2, count);
  Firmware_Reply(channel, static_cast<uint16_t>(count + 3));
}

}  // namespace qorv::tarvane::simulators
