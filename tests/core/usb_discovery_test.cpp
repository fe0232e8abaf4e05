// Finding the adapters: the parsers of the texts that describe an interface,
// and the adapter list over scripted adapters plugged in any order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tarvane/status_code.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/fake_nexivo/fake_nexivo.hpp"
#include "tests/support/test_clock.hpp"
#include "transport/usb/discovery.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::platform::can::AdapterInfo;
using qorv::tarvane::platform::can::AdapterMap;
using qorv::tarvane::platform::can::BuildAdapterRecord;
using qorv::tarvane::platform::can::CurrentDiscoverySettings;
using qorv::tarvane::platform::can::EnumerateAdapters;
using qorv::tarvane::platform::can::NexivoAdapterList;
using qorv::tarvane::platform::can::NexivoAdapterRecord;
using qorv::tarvane::platform::can::NexivoDiscoverySettings;
using qorv::tarvane::platform::can::NexivoUsbMatch;
using qorv::tarvane::platform::can::ParseDiscoverySettings;
using qorv::tarvane::platform::can::ParseInterfacePath;
using qorv::tarvane::platform::can::ParseParentInstanceId;
using qorv::tarvane::platform::can::ParseRevision;
using qorv::tarvane::platform::can::StripDescriptionPrefix;
using qorv::tarvane::platform::can::UsbDeviceInfo;
using qorv::tarvane::platform::can::UsbInterface;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::FakeAdapter;
using qorv::tarvane::testing::FakeUsbIo;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::TestClock;

// Both serial numbers have 32 characters and differ in the first one only, so a parent id with
// kSerial1 sorts before one with kSerial2. The order checks below rest on this.
constexpr char kSerial1[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kSerial2[] = "1123456789ABCDEF0123456789ABCDEF";
// In order: the vendor:product pairs, the CAN interface's number and the diagnostic interface's
// number. They match the ids that Adapter() sets, so the adapters made there are recognised by id.
const NexivoDiscoverySettings kSettings{"1234:5678", "0", "1"};

// An adapter of the fake's ids: the serial-number string "<mode>-<serial>-<name>"
// and the CAN interface's string "Nexivo CANbus <name>".
UsbDeviceInfo Adapter(const std::string& path, const std::string& serial, const std::string& name,
                      uint16_t bcdDevice = 0x2211, char mode = 'A') {
  UsbDeviceInfo info = FakeAdapter::DefaultInfo(path);
  info.vendorId = 0x1234;
  info.productId = 0x5678;
  info.bcdDevice = bcdDevice;
  // With mode 'A' and name "Arm" this gives "A-0123...CDEF-Arm": one mode letter, a hyphen, 32
  // characters, a hyphen and the name. The same string becomes the last part of the parent id that
  // ParentId() spells out.
  info.serialNumber = std::string(1, mode) + "-" + serial + "-" + name;
  info.interfaces[0].description = "Nexivo CANbus " + name;
  return info;
}

// The parent id expected for a device from Adapter() with its default mode. Mode letter and ids
// are fixed here, so a device made with another mode or product needs its own text.
std::string ParentId(const std::string& serial, const std::string& name) {
  return "USB\\VID_1234&PID_5678\\A-" + serial + "-" + name;
}

// Keeps the order of the records, so a comparison with its result checks sorting as well as
// membership.
std::vector<std::string> Names(const std::vector<NexivoAdapterRecord>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.emplace_back(record.name);
  return names;
}

// --- The texts of an interface ---

TEST(AdapterTexts, ParentInstanceIdGivesModeAndSerialNumber) {
  const std::string serial = kSerial1;
  struct Case {
    std::string text;
    std::string mode;    // the record's mode text
    std::string serial;  // empty when nothing is set
  } cases[] = {
      {"USB\\VID_1234&PID_5678\\A-" + serial + "-Arm", "Application", serial},
      {"USB\\VID_1234&PID_5678\\B-" + serial + "-Arm", "Bootloader", serial},
      {"USB\\VID_1234&PID_5678\\X-" + serial + "-Arm", "Invalid", serial},
      {"USB\\VID_1234&PID_5678\\A-" + serial + "-", "Application", serial},  // 35 characters
      {"USB\\VID_1234&PID_5678\\A-" + serial, "Unknown", ""},               // exactly 34
      {"USB\\VID_1234&PID_5678&MI_00\\A-" + serial + "-Arm", "Unknown", ""},
      {"USB\\VID_1234&PID_5678MI_\\A-" + serial + "-Arm", "Unknown", ""},
      {"USB\\A-" + serial + "-Arm", "Unknown", ""},
      {"USB\\VID_1234&PID_5678\\A-" + serial + "-Arm\\x", "Unknown", ""},
      {"USB\\VID_1234&PID_5678\\AX" + serial + "-Arm", "Unknown", ""},
      {"USB\\VID_1234&PID_5678\\A-" + serial + "XArm", "Unknown", ""},
      {"", "Unknown", ""},
  };
  // Each text goes through the parser and then through the record, which ties the two together: a
  // text that is refused leaves the mode letter empty and the record says "Unknown", while a
  // well-formed text with a letter other than A or B keeps its serial number and the record says
  // "Invalid".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parts = ParseParentInstanceId(c.text);
    EXPECT_EQ(parts.serialNumber, c.serial);
    AdapterInfo info;
    info.modeLetter = parts.modeLetter;
    info.serialNumber = parts.serialNumber;
    const NexivoAdapterRecord record = BuildAdapterRecord(info);
    EXPECT_STREQ(record.modeText, c.mode.c_str());
    EXPECT_STREQ(record.serialNumber, c.serial.c_str());
    // Parsing is all or nothing: when the serial number is refused, neither the mode letter nor
    // the remainder may be left behind.
    if (c.serial.empty()) {
      EXPECT_EQ(parts.modeLetter, "");
      EXPECT_EQ(parts.remainder, "");
    }
  }
  EXPECT_EQ(ParseParentInstanceId("USB\\VID_1234&PID_5678\\A-" + serial + "-Arm").remainder, "Arm");
}

