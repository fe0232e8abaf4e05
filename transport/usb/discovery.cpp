/*
 * Finds USB adapters and keeps a list of them for lookup by serial number or name. Refresh has
 * EnumerateAdapters parse the settings, list the USB devices that pass the filter and take up to
 * two interfaces from each; both are joined in one AdapterInfo under the instance id they share.
 * BuildAdapterRecord turns each result into a fixed-size record, and records marked as too old are
 * left out of the list. One mutex guards the list, so lookups hand out copies, and they find
 * nothing before the first Refresh.
 */
#include "transport/usb/discovery.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/time_source.hpp"
#include "tarvane/error_report.hpp"
#include "tarvane/status_code.hpp"

#ifndef TARVANE_NEXIVO_USB_IDS
#error "the build gives the adapters' vendor:product ids"
#endif
#ifndef TARVANE_NEXIVO_CAN_INTERFACE
#error "the build gives the adapters' CAN interface number"
#endif
#ifndef TARVANE_NEXIVO_DIAGNOSTIC_INTERFACE
#error "the build gives the adapters' diagnostic interface number"
#endif

namespace qorv::tarvane::platform::can {
namespace {

// Interfaces taken of each kind in one listing.
constexpr size_t kMaxInterfaces = 20;
constexpr char kTooOldVersion[] = "22.1.0";
constexpr double kTooOldMessagePeriodS = 3.0;

// Takes exactly four hex digits of either case, without sign, blank or "0x", and writes value only
// on success. Each digit shifts the result by 16: "0a1F" runs through 0, 10, 161 and ends at 2591,
// which is 0x0A1F.
bool ParseHex4(std::string_view text, uint16_t& value) {
  if (text.size() != 4) return false;
  unsigned result = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    result = result * 16 + digit;
  }
  value = static_cast<uint16_t>(result);
  return true;
}

// Decimal digits only, with leading zeros allowed, so "007" gives 7. The limit of three digits
// keeps the sum at 999 or less, so it can't overflow before the range check turns down 256 and
// above. The value is left alone on failure.
bool ParseInterfaceNumber(std::string_view text, uint8_t& value) {
  if (text.empty() || text.size() > 3) return false;
  unsigned result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned>(c - '0');
  }
  if (result > 255) return false;
  value = static_cast<uint8_t>(result);
  return true;
}

// What one interface of one kind tells.
struct InterfaceEntry {
  std::string path;
  ParentInstanceParts parent;
  // Built from the device alone, without the interface number, so both interfaces of one adapter
  // carry the same text and meet in one map entry.
  std::string parentInstanceId;
  std::string firmwareVersion;
  std::string description;
};

