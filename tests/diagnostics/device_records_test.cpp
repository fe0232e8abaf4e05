// The reply classifier at its input: reply bytes and ids fed to
// OnDeviceMessage on an interface whose discovery learnt the fake devices of
// the loopback bus, so its lookups answer as on a bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/error_report.hpp"
#include "core/iso_task.hpp"
#include "diagnostics/device_interface.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/fake_devices/fake_devices.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace platform = qorv::tarvane::platform;
using qorv::tarvane::StatusCode;
using qorv::tarvane::diagnostics::IsDiagnosticReplyId;
using qorv::tarvane::diagnostics::QorvDeviceInterface;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::FakeDevicePopulation;
using qorv::tarvane::testing::PollUntil;
using Bytes = std::vector<uint8_t>;
using Record = QorvDeviceInterface::DeviceRecord;

constexpr const char* kBus = "*";
constexpr int kLongMs = 30000;
constexpr uint32_t kReply = 0x40;  // a device's reply id: its address + 0x40
// The number from the handshake is or-ed into this base. A device takes requests at the resulting
// address + 0x100 and replies from it + 0x140.
constexpr uint32_t kTempBase = 0x0204F800;

// The device-information reply F0, field by field.
struct Info {
  uint8_t firmwareMajor = 1;
  uint8_t firmwareMinor = 2;
  uint8_t bootloaderMajor = 3;
  uint8_t bootloaderMinor = 4;
  uint8_t day = 5;
  uint8_t month = 6;
  uint16_t year = 2024;
  uint8_t hardwareMajor = 1;
  uint8_t hardwareMinor = 0;
  uint8_t productCode = 0;
  // Ends up as deviceKind: 4 gives a version text of four parts, 2 one of two parts.
  uint8_t format = 2;
  uint8_t baseboardMajor = 0;
  uint8_t baseboardMinor = 0;
  uint8_t firmwareFix = 0;
  // Two values in one byte: the top bit goes to configSchemaVariant, the low seven bits are the
  // build number.
  uint8_t byte24 = 0;
  // When left empty, the name and model texts are derived from productCode.
  std::string model = "";
  std::string vendor = "";
  uint8_t compliancy = 0;
};

// Lays the fields out at their offsets in a 98-byte reply. The buffer starts zeroed, so a text
// shorter than its field is followed by zeros.
Bytes InfoReply(const Info& info) {
  Bytes b(98, 0);
  b[0] = 0xF0;
  b[1] = info.firmwareMajor;
  b[2] = info.firmwareMinor;
  b[3] = info.bootloaderMajor;
  b[4] = info.bootloaderMinor;
  // These bytes, and 25 to 32 below, hold their own offset, so the serial number decoded from them
  // shows which byte landed where.
  for (int i = 5; i <= 12; ++i) b[i] = static_cast<uint8_t>(i);
  b[13] = info.day;
  b[14] = info.month;
  // The year goes low byte first: 2024 is 0x07E8 and is sent as E8 07.
  b[15] = static_cast<uint8_t>(info.year & 0xFF);
  b[16] = static_cast<uint8_t>(info.year >> 8);
  b[17] = info.hardwareMajor;
  b[18] = info.hardwareMinor;
  b[19] = info.productCode;
  b[20] = info.format;
  b[21] = info.baseboardMajor;
  b[22] = info.baseboardMinor;
  b[23] = info.firmwareFix;
  b[24] = info.byte24;
  for (int i = 25; i <= 32; ++i) b[i] = static_cast<uint8_t>(i);
  // Each text field is 32 bytes wide, the model at 33 to 64 and the vendor at 65 to 96. The cut
  // keeps a long model out of the vendor field and a long vendor out of byte 97. A text of 32
  // characters has no terminator.
  std::memcpy(&b[33], info.model.data(), std::min<size_t>(info.model.size(), 32));
  std::memcpy(&b[65], info.vendor.data(), std::min<size_t>(info.vendor.size(), 32));
  b[97] = info.compliancy;
  return b;
}

// One interface and its discovery of two fake devices (type 2, numbers 3 and
// 4) for the whole suite: a discovery cycle takes seconds.
class DeviceRecords : public ::testing::Test {
 protected:
  // The fake devices are in place before the bus is registered and the interface starts, so the
  // first cycle can already find them. Records stay in the shared interface from test to test; a
  // test that needs a fresh one uses a device number of its own, such as 0x10, 0x20 or 0x30.
  static void SetUpTestSuite() {
    LoopbackTransport::Get().Reset();
    population_ = new FakeDevicePopulation(kBus);
    population_->Add({.deviceType = 2, .deviceNumber = 3});
    population_->Add({.deviceType = 2, .deviceNumber = 4, .announceDelayMs = 70});
    ASSERT_EQ(can::RegisterCANbus(kBus, false), 0);
    devices_ = new QorvDeviceInterface();
    // Find gives null until the discovery has taken up the bus, so wait for that before asking for
    // the end of a cycle on it.
    ASSERT_TRUE(PollUntil([] { return devices_->Discovery().Find(kBus) != nullptr; }, kLongMs));
    ASSERT_EQ(devices_->Discovery().WaitCycle(kBus, kLongMs), 0);
    ASSERT_EQ(devices_->Discovery().CountDevicesWithId(kBus, 0x0204FC03), 1u);
    ASSERT_EQ(devices_->Discovery().CountDevicesWithId(kBus, 0x0204FC04), 1u);
  }
  // The interface goes first: its poll thread uses the bus on which the fake devices answer, so
  // they must outlive it.
  static void TearDownTestSuite() {
    delete devices_;
    delete population_;
    devices_ = nullptr;
    population_ = nullptr;
  }