TEST(AdapterTexts, RevisionGivesFirmwareVersion) {
  const std::pair<std::string, std::string> cases[] = {
      {"USB\\VID_1234&PID_5678&REV_2210&MI_00", "22.1.0"},
      {"USB\\VID_1234&PID_5678&REV_2211&MI_00", "22.1.1"},
      {"USB\\VID_1234&PID_5678&REV_240A&MI_00", "24.0.10"},
      {"USB\\VID_1234&PID_5678&REV_240a", "24.0.10"},
      {"USB\\VID_1234&PID_5678&REV_01FF", "1.15.15"},  // no leading zeros
      {"REV_2210REV_3000", "22.1.0"},                  // the first one counts
      {"USB\\VID_1234&PID_5678&REV_24", "---"},
      {"USB\\VID_1234&PID_5678&REV_241", "---"},
      {"USB\\VID_1234&PID_5678&MI_00", "---"},
      {"REV", "---"},
      {"", "---"},
  };
  // The four characters after REV_ are read as two digits and two single hexadecimal digits.
  // "240A" gives 24, 0 and 10, thus "24.0.10"; "01FF" gives "1.15.15". With fewer than four
  // characters, or without REV_, the answer is "---".
  for (const auto& [text, version] : cases) EXPECT_EQ(ParseRevision(text), version) << text;
}

TEST(AdapterTexts, DescriptionLosesItsPrefixAtTheStartOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"Nexivo CANbus Arm", "Arm"},
      {"Nexivo Application Arm", "Arm"},
      {"Nexivo Bootloader Arm", "Arm"},
      {"Nexivo Bootloader ", ""},
      {"Nexivo CANbus Nexivo Bootloader x", "Nexivo Bootloader x"},  // one prefix only
      {"My Nexivo CANbus Arm", "My Nexivo CANbus Arm"},
      {"Nexivo CANbus", "Nexivo CANbus"},
      {"", ""},
  };
  // Removal is a single pass at the front, trailing blank included: "Nexivo CANbus" without the
  // blank stays whole, and "Nexivo Bootloader " becomes an empty name.
  for (const auto& [text, name] : cases) EXPECT_EQ(StripDescriptionPrefix(text), name) << text;
}

TEST(AdapterTexts, InterfacePathGivesDeviceAndInterface) {
  const struct {
    const char* path;
    bool parses;
    const char* device;
    uint8_t number;
  } cases[] = {
      {"usb:1-2:1.0", true, "1-2", 0},
      {"usb:3-1.4.2:2.255", true, "3-1.4.2", 255},
      {"usb:1-2:1.256", false, "", 0},
      {"usb:1-2:1", false, "", 0},
      {"usb::1.0", false, "", 0},
      {"1-2:1.0", false, "", 0},
      {"usb:1-2:1.x", false, "", 0},
      {"", false, "", 0},
  };
  // The outputs are declared anew for each case, so a refused path is expected to leave an empty
  // device and number 0. The interface number has to fit 8 bits: 255 parses, 256 does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string device;
    uint8_t number = 0;
    ASSERT_EQ(ParseInterfacePath(c.path, device, number), c.parses);
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(number, c.number);
  }
}