// The longest text built here, with vendor, product, revision and interface number, has 36
// characters and fits the buffer. Formats that use only two numbers leave c and d unread, which
// printf permits.
std::string Format(const char* format, unsigned a, unsigned b, unsigned c = 0, unsigned d = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// Has the form of a Windows device instance id: the bus, the ids and the serial-number string,
// parted by backslashes. ParseParentInstanceId takes it apart again, so the two must keep the same
// layout. It holds no "MI_" part, which that parser would reject.
std::string ParentInstanceIdOf(const UsbDeviceInfo& device) {
  return Format("USB\\VID_%04X&PID_%04X\\", device.vendorId, device.productId) + device.serialNumber;
}

// Which devices are adapters, asked step by step as listing learns them: with
// ids set, the ids alone tell; without, the product string's prefix, then the
// serial-number string's shape, then a vendor-specific interface.
class AdapterFilter final : public UsbDeviceFilter {
 public:
  explicit AdapterFilter(const NexivoUsbMatch& match) : match_(match) {}

  // Without configured ids no device can be ruled out this early, so all go on to the string
  // checks.
  bool WantsIds(const UsbDeviceInfo& device) const override {
    const std::pair ids{device.vendorId, device.productId};
    return ByStrings() || std::find(match_.ids.begin(), match_.ids.end(), ids) != match_.ids.end();
  }
  bool WantsProduct(const UsbDeviceInfo& device) const override {
    return !ByStrings() || StripDescriptionPrefix(device.product).size() != device.product.size();
  }
  // The serial-number string passes when the id built from it parses, so the filter and the later
  // listing judge its shape by the same code.
  bool WantsSerialNumber(const UsbDeviceInfo& device) const override {
    return !ByStrings() || !ParseParentInstanceId(ParentInstanceIdOf(device)).serialNumber.empty();
  }
  bool WantsInterfaces(const UsbDeviceInfo& device) const override {
    return !ByStrings() || std::any_of(device.interfaces.begin(), device.interfaces.end(),
                                       [](const UsbInterface& i) { return i.interfaceClass == kVendorSpecificClass; });
  }

 private:
  bool ByStrings() const { return match_.ids.empty(); }

  // A reference only: the match must outlive the filter, as it does in EnumerateAdapters, where
  // the filter lasts for the one Enumerate call.
  const NexivoUsbMatch& match_;
};

// The device's interface of one kind: the one numbered `number` when that is
// set; else, when the other kind's number is set, the lowest vendor-specific
// interface but that one; else the vendor-specific one of rank `rank` by
// number (0 the lower).
const UsbInterface* InterfaceOf(const UsbDeviceInfo& device, std::optional<uint8_t> number,
                                std::optional<uint8_t> otherNumber, size_t rank) {
  // A configured number decides alone: the interface's class isn't checked, and a device without
  // that number gives null with no fallback to the rank.
  if (number) {
    const auto found = std::find_if(device.interfaces.begin(), device.interfaces.end(),
                                    [&](const UsbInterface& i) { return i.number == *number; });
    return found == device.interfaces.end() ? nullptr : &*found;
  }
  std::vector<const UsbInterface*> vendorSpecific;
  // An unset otherNumber compares unequal to every number, so nothing is excluded then.
  for (const UsbInterface& interface : device.interfaces)
    if (interface.interfaceClass == kVendorSpecificClass && interface.number != otherNumber)
      vendorSpecific.push_back(&interface);
  std::sort(vendorSpecific.begin(), vendorSpecific.end(),
            [](const UsbInterface* a, const UsbInterface* b) { return a->number < b->number; });
  // The other kind's interface is already out of the list, so the rank must not count it again.
  // With vendor-specific interfaces 0 and 1 and the CAN number set to 0, the diagnostic search is
  // left with interface 1 alone; its rank of 1 would miss it, rank 0 finds it.
  if (otherNumber) rank = 0;
  return rank < vendorSpecific.size() ? vendorSpecific[rank] : nullptr;
}

// The interfaces of one kind of the adapters, in device order, at most
// kMaxInterfaces.
std::vector<InterfaceEntry> ListInterfaces(const std::vector<UsbDeviceInfo>& adapters, std::optional<uint8_t> number,
                                           std::optional<uint8_t> otherNumber, size_t rank) {
  std::vector<InterfaceEntry> entries;
  for (const UsbDeviceInfo& device : adapters) {
    const UsbInterface* interface = InterfaceOf(device, number, otherNumber, rank);
    if (interface == nullptr) continue;
    // Checked only once an interface is found, so devices without one don't use up the limit.
    if (entries.size() == kMaxInterfaces) break;
    InterfaceEntry entry;
    // ParseInterfacePath reads this form back: scheme, device path, then configuration and
    // interface number, as in "usb:PATH:1.0".
    entry.path =
        "usb:" + device.path + ":" + std::to_string(device.configuration) + "." + std::to_string(interface->number);
    entry.parentInstanceId = ParentInstanceIdOf(device);
    entry.parent = ParseParentInstanceId(entry.parentInstanceId);
    entry.firmwareVersion = ParseRevision(Format("USB\\VID_%04X&PID_%04X&REV_%04X&MI_%02X", device.vendorId,
                                                 device.productId, device.bcdDevice, interface->number));
    // An interface without a text of its own takes the product string as its description.
    entry.description = StripDescriptionPrefix(interface->description.empty() ? device.product : interface->description);
    entries.push_back(std::move(entry));
  }
  return entries;
}

int StatusOf(UsbListStatus status) {
  switch (status) {
    case UsbListStatus::Ok:
      return StatusCode::OK;
    case UsbListStatus::NoDeviceList:
      return StatusCode::kInvalidClass;
    case UsbListStatus::Unreadable:
      return StatusCode::kInvalidPath;
    case UsbListStatus::Failed:
      break;
  }
  // Reached by Failed and by any value outside the enumerators.
  return StatusCode::kErrorPollingForDevices;
}

// `text` into `field`, cut to its capacity less the terminating NUL.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  // A longer text is cut without notice. Bytes behind the NUL are not touched, so a caller that
  // wants them zero must clear the record first.
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Each copy takes the size of the summary's field, so the record's field must be at least that
// large, and the same size if a text that fills it is to keep its NUL.
NexivoAdapterSummary SummaryOf(const NexivoAdapterRecord& record) {
  NexivoAdapterSummary summary{};
  std::memcpy(summary.name, record.name, sizeof summary.name);
  std::memcpy(summary.serialNumber, record.serialNumber, sizeof summary.serialNumber);
  std::memcpy(summary.modeText, record.modeText, sizeof summary.modeText);
  std::memcpy(summary.firmwareVersion, record.firmwareVersion, sizeof summary.firmwareVersion);
  summary.firmwareTooOld = record.firmwareTooOld;
  return summary;
}

}  // namespace