  // Calls the classifier directly on the test's own thread and not through the bus, so its effects
  // can be checked right after the call, without waiting.
  static void Feed(uint32_t id, const Bytes& bytes) {
    devices_->OnDeviceMessage(kBus, id, bytes.data(), bytes.size());
  }
  // The record of the device, created by its alive reply, with the information
  // reply decoded; `replyId`, when given, names the device in place of `device`.
  static Record& Identify(uint32_t device, const Info& info, uint32_t replyId = 0) {
    // The mask clears bits 6 to 9 and turns a reply id into the device address: 0x0104FC43 becomes
    // 0x0104FC03. Adding kReply below gives the reply id back.
    if (replyId != 0) device = replyId & ~0x3C0u;
    // The alive reply has to come first, because an information reply alone creates no record. For
    // a device already known it leaves the record in place, so repeated calls decode into the same
    // one.
    Feed(device + kReply, {0x7E});
    Record* record = devices_->FindDeviceRecord(kBus, device);
    EXPECT_NE(record, nullptr);
    Feed(device + kReply, InfoReply(info));
    return *record;
  }

  static FakeDevicePopulation* population_;
  static QorvDeviceInterface* devices_;
};

FakeDevicePopulation* DeviceRecords::population_ = nullptr;
QorvDeviceInterface* DeviceRecords::devices_ = nullptr;