TEST(AdapterTexts, RecordCutsLongTextsAndFlagsOnlyTheRejectedVersion) {
  AdapterInfo info;
  info.name = std::string(150, 'n');
  info.errorText = std::string(100, 'e');
  info.canPath = std::string(99, 'c');
  info.firmwareVersion = "22.1.0";
  NexivoAdapterRecord record = BuildAdapterRecord(info);
  // The 150 characters are cut to 99 and still end in a terminator, as the conversion to
  // std::string reads up to it. The CAN path of exactly 99 characters below shows the longest text
  // that passes unchanged.
  EXPECT_EQ(std::string(record.name), std::string(99, 'n'));
  EXPECT_EQ(std::string(record.errorText), std::string(99, 'e'));
  EXPECT_EQ(std::string(record.canPath), std::string(99, 'c'));
  EXPECT_EQ(record.firmwareTooOld, 1);

  // Only the exact text "22.1.0" is flagged. Near matches such as "22.1.00" or the cut "22.1." are
  // not, and neither is a version that could not be read.
  for (const char* version : {"22.1.1", "22.1.00", "22.1.", "---", ""}) {
    info.firmwareVersion = version;
    EXPECT_EQ(BuildAdapterRecord(info).firmwareTooOld, 0) << version;
  }
  // A longer version that merely begins with the rejected one. The record keeps its first 11
  // characters, "22.1.0.0.0.", and the flag stays 0, so the start of the text alone does not
  // decide.
  info.firmwareVersion = "22.1.0.0.0.0.0";
  record = BuildAdapterRecord(info);
  EXPECT_STREQ(record.firmwareVersion, "22.1.0.0.0.");
  EXPECT_EQ(record.firmwareTooOld, 0);
}

TEST(AdapterSettings, OnlyHexadecimalPairsAndInterfaceNumbersParse) {
  const struct {
    NexivoDiscoverySettings settings;
    int status;
  } cases[] = {
      {{"1234:5678", "0", "1"}, StatusCode::OK},
      {{"abcd:EF01,1234:5678", "255", "7"}, StatusCode::OK},
      {{"", "", ""}, StatusCode::OK},  // nothing set
      {{"", "0", "1"}, StatusCode::OK},
      {{"1234:5678", "0", ""}, StatusCode::OK},
      {{"12G4:0001", "0", "1"}, StatusCode::kInvalidGuid},
      {{",", "", ""}, StatusCode::kInvalidGuid},
      {{",1234:5678", "", ""}, StatusCode::kInvalidGuid},
      {{"123:5678", "0", "1"}, StatusCode::kInvalidGuid},
      {{"12345:678", "0", "1"}, StatusCode::kInvalidGuid},
      {{"1234-5678", "0", "1"}, StatusCode::kInvalidGuid},
      {{"1234:5678,", "0", "1"}, StatusCode::kInvalidGuid},
      {{"1234:5678 ", "0", "1"}, StatusCode::kInvalidGuid},
      {{"1234:5678;abcd:ef01", "0", "1"}, StatusCode::kInvalidGuid},
      {{"1234:5678", "256", "1"}, StatusCode::kInvalidGuid},
      {{"1234:5678", "0", "1000"}, StatusCode::kInvalidGuid},
      {{"1234:5678", "-1", "1"}, StatusCode::kInvalidGuid},
      {{"1234:5678", " 0", "1"}, StatusCode::kInvalidGuid},
      {{"1234:5678", "0x1", "1"}, StatusCode::kInvalidGuid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.usbIds + " / " + c.settings.canInterface + " / " + c.settings.diagnosticInterface);
    NexivoUsbMatch match;
    // A marker value that shows whether a failed parse writes to the result. In rows such as
    // {"1234:5678", "0", "1000"} the first two settings are good and only the last is bad, so a
    // parser that stored values as it went would overwrite the 42.
    match.canInterface = 42;
    EXPECT_EQ(ParseDiscoverySettings(c.settings, match), c.status);
    if (c.status != StatusCode::OK) {
      EXPECT_EQ(match.canInterface, 42);  // left as it was
    }
  }
  NexivoUsbMatch match;
  ASSERT_EQ(ParseDiscoverySettings({"abcd:EF01,1234:5678", "255", "7"}, match), StatusCode::OK);
  EXPECT_EQ(match.ids, (std::vector<std::pair<uint16_t, uint16_t>>{{0xABCD, 0xEF01}, {0x1234, 0x5678}}));
  EXPECT_EQ(match.canInterface, 255);
  EXPECT_EQ(match.diagnosticInterface, 7);
  // Parses into the result of the call before. Settings left empty must clear the old ids and the
  // old 255, not keep them, so a match can be used again without a reset.
  ASSERT_EQ(ParseDiscoverySettings({"", "", "3"}, match), StatusCode::OK);
  EXPECT_TRUE(match.ids.empty());
  EXPECT_FALSE(match.canInterface.has_value());
  EXPECT_EQ(match.diagnosticInterface, 3);
  // What is in force here (the build's defaults) parses.
  EXPECT_EQ(ParseDiscoverySettings(CurrentDiscoverySettings(), match), StatusCode::OK);
}

// --- The list ---

