// Finding the Nexivo adapters plugged into the machine. An adapter is a USB
// device with two interfaces: the CAN interface, which carries the traffic and
// whose string holds the adapter's name, and the diagnostic interface. The
// device's serial-number string holds the adapter's mode letter and serial
// number ("A-<32 characters>-<name>"), its release number the firmware version.
//
// Which devices are adapters: those of the vendor:product ids of the settings,
// or, with no ids set, those whose product string starts with one of the
// adapter's name prefixes and whose serial-number string has the shape above,
// with at least one vendor-specific interface (class 0xFF). The CAN and the
// diagnostic interface are those of the numbers set, else the device's
// vendor-specific interfaces, the lower number first; with only one number
// set, the other is the lowest vendor-specific interface but that one.
// Listing reads what the system tells of each device, only as far as needed
// to rule it out, and opens none.
//
// Each interface is described the way the adapter's host-side tooling names
// it, and those texts are parsed:
//   parent instance id  "USB\VID_vvvv&PID_pppp\<serial-number string>"
//   hardware id         "USB\VID_vvvv&PID_pppp&REV_rrrr&MI_ii"
//   description         the interface's string, else the product string
//   path                "usb:<bus>-<ports joined by '.'>:<configuration>.<interface>"
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/usb/usb_io.hpp"

namespace qorv::tarvane::platform::can {

// Which USB devices are adapters, as texts: a comma-separated list of
// vendor:product pairs of four hexadecimal digits each ("1234:5678,1234:5679"),
// and the numbers (0-255, decimal) of the CAN and the diagnostic interface.
// An empty text is a setting not set.
struct NexivoDiscoverySettings {
  std::string usbIds;
  std::string canInterface;
  std::string diagnosticInterface;
};

// The environment variables of the settings.
inline constexpr char kUsbIdsVariable[] = "TARVANE_NEXIVO_USB_IDS";
inline constexpr char kCanInterfaceVariable[] = "TARVANE_NEXIVO_CAN_INTERFACE";
inline constexpr char kDiagnosticInterfaceVariable[] = "TARVANE_NEXIVO_DIAGNOSTIC_INTERFACE";

// The settings in force: each one's environment variable where it is set and
// not empty, else the value this library was built with. The environment is
// read on the first call (the library's load creates the adapter engine,
// which makes that call); later calls answer the same.
NexivoDiscoverySettings CurrentDiscoverySettings();

// The parsed settings.
struct NexivoUsbMatch {
  std::vector<std::pair<uint16_t, uint16_t>> ids;  // vendor, product; none: the adapter's strings decide
  // None: chosen among the vendor-specific interfaces (see the top of the file).
  std::optional<uint8_t> canInterface;
  std::optional<uint8_t> diagnosticInterface;
};

// 0, or kInvalidGuid when a setting text does not parse (`match` then stays
// as it was).
int ParseDiscoverySettings(const NexivoDiscoverySettings& settings, NexivoUsbMatch& match);

// The interface class of vendor-specific interfaces.
inline constexpr uint8_t kVendorSpecificClass = 0xFF;

// What a parent instance id tells; all empty when it is not an adapter's.
struct ParentInstanceParts {
  std::string modeLetter;
  std::string serialNumber;  // 32 characters
  std::string remainder;     // after the serial number and its '-'; not used
};

ParentInstanceParts ParseParentInstanceId(std::string_view text);
// The firmware version of a hardware id ("22.1.0"), "---" without a revision.
std::string ParseRevision(std::string_view hardwareId);
// The adapter's name: the description without a leading "Nexivo CANbus ",
// "Nexivo Application " or "Nexivo Bootloader ".
std::string StripDescriptionPrefix(std::string_view description);

// The device path and interface number of an interface path; false when it
// is not one.
bool ParseInterfacePath(std::string_view path, std::string& devicePath, uint8_t& interfaceNumber);

// One adapter while the interfaces are joined.
struct AdapterInfo {
  std::string parentInstanceId;
  std::string modeLetter;
  std::string name;
  std::string serialNumber;
  std::string diagnosticPath;
  std::string canPath;
  std::string errorText;
  std::string firmwareVersion;
  bool diagnosticFound = false;
  bool canFound = false;
};

// By parent instance id.
using AdapterMap = std::map<std::string, AdapterInfo>;

// Lists the adapters into `adapters`. 0; kInvalidGuid when the settings do not
// parse (nothing is listed); kInvalidClass when the device list cannot be
// read; kInvalidPath when a device's strings or path cannot be read (listing
// stops there, adapters found before it stay); kErrorPollingForDevices on any
// other failure. At most 20 interfaces of each kind are taken.
int EnumerateAdapters(UsbIo& io, const NexivoDiscoverySettings& settings, AdapterMap& adapters);

// Texts are NUL-terminated within their field, longer ones cut.
struct NexivoAdapterSummary {
  char name[100];
  char serialNumber[100];
  char modeText[100];
  char firmwareVersion[12];
  uint8_t firmwareTooOld;
};

struct NexivoAdapterRecord {
  char name[100];
  char serialNumber[100];
  char modeText[100];
  char firmwareVersion[12];
  uint8_t firmwareTooOld;
  char errorText[100];
  char parentInstanceId[100];
  char diagnosticPath[100];
  char canPath[100];
};

// A lookup's answer; `summary` means nothing when not found.
struct NexivoAdapterMatch {
  NexivoAdapterSummary summary;
  bool found;
};

NexivoAdapterRecord BuildAdapterRecord(const AdapterInfo& info);

// The adapters found by the last refresh, in parent-instance-id order, less
// those whose firmware is the rejected version "22.1.0". Every call may come
// from any thread.
class NexivoAdapterList {
 public:
  explicit NexivoAdapterList(UsbIo& io, NexivoDiscoverySettings settings = CurrentDiscoverySettings());

  // Lists the adapters again (the listing runs without the list's lock) and
  // answers EnumerateAdapters's status. Settings that do not parse are
  // reported on the first refresh only.
  int Refresh();
  std::vector<NexivoAdapterRecord> CopyAll() const;
  std::vector<NexivoAdapterSummary> Summaries() const;
  // The first adapter whose serial number is `serialNumber`; the first adapter
  // at all for "*".
  NexivoAdapterMatch Find(std::string_view serialNumber) const;
  NexivoAdapterMatch FindByName(std::string_view name) const;

 private:
  UsbIo& io_;
  const NexivoDiscoverySettings settings_;
  mutable std::mutex mutex_;  // the records, the message time and the settings report
  std::vector<NexivoAdapterRecord> records_;
  double lastTooOldMessage_ = 0;  // monotonic seconds
  bool settingsReported_ = false;
};

}  // namespace qorv::tarvane::platform::can
