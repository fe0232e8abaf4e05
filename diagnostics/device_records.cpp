// The reply classifier of the device interface and what it fills: the device
// records, the decoding of the device-information reply, the display name and
// the re-keying of a record after an id change.
//
// Bits of a descriptor's responseFlags (a positive reply is the request byte
// + 0x40, modulo 256):
//   0x1 information read (F0)       0x2 enter bootloader (F9)   0x4 erase (F7)
//   0x8 flash write (0C, 0D, F1)    0x10 bootloader info (F5)   0x20 it holds an application
//   0x40 run application (F8)       0x80 status read (FB)       0x100 the application runs
//   0x200 id and blink (FD)         0x400 bootloaderMinVersion  0x800 stores a name and configs
//   0x1000 stored name (08)         0x2000 second text (0A)     0x4000 name saved (07)
//   0x8000 name shows the stored name                           0x10000 config image readable
//   0x20000 data reply complete     0x40000 data written        0x100000, 0x200000 data-port device reported
//   0x400000 a data-port device     0x800000 reply 0F           0x1000000 alive (7E)
//   0x2000000 reply 05 00 / 05 01   0x4000000 blink variant     0x8000000 a simulated device
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/error_report.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/response_flags.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using platform::kLogDevice;

constexpr const char* kTag = "diag";

constexpr uint32_t kManufacturerBits = 0xFF0000;
constexpr uint32_t kManufacturer = 0x040000;
constexpr uint32_t kIndexBits = 0x3C0;    // bits 6-9
// Class sits in bits 10-15 and index in bits 6-9, so class 63 index 1 is 63 << 10 | 1 << 6 =
// 0xFC40. The four reply services below are built the same way.
constexpr uint32_t kServiceBits = 0xFFC0;  // bits 6-15: class and index
constexpr uint32_t kDeviceReply = 0xFC40;          // class 63 index 1
constexpr uint32_t kDataPortReply = 0xF440;        // class 61 index 1
constexpr uint32_t kTempReply = 0xF940;            // class 62 index 5
constexpr uint32_t kDataPortTempReply = 0xF040;    // class 60 index 1
constexpr uint32_t kNumberBits = 0x3F;
// The part of an id that MoveDeviceRecord clears before it merges the new one in.
constexpr uint32_t kNumberAndIndexBits = 0x3FF;

// The highest byte OnDeviceInformation reads is b[97], so its buffer needs at least 98 bytes.
constexpr size_t kInformationSize = 98;
constexpr uint32_t kMaxDataReplyLength = 32768;
constexpr size_t kMaxStoredText = 129;

constexpr uint8_t kNoFirmware = 0xFF;
constexpr uint8_t kDebugBootloader = 0xFF;
constexpr uint8_t kCurrentGeneration = 0x80;
constexpr const char* kPartnerVendor = "Partner Vendor";
constexpr const char* kDefaultVendor = "Qorvi Electronics";

// ApplyNewId sleeps this long, with lock_ held, between moving the records and asking the device
// to confirm.
constexpr auto kIdSettleTime = std::chrono::milliseconds(333);
constexpr uint16_t kIdConfirmMs = 200;

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "June",
                                       "July", "Aug", "Sept", "Oct", "Nov", "Dec"};

// Appends to a NUL-terminated text field, cut to the field.
template <size_t N>
void Append(char (&field)[N], const char* text) {
  // When used + 1 reaches N there is no room for another character, and the field stays as it is.
  const size_t used = strnlen(field, N);
  if (used + 1 >= N) return;
  std::snprintf(field + used, N - used, "%s", text);
}

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

// `count` bytes of the message copied into a text field, cut and NUL-terminated.
template <size_t N>
void PutBytes(char (&field)[N], const uint8_t* bytes, size_t count) {
  // One byte is kept back for the terminator: a 32-byte field takes at most 31 bytes.
  count = std::min(count, N - 1);
  std::memcpy(field, bytes, count);
  field[count] = '\0';
}

// A stored text of reply 08 or 0A: (byte 1 << 8 | byte 2) bytes from byte 3.
void PutStoredText(char (&field)[QorvDeviceInterface::kStoredTextSize], const uint8_t* data, uint64_t length) {
  // The smallest of three limits wins: the declared length, the bytes that really arrived after
  // the 3-byte header, and kMaxStoredText. A 10-byte message that declares 0x0014 = 20 bytes
  // yields 10 - 3 = 7. A message of 3 bytes or fewer stores an empty text.
  const uint64_t declared = length >= 3 ? (uint64_t{data[1]} << 8 | data[2]) : 0;
  const uint64_t held = length > 3 ? length - 3 : 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>({declared, held, kMaxStoredText}));
  PutBytes(field, data + 3, count);
}