TEST_F(DeviceRecords, DatesAndBootloaderTexts) {
  // `day` and `month` are the raw bytes of the reply, which the expected date does not always read
  // in that order.
  struct Case {
    uint8_t day, month;
    uint16_t year;
    uint8_t blMajor, blMinor;
    const char* date;
    const char* bootloader;
  };
  // In the first row day 1, month 26 reads as Jan 26, whereas month 13 of 2020 is not swapped and
  // stays in the raw form 2020/13/4, as does month 0. The dynIds remark depends on version and
  // date together: 2.2 carries it in 2014 but not in 2020, and 2.3 of the same day in 2014 lacks
  // it.
  const Case cases[] = {
      {1, 26, 2022, 1, 0, "Jan 26, 2022", "1.0"},
      {3, 3, 2014, 2, 2, "Mar 3, 2014 (Beta)", "2.2 (no support for dynIds)"},
      {3, 3, 2014, 2, 3, "Mar 3, 2014 (Beta)", "2.3"},
      {9, 8, 2014, 1, 9, "Aug 9, 2014", "1.9 (no support for dynIds)"},
      {4, 13, 2020, 2, 2, "2020/13/4", "2.2"},
      {4, 0, 2020, 2, 2, "2020/0/4", "2.2"},
      {1, 12, 2013, 2, 2, "Dec 1, 2013 (Alpha)", "2.2 (no support for dynIds)"},
      {30, 9, 2019, 0, 1, "Sept 30, 2019", "0.1"},
      {2, 6, 2016, 1, 0, "June 2, 2016", "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    // The rows decode into one and the same record, so each reply must replace both texts
    // completely, including a suffix left by the row before.
    Record& record = Identify(0x0204FC03, {.bootloaderMajor = c.blMajor, .bootloaderMinor = c.blMinor,
                                           .day = c.day, .month = c.month, .year = c.year});
    EXPECT_STREQ(record.descriptor.manufactureDate, c.date);
    EXPECT_STREQ(record.descriptor.bootloaderRev, c.bootloader);
  }
}

TEST_F(DeviceRecords, VersionTextsAndTheirSuffixes) {
  struct Case {
    uint32_t device;  // number 9 is unknown to the discovery
    Info info;
    const char* version;
    uint32_t kind;
  };
  // 255.255 means no firmware and gets no Tarvane suffix. Otherwise a clear top bit of byte24
  // gives "Tarvane 5"; a set one gives "Tarvane 6" from 23.10 on and "Tarvane Zel" below it. Major
  // and minor are compared as a pair: 22.99 is below 23.10, and 24.0 is above it despite its
  // smaller minor. In the four-part row 0x85 holds the top bit and build 5, hence 25.1.3.5.
  const Case cases[] = {
      {0x0204FC03, {.firmwareMajor = 0xFF, .firmwareMinor = 0xFF, .byte24 = 0x80}, "255.255 (No firmware)", 2},
      {0x0204FC03, {.firmwareMajor = 0xFF, .firmwareMinor = 0xFF}, "255.255 (No firmware)", 2},
      {0x0204FC03, {.bootloaderMajor = 0xFF}, "1.2 (Debug Build) (Tarvane 5)", 2},
      {0x0204FC03, {.firmwareMajor = 23, .firmwareMinor = 9, .byte24 = 0x80}, "23.9 (Tarvane Zel)", 2},
      {0x0204FC03, {.firmwareMajor = 22, .firmwareMinor = 99, .byte24 = 0x80}, "22.99 (Tarvane Zel)", 2},
      {0x0204FC03, {.firmwareMajor = 23, .firmwareMinor = 10, .byte24 = 0x80}, "23.10 (Tarvane 6)", 2},
      {0x0204FC03, {.firmwareMajor = 24, .firmwareMinor = 0, .byte24 = 0x80}, "24.0 (Tarvane 6)", 2},
      {0x0204FC03, {.firmwareMajor = 24, .firmwareMinor = 0, .byte24 = 0x7F}, "24.0 (Tarvane 5)", 2},
      {0x0204FC03,
       {.firmwareMajor = 25, .firmwareMinor = 1, .format = 4, .firmwareFix = 3, .byte24 = 0x85},
       "25.1.3.5 (Tarvane 6)",
       4},
      // A negative format byte is two-part.
      {0x0204FC03, {.format = 0x80, .firmwareFix = 3}, "1.2 (Tarvane 5)", 2},
      {0x0204FC09, {}, "1.2 (no dynId support) (Tarvane 5)", 2},
      {0x0204FC09, {.firmwareMajor = 0xFF, .firmwareMinor = 0xFF}, "255.255 (No firmware) (no dynId support)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Record& record = Identify(c.device, c.info);
    EXPECT_STREQ(record.descriptor.firmwareVersion, c.version);
    EXPECT_EQ(record.descriptor.deviceKind, c.kind);
    // The numeric parts are kept even where the text leaves them out: the row with format 0x80
    // shows "1.2" but still stores fix 3.
    EXPECT_EQ(record.firmwareMajor, c.info.firmwareMajor);
    EXPECT_EQ(record.firmwareFix, c.info.firmwareFix);
    // 0x85 gives build 5 and the variant flag; 0x7F gives build 127 without it.
    EXPECT_EQ(record.firmwareBuild, c.info.byte24 & 0x7F);
    EXPECT_EQ(record.descriptor.configSchemaVariant, (c.info.byte24 & 0x80) != 0);
    // Bit 0x1 records that the information reply was read. It is one of the two bits a device
    // needs to appear in the device list.
    EXPECT_NE(record.descriptor.responseFlags & 0x1, 0u);
  }
}

TEST_F(DeviceRecords, NamesModelsVendorsAndSerials) {
  struct Case {
    uint32_t replyId;  // its type bits become deviceType
    Info info;
    const char* name;
    const char* model;
    const char* vendor;
  };
  // A known product code supplies the name, and an unknown one such as 77 gives "Model:77". With
  // code 0 the model text serves as the name. A model text replaces the derived model, but with
  // code 16 not the name. The device type matters as well: code 13 reads differently for type 2
  // and type 1, and type 1 shows "Partner Vendor" even when the reply carries a vendor text.
  const Case cases[] = {
      {0x0204FC43, {.productCode = 13}, "Auklin connected to Brisant (Device ID 3)", "Auklin Over Ribbon",
       "Qorvi Electronics"},
      {0x0104FC43, {.productCode = 13}, "Auklin (Device ID 3)", "Auklin", "Partner Vendor"},
      {0x0104FC43, {.productCode = 9, .vendor = "Valdren Works"}, "Brisant (Device ID 3)", "Brisant",
       "Partner Vendor"},
      {0x0204FC43, {.productCode = 77}, "Model:77 (Device ID 3)", "Model:77", "Qorvi Electronics"},
      {0x0204FC43, {.productCode = 16, .model = "Drakmor"}, "Ombrel (Device ID 3)", "Drakmor", "Qorvi Electronics"},
      {0x0204FC43, {.model = "Drakmor vers. C", .vendor = "Valdren Works"}, "Drakmor vers. C (Device ID 3)",
       "Drakmor vers. C", "Valdren Works"},
      {0x0904FC43, {.hardwareMajor = 1, .hardwareMinor = 1, .model = "Pinnix"}, "Pinnix (Device ID 3)", "Pinnix",
       "Qorvi Electronics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record& record = Identify(0x0204FC03, c.info, c.replyId);
    EXPECT_STREQ(record.descriptor.name, c.name);
    EXPECT_STREQ(record.descriptor.model, c.model);
    EXPECT_STREQ(record.descriptor.vendor, c.vendor);
    // The type is the top byte of the id: 0x0904FC43 >> 24 is 9.
    EXPECT_EQ(record.deviceType, c.replyId >> 24);
    EXPECT_EQ(record.productCode, c.info.productCode);
    // Bytes 32 down to 25, then 12 down to 5, two hex digits each: 32 is 0x20 at the start and 5
    // is 0x05 at the end.
    EXPECT_STREQ(record.descriptor.serialNumber, "201F1E1D1C1B1A190C0B0A0908070605");
    // 0x8000 stays clear as long as the shown name is a derived one; it is set further down, once
    // a stored name is used.
    EXPECT_EQ(record.descriptor.responseFlags & 0x8000, 0u);
  }

  // Hardware texts of two device types.
  struct Hardware {
    uint32_t replyId;
    Info info;
    const char* text;
  };
  // Type 9 shows 1.1 as the range "1.1 - 1.3" but 1.2 as it is. Type 8 names module and baseboard,
  // unless the baseboard major is 0xFF. Type 2 ignores the baseboard bytes.
  const Hardware hardware[] = {
      {0x0904FC43, {.hardwareMajor = 1, .hardwareMinor = 1}, "1.1 - 1.3"},
      {0x0904FC43, {.hardwareMajor = 1, .hardwareMinor = 2}, "1.2"},
      {0x0804FC43, {.hardwareMajor = 2, .hardwareMinor = 1, .baseboardMajor = 3, .baseboardMinor = 4},
       "Smart Module 2.1, Baseboard 3.4"},
      {0x0804FC43, {.hardwareMajor = 2, .hardwareMinor = 1, .baseboardMajor = 0xFF, .baseboardMinor = 4}, "2.1"},
      {0x0204FC43, {.hardwareMajor = 2, .hardwareMinor = 1, .baseboardMajor = 3, .baseboardMinor = 4}, "2.1"},
  };
  for (const Hardware& h : hardware) {
    SCOPED_TRACE(h.text);
    EXPECT_STREQ(Identify(0x0204FC03, h.info, h.replyId).descriptor.hardwareRev, h.text);
  }

  // A stored name shows once the device says it stores one and has sent it.
  Record& named = Identify(0x0204FC03, {});
  // Bytes 1 and 2 hold the text length, high byte first: 0x000A is 10, exactly "Left drive", so
  // the two trailing x are not part of the name.
  const Bytes name = {0x08, 0x00, 0x0A, 'L', 'e', 'f', 't', ' ', 'd', 'r', 'i', 'v', 'e', 'x', 'x'};
  Feed(0x0204FC43, name);
  EXPECT_STREQ(named.storedName, "Left drive");
  Feed(0x0204FC43, InfoReply({}));
  EXPECT_STREQ(named.descriptor.name, "Model:0 (Device ID 3)");  // no 0x800 yet
  // This status sets bit 0x800, by which the device says that it stores a name. The shown name is
  // composed when an information reply is decoded, so one has to follow before the change is
  // visible.
  Feed(0x0204FC43, {0xFB, 0x01, 0x01});
  Feed(0x0204FC43, InfoReply({}));
  EXPECT_STREQ(named.descriptor.name, "Left drive");
  EXPECT_NE(named.descriptor.responseFlags & 0x8000, 0u);
  EXPECT_EQ(named.descriptor.softStatus[0], '\0');
  // A stored text longer than its message holds is cut to the message.
  Feed(0x0204FC43, {0x0A, 0x01, 0x00, 'a', 'b'});
  EXPECT_STREQ(named.secondStoredText, "ab");
  EXPECT_NE(named.descriptor.responseFlags & 0x2000, 0u);
}

TEST_F(DeviceRecords, StatusReplySetsItsBits) {
  struct Case {
    uint32_t device;
    Info info;     // decoded before the status
    bool inform;   // whether the information reply comes first
    bool configImage;
  };
  // Which devices get bit 0x10000 depends on the information decoded earlier: major 4 gets it with
  // a two-part version and major 2 with a four-part one, while majors 3 and 10 with two parts do
  // not, nor does a device whose information was never read.
  const Case cases[] = {
      {0x0204FC03, {}, false, false},                                       // no information: kind 0, major 0
      {0x0204FC03, {.firmwareMajor = 3}, true, false},
      {0x0204FC03, {.firmwareMajor = 10}, true, false},
      {0x0204FC03, {.firmwareMajor = 4}, true, true},
      {0x0204FC03, {.firmwareMajor = 2, .format = 4}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.info.firmwareMajor) + " " + std::to_string(c.info.format));
    // A new number each time, so the first case has a record with no information at all.
    const uint32_t device = 0x0204FC10 + static_cast<uint32_t>(&c - cases);
    Feed(device + kReply, {0x7E});
    Record* record = devices_->FindDeviceRecord(kBus, device);
    ASSERT_NE(record, nullptr);
    if (c.inform) Feed(device + kReply, InfoReply(c.info));
    // Keeps just the mark of the information reply, so the other bits checked below come from this
    // status alone.
    record->descriptor.responseFlags &= 0x1;
    Feed(device + kReply, {0xFB, 0x01, 0xE3, 0x5B});
    const uint32_t flags = record->descriptor.responseFlags;
    // The mask is made of 0x80, which a status reply sets even when short, and 0x100, 0x800,
    // 0x4000000 and 0x8000000, which this one adds.
    EXPECT_EQ(flags & 0x0C000980u, 0x0C000980u);
    EXPECT_EQ((flags & 0x10000) != 0, c.configImage);
    // The pair 0x300000 follows the bits 0x18 of the third byte. 0xE3 has both clear; the last
    // message of this test has them set.
    EXPECT_EQ(flags & 0x300000u, 0u);
    EXPECT_TRUE(record->descriptor.supportsConfigs);
    EXPECT_TRUE(record->descriptor.hasConfigSchema);
    EXPECT_TRUE(record->descriptor.supportsControlV2);
    EXPECT_TRUE(record->descriptor.supportsDecoratedSelfTest);

    // A short status: only its first byte is there.
    record->descriptor.responseFlags = 0;
    Feed(device + kReply, {0xFB, 0x00});
    EXPECT_EQ(record->descriptor.responseFlags, 0x80u);
    EXPECT_FALSE(record->descriptor.supportsConfigs);
    EXPECT_FALSE(record->descriptor.hasConfigSchema);
    EXPECT_FALSE(record->descriptor.supportsControlV2);
    EXPECT_FALSE(record->descriptor.supportsDecoratedSelfTest);
    Feed(device + kReply, {0xFB, 0x00, 0x18});
    // 0x80 for the status itself plus 0x300000 from the 0x18 in the third byte.
    EXPECT_EQ(record->descriptor.responseFlags, 0x300080u);
  }
}

TEST_F(DeviceRecords, RepliesSetTheBitsRequestsAwait) {
  // A device number no other test uses, so the record starts out new here.
  const uint32_t device = 0x0204FC20;
  Feed(device + kReply, {0x7E});
  Record* record = devices_->FindDeviceRecord(kBus, device);
  ASSERT_NE(record, nullptr);
  struct Case {
    Bytes reply;
    uint32_t bits;
  };
  // For 0x05 the second byte decides: 3 acts like a 0x04 reply, 0 and 1 set 0x2000000, and 4 or a
  // missing byte sets nothing. 0xF5 adds bits with its length, and with no second byte it sets
  // none. 0xFB without a second byte is not taken as a status.
  const Case cases[] = {
      {{0x04}, 0x40000},         {{0x05, 0x03}, 0x40000},   {{0x05, 0x00}, 0x2000000}, {{0x05, 0x01}, 0x2000000},
      {{0x05, 0x04}, 0},         {{0x05}, 0},               {{0x07}, 0x4000},          {{0x0C}, 0x8},
      {{0x0D}, 0x8},             {{0xF1}, 0x8},             {{0x0F}, 0x800000},        {{0xF5, 0x00}, 0x10},
      {{0xF5, 0x01, 0x17}, 0x30}, {{0xF5}, 0},              {{0xF7}, 0x4},             {{0xF8}, 0x40},
      {{0xF9}, 0x2},             {{0xFD}, 0x200},           {{0xFB}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reply));
    // Cleared before each reply, so the comparison shows exactly the bits that this reply sets.
    record->descriptor.responseFlags = 0;
    Feed(device + kReply, c.reply);
    EXPECT_EQ(record->descriptor.responseFlags, c.bits);
  }
  record->descriptor.responseFlags = 0;
  Feed(device + kReply, {0xF5, 0x01, 0x17, 0x02});
  // 0x10 and 0x20 as for the three-byte form, plus 0x400 for the fourth byte, which completes the
  // minimum version 0x17, 0x02.
  EXPECT_EQ(record->descriptor.responseFlags, 0x430u);
  EXPECT_EQ(record->bootloaderMinVersion[0], 0x17);
  EXPECT_EQ(record->bootloaderMinVersion[1], 0x02);

  // Data replies: those that fit the 4096-byte buffer are complete; longer ones are cut.
  struct Data {
    Bytes head;
    size_t payload;
    uint32_t bits;
    uint32_t kept;
  };
  // A payload of 4096 fills the buffer exactly and is complete; with 4097 the first 4096 bytes are
  // kept but the bit stays clear. The order of the rows matters: the empty payload leaves the
  // buffer untouched, so its expected length of 4096 is the one from the row before.
  const Data data[] = {
      {{0x03}, 5, 0x20000, 5},       {{0x03}, 4096, 0x20000, 4096}, {{0x03}, 4097, 0, 4096},
      {{0x03}, 0, 0, 4096},          {{0x05, 0x02}, 7, 0x20000, 7}, {{0x05, 0x02}, 4097, 0, 4096},
  };
  for (const Data& d : data) {
    SCOPED_TRACE(std::to_string(d.head.size()) + " " + std::to_string(d.payload));
    record->descriptor.responseFlags = 0;
    Bytes reply = d.head;
    // The pattern shows which byte ended up last: for 5 bytes data[4] is 28, and for a cut reply
    // data[4095] is 28665 modulo 256, thus 249.
    for (size_t i = 0; i < d.payload; ++i) reply.push_back(static_cast<uint8_t>(i * 7));
    Feed(device + kReply, reply);
    EXPECT_EQ(record->descriptor.responseFlags, d.bits);
    ASSERT_EQ(record->dataReply->length, d.kept);
    if (d.payload > 0) {
      EXPECT_EQ(record->dataReply->data[d.kept - 1], static_cast<uint8_t>((d.kept - 1) * 7));
    }
  }
}

// Every reply code, cut short at every length and filled with 0xFF, on the
// device's own id and on its temporary address: the classifier reads only the
// bytes a message holds (each message sits alone in its own heap block) and
// keeps no more of a text than the message carries.
TEST_F(DeviceRecords, ShortRepliesOfEveryCodeReadOnlyWhatTheyHold) {
  auto& fake = (*population_)[0];
  ASSERT_GE(fake.TempNumber(), 0);
  // fake number 0 is the device with number 3, so its temporary address and its own id must lead
  // to the same record.
  const uint32_t temp = kTempBase | static_cast<uint32_t>(fake.TempNumber());
  const uint32_t device = 0x0204FC03;
  Feed(device + kReply, {0x7E});
  Record* record = devices_->FindDeviceRecord(kBus, device);
  ASSERT_NE(record, nullptr);
  const uint8_t codes[] = {0x03, 0x04, 0x05, 0x07, 0x08, 0x0A, 0x0C, 0x0D, 0x0F, 0x7E, 0x7F,
                           0xF0, 0xF1, 0xF5, 0xF7, 0xF8, 0xF9, 0xFB, 0xFD, 0x55};
  // Turns on the device log, so the path that prints unexpected replies runs on the short messages
  // too. The capture keeps that output out of the test log, and the masks are restored once the
  // capture has ended.
  platform::SetLogLevelMasks(0, platform::kLogDevice);
  {
    CapturedOutput out(STDOUT_FILENO);
    for (const uint32_t id : {device + kReply, temp + 0x140}) {
      for (const uint8_t code : codes) {
        for (size_t length = 1; length <= 6; ++length) {
          SCOPED_TRACE(std::to_string(id) + " " + std::to_string(code) + " " + std::to_string(length));
          // A length larger than the 4096-byte buffer, which no data reply can store. If it is
          // still there afterwards, the message was not taken as data.
          record->dataReply->length = 9999;
          const auto bytes = std::make_unique<uint8_t[]>(length);
          std::memset(bytes.get(), 0xFF, length);
          bytes[0] = code;
          devices_->OnDeviceMessage(kBus, id, bytes.get(), length);
          ASSERT_EQ(devices_->FindDeviceRecord(kBus, device), record);
          // One code byte and two length bytes precede the text. The length bytes read 0xFFFF, so
          // the message is the limit: 6 bytes hold 3 characters. A message of up to 3 bytes must
          // empty the text, including the one the first id left behind.
          const size_t held = length > 3 ? length - 3 : 0;
          if (code == 0x08) {
            EXPECT_EQ(strnlen(record->storedName, sizeof record->storedName), held);
          }
          if (code == 0x0A) {
            EXPECT_EQ(strnlen(record->secondStoredText, sizeof record->secondStoredText), held);
          }
          uint32_t kept = 9999;
          // Of the codes here just 0x03 with at least one payload byte stores data; 2 bytes give a
          // length of 1. 0x05 stores none, because its second byte is 0xFF and not 0x02.
          if (code == 0x03 && length >= 2) kept = static_cast<uint32_t>(length - 1);
          EXPECT_EQ(record->dataReply->length, kept);
        }
      }
    }
  }
  platform::ResetLogLevelMasks();
}

TEST_F(DeviceRecords, RecordsAreBornFromTheAliveReplyAndNegativeRepliesAreKept) {
  const uint32_t device = 0x0204FC30;
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, device), nullptr);
  // Ignored: no bytes, another manufacturer, another class, and a reply for a device without record.
  devices_->OnDeviceMessage(kBus, device + kReply, nullptr, 0);
  Feed(0x0205FC70, {0x7E});
  // 0x0204FCB0 has 0x80 set where a reply id has 0x40.
  Feed(0x0204FC30 + 0x80, {0x7E});
  Feed(device + kReply, {0xFB, 0x01});
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, device), nullptr);
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, 0x0205FC30), nullptr);

  Feed(device + kReply, {0x7E});
  Record* record = devices_->FindDeviceRecord(kBus, device);
  ASSERT_NE(record, nullptr);
  // The first alive reply creates the record but sets no bit. The one repeated below finds the
  // record and sets 0x1000000.
  EXPECT_EQ(record->descriptor.responseFlags, 0u);
  EXPECT_EQ(record->descriptor.channelArbId, 0u);
  EXPECT_STREQ(record->descriptor.busName, kBus);
  // seq numbers the records in the order of their creation. The repeated alive reply uses up no
  // number, so the next new device gets exactly seq + 1.
  const uint32_t seq = record->seq;
  Feed(device + kReply, {0x7E});
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, device), record);
  EXPECT_EQ(record->seq, seq);
  EXPECT_EQ(record->descriptor.responseFlags, 0x1000000u);
  Feed(0x0204FC31 + kReply, {0x7E});
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, 0x0204FC31)->seq, seq + 1);

  platform::SetLogLevelMasks(0, platform::kLogDevice);
  std::string text;
  {
    CapturedOutput out(STDOUT_FILENO);
    Feed(device + kReply, {0x7F, 0xC4, 0xEF});
    // The third byte of a 0x7F reply is the code that is kept. The unrelated reply fed next clears
    // the valid flag but leaves the code, so the code counts only while the flag is set.
    EXPECT_EQ(record->descriptor.negativeReplyCode, 0xEFu);
    EXPECT_TRUE(record->descriptor.negativeReplyValid);
    Feed(device + kReply, {0x55, 0x01});
    EXPECT_FALSE(record->descriptor.negativeReplyValid);
    EXPECT_EQ(record->descriptor.negativeReplyCode, 0xEFu);
    // Information for a device without a record.
    Feed(0x0204FC32 + kReply, InfoReply({}));
    // Read the text while the capture is still in place, because `out` ends with this block.
    text = out.Text();
  }
  platform::ResetLogLevelMasks();
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, 0x0204FC32), nullptr);
  // The line shows the reply id, 0x0204FC30 + 0x40, then the length and eight bytes, with zeros
  // for those the message does not have: three real bytes and five zeros here.
  EXPECT_NE(text.find("Unexpected message: * $204fc70 3 7f c4 ef 0 0 0 0 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Unexpected message: * $204fc70 2 55 1 0 0 0 0 0 0"), std::string::npos) << text;
  EXPECT_NE(text.find("[tarvane-diag] device is already present2"), std::string::npos) << text;

  // Id checks.
  bool temporary = true;
  EXPECT_TRUE(IsDiagnosticReplyId(0x0204FC43, temporary));
  EXPECT_FALSE(temporary);
  EXPECT_TRUE(IsDiagnosticReplyId(0x0204F443, temporary));
  EXPECT_FALSE(temporary);
  // 0x0204F943 is a temporary address + 0x140, for number 3. The 0x0204FC43 and 0x0204F443 above
  // are fixed ids. An id without the reply bit 0x40, such as 0x0204FC03 or 0x0204F803, is refused,
  // and so is one with 0x0203 in its upper half.
  EXPECT_TRUE(IsDiagnosticReplyId(0x0204F943, temporary));
  EXPECT_TRUE(temporary);
  EXPECT_TRUE(IsDiagnosticReplyId(0x0204F043, temporary));
  EXPECT_TRUE(temporary);
  EXPECT_FALSE(IsDiagnosticReplyId(0x0204FC03, temporary));
  EXPECT_FALSE(IsDiagnosticReplyId(0x0204F803, temporary));
  EXPECT_FALSE(IsDiagnosticReplyId(0x0203FC43, temporary));
}

