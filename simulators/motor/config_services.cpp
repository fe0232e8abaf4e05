#include "simulators/motor/config_services.hpp"

#include <cstring>
#include <span>

#include "simulators/motor/config_image.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/motor/status_frames.hpp"
#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint16_t kHeaderBytes = 4;
constexpr uint16_t kElementBytes = 6;
// Room below this holds no block.
constexpr uint16_t kMinBlockRoom = 10;
constexpr int kNotABlock = -17;

// The image word that holds the inversion flag; a reset keeps some of its bits.
constexpr int kInversionWord = 128 / 4;
constexpr uint32_t kKeptByReplace = 0x6;  // bits 1 and 2
constexpr uint32_t kKeptByFactoryDefault = 0x2;  // bit 1

// Negative-reply codes.
constexpr uint8_t kBadLength = 0xF6;
constexpr uint8_t kUnknownFrame = 0xFA;
constexpr uint8_t kUnknownSubCommand = 0x03;

// The period request: 0xC5, 4, 4 bytes not examined, then entries of a
// 32-bit frame index and a 16-bit period (little-endian).
constexpr uint16_t kPeriodEntriesAt = 6;
constexpr uint16_t kPeriodEntryBytes = 6;
constexpr uint16_t kPeriodRequestMin = 12;
constexpr uint16_t kPeriodRequestMax = 120;

// The header and one element per id while the next one fits; the length.
uint16_t WriteBlock(std::span<const uint16_t> ids, uint8_t* buffer, uint16_t room) {
  if (room < kMinBlockRoom) return 0;
  WriteLe32(buffer, kConfigBlockHeader);
  uint16_t length = kHeaderBytes;
  for (const uint16_t id : ids) {
    if (length + kElementBytes > room) break;
    ConfigElement element{id, 0};
    Firmware_ReadValueById(element);
    WriteLe16(buffer + length, element.id);
    WriteLe32(buffer + length + 2, element.value);
    length = static_cast<uint16_t>(length + kElementBytes);
  }
  return length;
}

// Zeroes the configuration image except the `kept` bits of the inversion word,
// and has store A save.
void ZeroConfiguration(uint32_t kept) {
  FirmwareInstance& fw = Fw();
  ConfigImage& image = fw.stores.imageA.config;
  const uint32_t keep = image.words[kInversionWord] & kept;
  image = ConfigImage{};
  image.words[kInversionWord] = keep;
  fw.stores.a.saveRequest = kSaveRequestA;
}

uint8_t NegativeCode(int result) { return static_cast<uint8_t>(result & 0xFF); }

uint8_t SetPeriods(const uint8_t* request, uint16_t length) {
  if (length < kPeriodRequestMin || length > kPeriodRequestMax) return kBadLength;
  bool unknown = false;
  uint16_t at = kPeriodEntriesAt;
  for (; at + kPeriodEntryBytes <= length; at = static_cast<uint16_t>(at + kPeriodEntryBytes)) {
    const uint32_t frameIndex = ReadLe32(request + at);
    const auto periodMs = ReadLe16(request, at + 4);
    if (Firmware_SetStatusFramePeriod(frameIndex, periodMs) != 0) unknown = true;
  }
  return unknown || at != length ? kUnknownFrame : 0;
}

}  // namespace

uint16_t Firmware_ReadConfigBlock(uint8_t* buffer, uint16_t room) {
  return WriteBlock(Firmware_ConfigReadoutList(), buffer, room);
}

int Firmware_ApplyConfigBlock(const uint8_t* block, uint16_t length, bool resetFirst) {
  if (length == 0 || block[0] != kConfigBlockHeader) return kNotABlock;
  if (resetFirst) ZeroConfiguration(kKeptByReplace);
  int result = 0;
  for (uint16_t at = kHeaderBytes; at + kElementBytes <= length; at = static_cast<uint16_t>(at + kElementBytes)) {
    const ConfigElement element{ReadLe16(block, at), ReadLe32(block + at + 2)};
    const uint8_t status = Firmware_ApplyConfigElement(element);
    Fw().stores.a.saveRequest = kSaveRequestA;
    if (result == 0) result = status;
  }
  return result;
}

uint8_t Firmware_CommandService(const uint8_t* request, uint16_t requestLength, uint8_t* data, uint16_t room,
                                uint16_t& dataLength) {
  dataLength = 0;
  if (requestLength < 2) return kBadLength;
  const uint8_t* payload = request + 2;
  const auto payloadLength = static_cast<uint16_t>(requestLength - 2);
  FirmwareInstance& fw = Fw();
  switch (request[1]) {
    case 0:  // clear sticky faults
      fw.stores.imageB.stickyFaults &= ~kStickyFaultBits;
      fw.stores.b.saveRequest = kSaveRequestB;
      return 0;
    case 1:  // factory default
      ZeroConfiguration(kKeptByFactoryDefault);
      return 0;
    case 2:
      dataLength = Firmware_ReadConfigBlock(data, room);
      return 0;
    case 3:
    case 6:
      return NegativeCode(Firmware_ApplyConfigBlock(payload, payloadLength, request[1] == 3));
    case 4:
      return SetPeriods(request, requestLength);
    case 7:
      dataLength = WriteBlock(Firmware_SignalSnapshotList(), data, room);
      return 0;
    default:
      return kUnknownSubCommand;
  }
}

}  // namespace qorv::tarvane::simulators
