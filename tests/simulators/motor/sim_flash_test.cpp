// The simulated flash files of a device, byte for byte: their folder and names,
// reads of missing, empty, short and long files, whole-image writes that
// replace a file only once it is complete, and the erase.
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware_harness.hpp"
#include "flash_files.hpp"
#include "simulators/host/sim_flash.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

namespace fs = std::filesystem;

// Every file left in the flash folder, by name.
std::vector<std::string> FolderEntries() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("qorv_sim")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SimFlash : public FirmwareTest {
 protected:
  // A device whose files the flash calls use.
  FirmwareInstance& Device(int id) {
    FirmwareInstance& fw = Boot(id);
    MakeCurrent(fw);
    return fw;
  }
};

TEST_F(SimFlash, FilesLiveInOneFolderNamedByDeviceWordsAndPage) {
  EXPECT_FALSE(fs::exists("qorv_sim"));  // a fresh working directory
  FirmwareInstance& fw = Device(3);
  EXPECT_EQ(SimFlash_PageFilePath(0x29800).View(), PageFile("03", 169984));
  EXPECT_TRUE(fs::is_directory("qorv_sim"));
  EXPECT_EQ(PageFile("03", 169984), kDrakmor ? "qorv_sim/Drakmor vers. C - 03 - 169984.dat"
                                             : "qorv_sim/Quellis - 03 - 169984.dat");
  EXPECT_EQ(SimFlash_PageFilePath(0x2A800).View(), PageFile("03", 174080));
  EXPECT_EQ(SimFlash_PageFilePath(0x2B000).View(), PageFile("03", 176128));
  EXPECT_EQ(SimFlash_ExtFilePath().View(), ExtFile("03"));

  MakeCurrent(Device(12));
  EXPECT_EQ(SimFlash_ExtFilePath().View(), kDrakmor ? "qorv_sim/Drakmor vers. C - 012 - 0 - ext.dat"
                                                    : "qorv_sim/Quellis - 012 - 0 - ext.dat");

  // Boot word 1 first, then boot word 0, both in decimal.
  fw.bootWord1 = UINT64_MAX;
  fw.bootWord0 = 1234;
  MakeCurrent(fw);
  EXPECT_EQ(SimFlash_PageFilePath(0xFFFFFFFF).View(), PageFile("184467440737095516151234", 4294967295u));

  SimHost_SetCurrent(nullptr);  // no device: no name, and nothing to read or write
  EXPECT_TRUE(SimFlash_PageFilePath(0x29800).View().empty());
  uint8_t image[kFlashPageBytes];
  EXPECT_EQ(SimFlash_ReadPage(0x29800, image), -1);
  EXPECT_EQ(SimFlash_WritePage(image), -1);
  EXPECT_EQ(SimFlash_ReadExt16(0, image), 0);
}

TEST_F(SimFlash, AWriteGivesExactlyTheImageAndLeavesNoTemporaryFile) {
  Device(3);
  const std::vector<uint8_t> page = Pattern(kFlashPageBytes, 1);
  ASSERT_EQ(SimFlash_WritePage(page.data()), 0);
  EXPECT_EQ(FileBytes(PageFile("03", 169984)), page);

  const std::vector<uint8_t> ext = Pattern(kFlashPageBytes, 100);
  ASSERT_EQ(SimFlash_WriteExtImage(ext.data()), 0);
  EXPECT_EQ(FileBytes(ExtFile("03")), ext);

  // A longer file is replaced by exactly 2048 bytes.
  WriteFile(PageFile("03", 169984), Pattern(5000, 7));
  ASSERT_EQ(SimFlash_WritePage(page.data()), 0);
  EXPECT_EQ(FileBytes(PageFile("03", 169984)), page);

  const std::string pageName = fs::path(PageFile("03", 169984)).filename().string();
  const std::string extName = fs::path(ExtFile("03")).filename().string();
  std::vector<std::string> expected = {pageName, extName};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(), expected);

  // Devices keep files of their own.
  Device(4);
  ASSERT_EQ(SimFlash_WritePage(ext.data()), 0);
  EXPECT_EQ(FileBytes(PageFile("04", 169984)), ext);
  EXPECT_EQ(FileBytes(PageFile("03", 169984)), page);
}