// Replies on a temporary address land in the record of the device that holds it.
TEST_F(DeviceRecords, TemporaryAddressRepliesFindTheirDevice) {
  auto& device = (*population_)[0];
  ASSERT_GE(device.TempNumber(), 0);
  const uint32_t temp = kTempBase | static_cast<uint32_t>(device.TempNumber());
  Feed(temp + 0x140, {0x7E});  // an alive reply without its own address creates the record
  Record* record = devices_->FindDeviceRecord(kBus, 0x0204FC03);
  ASSERT_NE(record, nullptr);
  record->descriptor.responseFlags = 0;
  Feed(temp + 0x140, {0xF8});
  EXPECT_EQ(record->descriptor.responseFlags, 0x40u);
  // An alive reply naming its own (matching) address.
  Feed(temp + 0x140, {0x7E, 0x02, 0x04, 0xFC, 0x03, 0x00});
  EXPECT_NE(record->descriptor.responseFlags & 0x1000000, 0u);
  // A temporary address nobody holds: dropped.
  record->descriptor.responseFlags = 0;
  // Number 61 makes the reply id 0x0204F97D. The reply is well formed, but without a holder there
  // is no record to put it in.
  Feed(kTempBase + 61 + 0x140, {0xF8});
  EXPECT_EQ(record->descriptor.responseFlags, 0u);
}

