#include "simulators/sensors/sensor_service.hpp"

#include <algorithm>
#include <cstring>
#include <random>

#include "simulators/firmware/diagnostic_services.hpp"
#include "simulators/sensors/sensor_configs.hpp"
#include "simulators/sensors/sensor_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kNumberBits = 0x3F;
constexpr uint32_t kAllDevices = 0x3F;
constexpr uint32_t kShortIdMask = 0xFFFF;
constexpr uint32_t kExtendedIdMask = 0x1FFFFFFF;
constexpr uint32_t kTypeShift = 24;
constexpr uint32_t kType = (kSensorDeviceType & 0x1F) << kTypeShift;

// Channel 0 (low 16 bits), its claim pairs, and channel 1 (full ids).
constexpr uint32_t kRequest0 = 0xFC00;
constexpr uint32_t kReply0 = kType | 0x0004FC40;
constexpr uint32_t kClaimRequest0 = 0xF900;
constexpr uint32_t kClaimReply0 = kType | 0x0004F940;
constexpr uint32_t kRequest1 = kType | 0x00047C00;
constexpr uint32_t kReply1 = kType | 0x00047C40;

// Both channels: extended ids in and out, enabled, waiting for flow control;
// a reply of one frame leaves at the next transmit step, one pass after its
// request, as the first frame of a longer one does.
constexpr uint8_t kChannelFlags = 0x0F;
constexpr IsoSingleFrame kSingleFrame = IsoSingleFrame::kNextTransmitStep;

constexpr uint16_t kResetDelayMs = 100;
constexpr uint16_t kClaimStartDelayMs = 300;
constexpr uint8_t kPingDelayBits = 0x0F;
// The text buffers of the settings record, where the sensor's layout puts
// them: a length word and 128 bytes each.
constexpr const uint16_t (&kTextBlockOffsets)[2] = kSensor.settings.textAt;
static_assert(kTextBlockOffsets[0] + kTextBlockBytes <= kTextBlockOffsets[1] &&
              kTextBlockOffsets[1] + kTextBlockBytes <= kSensorSettingsBytes);
static_assert(kSensorServiceTxBytes0 <= kServiceReplyBytes, "every reply fits the reply buffer");

constexpr FirmwareVersion kVersion = {kSensorVersion[3], kSensorVersion[2], kSensorVersion[1], kSensorVersion[0]};

SensorServiceState& Service() { return Sensor().service; }

std::mt19937& Generator() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

uint8_t* TextBlock(FirmwareInstance& fw, int index) { return fw.storage.settings.deviceRecord + kTextBlockOffsets[index]; }

void SendPing(IsoTpChannel& channel, uint32_t replyId) {
  const FirmwareInstance& fw = Sensor();
  Firmware_SendTesterPresent(channel, replyId, fw.deviceNumber, fw.service.claim, kSensorDeviceType);
}

// A ping on a broadcast pair (number 63) is answered after 1 to 16 ms, so
// that the devices on a bus do not all answer at once; one on the own pair at
// once. The delayed reply leaves on channel 0, whichever channel took the
// ping: on the reply id of the channel-0 pair that took it, else on the
// device's own channel-0 reply id.
void Ping(IsoTpChannel& channel, int index) {
  SensorServiceState& service = Service();
  if ((channel.matchedPair->requestId & kNumberBits) != kAllDevices) {
    return SendPing(channel, Firmware_ReplyId(channel));
  }
  if (service.pingCountdownMs != 0) return;
  uint8_t random[8];
  Firmware_ServiceRandom8(random);
  service.pingCountdownMs = static_cast<uint8_t>((random[0] & kPingDelayBits) + 1);
  service.pingReplyId = index == 0 ? Firmware_ReplyId(channel) : kReply0 | (Sensor().deviceNumber & kNumberBits);
}

void Reset(IsoTpChannel& channel, uint8_t service, uint8_t kind) {
  SensorRuntimeState& runtime = Sensor().runtime;
  runtime.resetCountdownMs = kResetDelayMs;
  runtime.resetKind = kind;
  Firmware_ShortReply(channel, {Firmware_PositiveReply(service)});
}

void ReadConfigs(IsoTpChannel& channel) {
  uint8_t* reply = Firmware_NewReply();
  reply[0] = Firmware_PositiveReply(0xC3);
  const uint16_t length = Firmware_ReadConfigRecords(reply + 1, static_cast<uint16_t>(channel.txCapacity - 1));
  Firmware_Reply(channel, static_cast<uint16_t>(length + 1));
}