class AdapterListTest : public ::testing::Test {
 protected:
  // Declared before list_, because members are built in the order of their declaration and list_
  // is constructed with io_. Swapping the two would hand the list an object that does not exist
  // yet.
  FakeUsbIo io_;
  NexivoAdapterList list_{io_, kSettings};
};

TEST_F(AdapterListTest, AdaptersAreListedInParentIdOrderWithBothInterfaces) {
  // Added in the reverse of the expected order: "Leg" comes first here, but its parent id begins
  // "A-1123" and sorts after the "A-0123" of "Arm".
  io_.AddAdapter(Adapter("1-3", kSerial2, "Leg"));
  io_.AddAdapter(Adapter("1-2", kSerial1, "Arm"));
  io_.AddAdapter([] {  // another product is no adapter
    UsbDeviceInfo other = Adapter("1-4", kSerial1, "Other");
    // Same vendor, with a product number one above the configured 0x5678, so it shows that both
    // halves of the id pair are compared.
    other.productId = 0x5679;
    return other;
  }());
  EXPECT_EQ(list_.Refresh(), 0);

  const auto records = list_.CopyAll();
  ASSERT_EQ(Names(records), (std::vector<std::string>{"Arm", "Leg"}));
  const NexivoAdapterRecord& arm = records[0];
  EXPECT_STREQ(arm.serialNumber, kSerial1);
  EXPECT_STREQ(arm.modeText, "Application");
  // Comes from the default device release 0x2211, read digit by digit as 22, 1 and 1. That is one
  // step above the rejected 22.1.0, so the record is not flagged.
  EXPECT_STREQ(arm.firmwareVersion, "22.1.1");
  EXPECT_EQ(arm.firmwareTooOld, 0);
  EXPECT_STREQ(arm.errorText, "");
  EXPECT_EQ(std::string(arm.parentInstanceId), ParentId(kSerial1, "Arm"));
  EXPECT_STREQ(arm.diagnosticPath, "usb:1-2:1.1");
  EXPECT_STREQ(arm.canPath, "usb:1-2:1.0");
  EXPECT_STREQ(records[1].canPath, "usb:1-3:1.0");

  const auto summaries = list_.Summaries();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_STREQ(summaries[1].name, "Leg");
  EXPECT_STREQ(summaries[1].serialNumber, kSerial2);
  EXPECT_STREQ(summaries[1].modeText, "Application");
  EXPECT_STREQ(summaries[1].firmwareVersion, "22.1.1");

  // The interface numbers are settings too.
  NexivoAdapterList swapped(io_, {"1234:5678", "1", "0"});
  // The same devices with the two interface numbers exchanged: now interface 1 is the CAN path and
  // interface 0 the diagnostic one.
  swapped.Refresh();
  EXPECT_STREQ(swapped.CopyAll()[0].canPath, "usb:1-2:1.1");
  EXPECT_STREQ(swapped.CopyAll()[0].diagnosticPath, "usb:1-2:1.0");
}

TEST_F(AdapterListTest, LookupsCompareTheWholeSerialNumberOrName) {
  // Before the first refresh the list is empty, and even the wildcard "*" finds nothing in it.
  EXPECT_FALSE(list_.Find("*").found);
  EXPECT_FALSE(list_.FindByName("*").found);

  io_.AddAdapter(Adapter("1-3", kSerial2, "Leg"));
  io_.AddAdapter(Adapter("1-2", kSerial1, "Arm"));
  list_.Refresh();

  const struct {
    bool byName;
    std::string text;
    const char* found;  // the name found, null for none
  } cases[] = {
      {false, "*", "Arm"},
      {false, kSerial2, "Leg"},
      {false, kSerial1, "Arm"},
      {false, std::string(kSerial2).substr(0, 31), nullptr},
      {false, "1123456789abcdef0123456789abcdef", nullptr},
      {false, "Leg", nullptr},
      {false, "", nullptr},
      {true, "Leg", "Leg"},
      {true, "*", "Arm"},
      {true, kSerial2, nullptr},
      {true, "leg", nullptr},
      {true, "Le", nullptr},
  };
  // "*" stands for the first entry of the sorted list, here "Arm" although "Leg" was added first.
  // Any other text has to equal the whole field, with case: 31 of the 32 characters, lower-case
  // letters, an empty text or a name given to the serial lookup find nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE((c.byName ? "name " : "serial ") + c.text);
    const auto match = c.byName ? list_.FindByName(c.text) : list_.Find(c.text);
    ASSERT_EQ(match.found, c.found != nullptr);
    // The expected name is null in the rows where nothing may be found, so there is no text to
    // compare.
    if (c.found) {
      EXPECT_STREQ(match.summary.name, c.found);
    }
  }

  // Each refresh replaces the list as a whole.
  io_.FailDeviceList(true);
  // A failed listing must not leave the earlier entries in place: lookups would go on returning
  // adapters that the last refresh did not see.
  EXPECT_EQ(list_.Refresh(), StatusCode::kInvalidClass);
  EXPECT_TRUE(list_.CopyAll().empty());
  EXPECT_FALSE(list_.Find("*").found);
}