// An id change re-keys the record, its data-port record and its temporary address.
TEST_F(DeviceRecords, ApplyNewIdMovesTheRecordAndItsTemporaryAddress) {
  // Uses the second fake device, number 4, so the records that the other tests expect at number 3
  // are not moved.
  auto& fake = (*population_)[1];
  ASSERT_GE(fake.TempNumber(), 0);
  // An empty payload still gives a positive reply, which is what confirms the new id below.
  fake.SetService(0xBD, {});
  const uint32_t temp = kTempBase | static_cast<uint32_t>(fake.TempNumber());
  Record* record = devices_->GetOrCreateDeviceRecord(kBus, 0x0204FC04, temp);
  Feed(0x0204FC44, InfoReply({.model = "Drakmor"}));
  EXPECT_STREQ(record->descriptor.name, "Drakmor (Device ID 4)");
  Record* dataPort = devices_->GetOrCreateDeviceRecord(kBus, 0x0204F404, 0);
  ASSERT_EQ(devices_->FindDataPortRecord(kBus, 0x0204FC04), dataPort);

  uint8_t buffer[4096];
  // A separate copy with its channel id cleared. If the copy shows the new id, name and channel
  // afterwards, ApplyNewId has written them back from the record.
  QorvDeviceInterface::DeviceDescriptor caller = record->descriptor;
  caller.channelArbId = 0;
  // `caller` is both the key for the lookup and the descriptor that a success updates. The second
  // call therefore finds the record under number 6 without further steps.
  const auto apply = [&](uint32_t newId) {
    return devices_->RunDeviceOperation(
        caller, {}, [&](Record& bound, QorvDeviceInterface::DeviceDescriptor&, can::DevIsoTask* task) {
          // Talks to the temporary address, which stays the same while the device id changes.
          task->Channel() = can::Iso15765(kBus, buffer, sizeof buffer, 0, temp + 0x140, temp + 0x100, 0,
                                          temp + 0x140, 0x1FFFFFFF);
          return devices_->ApplyNewId(caller, *task, bound, newId);
        });
  };
  // From 4 to 6 the record moves from 0x0204FC04 to 0x0204FC06 and the data-port record from
  // 0x0204F404 to 0x0204F406. Both keep their memory, so pointers held before the change stay
  // valid.
  ASSERT_EQ(apply(6), 0);
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, 0x0204FC04), nullptr);
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, 0x0204FC06), record);
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, 0x0204F406), dataPort);
  EXPECT_EQ(dataPort->descriptor.deviceArbId, 0x0204F406u);
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, 0x0204F404), nullptr);
  EXPECT_EQ(caller.deviceArbId, 0x0204FC06u);
  EXPECT_STREQ(caller.name, "Drakmor (Device ID 6)");
  EXPECT_EQ(caller.channelArbId, temp);
  uint32_t holder = 0;
  // The discovery must follow in the same step, in both directions. With its old entry, a reply on
  // the temporary address would be looked up under number 4, where no record is left.
  ASSERT_TRUE(devices_->Discovery().TempToDevice(kBus, temp, holder));
  EXPECT_EQ(holder, 0x0204FC06u);
  EXPECT_EQ(devices_->Discovery().CountDevicesWithId(kBus, 0x0204FC04), 0u);
  uint32_t newest = 0;
  EXPECT_EQ(devices_->Discovery().DeviceToTemp(kBus, 0x0204FC06, newest), 1u);
  EXPECT_EQ(newest, temp);
  const auto requests = fake.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), (Bytes{0xBD, 0x02}));

  // A device that does not confirm: the record has moved all the same.
  fake.RemoveService(0xBD);
  // The record is re-keyed without regard to the missing confirmation, which returns it to number
  // 4. The caller's copy is updated on success alone and still names number 6, so after a failure
  // the two differ.
  EXPECT_EQ(apply(4), StatusCode::CouldNotConfirmId);
  EXPECT_EQ(devices_->FindDeviceRecord(kBus, 0x0204FC04), record);
  EXPECT_EQ(caller.deviceArbId, 0x0204FC06u);  // not copied
}

}  // namespace