// The success reply has the request's length (at most the transmit buffer)
// and carries nothing after its first byte.
void ApplyConfigs(IsoTpChannel& channel, const uint8_t* request, uint16_t length) {
  constexpr uint8_t kService = 0xC4;
  const uint8_t result = Firmware_ApplyConfigRecords(request + 1, static_cast<uint16_t>(length - 1), false);
  if (result != 0) return Firmware_ServiceNegativeReply(channel, kService, result);
  const uint16_t replyLength = static_cast<uint16_t>(std::min<uint16_t>(length, channel.txCapacity - 1) + 1);
  Firmware_NewReply()[0] = Firmware_PositiveReply(kService);
  Firmware_Reply(channel, replyLength);
}

void Command(IsoTpChannel& channel, const uint8_t* request, uint16_t length) {
  constexpr uint8_t kService = 0xC5;
  uint8_t* reply = Firmware_NewReply();
  uint16_t outputLength = 0;
  const uint8_t result =
      Firmware_Command(request, length, reply + 2, outputLength, static_cast<uint16_t>(channel.txCapacity - 2));
  if (result != 0) return Firmware_ServiceNegativeReply(channel, kService, result);
  reply[0] = Firmware_PositiveReply(kService);
  reply[1] = request[1];
  Firmware_Reply(channel, static_cast<uint16_t>(outputLength + 2));
}

void WriteText(IsoTpChannel& channel, const uint8_t* request, uint16_t length, int index) {
  FirmwareInstance& fw = Sensor();
  uint8_t* const block = TextBlock(fw, index);
  uint8_t kept[kTextBlockBytes];
  std::memcpy(kept, block, sizeof kept);
  if (!Firmware_WriteTextBlock(channel, request, length, block)) return;
  // A page that could not be written is refused, and the buffer keeps what the page holds.
  if (Firmware_SaveSettings(fw.storage) != 0) {
    std::memcpy(block, kept, sizeof kept);
    return Firmware_ServiceNegativeReply(channel, request[0], kServiceNotDone);
  }
  Firmware_ShortReply(channel, {Firmware_PositiveReply(request[0])});
}

void Dispatch(IsoTpChannel& channel, int index, const uint8_t* request, uint16_t length) {
  FirmwareInstance& fw = Sensor();
  const uint8_t service = request[0];
  switch (service) {
    case 0x11:
    case 0xBC:
      return Reset(channel, service, kSensorResetDevice);
    case 0xB9:
      return Reset(channel, service, kSensorResetToBootLoader);
    case 0x3E:
      return Ping(channel, index);
    case 0xB0:
      return Firmware_IdentityReply(channel, fw.identity, kVersion, kSensor.deviceName);
    case 0xB5:
      return Firmware_ShortReply(channel, {0xF5, 0x01});
    case 0xB8:
      return Firmware_ShortReply(channel, {0xF8});
    case 0xBB:
      return Firmware_ShortReply(channel, {0xFB, 0x01, 0xE3, 0x5A, 0x05, 0x00});
    case 0xBD:
      return Firmware_BlinkService(channel, request, length, fw.runtime.blinkCountdownMs);
    case 0xC3:
      return ReadConfigs(channel);
    case 0xC4:
      return ApplyConfigs(channel, request, length);
    case 0xC5:
      return Command(channel, request, length);
    case 0xC7:
      return WriteText(channel, request, length, 0);
    case 0xC9:
      return WriteText(channel, request, length, 1);
    case 0xC8:
      return Firmware_ReadTextBlock(channel, service, TextBlock(fw, 0));
    case 0xCA:
      return Firmware_ReadTextBlock(channel, service, TextBlock(fw, 1));
    default:
      return Firmware_ServiceNegativeReply(channel, service, kServiceUnknown);
  }
}

// A complete request is served (its reply dropped when the channel is still
// sending) and the reception returns to idle.
void ServeRequest(int index) {
  IsoTpChannel& channel = Service().channels[index];
  if (channel.rxState != kIsoRxComplete) return;
  const uint16_t length = std::min(channel.rxLength, channel.rxCapacity);
  if (length != 0 && channel.matchedPair != nullptr) Dispatch(channel, index, channel.rxBuffer, length);
  channel.rxState = kIsoRxIdle;
}

}  // namespace