// The environment is read once, at the first call; later changes to it have no effect in this
// process. A variable that is set but empty counts as unset, so it can't clear a built-in value.
NexivoDiscoverySettings CurrentDiscoverySettings() {
  static const NexivoDiscoverySettings settings = [] {
    const auto setting = [](const char* variable, const char* built) {
      const char* value = std::getenv(variable);
      return std::string(value != nullptr && *value != '\0' ? value : built);
    };
    return NexivoDiscoverySettings{setting(kUsbIdsVariable, TARVANE_NEXIVO_USB_IDS),
                                   setting(kCanInterfaceVariable, TARVANE_NEXIVO_CAN_INTERFACE),
                                   setting(kDiagnosticInterfaceVariable, TARVANE_NEXIVO_DIAGNOSTIC_INTERFACE)};
  }();
  return settings;
}

// Parses into a local object and assigns it at the end, so a failure leaves match as it was. An
// empty id list is valid and switches the filter to matching by strings.
int ParseDiscoverySettings(const NexivoDiscoverySettings& settings, NexivoUsbMatch& match) {
  NexivoUsbMatch parsed;
  std::string_view ids = settings.usbIds;
  while (!ids.empty()) {
    const size_t comma = ids.find(',');
    const std::string_view pair = ids.substr(0, comma);
    uint16_t vendor = 0, product = 0;
    // A pair is exactly nine characters, such as "12ab:00FF". Blanks are not skipped, and a
    // leading or doubled comma fails here as an empty pair.
    if (pair.size() != 9 || pair[4] != ':' || !ParseHex4(pair.substr(0, 4), vendor) ||
        !ParseHex4(pair.substr(5), product))
      return StatusCode::kInvalidGuid;
    parsed.ids.emplace_back(vendor, product);
    if (comma == std::string_view::npos) break;
    ids.remove_prefix(comma + 1);
    // Without this check the loop would end on the empty rest and accept the text.
    if (ids.empty()) return StatusCode::kInvalidGuid;  // a trailing comma
  }
  const auto number = [](const std::string& text, std::optional<uint8_t>& value) {
    // Empty text succeeds and leaves the number unset, which makes InterfaceOf choose by class and
    // rank.
    if (text.empty()) return true;
    uint8_t parsedNumber = 0;
    if (!ParseInterfaceNumber(text, parsedNumber)) return false;
    value = parsedNumber;
    return true;
  };
  if (!number(settings.canInterface, parsed.canInterface) ||
      !number(settings.diagnosticInterface, parsed.diagnosticInterface))
    return StatusCode::kInvalidGuid;
  match = std::move(parsed);
  return StatusCode::OK;
}

// Needs exactly three parts between backslashes; a wrong shape gives empty parts, which callers
// detect by the empty serial number.
ParentInstanceParts ParseParentInstanceId(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t slash = text.find('\\');
    parts.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  // The parent of an interface of a composite device is not an adapter.
  if (parts.size() != 3 || parts[1].find("MI_") != std::string_view::npos) return {};
  const std::string_view last = parts[2];
  // The layout is one character, a dash, 32 characters, a dash and the rest. At least 35
  // characters are needed for index 34 to exist; with exactly 35 the rest is empty.
  if (last.size() <= 34 || last[1] != '-' || last[34] != '-') return {};
  return {std::string(last.substr(0, 1)), std::string(last.substr(2, 32)), std::string(last.substr(35))};
}