namespace {

// Alive replies on a temporary address that the discovery does not know, or
// that name another device, ask the discovery for a new cycle.
TEST(DeviceRecordsOnTemporaryAddresses, UnknownOrMismatchedAddressesAskTheDiscovery) {
  LoopbackTransport::Get().Reset();
  FakeDevicePopulation population(kBus);
  population.AddPreset("one");  // type 2, number 1
  ASSERT_EQ(can::RegisterCANbus(kBus, false), 0);
  QorvDeviceInterface devices;
  auto& discovery = devices.Discovery();
  ASSERT_TRUE(PollUntil([&] { return discovery.Find(kBus) != nullptr; }, kLongMs));
  ASSERT_EQ(discovery.WaitCycle(kBus, kLongMs), 0);
  ASSERT_GE(population[0].TempNumber(), 0);
  const uint32_t reply = kTempBase + 0x140 + static_cast<uint32_t>(population[0].TempNumber());
  const auto feed = [&](uint32_t id, const Bytes& bytes) {
    devices.OnDeviceMessage(kBus, id, bytes.data(), bytes.size());
  };
  const auto& wire = population.Wire();
  // Frames with id 0x4F9BF are enumerations and those with 0x4F9FF information requests. Counting
  // each apart tells which of the two the discovery was asked for.
  const size_t enumerates = wire->SentWithId(0x4F9BF).size();

  // Accepted: the device's own address, one earlier model's form of it, and no address at all (byte 5 0xFF).
  for (const Bytes& alive : {Bytes{0x7E, 0x15, 0x04, 0xFC, 0x01, 0x00}, Bytes{0x7E, 0x02, 0x04, 0xFC, 0x07, 0xFF},
                             Bytes{0x7E, 0x02, 0x04, 0xFC, 0x01, 0x00}}) {
    feed(reply, alive);
  }
  Record* record = devices.FindDeviceRecord(kBus, 0x0204FC01);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->descriptor.responseFlags & 0x1000000, 0u);

