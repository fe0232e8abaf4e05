#include "simulators/motor/diagnostic_services.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/config_services.hpp"
#include "simulators/motor/enumeration.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/flash_records.hpp"
#include "simulators/motor/frame_words.hpp"

namespace qorv::tarvane::simulators {
namespace {

// The first byte of a positive reply: the service id + 0x40, modulo 256.
constexpr uint8_t Positive(uint8_t service) { return static_cast<uint8_t>(service + 0x40); }
constexpr uint8_t kNegative = 0x7F;

// Negative-reply codes.
constexpr uint8_t kUnknownService = 0x11;
constexpr uint8_t kBadLength = 0xF6;
constexpr uint8_t kBlinkTooShort = 0x0A;
constexpr uint8_t kBlinkBadForm = 0x11;
constexpr uint8_t kBlinkNoDuration = 0x05;
constexpr uint8_t kBlinkBadNumber = 0x01;

constexpr uint16_t kResetDelayMs = 100;
constexpr int32_t kResetModeService = 1;
constexpr int32_t kResetModeBootloader = 3;

constexpr uint8_t kBlinkForm = 0x03;
constexpr uint8_t kBlinkNumberLimit = 63;
constexpr uint8_t kBlinkMaxSeconds = 30;

constexpr uint32_t kNumberBits = 0x3F;
constexpr uint8_t kTesterPresentBytes = 6;

// Replies are built here, zeroed before each, and copied into the channel's
// transmit buffer only when the channel is free: a request that comes in
// while a reply is being sent never changes the bytes still to go.
uint8_t g_reply[kIsoTxBufferBytesA];

uint8_t* NewReply() {
  std::memset(g_reply, 0, sizeof g_reply);
  return g_reply;
}

uint32_t ReplyId(const IsoTpChannel& channel) { return channel.matchedPair->replyId; }

void Reply(IsoTpChannel& channel, uint16_t length) { IsoTp_StartReply(channel, g_reply, length, ReplyId(channel)); }

void ShortReply(IsoTpChannel& channel, std::initializer_list<uint8_t> bytes) {
  uint8_t* reply = NewReply();
  std::copy(bytes.begin(), bytes.end(), reply);
  Reply(channel, static_cast<uint16_t>(bytes.size()));
}

void SendTesterPresent(IsoTpChannel& channel, uint32_t replyId) {
  const FirmwareInstance& fw = Fw();
  uint8_t* reply = NewReply();
  reply[0] = 0x7E;
  reply[1] = 0x02;
  reply[2] = 0x04;
  reply[3] = 0xFC;
  reply[4] = static_cast<uint8_t>((fw.deviceNumber & kNumberBits) | 0x40);
  reply[5] = fw.enumeration.state == kEnumerated ? static_cast<uint8_t>(fw.enumeration.handle & 0xFF) : 0xFF;
  IsoTp_StartReply(channel, reply, kTesterPresentBytes, replyId);
}

// A request on a broadcast entry (its request id names device 63) is answered
// after 1 to 16 ms, so that the devices on a bus do not all answer at once.
void TesterPresent(IsoTpChannel& channel) {
  FirmwareInstance& fw = Fw();
  DiagnosticServiceBlock& services = fw.diagnostics;
  services.msSinceServiceRequest = 0;
  if ((channel.matchedPair->requestId & kNumberBits) != kNumberBits) return Firmware_TesterPresentReply(channel);
  if (services.delayedReplyCountdownMs != 0) return;
  services.delayedReplyCountdownMs = static_cast<uint8_t>((std::rand() & 0xF) + 1);
  services.delayedReplyChannel = &channel == &fw.iso.a ? 0 : 1;
  services.delayedReplyId = ReplyId(channel);
}

void Identity(IsoTpChannel& channel) {
  const FirmwareInstance& fw = Fw();
  constexpr uint8_t kBlock[] = {0x01, 0x01, 0xE5, 0x07};
  constexpr uint8_t kHardware[] = {0x01, 0x02, 0x14};
  constexpr size_t kTextBytes = 32;
  uint8_t* reply = NewReply();
  reply[0] = 0xF0;
  reply[1] = kVersionMajor;
  reply[2] = kVersionMinor;
  reply[3] = 0x00;  // the word 0x0100, low byte first
  reply[4] = 0x01;
  std::memcpy(reply + 5, fw.identity, 8);
  std::memcpy(reply + 13, kBlock, sizeof kBlock);
  std::memcpy(reply + 17, kHardware, sizeof kHardware);
  reply[20] = 0x04;
  reply[23] = kVersionBugfix;
  reply[24] = kVersionBuild;
  std::memcpy(reply + 25, fw.identity + 8, 7);
  const std::string_view maker = kMakerText;
  std::memcpy(reply + 33, kSimPlugin.deviceName.data(), std::min(kSimPlugin.deviceName.size(), kTextBytes - 1));
  std::memcpy(reply + 65, maker.data(), std::min(maker.size(), kTextBytes - 1));
  reply[97] = 0x0D;
  Reply(channel, kIdentityReplyBytes);
}

void Reset(IsoTpChannel& channel, uint8_t service, int32_t mode) {
  DiagnosticServiceBlock& services = Fw().diagnostics;
  services.resetCountdownMs = kResetDelayMs;
  services.resetMode = mode;
  ShortReply(channel, {Positive(service)});
}

// [0xBD, 0x03, device number below 63, seconds]: blinks for at most 30 s.
void Blink(IsoTpChannel& channel, const uint8_t* request, uint16_t length) {
  constexpr uint8_t kService = 0xBD;
  if (length <= 1) return Firmware_ServiceNegativeReply(channel, kService, kBlinkTooShort);
  if (request[1] != kBlinkForm) return Firmware_ServiceNegativeReply(channel, kService, kBlinkBadForm);
  if (length <= 3) return Firmware_ServiceNegativeReply(channel, kService, kBlinkNoDuration);
  if (request[2] >= kBlinkNumberLimit) return Firmware_ServiceNegativeReply(channel, kService, kBlinkBadNumber);
  Fw().diagnostics.blinkCountdownMs = static_cast<uint16_t>(std::min(request[3], kBlinkMaxSeconds) * 1000);
  ShortReply(channel, {Positive(kService)});
}

uint8_t* UserBlock(int index) { return Fw().flash.deviceRecord + kUserBlockOffsets[index]; }

// [service, length high, length low, bytes]: stores at most 128 bytes, and no
// more than the request carries.
void StoreUserBlock(IsoTpChannel& channel, const uint8_t* request, uint16_t length, int index) {
  const uint8_t service = request[0];
  if (length < 4) return Firmware_ServiceNegativeReply(channel, service, kBadLength);
  const uint16_t announced = static_cast<uint16_t>(request[1] << 8 | request[2]);
  const uint16_t count = std::min({announced, kUserBlockBytes, static_cast<uint16_t>(length - 3)});
  uint8_t* block = UserBlock(index);
  std::memset(block + 2, 0, kUserBlockBytes);
  std::memcpy(block + 2, request + 3, count);
  WriteLe16(block, count);
  Firmware_StoreDeviceRecord();
  ShortReply(channel, {Positive(service)});
}

void ReadUserBlock(IsoTpChannel& channel, uint8_t service, int index) {
  const uint8_t* block = UserBlock(index);
  uint16_t count = ReadLe16(block, 0);
  if (count > kUserBlockBytes) count = 0;
  count = std::min<uint16_t>(count, static_cast<uint16_t>(channel.txCapacity - 3));
  uint8_t* reply = NewReply();
  reply[0] = Positive(service);
  reply[1] = static_cast<uint8_t>(count >> 8);
  reply[2] = static_cast<uint8_t>(count & 0xFF);
  std::memcpy(reply + 3, block + 2, count);
  Reply(channel, static_cast<uint16_t>(count + 3));
}

void ReadAllConfigs(IsoTpChannel& channel) {
  uint8_t* reply = NewReply();
  reply[0] = Positive(0xC3);
  const uint16_t length = Firmware_ReadConfigBlock(reply + 1, static_cast<uint16_t>(channel.txCapacity - 1));
  Reply(channel, static_cast<uint16_t>(length + 1));
}

void WriteConfigs(IsoTpChannel& channel, const uint8_t* request, uint16_t length) {
  constexpr uint8_t kService = 0xC4;
  const uint16_t m = std::min<uint16_t>(length, static_cast<uint16_t>(channel.txCapacity - 1));
  const int result = Firmware_ApplyConfigBlock(request + 1, static_cast<uint16_t>(m - 1), false);
  if (result != 0) return Firmware_ServiceNegativeReply(channel, kService, static_cast<uint8_t>(result & 0xFF));
  uint8_t* reply = NewReply();
  reply[0] = Positive(kService);
  Reply(channel, static_cast<uint16_t>(m + 1));
}

void Command(IsoTpChannel& channel, const uint8_t* request, uint16_t length) {
  constexpr uint8_t kService = 0xC5;
  uint8_t* reply = NewReply();
  uint16_t dataLength = 0;
  const uint8_t code =
      Firmware_CommandService(request, length, reply + 2, static_cast<uint16_t>(channel.txCapacity - 2), dataLength);
  if (code != 0) return Firmware_ServiceNegativeReply(channel, kService, code);
  reply[0] = Positive(kService);
  reply[1] = request[1];
  Reply(channel, static_cast<uint16_t>(dataLength + 2));
}

}  // namespace

void Firmware_ServiceDispatch(IsoTpChannel& channel) {
  const uint16_t length = std::min(channel.rxLength, channel.rxCapacity);
  if (length == 0 || channel.matchedPair == nullptr || channel.rxBuffer == nullptr || channel.txCapacity < 3) return;
  const uint8_t* request = channel.rxBuffer;
  const uint8_t service = request[0];
  switch (service) {
    case 0x11:
    case 0xBC:
      return Reset(channel, service, kResetModeService);
    case 0xB9:
      return Reset(channel, service, kResetModeBootloader);
    case 0x3E:
      return TesterPresent(channel);
    case 0xB0:
      return Identity(channel);
    case 0xB5:
      return ShortReply(channel, {0xF5, 0x01});
    case 0xB8:
      return ShortReply(channel, {0xF8});
    case 0xBB:
      return ShortReply(channel, {0xFB, 0x01, 0xE3, 0x5B, 0x05, 0x00});
    case 0xBD:
      return Blink(channel, request, length);
    case 0xC3:
      return ReadAllConfigs(channel);
    case 0xC4:
      return WriteConfigs(channel, request, length);
    case 0xC5:
      return Command(channel, request, length);
    case 0xC7:
      return StoreUserBlock(channel, request, length, 0);
    case 0xC9:
      return StoreUserBlock(channel, request, length, 1);
    case 0xC8:
      return ReadUserBlock(channel, service, 0);
    case 0xCA:
      return ReadUserBlock(channel, service, 1);
    default:
      return Firmware_ServiceNegativeReply(channel, service, kUnknownService);
  }
}

void Firmware_SendDelayedReply() {
  FirmwareInstance& fw = Fw();
  const DiagnosticServiceBlock& services = fw.diagnostics;
  SendTesterPresent(services.delayedReplyChannel == 0 ? fw.iso.a : fw.iso.b, services.delayedReplyId);
}

void Firmware_ServiceNegativeReply(IsoTpChannel& channel, uint8_t service, uint8_t code) {
  ShortReply(channel, {kNegative, service, code});
}

void Firmware_TesterPresentReply(IsoTpChannel& channel) { SendTesterPresent(channel, ReplyId(channel)); }

int Firmware_StoreDeviceRecord() {
  uint8_t* const record = Fw().flash.deviceRecord;
  WriteLe16(record, kFlashRecordMagic);
  WriteLe16(record + 2, 0);
  WriteLe16(record + 4, kDeviceRecordPayload);
  WriteLe16(record + 2, Firmware_Checksum16(record, kDeviceRecordBytes));
  // The page writer takes a whole scratch area.
  uint8_t page[kScratchBytes] = {};
  std::memcpy(page, record, kDeviceRecordBytes);
  return Firmware_WriteDevicePage(page);
}

}  // namespace qorv::tarvane::simulators