// The first two digits form one decimal number and the last two stand alone as hex digits:
// "REV_2210" gives "22.1.0" and "REV_221A" gives "22.1.10". A missing or short revision gives
// "---".
std::string ParseRevision(std::string_view hardwareId) {
  const size_t at = hardwareId.find("REV_");
  if (hardwareId.size() < 4 || at == std::string_view::npos || hardwareId.size() - (at + 4) < 4) return "---";
  const auto code = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(hardwareId[at + 4 + i])); };
  const auto hexValue = [](int c) {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - '0';
  };
  return std::to_string((code(0) - '0') * 10 + (code(1) - '0')) + "." + std::to_string(hexValue(code(2))) + "." +
         std::to_string(hexValue(code(3)));
}

// Removes at most one prefix, the first that matches, with case and the trailing blank counting.
// AdapterFilter relies on the length staying the same when none matches.
std::string StripDescriptionPrefix(std::string_view description) {
  for (const std::string_view prefix : {"Nexivo CANbus ", "Nexivo Application ", "Nexivo Bootloader "})
    if (description.substr(0, prefix.size()) == prefix) return std::string(description.substr(prefix.size()));
  return std::string(description);
}

bool ParseInterfacePath(std::string_view path, std::string& devicePath, uint8_t& interfaceNumber) {
  constexpr std::string_view kScheme = "usb:";
  if (path.substr(0, kScheme.size()) != kScheme) return false;
  path.remove_prefix(kScheme.size());
  // Searched from the end, because the device path may hold colons itself.
  const size_t colon = path.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view place = path.substr(colon + 1);
  const size_t dot = place.find('.');
  uint8_t configuration = 0, number = 0;
  // The configuration must be a valid number, but it is not handed back. Both outputs are written
  // only when the whole path parses.
  if (dot == std::string_view::npos || !ParseInterfaceNumber(place.substr(0, dot), configuration) ||
      !ParseInterfaceNumber(place.substr(dot + 1), number))
    return false;
  devicePath = std::string(path.substr(0, colon));
  interfaceNumber = number;
  return true;
}

// Expects an empty map, since error texts are appended to what an entry holds. Bad settings return
// before any USB access; after a failed listing, whatever was found is still processed and the
// failure is returned with it.
int EnumerateAdapters(UsbIo& io, const NexivoDiscoverySettings& settings, AdapterMap& adapters) {
  NexivoUsbMatch match;
  if (const int status = ParseDiscoverySettings(settings, match); status != StatusCode::OK) return status;
  std::vector<UsbDeviceInfo> found;
  const int status = StatusOf(io.Enumerate(AdapterFilter(match), found));

  // The diagnostic pass must run first: it sets the serial number that the CAN pass compares with
  // its own.
  for (const InterfaceEntry& diagnostic : ListInterfaces(found, match.diagnosticInterface, match.canInterface, 1)) {
    AdapterInfo& info = adapters[diagnostic.parentInstanceId];
    info.parentInstanceId = diagnostic.parentInstanceId;
    info.serialNumber = diagnostic.parent.serialNumber;
    info.modeLetter = diagnostic.parent.modeLetter;
    info.diagnosticPath = diagnostic.path;
    info.firmwareVersion = diagnostic.firmwareVersion;
    info.diagnosticFound = true;
  }
  for (const InterfaceEntry& can : ListInterfaces(found, match.canInterface, match.diagnosticInterface, 0)) {
    AdapterInfo& info = adapters[can.parentInstanceId];
    info.parentInstanceId = can.parentInstanceId;
    info.name = can.description;
    info.canPath = can.path;
    info.canFound = true;
    // An adapter with only a CAN interface still has an empty serial number here, so a parsed one
    // counts as a mismatch. It then collects this text, the next one and the missing device
    // interface text, joined without a separator.
    if (can.parent.serialNumber != info.serialNumber) info.errorText += "Mismatch in reading serial number.";
    if (info.serialNumber.empty()) info.errorText += "Could not read serial number.";
  }
  for (auto& [id, info] : adapters) {
    if (!info.canFound) {
      info.errorText += "Could not find CANBus network.";
    } else if (!info.diagnosticFound) {
      info.errorText += "Could not find device interface.";
    }
  }
  return status;
}