TEST_F(AdapterListTest, AnAdapterSeenThroughOneInterfaceIsListedWithWhatIsMissing) {
  UsbDeviceInfo noCan = Adapter("1-2", kSerial1, "NoCan");
  // Takes out the first interface, number 0, which kSettings names as the CAN interface. Only
  // number 1, the diagnostic one, is left.
  noCan.interfaces.erase(noCan.interfaces.begin());
  io_.AddAdapter(noCan);
  UsbDeviceInfo noDiagnostic = Adapter("1-3", kSerial2, "NoDiag");
  noDiagnostic.interfaces.pop_back();
  io_.AddAdapter(noDiagnostic);
  UsbDeviceInfo badSerial = Adapter("1-4", kSerial1, "Bad");
  // Has no mode letter and no hyphens, so no serial number can be taken from the parent id. Both
  // interfaces are still present, which makes this the record's only error.
  badSerial.serialNumber = "NX000001";
  io_.AddAdapter(badSerial);
  EXPECT_EQ(list_.Refresh(), 0);

  const auto records = list_.CopyAll();
  ASSERT_EQ(records.size(), 3u);
  // In parent-id order: "...\A-0123...", "...\A-1123...", "...\NX000001".
  const NexivoAdapterRecord& noCanRecord = records[0];
  EXPECT_STREQ(noCanRecord.errorText, "Could not find CANBus network.");
  EXPECT_STREQ(noCanRecord.canPath, "");
  // The name is empty although the serial-number string contains "NoCan": it is taken from the
  // description of the CAN interface, which this device lacks. Serial number and mode are still
  // known through the diagnostic interface.
  EXPECT_STREQ(noCanRecord.name, "");
  EXPECT_STREQ(noCanRecord.serialNumber, kSerial1);
  EXPECT_STREQ(noCanRecord.diagnosticPath, "usb:1-2:1.1");

  const NexivoAdapterRecord& noDiagnosticRecord = records[1];
  EXPECT_STREQ(noDiagnosticRecord.name, "NoDiag");
  EXPECT_STREQ(noDiagnosticRecord.canPath, "usb:1-3:1.0");
  EXPECT_STREQ(noDiagnosticRecord.diagnosticPath, "");
  // The parent id holds a good serial number, yet the record stays without serial number, mode and
  // firmware version: these are filled in through the diagnostic interface. The three messages
  // below are joined in one text with no separator between them.
  EXPECT_STREQ(noDiagnosticRecord.serialNumber, "");
  EXPECT_STREQ(noDiagnosticRecord.modeText, "Unknown");
  EXPECT_STREQ(noDiagnosticRecord.firmwareVersion, "");
  EXPECT_STREQ(noDiagnosticRecord.errorText,
               "Mismatch in reading serial number.Could not read serial number.Could not find device interface.");

  const NexivoAdapterRecord& badRecord = records[2];
  EXPECT_STREQ(badRecord.name, "Bad");
  EXPECT_STREQ(badRecord.errorText, "Could not read serial number.");
  EXPECT_STREQ(badRecord.modeText, "Unknown");
  EXPECT_STREQ(badRecord.parentInstanceId, "USB\\VID_1234&PID_5678\\NX000001");
  EXPECT_STREQ(badRecord.canPath, "usb:1-4:1.0");
}

TEST_F(AdapterListTest, AtMostTwentyAdaptersAreTaken) {
  for (int i = 0; i < 21; ++i) {
    std::string serial = kSerial1;
    // Gives the 21 adapters distinct serial numbers, from 'A' to 'U' in the first character, so
    // that no two share a parent id and only the limit can shorten the list.
    serial[0] = static_cast<char>('A' + i);
    io_.AddAdapter(Adapter("1-" + std::to_string(i + 1), serial, "N" + std::to_string(i)));
  }
  EXPECT_EQ(list_.Refresh(), 0);
  const auto records = list_.CopyAll();
  ASSERT_EQ(records.size(), 20u);
  // An adapter that is taken is complete: the limit counts adapters, not interfaces, so none of
  // the 20 may miss one of its two paths.
  for (const auto& record : records) EXPECT_STREQ(record.errorText, "") << record.name;
  EXPECT_FALSE(list_.FindByName("N20").found);  // the 21st in device order
}