// reply.length is the count copied, not the count received, so a cut reply can't be told from it.
// The callers compare the received count with kDataReplySize themselves.
void CopyDataReply(QorvDeviceInterface::DataReplyBuffer& reply, const uint8_t* bytes, uint64_t count) {
  const size_t copied = static_cast<size_t>(std::min<uint64_t>(count, QorvDeviceInterface::kDataReplySize));
  std::memcpy(reply.data, bytes, copied);
  reply.length = static_cast<uint32_t>(copied);
}

// Both numbers are passed even when the format uses only one, as "Model:%u" does; printf ignores
// surplus arguments. The result is cut to 63 characters.
std::string Format(const char* format, unsigned a, unsigned b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

// Device type (bits 24-28) and number (bits 0-5) play no part in the choice. 0x0204FC45 masks to
// 0xFC40, a reply on the device's own id; 0x0204F943 masks to 0xF940, a reply on a temporary
// address that the caller must translate before looking up a record. The out parameter is written
// even when the result is false.
bool IsDiagnosticReplyId(uint32_t id, bool& temporary) {
  temporary = false;
  if ((id & kManufacturerBits) != kManufacturer) return false;
  switch (id & kServiceBits) {
    case kDeviceReply:
    case kDataPortReply:
      return true;
    case kTempReply:
    case kDataPortTempReply:
      temporary = true;
      return true;
    default:
      return false;
  }
}

// Works out which device answered, finds its record and turns the first byte into the
// responseFlags bit that a request such as RequestByte(0xB0, kInformationRead, ...) names. The
// switch below sets bits but clears none, so whoever needs a fresh answer must clear the bit
// before asking, as QueryDeviceStatus does.
void QorvDeviceInterface::OnDeviceMessage(const char* busName, uint32_t arbId, const uint8_t* data,
                                          uint64_t length) {
  bool temporary = false;
  if (length == 0 || data == nullptr || !IsDiagnosticReplyId(arbId, temporary)) return;
  std::lock_guard guard(lock_);
  const std::string bus = busName != nullptr ? busName : "";
  // Records are looked up by ids with the index cleared: a reply on 0x0204FC45 belongs to the
  // record 0x0204FC05.
  const uint32_t base = arbId & ~kIndexBits;
  uint32_t device = base;
  DeviceRecord* record = nullptr;
  if (!temporary) {
    record = FindDeviceRecord(bus, base);
  } else {
    // An alive reply too short to hold byte 5, or with 0xFF there, skips this comparison and goes
    // by the discovery's mapping alone. Otherwise bytes 02 04 00 05 after the 7E give 0x0204FC05:
    // the constant 0x4FC00 supplies class 63 and the manufacturer bit that the mask 0x3B takes
    // out.
    if (length > 5 && data[0] == 0x7E && data[5] != 0xFF) {
      // An alive reply on a temporary address names the device's own address.
      const uint32_t claimed = uint32_t{data[1] & 0x3Fu} << 24 | uint32_t{data[2] & 0x3Bu} << 16 | 0x4FC00 |
                               uint32_t{data[3] & 0x3u} << 8 | (data[4] & 0x3Fu);
      uint32_t found = 0;
      // Without a mapping the reply can't be credited to a device and is dropped. An info cycle is
      // requested only if the bus counts as settled.
      if (!discovery_.TempToDevice(bus, base, found)) {
        if (discovery_.IsIdleSettled(bus)) discovery_.RequestInfoCycle(bus, false);
        return;
      }
      // Devices of one earlier model claim a type and number form that the
      // discovery lists under another; they are the same device.
      const bool sameDevice = (claimed & 0xFFFF0000) == 0x15040000 && (found & 0xFFFF0000) == 0x02040000;
      // The device names another id than the one mapped to this address. Going on would mark the
      // wrong record alive, so the reply is dropped and a new enumeration requested.
      if (found != claimed && !sameDevice) {
        discovery_.RequestEnumeration(bus, false);
        return;
      }
    }
    // From here on, device holds the device's own id whichever address it answered on; the
    // temporary address must not be used as a record key.
    if (!discovery_.TempToDevice(bus, base, device)) return;
    record = FindDeviceRecord(bus, device);
  }

  const uint8_t code = data[0];
  if (code == 0x7E) {
    // The manufacturer check at the top covered the reply id only. An id translated from a
    // temporary address is checked here before a record is made for it.
    if ((device & kManufacturerBits) == kManufacturer) GetOrCreateDeviceRecord(bus, device & ~kIndexBits, 0);
    // A record created by this reply gets the bit from the next one.
    if (record != nullptr) record->descriptor.responseFlags |= kAlive;
    return;
  }
  // This comes before the null check because OnDeviceInformation looks the record up itself and
  // logs when there is none.
  if (code == 0xF0) {
    OnDeviceInformation(bus, device, data, length, arbId);
    return;
  }
  // Among the replies handled here only the alive reply creates a record, so the others are
  // dropped until one exists.
  if (record == nullptr) return;
  DeviceDescriptor& d = record->descriptor;
  uint32_t& flags = d.responseFlags;
  switch (code) {
    case 0x03:
      if (length >= 2 && length <= kMaxDataReplyLength) {
        CopyDataReply(*record->dataReply, data + 1, length - 1);
        // The bit stands for a whole payload. One longer than kDataReplySize is still stored, cut
        // to the buffer, but doesn't set it.
        if (length - 1 <= kDataReplySize) flags |= kDataReplyComplete;
      }
      break;
    case 0x04:
      flags |= kDataWritten;
      break;
    case 0x05:
      if (length < 2) break;
      // Reply 05 carries a sub-code in byte 1: 02 is followed by data from byte 2 on and is stored
      // like reply 03, while 03 reports a write as reply 04 does.
      if (data[1] == 2 && length >= 3) {
        CopyDataReply(*record->dataReply, data + 2, length - 2);
        if (length - 2 <= kDataReplySize) flags |= kDataReplyComplete;
      } else if (data[1] == 3) {
        flags |= kDataWritten;
      } else if (data[1] == 0 || data[1] == 1) {
        flags |= kReply05Control;
      }
      break;
    case 0x07:
      flags |= kNameSaved;
      break;
    case 0x08:
      flags |= kStoredNameRead;
      PutStoredText(record->storedName, data, length);
      break;
    case 0x0A:
      flags |= kSecondTextRead;
      PutStoredText(record->secondStoredText, data, length);
      break;
    case 0x0C:
    case 0x0D:
    case 0xF1:
      flags |= kFlashWritten;
      break;
    case 0x0F:
      flags |= kReply0F;
      break;
    case 0xF5:
      if (length < 2) break;
      // A zero here doesn't clear the bit, so QueryDeviceStatus clears it before each bootloader
      // request; otherwise an erased application would still be reported.
      if (data[1] != 0) flags |= kHoldsApplication;
      flags |= kBootloaderInfo;
      if (length >= 4) {
        record->bootloaderMinVersion[0] = data[2];
        record->bootloaderMinVersion[1] = data[3];
        flags |= kBootloaderMinValid;
      }
      break;
    case 0xF7:
      flags |= kErased;
      break;
    case 0xF8:
      flags |= kApplicationStarted;
      break;
    case 0xF9:
      flags |= kBootloaderEntered;
      break;
    case 0xFB: {
      if (length < 2) break;
      const bool hasB2 = length >= 3;
      const bool hasB3 = length >= 4;
      const uint8_t b2 = hasB2 ? data[2] : 0;
      const uint8_t b3 = hasB3 ? data[3] : 0;
      if (data[1] != 0) flags |= kApplicationRuns;
      flags |= kStatusRead;
      // Unlike the bits, these descriptor booleans are overwritten by each status reply, and a
      // reply too short to hold the byte sets them to false.
      d.supportsConfigs = hasB2 && (b2 & 0x01) != 0;
      if (d.supportsConfigs) flags |= kStoresNameAndConfigs;
      // deviceKind and firmwareMajor come from the information reply, so that reply must be
      // handled before this one. Major version 10 is left out unless the device kind is 4; major
      // 11 passes on its own.
      const bool configImageFirmware =
          d.deviceKind == 4 || (record->firmwareMajor > 3 && record->firmwareMajor != 10);
      if (configImageFirmware && hasB2 && (b2 & 0x02) != 0) flags |= kConfigImageReadable;
      if (hasB2) {
        if ((b2 & 0x08) != 0) flags |= kReportsDataPortA;
        if ((b2 & 0x10) != 0) flags |= kReportsDataPortB;
        if ((b2 & 0x20) != 0) flags |= kBlinkVariant;
        if ((b2 & 0x40) != 0) flags |= kSimulated;
      }
      d.hasConfigSchema = hasB2 && (b2 & 0x80) != 0;
      d.supportsControlV2 = hasB3 && (b3 & 0x01) != 0;
      d.supportsDecoratedSelfTest = hasB3 && (b3 & 0x02) != 0;
      break;
    }
    case 0xFD:
      flags |= kIdAnswered;
      break;
    default: {
      // Cleared first, so that negativeReplyCode counts only when the latest message to reach this
      // case was 7F with at least three bytes.
      d.negativeReplyValid = false;
      if (code == 0x7F && length >= 3) {
        d.negativeReplyCode = data[2];
        d.negativeReplyValid = true;
      }
      // Zero-filled and copied by the real length, so a message shorter than 8 bytes is logged
      // with trailing zeros and nothing is read past its end.
      uint8_t shown[8] = {};
      std::memcpy(shown, data, static_cast<size_t>(std::min<uint64_t>(length, sizeof shown)));
      platform::LogFormatted(kLogDevice, kTag, "Unexpected message: %s $%x %i %x %x %x %x %x %x %x %x", bus.c_str(),
                             arbId, static_cast<int>(length), shown[0], shown[1], shown[2], shown[3], shown[4],
                             shown[5], shown[6], shown[7]);
      break;
    }
  }
}

// Decodes the fixed-layout information reply into the descriptor and the record's numeric fields.
// The order matters: the version text is written first and then extended by suffixes, and the
// model, product code and device type must be in place before BuildDisplayName falls back on them.
void QorvDeviceInterface::OnDeviceInformation(const std::string& bus, uint32_t device, const uint8_t* data,
                                              uint64_t length, uint32_t replyId) {
  DeviceRecord* record = FindDeviceRecord(bus, device);
  if (record == nullptr) {
    platform::LogMessage(kLogDevice, kTag, "device is already present2");
    return;
  }
  // Bytes that a short reply lacks read as zero, so the fields below take their empty or zero
  // form; a longer reply is cut.
  uint8_t b[kInformationSize] = {};
  std::memcpy(b, data, static_cast<size_t>(std::min<uint64_t>(length, sizeof b)));
  DeviceDescriptor& d = record->descriptor;

  const unsigned day = b[13];
  const unsigned month = b[14];
  // The year is sent low byte first: E6 07 gives 0x07E6 = 2022.
  const unsigned year = b[15] | unsigned{b[16]} << 8;
  // This one date arrives with day and month exchanged. Without the special case, month 26 would
  // fall through to the numeric form "2022/26/1".
  const bool releaseDate = day == 1 && month == 26 && year == 2022;
  char date[64];
  if (releaseDate) {
    std::snprintf(date, sizeof date, "Jan 26, 2022");
  } else if (month >= 1 && month <= 12) {
    std::snprintf(date, sizeof date, "%s %u, %u", kMonthNames[month - 1], day, year);
  } else {
    std::snprintf(date, sizeof date, "%u/%u/%u", year, month, day);
  }
  Put(d.manufactureDate, date);
  if (year == 2014 && month < 8) Append(d.manufactureDate, " (Beta)");
  if (year == 2013) Append(d.manufactureDate, " (Alpha)");

  // Major and minor are packed into one number for the comparison: bootloader 2.2 is 0x202 and
  // gets the remark, 2.3 is 0x203 and doesn't.
  const bool noDynIds = !releaseDate && year < 2016 && (unsigned{b[3]} << 8 | b[4]) < 0x203;
  Put(d.bootloaderRev, Format(noDynIds ? "%u.%u (no support for dynIds)" : "%u.%u", b[3], b[4]));

  // 32 hex digits and a terminator. Bytes 32 down to 25 come first, then 12 down to 5; each
  // snprintf ends with a NUL that the next one overwrites.
  char serial[33];
  for (int i = 0; i < 8; ++i) std::snprintf(serial + 2 * i, 3, "%02X", b[32 - i]);
  for (int i = 0; i < 8; ++i) std::snprintf(serial + 16 + 2 * i, 3, "%02X", b[12 - i]);
  Put(d.serialNumber, serial);

  // The byte is read as signed, so only 4 to 127 select the four-part version; 0x80 and above
  // count as negative and give two parts. The top bit of b[24] is the generation flag and is
  // masked out of the build number.
  const bool fourPart = static_cast<int8_t>(b[20]) >= 4;
  if (fourPart) {
    std::snprintf(d.firmwareVersion, sizeof d.firmwareVersion, "%u.%u.%u.%u", b[1], b[2], b[23], b[24] & 0x7Fu);
    d.deviceKind = 4;
  } else {
    std::snprintf(d.firmwareVersion, sizeof d.firmwareVersion, "%u.%u", b[1], b[2]);
    d.deviceKind = 2;
  }
  const bool noFirmware = b[1] == kNoFirmware && b[2] == kNoFirmware;
  // The debug mark wins over the missing-firmware mark, so one reply doesn't get both.
  if (b[3] == kDebugBootloader) {
    Append(d.firmwareVersion, " (Debug Build)");
  } else if (noFirmware) {
    Append(d.firmwareVersion, " (No firmware)");
  }
  if (discovery_.CountDevicesWithId(bus, d.deviceArbId) == 0) Append(d.firmwareVersion, " (no dynId support)");
  if (!noFirmware) {
    // With the generation bit set, 23.10 is the dividing line: 23.9 gets "Zel" and 23.10 gets "6".
    // With the bit clear, the version number isn't looked at.
    if ((b[24] & kCurrentGeneration) == 0) {
      Append(d.firmwareVersion, " (Tarvane 5)");
    } else if (b[1] < 23 || (b[1] == 23 && b[2] < 10)) {
      Append(d.firmwareVersion, " (Tarvane Zel)");
    } else {
      Append(d.firmwareVersion, " (Tarvane 6)");
    }
  }

  d.compliancy = b[97];
  d.responseFlags |= kInformationRead;
  d.configSchemaVariant = (b[24] & kCurrentGeneration) != 0;

  record->productCode = b[19];
  record->firmwareMajor = b[1];
  record->firmwareMinor = b[2];
  record->firmwareFix = b[23];
  record->firmwareBuild = b[24] & 0x7F;
  // Bits 24-28 of the id the reply came in on: 0x0204FC45 gives type 2.
  record->deviceType = static_cast<uint8_t>((replyId >> 24) & 0x1F);

  // The model fills bytes 33-64 and the vendor bytes 65-96. A text that uses all 32 bytes has no
  // terminator, hence the bounded length.
  PutBytes(d.model, b + 33, strnlen(reinterpret_cast<const char*>(b + 33), 32));
  PutBytes(d.vendor, b + 65, strnlen(reinterpret_cast<const char*>(b + 65), 32));

  Put(d.hardwareRev, Format("%u.%u", b[17], b[18]));
  if (record->deviceType == 9 && b[17] == 1 && b[18] == 1) {
    Put(d.hardwareRev, "1.1 - 1.3");
  } else if (record->deviceType == 8 && b[21] != 0 && b[21] != 0xFF && b[22] != 0 && b[22] != 0xFF) {
    std::snprintf(d.hardwareRev, sizeof d.hardwareRev, "Smart Module %u.%u, Baseboard %u.%u", b[17], b[18], b[21],
                  b[22]);
  }

  if (d.model[0] == '\0') {
    switch (record->productCode) {
      case 4: Put(d.model, "Sorrel"); break;
      case 5: Put(d.model, "Galdor"); break;
      case 9: Put(d.model, "Brisant"); break;
      case 11: Put(d.model, "HALVEK"); break;
      case 13: Put(d.model, (d.deviceArbId & (1u << 25)) != 0 ? "Auklin Over Ribbon" : "Auklin"); break;
      case 15: Put(d.model, "Quillet"); break;
      case 16: Put(d.model, "Ombrel"); break;
      default: Put(d.model, Format("Model:%u", record->productCode, 0)); break;
    }
  }
  BuildDisplayName(*record);
  d.softStatus[0] = '\0';
  if (record->deviceType == 1) {
    Put(d.vendor, kPartnerVendor);
  } else if (d.vendor[0] == '\0') {
    Put(d.vendor, kDefaultVendor);
  }
}

// Chooses between the stored name and a composed one, and keeps kShowsStoredName in step with the
// choice. The stored name needs both bits and a non-empty text. Otherwise product code 9 with
// number 5 gives "Brisant (Device ID 5)"; an unlisted code uses the model, and an empty model
// gives "Node ". The result is 0 on both paths.
int32_t QorvDeviceInterface::BuildDisplayName(DeviceRecord& record) {
  DeviceDescriptor& d = record.descriptor;
  const uint32_t both = kStoresNameAndConfigs | kStoredNameRead;
  if ((d.responseFlags & both) == both && record.storedName[0] != '\0') {
    PutBytes(d.name, reinterpret_cast<const uint8_t*>(record.storedName), strnlen(record.storedName, 63));
    d.responseFlags |= kShowsStoredName;
    return 0;
  }
  const char* prefix = nullptr;
  switch (record.productCode) {
    case 4: prefix = "Sorrel "; break;
    case 5: prefix = "Galdor "; break;
    case 9: prefix = "Brisant "; break;
    case 11: prefix = "HALVEK "; break;
    case 13: prefix = "Auklin "; break;
    case 15: prefix = "Quillet "; break;
    case 16: prefix = "Ombrel "; break;
    default: break;
  }
  // Overrides the prefix picked by the switch, so it has to come after it.
  if (record.deviceType == 2 && record.productCode == 13) prefix = "Auklin connected to Brisant ";
  if (prefix != nullptr) {
    Put(d.name, prefix);
  } else if (d.model[0] != '\0') {
    Put(d.name, std::string(d.model, strnlen(d.model, sizeof d.model)) + " ");
  } else {
    Put(d.name, "Node ");
  }
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "(Device ID %u)", d.deviceArbId & kNumberBits);
  Append(d.name, suffix);
  d.responseFlags &= ~kShowsStoredName;
  return 0;
}