  // A temporary address nobody holds: an information cycle, once discovery has settled.
  ASSERT_TRUE(PollUntil([&] { return discovery.IsIdleSettled(kBus); }, kLongMs));
  const size_t infoRequests = wire->SentWithId(0x4F9FF).size();
  ASSERT_TRUE(PollUntil(
      [&] {
        // The reply is fed again on each poll until a request goes out. Its address names an
        // existing device, so it is the unknown number 61 that triggers the cycle.
        feed(kTempBase + 0x140 + 61, {0x7E, 0x02, 0x04, 0xFC, 0x01, 0x00});
        return wire->SentWithId(0x4F9FF).size() > infoRequests;
      },
      kLongMs));

  // The device's temporary address naming another device: a new enumeration, and no bit.
  record->descriptor.responseFlags = 0;
  ASSERT_TRUE(PollUntil(
      [&] {
        // The address names number 7 with a last byte of 0x00, so it counts, unlike in the
        // accepted reply with 0xFF. The device behind this temporary address is number 1, hence
        // the mismatch.
        feed(reply, {0x7E, 0x02, 0x04, 0xFC, 0x07, 0x00});
        return wire->SentWithId(0x4F9BF).size() > enumerates;
      },
      kLongMs));
  EXPECT_EQ(record->descriptor.responseFlags, 0u);
  // The address named in the reply does not create a record either.
  EXPECT_EQ(devices.FindDeviceRecord(kBus, 0x0204FC07), nullptr);
}

}  // namespace