TEST_F(AdapterListTest, SettingsAndListingFailuresGiveTheirStatus) {
  io_.AddAdapter(Adapter("1-2", kSerial2, "First"));
  // The reference is kept to switch the failures of this one adapter on and off between refreshes.
  FakeAdapter& second = io_.AddAdapter(Adapter("1-3", kSerial1, "Second"));

  AdapterMap adapters;
  EXPECT_EQ(EnumerateAdapters(io_, {"12G4:0001", "0", "1"}, adapters), StatusCode::kInvalidGuid);
  EXPECT_TRUE(adapters.empty());
  NexivoAdapterList badSettings(io_, {"1234:5678", "0", "256"});
  EXPECT_EQ(badSettings.Refresh(), StatusCode::kInvalidGuid);
  EXPECT_TRUE(badSettings.CopyAll().empty());

  // The second in device order, though its parent id sorts first.
  second.FailStrings(true);
  // The refresh reports the failure and still keeps what it read before it. "First" comes earlier
  // in device order, so it is listed in full, while the adapter that failed does not appear even
  // in part.
  EXPECT_EQ(list_.Refresh(), StatusCode::kInvalidPath);
  EXPECT_EQ(Names(list_.CopyAll()), (std::vector<std::string>{"First"}));
  EXPECT_STREQ(list_.CopyAll()[0].errorText, "");
  // Taken back before the next failure is switched on, so that each status below has a single
  // cause.
  second.FailStrings(false);

  second.FailDescriptor(true);
  EXPECT_EQ(list_.Refresh(), StatusCode::kErrorPollingForDevices);
  EXPECT_EQ(Names(list_.CopyAll()), (std::vector<std::string>{"First"}));
  second.FailDescriptor(false);

  io_.FailDeviceList(true);
  // When the device list itself cannot be had, there is nothing to keep, in contrast to the two
  // failures of a single device above.
  EXPECT_EQ(list_.Refresh(), StatusCode::kInvalidClass);
  EXPECT_TRUE(list_.CopyAll().empty());
  EXPECT_EQ(io_.Opens(), 0);  // listing opens nothing
}

TEST_F(AdapterListTest, SettingsThatDoNotParseAreReportedOnce) {
  io_.AddAdapter(Adapter("1-2", kSerial1, "Arm"));
  NexivoAdapterList badSettings(io_, {"1234:5678", "x", ""});
  // Has to be in place before the first refresh, as that is the call expected to write the report.
  CapturedOutput err(STDERR_FILENO);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(badSettings.Refresh(), StatusCode::kInvalidGuid);
    EXPECT_TRUE(badSettings.CopyAll().empty());
  }
  const std::string text = err.Text();
  const std::string report =
      "[tarvane] Nexivo adapter settings do not parse, no adapter is searched for: TARVANE_NEXIVO_USB_IDS=\"1234:5678\" "
      "TARVANE_NEXIVO_CAN_INTERFACE=\"x\" TARVANE_NEXIVO_DIAGNOSTIC_INTERFACE=\"\"";
  ASSERT_NE(text.find(report), std::string::npos) << text;
  // Searches again from one character past the first match. Three refreshes failed in the same
  // way, so a second match would mean that the report is repeated on each of them.
  EXPECT_EQ(text.find(report, text.find(report) + 1), std::string::npos) << text;
}

// Without ids: the strings and the vendor-specific interfaces tell the adapters.
UsbDeviceInfo Device(const std::string& path, const std::string& product, const std::string& serialString,
                     std::vector<UsbInterface> interfaces) {
  // Builds a device whose ids lie outside kSettings, so that with empty settings only its product
  // string, serial-number string and interfaces can make it an adapter.
  UsbDeviceInfo info = FakeAdapter::DefaultInfo(path);
  info.vendorId = 0x1111;
  info.productId = 0x2222;
  info.bcdDevice = 0x2400;
  info.product = product;
  info.serialNumber = serialString;
  info.interfaces = std::move(interfaces);
  return info;
}

// The endpoint addresses follow the interface number, so interfaces of one device do not share
// any: number 0 gets 0x81 and 0x01, number 1 gets 0x82 and 0x02. The casts are needed because the
// sums are int, which braces do not narrow to 8 bits.
UsbInterface Interface(uint8_t number, uint8_t interfaceClass = 0xFF) {
  return {number, interfaceClass, 0, 0, {{static_cast<uint8_t>(0x81 + number), 2, 64}, {static_cast<uint8_t>(1 + number), 2, 64}}, {}};
}