TEST_F(SimFlash, ReadsZeroWhatTheFileDoesNotSupply) {
  Device(3);
  struct Case {
    const char* what;
    int fileBytes;  // -1: no file
    int result;
  };
  const Case cases[] = {
      {"missing", -1, -1}, {"empty", 0, 0}, {"short", 100, 0}, {"whole", 2048, 0}, {"long", 3000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(PageFile("03", 174080));
    std::vector<uint8_t> file;
    if (c.fileBytes >= 0) {
      file = Pattern(static_cast<size_t>(c.fileBytes), 1);
      WriteFile(PageFile("03", 174080), file);
    }
    std::vector<uint8_t> expected(kFlashPageBytes, 0);
    std::copy_n(file.begin(), std::min(file.size(), expected.size()), expected.begin());

    std::vector<uint8_t> image(kFlashPageBytes, 0xEE);
    EXPECT_EQ(SimFlash_ReadPage(0x2A800, image.data()), c.result);
    EXPECT_EQ(image, expected);
    image.assign(kFlashPageBytes, 0xEE);
    fs::remove(ExtFile("03"));
    if (c.fileBytes >= 0) WriteFile(ExtFile("03"), file);
    EXPECT_EQ(SimFlash_ReadExtImage(image.data()), c.result);
    EXPECT_EQ(image, expected);
  }

  // The calibration page has its own file; a folder in a file's place does not read.
  WriteFile(PageFile("03", 176128), Pattern(kFlashPageBytes, 9));
  std::vector<uint8_t> image(kFlashPageBytes, 0xEE);
  EXPECT_EQ(SimFlash_ReadPage(0x2B000, image.data()), 0);
  EXPECT_EQ(image, Pattern(kFlashPageBytes, 9));
  fs::create_directory(PageFile("03", 169984));
  EXPECT_EQ(SimFlash_ReadPage(0x29800, image.data()), -1);
  EXPECT_EQ(image, std::vector<uint8_t>(kFlashPageBytes, 0));
}

TEST_F(SimFlash, SixteenBytesOfTheExtensionImage) {
  Device(3);
  uint8_t out[kFlashExt16Bytes];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(SimFlash_ReadExt16(0, out), 0);  // no file: zeros
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(16, 0));

  const std::vector<uint8_t> ext = Pattern(kFlashPageBytes, 0);
  WriteFile(ExtFile("03"), ext);
  ASSERT_EQ(SimFlash_ReadExt16(2032, out), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(ext.begin() + 2032, ext.end()));
  ASSERT_EQ(SimFlash_ReadExt16(416, out), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(ext.begin() + 416, ext.begin() + 432));

  std::memset(out, 0xEE, sizeof out);
  for (const int index : {2033, 2048, -1, -16, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(SimFlash_ReadExt16(index, out), -1);
  }
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(16, 0xEE));

  WriteFile(ExtFile("03"), Pattern(2040, 0));  // a short image: its last 8 bytes are missing
  ASSERT_EQ(SimFlash_ReadExt16(2032, out), 0);
  std::vector<uint8_t> expected(16, 0);
  for (int i = 0; i < 8; ++i) expected[static_cast<size_t>(i)] = static_cast<uint8_t>(2032 + i);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expected);
}

TEST_F(SimFlash, AFailedWriteLeavesTheOldFileAsItWas) {
  Device(3);
  const std::vector<uint8_t> old = Pattern(kFlashPageBytes, 5);
  ASSERT_EQ(SimFlash_WritePage(old.data()), 0);
  ASSERT_EQ(SimFlash_WriteExtImage(old.data()), 0);
  // A folder holds each temporary name, so no temporary file can be made.
  fs::create_directory(PageFile("03", 169984) + ".tmp");
  fs::create_directory(ExtFile("03") + ".tmp");

  const std::vector<uint8_t> next = Pattern(kFlashPageBytes, 50);
  EXPECT_EQ(SimFlash_WritePage(next.data()), -1);
  EXPECT_EQ(SimFlash_ClearPage(), -1);
  EXPECT_EQ(SimFlash_WriteExtImage(next.data()), -1);
  EXPECT_EQ(FileBytes(PageFile("03", 169984)), old);
  EXPECT_EQ(FileBytes(ExtFile("03")), old);
  EXPECT_TRUE(fs::is_directory(PageFile("03", 169984) + ".tmp"));  // not ours to remove

  // A folder in the file's own place: the temporary file cannot be renamed over it, and goes.
  fs::remove(ExtFile("03") + ".tmp");
  fs::remove(ExtFile("03"));
  fs::create_directories(ExtFile("03") + "/inside");
  EXPECT_EQ(SimFlash_WriteExtImage(next.data()), -1);
  EXPECT_FALSE(fs::exists(ExtFile("03") + ".tmp"));
  EXPECT_TRUE(fs::is_directory(ExtFile("03") + "/inside"));
}

TEST_F(SimFlash, AnEraseLeavesAnEmptyPage) {
  Device(3);
  ASSERT_EQ(SimFlash_WritePage(Pattern(kFlashPageBytes, 5).data()), 0);
  ASSERT_EQ(SimFlash_ClearPage(), 0);
  EXPECT_EQ(fs::file_size(PageFile("03", 169984)), 0u);
  std::vector<uint8_t> image(kFlashPageBytes, 0xEE);
  EXPECT_EQ(SimFlash_ReadPage(0x29800, image.data()), 0);
  EXPECT_EQ(image, std::vector<uint8_t>(kFlashPageBytes, 0));
  ASSERT_EQ(SimFlash_ClearPage(), 0);  // twice, as the device-page writer does
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{fs::path(PageFile("03", 169984)).filename().string()});
}

TEST_F(SimFlash, TheFolderIsMadeAgainAfterAFailure) {
  Device(3);
  fs::remove_all("qorv_sim");  // made by the boot's reads
  SimFlash_ForgetFolderForTests();
  WriteFile("qorv_sim", {1, 2, 3});  // a file where the folder belongs
  const std::vector<uint8_t> page = Pattern(kFlashPageBytes, 1);
  EXPECT_EQ(SimFlash_WritePage(page.data()), -1);
  EXPECT_EQ(SimFlash_WriteExtImage(page.data()), -1);
  fs::remove("qorv_sim");
  ASSERT_EQ(SimFlash_WritePage(page.data()), 0);
  ASSERT_EQ(SimFlash_WriteExtImage(page.data()), 0);
  EXPECT_EQ(FileBytes(PageFile("03", 169984)), page);
  EXPECT_EQ(FileBytes(ExtFile("03")), page);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
