// The address entries, buffers and options of the two ISO 15765 channels.
// Channel A takes requests on 0xFC00 | n and 0xFC3F (every device) and replies
// on 0x204FC40 | n; once enumerated with handle t it also takes 0xF900 | t and
// 0xF93F and replies on 0x204F940 | t. Channel B takes 0x2047C00 | n and
// 0x2047C3F and replies on 0x2047C40 | n.
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kNumberBits = 0x3F;
constexpr uint32_t kShortIdMask = 0xFFFF;
constexpr uint32_t kExtendedIdMask = 0x1FFFFFFF;
constexpr uint32_t kAllDevices = 0x3F;

constexpr uint32_t kRequestA = 0xFC00;
constexpr uint32_t kReplyA = 0x204FC40;
constexpr uint32_t kEnumRequestA = 0xF900;
constexpr uint32_t kEnumReplyA = 0x204F940;
constexpr uint32_t kRequestB = 0x2047C00;
constexpr uint32_t kReplyB = 0x2047C40;

// Channel options: bits 0-3 set on both; channel A also clears bit 4 (it waits
// for flow control) and keeps its other bits.
constexpr uint8_t kOptionsSet = 0x0F;
constexpr uint8_t kOptionNoFlowControlWait = 0x10;

}  // namespace

void Firmware_SetupIsoChannelA() {
  FirmwareInstance& fw = Fw();
  IsoChannels& iso = fw.iso;
  const uint32_t n = fw.deviceNumber & kNumberBits;
  uint16_t count = 0;
  iso.entriesA[count++] = {kRequestA | n, kShortIdMask, kReplyA | n};
  iso.entriesA[count++] = {kRequestA | kAllDevices, kShortIdMask, kReplyA | n};
  if (fw.enumeration.state == kEnumerated) {
    const uint32_t t = fw.enumeration.handle & kNumberBits;
    iso.entriesA[count++] = {kEnumRequestA | t, kShortIdMask, kEnumReplyA | t};
    iso.entriesA[count++] = {kEnumRequestA | kAllDevices, kShortIdMask, kEnumReplyA | t};
  }
  const auto flags = static_cast<uint8_t>((iso.a.channelFlags | kOptionsSet) & ~kOptionNoFlowControlWait);
  iso.a.Configure(flags, iso.rxBufferA, sizeof iso.rxBufferA, iso.txBufferA, sizeof iso.txBufferA, iso.entriesA, count,
                  IsoSingleFrame::kAtOnce);
}

void Firmware_SetupIsoChannelB() {
  FirmwareInstance& fw = Fw();
  IsoChannels& iso = fw.iso;
  const uint32_t n = fw.deviceNumber & kNumberBits;
  iso.entriesB[0] = {kRequestB | n, kExtendedIdMask, kReplyB | n};
  iso.entriesB[1] = {kRequestB | kAllDevices, kExtendedIdMask, kReplyB | n};
  iso.b.Configure(kOptionsSet, iso.rxBufferB, sizeof iso.rxBufferB, iso.txBufferB, sizeof iso.txBufferB, iso.entriesB, 2,
                  IsoSingleFrame::kAtOnce);
}

void Firmware_SetupIsoChannels() {
  Firmware_SetupIsoChannelA();
  Firmware_SetupIsoChannelB();
}

}  // namespace qorv::tarvane::simulators