// Re-keys a record within its bus and returns the old id, whether or not a record was found.
// Moving number 7 onto 0x0204FC05 gives 0x0204FC07. Bits of newId above the low ten are merged in
// too, which the data-port move in ApplyNewId uses. A record already stored under the new key is
// replaced.
uint32_t QorvDeviceInterface::MoveDeviceRecord(const DeviceDescriptor& descriptor, uint32_t newId) {
  std::lock_guard guard(lock_);
  // Copied before the move, because descriptor may be the one inside the record whose deviceArbId
  // is overwritten below. Moving the unique_ptr leaves the record at its address, so references to
  // it stay valid.
  const uint32_t oldId = descriptor.deviceArbId;
  const std::string bus(descriptor.busName, strnlen(descriptor.busName, sizeof descriptor.busName));
  BusTable& table = deviceTables_[bus];
  const auto found = table.find(oldId);
  if (found == table.end()) return oldId;
  std::unique_ptr<DeviceRecord> record = std::move(found->second);
  table.erase(found);
  const uint32_t key = (oldId & ~kNumberAndIndexBits) | newId;
  record->descriptor.deviceArbId = key;
  table[key] = std::move(record);
  return oldId;
}

int32_t QorvDeviceInterface::ApplyNewId(DeviceDescriptor& caller, platform::can::DevIsoTask& task,
                                        DeviceRecord& bound, uint32_t newId) {
  // MoveDeviceRecord takes lock_ again on the same thread, so the lock must be reentrant.
  std::lock_guard guard(lock_);
  const std::string bus(bound.descriptor.busName, strnlen(bound.descriptor.busName, sizeof bound.descriptor.busName));
  const uint32_t oldId = MoveDeviceRecord(bound.descriptor, newId);
  // The data-port record is looked up by the old id because it hasn't been moved yet.
  DeviceRecord* dataPort = FindDataPortRecord(bus, oldId);
  const uint32_t moved = (oldId & ~kNumberAndIndexBits) | newId;
  discovery_.MoveAddress(bus, oldId, bound.descriptor.channelArbId, moved);
  // The full data-port id is rebuilt from the new device id: 0x0204FC07 loses bit 11 and becomes
  // 0x0204F407, class 61.
  if (dataPort != nullptr) MoveDeviceRecord(dataPort->descriptor, (moved & ~kIndexBits & ~0x800u) | 0x400u | 0xF000u);
  std::this_thread::sleep_for(kIdSettleTime);
  // 0xBD + 0x40 = 0xFD, the reply that sets kIdAnswered. The request goes out under the new id, so
  // an answer shows that the device has taken it; only then does the caller's descriptor get the
  // new values.
  if (task.RequestTwoBytes(0xBD, 0x02, kIdAnswered, kIdConfirmMs, true) != StatusCode::OK) {
    return StatusCode::CouldNotConfirmId;
  }
  BuildDisplayName(bound);
  caller = bound.descriptor;
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