TEST(AdapterRecognition, WithoutIdsTheStringsAndTheVendorSpecificInterfacesTell) {
  const std::string s1 = kSerial1;
  const std::string s2 = kSerial2;
  FakeUsbIo io;
  io.AddAdapter(Device("1-2", "Nexivo CANbus Arm", "A-" + s1 + "-0", {Interface(0), Interface(1)}));
  // Interfaces in any order; one that is not vendor-specific does not count.
  io.AddAdapter(Device("1-3", "Nexivo Application Leg", "A-" + s2 + "-0", {Interface(3), Interface(0, 3), Interface(2)}));
  // With a single vendor-specific interface the CAN role is filled first, so the diagnostic path
  // stays empty and with it what is read through that interface.
  io.AddAdapter(Device("1-4", "Nexivo Bootloader Boot", "B-" + std::string(32, 'C') + "-x", {Interface(5)}));
  // Not adapters.
  io.AddAdapter(Device("1-5", "Other CANbus Arm", "A-" + std::string(32, 'D') + "-0", {Interface(0), Interface(1)}));
  // Differs from an accepted product string by case alone. The next two fail on the serial-number
  // string instead: one holds 4 characters where 32 are needed, the other is empty.
  io.AddAdapter(Device("1-6", "nexivo canbus arm", "A-" + std::string(32, 'E') + "-0", {Interface(0), Interface(1)}));
  io.AddAdapter(Device("1-7", "Nexivo CANbus Short", "A-0123-0", {Interface(0), Interface(1)}));
  io.AddAdapter(Device("1-8", "Nexivo CANbus Plain", "", {Interface(0), Interface(1)}));
  // The strings are good here, but the interface classes are 3 and 8, so no vendor-specific
  // interface is left to serve as the CAN interface.
  io.AddAdapter(Device("1-9", "Nexivo CANbus Hid", "A-" + std::string(32, 'F') + "-0", {Interface(0, 3), Interface(1, 8)}));
  io.AddAdapter(Device("1-10", "Nexivo CANbus ", "A-" + std::string(32, '9') + "-0", {}));

  NexivoAdapterList list(io, {"", "", ""});
  EXPECT_EQ(list.Refresh(), 0);
  const auto records = list.CopyAll();
  // Sorted by parent id: "A-0123...", "A-1123...", then "B-CCC...".
  ASSERT_EQ(Names(records), (std::vector<std::string>{"Arm", "Leg", "Boot"}));
  EXPECT_STREQ(records[0].canPath, "usb:1-2:1.0");
  EXPECT_STREQ(records[0].diagnosticPath, "usb:1-2:1.1");
  EXPECT_STREQ(records[0].serialNumber, kSerial1);
  EXPECT_STREQ(records[0].errorText, "");
  // "Leg" offers 3, 0 and 2, of which 0 has another class. The lowest remaining number, 2, becomes
  // the CAN interface and the next, 3, the diagnostic one, whatever order the device lists them
  // in.
  EXPECT_STREQ(records[1].canPath, "usb:1-3:1.2");
  EXPECT_STREQ(records[1].diagnosticPath, "usb:1-3:1.3");
  EXPECT_STREQ(records[1].firmwareVersion, "24.0.0");
  EXPECT_STREQ(records[1].errorText, "");
  // One vendor-specific interface: the CAN interface, without a diagnostic one.
  EXPECT_STREQ(records[2].canPath, "usb:1-4:1.5");
  EXPECT_STREQ(records[2].diagnosticPath, "");
  EXPECT_STREQ(records[2].errorText,
               "Mismatch in reading serial number.Could not read serial number.Could not find device interface.");
  EXPECT_EQ(io.Opens(), 0);

  // Numbers set choose the interfaces, vendor-specific or not; with one set,
  // the other kind takes the lowest vendor-specific interface but that one.
  const struct {
    const char* can;
    const char* diagnostic;
    std::vector<std::pair<std::string, std::string>> paths;  // CAN, diagnostic; Arm, Leg, Boot as listed
  } numbers[] = {
      {"1", "0", {{"usb:1-2:1.1", "usb:1-2:1.0"}, {"", "usb:1-3:1.0"}}},  // "Leg" has no interface 1
      {"1", "", {{"usb:1-2:1.1", "usb:1-2:1.0"}, {"", "usb:1-3:1.2"}, {"", "usb:1-4:1.5"}}},
      {"", "0", {{"usb:1-2:1.1", "usb:1-2:1.0"}, {"usb:1-3:1.2", "usb:1-3:1.0"}, {"usb:1-4:1.5", ""}}},
      {"3", "", {{"", "usb:1-2:1.0"}, {"usb:1-3:1.3", "usb:1-3:1.2"}, {"", "usb:1-4:1.5"}}},
      {"", "5", {{"usb:1-2:1.0", ""}, {"usb:1-3:1.2", ""}, {"", "usb:1-4:1.5"}}},
  };
  // A device with neither interface is left out: with CAN 1 and diagnostic 0, "Boot" has only
  // interface 5, so that row holds two pairs. With only the diagnostic number set to 5, "Boot"
  // gives its one interface to that role and has no CAN path, as an interface never fills both.
  for (const auto& c : numbers) {
    SCOPED_TRACE(std::string("CAN ") + c.can + ", diagnostic " + c.diagnostic);
    NexivoAdapterList numbered(io, {"", c.can, c.diagnostic});
    EXPECT_EQ(numbered.Refresh(), 0);
    std::vector<std::pair<std::string, std::string>> paths;
    for (const NexivoAdapterRecord& record : numbered.CopyAll())
      paths.emplace_back(record.canPath, record.diagnosticPath);
    EXPECT_EQ(paths, c.paths);
  }

  // With ids, any device of them is an adapter, whatever its strings.
  NexivoAdapterList byIds(io, {"1111:2222", "", ""});
  byIds.Refresh();
  // Nine devices carry these ids. Only "1-9" and "1-10" drop out, which leaves 7, among them the
  // ones refused above for their strings.
  EXPECT_EQ(byIds.CopyAll().size(), 7u);  // all but the two without vendor-specific interfaces
}

