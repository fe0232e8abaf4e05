// The flash records' check word, the device record read at initialisation
// (valid, short, corrupt, oversized, with a number out of range) and the
// rewrite of the device record page.
#include <cstring>
#include <filesystem>
#include <vector>

#include "firmware_harness.hpp"
#include "flash_files.hpp"
#include "simulators/host/sim_flash.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

namespace fs = std::filesystem;

using FlashRecords = FirmwareTest;

TEST_F(FlashRecords, TheCheckWordMakesTheWordsSumToZero) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF};
  EXPECT_EQ(Firmware_Checksum16(bytes, 4), 0xF9FCu);  // -(0x0201 + 0x0403)
  EXPECT_EQ(Firmware_Checksum16(bytes, 5), 0xF9FCu);  // a last odd byte is not summed
  EXPECT_EQ(Firmware_Checksum16(bytes, 0), 0u);
  const uint8_t intact[] = {0x01, 0x02, 0xFC, 0xF9, 0x03, 0x04};
  EXPECT_EQ(Firmware_Checksum16(intact, sizeof intact), 0u);
}

TEST_F(FlashRecords, TheDeviceRecordGivesTheDeviceNumberWhenIntact) {
  struct Case {
    const char* what;
    std::vector<uint8_t> page;
    uint16_t number;  // in the record and the instance
  };
  std::vector<uint8_t> wrongMagic = FlashRecordPage(280, {{6, 9}});
  wrongMagic[0] = 0x04;
  const Case cases[] = {
      {"valid", FlashRecordPage(280, {{6, 9}}), 9},
      {"longest that is read", FlashRecordPage(1530, {{6, 12}, {1534, 0xBEEF}}), 12},
      {"payload below 280", FlashRecordPage(278, {{6, 9}}), 0},
      {"odd payload", FlashRecordPage(281, {{6, 9}}), 0},
      {"corrupt", FlashRecordPage(280, {{6, 9}}, false), 0},
      {"wrong magic", wrongMagic, 0},
      {"number 63", FlashRecordPage(280, {{6, 63}}), 0},
      {"number 1000", FlashRecordPage(280, {{6, 1000}}), 0},
      // Longer than the 1536 bytes read: absent, whatever its check word.
      {"beyond the scratch area", FlashRecordPage(1532, {{6, 9}}), 0},
      {"announcing 3066 bytes", FlashRecordPage(3066, {{6, 9}}), 0},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(DevicePageFile(id, 0x29800), c.page);
    const FirmwareInstance& fw = Boot(id);
    EXPECT_EQ(GetLe16(fw.flash.deviceRecord, 6), c.number);
    EXPECT_EQ(fw.enumeration.timeoutMs, 10 * c.number + 300);  // set from the record's number
    EXPECT_EQ(fw.deviceNumber, id);                             // then the host's id
    ++id;
  }
}

TEST_F(FlashRecords, ARecordIsCheckedWithinTheBytesThatWereRead) {
  // The scratch bytes alone on the heap: a read past them is an error of its own.
  struct Case {
    uint16_t length;
    int result;
  };
  const Case cases[] = {{1530, 1530}, {1532, -1}, {3066, -1}, {3068, -1}, {24, 24}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> page = FlashRecordPage(c.length, {});
    const std::vector<uint8_t> scratch(page.begin(), page.begin() + kScratchBytes);
    EXPECT_EQ(Firmware_FlashRecordLength(scratch.data()), c.result) << c.length;
  }
}

TEST_F(FlashRecords, AtMost286BytesOfTheDeviceRecordAreKept) {
  std::vector<uint8_t> page = FlashRecordPage(300, {{6, 63}, {8, 0x1234}, {284, 0xABCD}, {286, 0x5555}});
  WriteFile(DevicePageFile(3, 0x29800), page);
  const FirmwareInstance& fw = Boot(3);
  PutLe16(page, 6, 0);  // the number out of range is replaced in the record too
  EXPECT_EQ(std::memcmp(fw.flash.deviceRecord, page.data(), kDeviceRecordBytes), 0);

  // A shorter valid record leaves the rest of the 286 bytes zero.
  WriteFile(DevicePageFile(4, 0x29800), FlashRecordPage(280, {{6, 7}}));
  const FirmwareInstance& other = Boot(4);
  EXPECT_EQ(GetLe16(other.flash.deviceRecord, 0), 0x1603u);
  EXPECT_EQ(GetLe16(other.flash.deviceRecord, 6), 7u);
}

TEST_F(FlashRecords, TheDevicePageIsRewrittenWholeOrErased) {
  MakeCurrent(Boot(6));
  const std::string file = DevicePageFile(6, 0x29800);
  const std::vector<uint8_t> source = Pattern(2048, 3);
  ASSERT_EQ(Firmware_WriteSettingsPage(source.data()), 0);
  std::vector<uint8_t> expected(source.begin(), source.begin() + 1536);
  expected.resize(2048, 0);
  EXPECT_EQ(FileBytes(file), expected);

  // A write that fails keeps the record that is there.
  fs::create_directory(file + ".tmp");
  const std::vector<uint8_t> other = Pattern(1536, 9);
  EXPECT_EQ(Firmware_WriteSettingsPage(other.data()), -1);
  EXPECT_EQ(FileBytes(file), expected);
  fs::remove(file + ".tmp");

  ASSERT_EQ(Firmware_WriteSettingsPage(nullptr), 0);
  EXPECT_EQ(fs::file_size(file), 0u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