NexivoAdapterRecord BuildAdapterRecord(const AdapterInfo& info) {
  NexivoAdapterRecord record{};
  const char* mode = info.modeLetter.empty() ? "Unknown"
                     : info.modeLetter == "A" ? "Application"
                     : info.modeLetter == "B" ? "Bootloader"
                                              : "Invalid";
  CopyText(record.modeText, mode);
  CopyText(record.name, info.name);
  CopyText(record.serialNumber, info.serialNumber);
  CopyText(record.firmwareVersion, info.firmwareVersion);
  CopyText(record.errorText, info.errorText);
  CopyText(record.parentInstanceId, info.parentInstanceId);
  CopyText(record.diagnosticPath, info.diagnosticPath);
  CopyText(record.canPath, info.canPath);
  // The comparison includes the NUL, so the version must match in full and not just begin the
  // same. The field was zeroed and filled above, which is why this comes after the copies.
  record.firmwareTooOld = std::memcmp(record.firmwareVersion, kTooOldVersion, sizeof kTooOldVersion) == 0 ? 1 : 0;
  return record;
}

NexivoAdapterList::NexivoAdapterList(UsbIo& io, NexivoDiscoverySettings settings)
    : io_(io), settings_(std::move(settings)) {}

int NexivoAdapterList::Refresh() {
  AdapterMap adapters;
  // Runs before the lock is taken, so lookups are not held up by USB access and see the old list
  // until the new one is built.
  const int status = EnumerateAdapters(io_, settings_, adapters);
  std::lock_guard lock(mutex_);
  // Reported once per list object, as the settings stay the same and every later Refresh would
  // fail alike.
  if (status == StatusCode::kInvalidGuid && !settingsReported_) {
    settingsReported_ = true;
    const std::string text = std::string("[tarvane] Nexivo adapter settings do not parse, no adapter is searched for: ") +
                             kUsbIdsVariable + "=\"" + settings_.usbIds + "\" " + kCanInterfaceVariable + "=\"" +
                             settings_.canInterface + "\" " + kDiagnosticInterfaceVariable + "=\"" +
                             settings_.diagnosticInterface + "\"";
    ReportError(1, status, 0, text.c_str(), "NexivoAdapterList::Refresh", "");
  }
  // The old list goes even when the listing failed, so an adapter not found this time is no longer
  // offered.
  records_.clear();
  for (const auto& [id, info] : adapters) {
    const NexivoAdapterRecord record = BuildAdapterRecord(info);
    if (!record.firmwareTooOld) {
      records_.push_back(record);
      continue;
    }
    // One message every few seconds for all such adapters together.
    const double now = static_cast<double>(qorv::tarvane6::utils::GetTimeSourceNow()) / 1e9;
    // Only the message is limited; the adapter is left out each time. If two such adapters turn up
    // in one Refresh, the first may print and the second then falls within the three seconds.
    if (now - lastTooOldMessage_ >= kTooOldMessagePeriodS) {
      std::printf("[tarvane] Nexivo firmware too old: %s\n", record.name);
      std::fflush(stdout);
      lastTooOldMessage_ = now;
    }
  }
  return status;
}

std::vector<NexivoAdapterRecord> NexivoAdapterList::CopyAll() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<NexivoAdapterSummary> NexivoAdapterList::Summaries() const {
  std::lock_guard lock(mutex_);
  std::vector<NexivoAdapterSummary> summaries;
  summaries.reserve(records_.size());
  for (const NexivoAdapterRecord& record : records_) summaries.push_back(SummaryOf(record));
  return summaries;
}

// "*" takes the first record in list order. Records with an error text are in the list too, so a
// match doesn't mean that both interfaces were found.
NexivoAdapterMatch NexivoAdapterList::Find(std::string_view serialNumber) const {
  std::lock_guard lock(mutex_);
  for (const NexivoAdapterRecord& record : records_)
    if (serialNumber == "*" || serialNumber == record.serialNumber) return {SummaryOf(record), true};
  return {{}, false};
}

// Compares with the stored name, which has its prefix removed and may have been cut to the field's
// size.
NexivoAdapterMatch NexivoAdapterList::FindByName(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const NexivoAdapterRecord& record : records_)
    if (name == "*" || name == record.name) return {SummaryOf(record), true};
  return {{}, false};
}

}  // namespace qorv::tarvane::platform::can