TEST_F(AdapterListTest, LookupsDuringRefreshesSeeAWholeList) {
  io_.AddAdapter(Adapter("1-2", kSerial1, "Arm"));
  io_.AddAdapter(Adapter("1-3", kSerial2, "Leg"));
  // Fills the list before the second thread starts. Otherwise the first lookup could run before
  // any refresh and find nothing.
  list_.Refresh();
  std::atomic<bool> stop{false};
  std::thread refresher([&] {
    while (!stop.load()) list_.Refresh();
  });
  for (int i = 0; i < 500; ++i) {
    // Refreshes run all the while, so each lookup may fall in the middle of one. It must still see
    // both adapters: a list that is cleared and refilled in view of its readers would show up here
    // as a missing "Leg" or a size below 2.
    const auto leg = list_.Find(kSerial2);
    ASSERT_TRUE(leg.found);
    ASSERT_STREQ(leg.summary.name, "Leg");
    ASSERT_EQ(list_.CopyAll().size(), 2u);
  }
  stop = true;
  // The thread uses list_ and the local flag, so it has to end before either goes away.
  refresher.join();
}

// --- The rejected firmware ---

std::vector<std::string> LinesStartingWith(const std::string& text, const std::vector<std::string>& starts) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    // The line keeps its newline, hence the + 1. The last line may have none and is taken to the
    // end of the text; that case is kept apart because npos - begin + 1 wraps round to 0 when
    // begin is 0, which would give an empty line.
    const std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
    // A line is added once for each start it matches, so starts where one is the beginning of
    // another would list it twice.
    for (const auto& start : starts)
      if (line.compare(0, start.size(), start) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return lines;
}

TEST(AdapterFirmware, TheRejectedVersionIsLeftOutWithAMessageEveryThreeSeconds) {
  // The scenario runs in a process of its own, and its standard output shows how messages and
  // steps follow each other. The message stands before its step, as the refresh comes first: at 0
  // s, at 3 s and at 7 s, which is 4 s after the previous one. Nothing comes at 2.999 s or at 4 s.
  const auto child = RunTestInChild("AdapterFirmwareChild.DISABLED_RefreshesOverTime");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  const std::string message = "[tarvane] Nexivo firmware too old: Old1\n";
  EXPECT_EQ(LinesStartingWith(child.out, {"[tarvane] Nexivo", "step "}),
            (std::vector<std::string>{message, "step 0 s\n", "step 2.999 s\n", message, "step 3 s\n",
                                      "step 4 s\n", message, "step 7 s\n"}))
      << child.out;
}

// The DISABLED_ prefix keeps googletest from running this case in an ordinary run; the test above
// starts it by name.
TEST(AdapterFirmwareChild, DISABLED_RefreshesOverTime) {
  TestClock clock;
  FakeUsbIo io;
  std::string serial = kSerial1;
  io.AddAdapter(Adapter("1-2", serial, "Old1", 0x2210));
  // A new first character for each adapter keeps the parent ids distinct. "Old1" has the lowest
  // one and is the adapter named in the message, though "Old2" is rejected as well.
  serial[0] = '1';
  io.AddAdapter(Adapter("1-3", serial, "Old2", 0x2210));
  serial[0] = '2';
  io.AddAdapter(Adapter("1-4", serial, "New", 0x2211));
  NexivoAdapterList list(io, kSettings);

  // One refresh and then one line of output, in this order, so that a message written by the
  // refresh stands before the label of its step. The flush passes the label on before the next
  // refresh can write anything.
  const auto step = [&](const char* label) {
    EXPECT_EQ(list.Refresh(), 0);
    EXPECT_EQ(Names(list.CopyAll()), (std::vector<std::string>{"New"}));
    EXPECT_FALSE(list.FindByName("Old1").found);
    std::printf("step %s\n", label);
    std::fflush(stdout);
  };
  step("0 s");
  clock.AdvanceMs(2999);
  step("2.999 s");
  // Reaches exactly 3000 ms after the first message: the limit itself is enough for the next one.
  clock.AdvanceMs(1);
  step("3 s");
  clock.AdvanceMs(1000);
  step("4 s");  // 1 s after the last message
  clock.AdvanceMs(3000);
  step("7 s");
  EXPECT_STREQ(list.CopyAll()[0].firmwareVersion, "22.1.1");
}

}  // namespace
