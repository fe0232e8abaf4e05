/*
 * Takes one complete request, picks a handler by its first byte and has that handler start a
 * reply, built either in the shared reply buffer or from a short byte list. Resets are not carried
 * out here: the handler leaves a countdown and a mode in the device's diagnostic block. A
 * broadcast tester present likewise leaves a countdown, a channel and a reply id there, and
 * Firmware_SendDelayedReply reads the last two back when the reply is due.
 */
#include "simulators/motor/diagnostic_services.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/config_services.hpp"
#include "simulators/firmware/enumeration.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/status_frames.hpp"
#include "simulators/firmware/frame_words.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint8_t Positive(uint8_t service) { return Firmware_PositiveReply(service); }

constexpr uint8_t kUnknownService = kServiceUnknown;

constexpr uint16_t kResetDelayMs = 100;
constexpr int32_t kResetModeService = 1;
constexpr int32_t kResetModeBootloader = 3;

constexpr uint32_t kNumberBits = 0x3F;
// The handlers bound their replies by the channel's txCapacity, not by the buffer's size, so this
// check ties the two together for channel A's size.
static_assert(kIsoTxBufferBytesA <= kServiceReplyBytes, "every reply fits the reply buffer");

uint8_t* NewReply() { return Firmware_NewReply(); }
uint32_t ReplyId(const IsoTpChannel& channel) { return Firmware_ReplyId(channel); }
void Reply(IsoTpChannel& channel, uint16_t length) { Firmware_Reply(channel, length); }
void ShortReply(IsoTpChannel& channel, std::initializer_list<uint8_t> bytes) { Firmware_ShortReply(channel, bytes); }

void SendTesterPresent(IsoTpChannel& channel, uint32_t replyId) {
  const FirmwareInstance& fw = Fw();
  Firmware_SendTesterPresent(channel, replyId, fw.deviceNumber, fw.enumeration, kStatusDeviceType);
}

// A request on a broadcast entry (its request id names device 63) is answered
// after 1 to 16 ms, so that the devices on a bus do not all answer at once.
void TesterPresent(IsoTpChannel& channel) {
  FirmwareInstance& fw = Fw();
  DiagnosticServiceBlock& services = fw.diagnostics;
  // Restarted ahead of the broadcast test, so a request whose reply is delayed or skipped counts
  // as well.
  services.msSinceServiceRequest = 0;
  if ((channel.matchedPair->requestId & kNumberBits) != kNumberBits) return Firmware_TesterPresentReply(channel);
  // While a reply is pending, further broadcast requests leave its channel, id and countdown as
  // they are.
  if (services.delayedReplyCountdownMs != 0) return;
  // The mask gives 0 to 15; adding 1 keeps the countdown off 0, which means that nothing is
  // pending.
  services.delayedReplyCountdownMs = static_cast<uint8_t>((std::rand() & 0xF) + 1);
  services.delayedReplyChannel = &channel == &fw.iso.a ? 0 : 1;
  // Stored now, because the channel may have matched another entry by the time the reply is sent.
  services.delayedReplyId = ReplyId(channel);
}

void Identity(IsoTpChannel& channel) {
  Firmware_IdentityReply(channel, Fw().identity, {kVersionMajor, kVersionMinor, kVersionBugfix, kVersionBuild},
                         kSimPlugin.deviceName);
}

void Reset(IsoTpChannel& channel, uint8_t service, int32_t mode) {
  DiagnosticServiceBlock& services = Fw().diagnostics;
  // A second reset request within the 100 ms starts the countdown again and replaces the mode.
  services.resetCountdownMs = kResetDelayMs;
  services.resetMode = mode;
  ShortReply(channel, {Positive(service)});
}

void Blink(IsoTpChannel& channel, const uint8_t* request, uint16_t length) {
  Firmware_BlinkService(channel, request, length, Fw().diagnostics.blinkCountdownMs);
}

void ReadAllConfigs(IsoTpChannel& channel) {
  uint8_t* reply = NewReply();
  reply[0] = Positive(0xC3);
  // The block starts after the service byte, hence one byte less room here and one more in the
  // reply length: a 20-byte block makes a 21-byte reply.
  const uint16_t length = Firmware_ReadConfigBlock(reply + 1, static_cast<uint16_t>(channel.txCapacity - 1));
  Reply(channel, static_cast<uint16_t>(length + 1));
}

void WriteConfigs(IsoTpChannel& channel, const uint8_t* request, uint16_t length) {
  constexpr uint8_t kService = 0xC4;
  // The cap keeps the m + 1 bytes of the reply within the channel. A 10-byte request below the cap
  // has its 9 bytes after the service byte applied.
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
  // On an error the reply buffer is left unsent; its two leading bytes are filled in only on
  // success.
  if (code != 0) return Firmware_ServiceNegativeReply(channel, kService, code);
  reply[0] = Positive(kService);
  reply[1] = request[1];
  Reply(channel, static_cast<uint16_t>(dataLength + 2));
}

}  // namespace

void Firmware_ServiceDispatch(IsoTpChannel& channel) {
  const uint16_t length = std::min(channel.rxLength, channel.rxCapacity);
  // Such requests are dropped without a negative reply. The handlers subtract up to 2 from
  // txCapacity and 1 from the length in 16 bits, so these minimums keep the results from wrapping.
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
    // The reply bytes are written out here, the first being the service plus 0x40.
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
    // The last argument selects the user block: 0xC7 stores what 0xC8 reads, and 0xC9 what 0xCA
    // reads.
    case 0xC7:
      return Firmware_StoreUserBlock(channel, request, length, Fw().flash, 0);
    case 0xC9:
      return Firmware_StoreUserBlock(channel, request, length, Fw().flash, 1);
    case 0xC8:
      return Firmware_ReadUserBlock(channel, service, Fw().flash, 0);
    case 0xCA:
      return Firmware_ReadUserBlock(channel, service, Fw().flash, 1);
    default:
      return Firmware_ServiceNegativeReply(channel, service, kUnknownService);
  }
}

// Does not check that a reply is pending, so the caller has to go by the countdown.
void Firmware_SendDelayedReply() {
  FirmwareInstance& fw = Fw();
  const DiagnosticServiceBlock& services = fw.diagnostics;
  SendTesterPresent(services.delayedReplyChannel == 0 ? fw.iso.a : fw.iso.b, services.delayedReplyId);
}

void Firmware_TesterPresentReply(IsoTpChannel& channel) { SendTesterPresent(channel, ReplyId(channel)); }

}  // namespace qorv::tarvane::simulators