void Firmware_ServiceRandom8(uint8_t* destination) {
  std::mt19937& generator = Generator();
  for (int i = 0; i < 8; ++i) destination[i] = static_cast<uint8_t>(generator() & 0xFF);
}

void Firmware_ResetClaim() {
  FirmwareInstance& fw = Sensor();
  fw.service.claim = EnumerationBlock{};
  // Whatever the device's number: the number-dependent delay is the claim reset's.
  fw.service.claim.timeoutMs = kClaimStartDelayMs;
}

void Firmware_SetupServiceChannel0() {
  FirmwareInstance& fw = Sensor();
  SensorServiceState& service = fw.service;
  IsoAddressEntry* pairs = service.pairs[0];
  const uint32_t n = fw.deviceNumber & kNumberBits;
  uint16_t count = 0;
  pairs[count++] = {kRequest0 | n, kShortIdMask, kReply0 | n};
  pairs[count++] = {kRequest0 | kAllDevices, kShortIdMask, kReply0 | n};
  if (service.claim.state == kEnumerated) {
    const uint32_t c = service.claim.handle & kNumberBits;
    pairs[count++] = {kClaimRequest0 | c, kShortIdMask, kClaimReply0 | c};
    pairs[count++] = {kClaimRequest0 | kAllDevices, kShortIdMask, kClaimReply0 | c};
  }
  service.channels[0].Configure(kChannelFlags, service.rx0, sizeof service.rx0, service.tx0, sizeof service.tx0, pairs,
                                count, kSingleFrame);
}

void Firmware_SetupServiceChannels() {
  FirmwareInstance& fw = Sensor();
  SensorServiceState& service = fw.service;
  IsoAddressEntry* pairs = service.pairs[1];
  const uint32_t n = fw.deviceNumber & kNumberBits;
  pairs[0] = {kRequest1 | n, kExtendedIdMask, kReply1 | n};
  pairs[1] = {kRequest1 | kAllDevices, kExtendedIdMask, kReply1 | n};
  service.channels[1].Configure(kChannelFlags, service.rx1, sizeof service.rx1, service.tx1, sizeof service.tx1, pairs,
                                2, kSingleFrame);
  Firmware_SetupServiceChannel0();
}

bool Firmware_ClaimedAs(uint32_t number) {
  const EnumerationBlock& claim = Service().claim;
  return claim.state == kEnumerated && (claim.handle & kNumberBits) == number;
}

void Firmware_ServiceRxFrame(const FirmwareRxFrame& record, bool broadcast) {
  FirmwareInstance& fw = Sensor();
  SensorServiceState& service = fw.service;
  service.channels[0].OnRxFrame(record);
  service.channels[1].OnRxFrame(record);
  if (broadcast) Firmware_EnumerationCommand(fw, service.claim, record, kSensorDeviceType);
  ServeRequest(0);
  ServeRequest(1);
}

void Firmware_ServiceTransmitStep() {
  SensorServiceState& service = Service();
  service.channels[0].Process();
  service.channels[1].Process();
}

void Firmware_ClaimPassStep() {
  FirmwareInstance& fw = Sensor();
  Firmware_EnumerationTransmitStep(fw, fw.service.claim, kSensorDeviceType, &Firmware_ServiceRandom8);
}

void Firmware_ServiceMsTick(uint16_t n) {
  SensorServiceState& service = Service();
  service.channels[0].Tick(n);
  service.channels[1].Tick(n);
  for (uint16_t ms = 0; ms < n; ++ms) {
    if (service.pingCountdownMs != 0 && --service.pingCountdownMs == 0) {
      SendPing(service.channels[0], service.pingReplyId);
    }
  }
}

void Firmware_ClaimMsTick(uint16_t n) {
  FirmwareInstance& fw = Sensor();
  EnumerationBlock& claim = fw.service.claim;
  if ((claim.flags & kEnumSetupChannelA) != 0) {
    claim.flags &= ~kEnumSetupChannelA;
    Firmware_SetupServiceChannel0();
  }
  for (uint16_t ms = 0; ms < n; ++ms) Firmware_EnumerationMs(fw, claim, kSensorDeviceType, &Firmware_ServiceRandom8);
}

}  // namespace qorv::tarvane::simulators
