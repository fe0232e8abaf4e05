// A sensor's persistent records and settings, tested from inside its plug-in
// (one executable per sensor): the instance, the boot that reads both copies
// of both records in 16-byte steps, the store that writes a changed record
// back chunk by chunk and verifies each chunk in the file, the settings page
// (and the Auklin2's second settings page), and a record that a second
// process loads again.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/sensors/sensor_instance.hpp"
#include "tests/simulators/host/plugin_harness.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/sim_host_instruments.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// kSensor is a constant of the executable, so the choice is made at compile time and each build
// checks one sensor's numbers.
constexpr bool kAuklin2 = kSensor.modelCode == 0x315;
// Carries the working directory from the parent test to its child process at the end of the file.
constexpr const char* kWorkDirVariable = "TARVANE_SENSOR_STORE_DIR";
// The settings record: the Auklin2's 600 bytes (payload 594, device number at
// 72, text buffer 1 at 76), the others' 286 (280, 6, 26).
constexpr size_t kSettingsBytes = kAuklin2 ? 600 : 286;
// The payload length stored in a page leaves out the first 6 bytes (tag, sum and the length
// itself): 594 + 6 = 600, 280 + 6 = 286.
constexpr uint16_t kSettingsPayload = kAuklin2 ? 594 : 280;
constexpr size_t kNumberAt = kAuklin2 ? 72 : 6;
constexpr size_t kText1At = kAuklin2 ? 76 : 26;

// A file that cannot be opened gives an empty vector and no error, so the size has to be known
// before the result is indexed.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
// Creates the directory first, because tests place files before a device exists that could have
// made it.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// File names carry the device id, and the tests use different ids, so one test does not pick up
// another's records. The two tests on id 3 share it on purpose: one writes in a child process, the
// other loads.
class SensorStorageTest : public PluginTest {
 protected:
  // The cast is unchecked: the handle must belong to a live device of this plug-in, and the
  // reference dies with that device.
  static FirmwareInstance& Fw(uint64_t handle) { return static_cast<FirmwareInstance&>(CoreOf(handle)); }
  // Files of a device booted with {id, 0}.
  static std::filesystem::path ExtFile(int id) {
    // The 0 before the id is a literal and not padding: id 4 gives "04", id 12 gives "012". The
    // path is relative, so it follows the process's current directory.
    return std::filesystem::path("qorv_sim") /
           (std::string(kSensor.deviceName) + " - 0" + std::to_string(id) + " - 0 - ext.dat");
  }
  // The page goes into the name in decimal, so page 0x2A000 ends in " - 172032.dat".
  static std::filesystem::path SettingsFile(int id, uint32_t page = kSensor.settingsPage) {
    return std::filesystem::path("qorv_sim") /
           (std::string(kSensor.deviceName) + " - 0" + std::to_string(id) + " - " + std::to_string(page) + ".dat");
  }
  // A failed ASSERT leaves just this helper. The failure is recorded, but the calling test goes
  // on.
  void Step(uint64_t handle, uint16_t ms) { ASSERT_EQ(Api().StepDevice(handle, ms), 0); }
  // Steps with 0 ms until the store is idle again; the number of steps.
  int StepUntilIdle(uint64_t handle, const FlashStore& store, int limit = 400) {
    int steps = 0;
    // The store is still idle right after it is marked dirty, and the first step is what starts
    // the write. Testing before stepping would return at once with nothing written. The limit ends
    // the loop for a store that never gets back to idle, and the caller then sees the limit as the
    // count.
    do {
      Step(handle, 0);
      ++steps;
    } while (store.saveState != kSaveIdle && steps < limit);
    return steps;
  }
  // Marks the config record dirty with the waits passed, and writes it.
  void WriteConfig(uint64_t handle) {
    FirmwareInstance& fw = Fw(handle);
    Firmware_MarkDirty(fw.storage.config);
    // 100 is well above the 5 ms and 10 ms gaps that a write waits for, so the next 0 ms step can
    // start it.
    fw.storage.config.msSinceSave = 100;
    fw.storage.msSinceChunk = 100;
    StepUntilIdle(handle, fw.storage.config);
  }
  void TearDown() override {
    // The switches are not tied to a device. A test that an ASSERT ends early would otherwise
    // leave them on for the next test.
    SimFlash_SetFailureForTests(false, false);
    PluginTest::TearDown();
  }
};

// A settings page of this sensor's layout: tag, payload length, device number
// and one marker byte at byte 40, summed over length + 6 bytes (off by one
// when not intact).
std::vector<uint8_t> SettingsPage(uint16_t tag, uint16_t length, bool intact, uint16_t number, uint8_t marker) {
  // Bytes 2 and 3 stay zero until the sum is stored there, so the sum must be written last, after
  // all the other fields.
  std::vector<uint8_t> page(kFlashPageBytes, 0);
  WriteLe16(page.data(), tag);
  WriteLe16(page.data() + 4, length);
  WriteLe16(page.data() + kNumberAt, number);
  page[40] = marker;
  // A length of 3068 would sum 3074 bytes and run past the 2048-byte page, so the range stops at
  // the page end.
  const size_t summed = std::min<size_t>(length + 6u, kFlashPageBytes);
  // With the right sum the words of the record add up to 0 modulo 65536; the extra 1 makes them
  // add up to 1.
  WriteLe16(page.data() + 2, static_cast<uint16_t>(Firmware_Checksum16(page.data(), summed) + (intact ? 0 : 1)));
  return page;
}
std::vector<uint8_t> IntactSettingsPage(uint16_t number, uint8_t marker) {
  return SettingsPage(0x1603, kSettingsPayload, true, number, marker);
}

// A valid copy of a record with the sequence and a body byte.
std::vector<uint8_t> Copy(const SensorRecordLayout& layout, uint8_t sequence, uint8_t body) {
  // The body byte fills the whole copy first and the 4-byte head is then written over it. Bytes 2
  // and 3 must be zero while the sum is taken, or the fill would be counted in it.
  std::vector<uint8_t> copy(layout.bytes, body);
  copy[0] = static_cast<uint8_t>(layout.tag | sequence);
  copy[1] = 0;
  copy[2] = copy[3] = 0;
  WriteLe16(copy.data() + 2, Firmware_Checksum16(copy.data(), copy.size()));
  return copy;
}

TEST_F(SensorStorageTest, InstanceRegistryAndSlots) {
  const uint64_t handle = Create(5);
  EXPECT_EQ(CoreOf(handle).size, kSimPlugin.instanceSize);
  if (kSensor.modelCode == 0x105) {
    EXPECT_EQ(CoreOf(handle).size, 11616u);
  }
  // Starting from 99 shows that a refused create sets the handle to 0 and does not just leave it
  // alone.
  uint64_t other = 99;
  EXPECT_EQ(Api().CreateDevice(63, &other), -1);
  EXPECT_EQ(other, 0u);
  // Id 5 is held by the device created above, so a second device with it is refused.
  EXPECT_EQ(Api().CreateDevice(5, &other), -1);
  EXPECT_EQ(other, 0u);
  // No device has this handle, and the step reports that with 1200.
  EXPECT_EQ(Api().StepDevice(handle + 8, 1), 1200);
}

TEST_F(SensorStorageTest, ChecksumMakesEveryBlockSumToZero) {
  // The blocks cover no data, a zero sum, wrap-around and a longer record. The last one holds the
  // words 0x1234 and 0x7FFF, which add up to 0x9233, so its check is 0x6DCD.
  const std::vector<std::vector<uint8_t>> blocks = {
      {}, {0x00, 0x00}, {0xFF, 0xFF}, {0x01, 0x00, 0x02, 0x00}, std::vector<uint8_t>(336, 0xA7), {0x34, 0x12, 0xFF, 0x7F}};
  for (std::vector<uint8_t> block : blocks) {
    const uint16_t check = Firmware_Checksum16(block.data(), block.size());
    // The check goes in low byte first, as the words are read. The blocks have even lengths, so it
    // lands on a word boundary.
    block.push_back(static_cast<uint8_t>(check));
    block.push_back(static_cast<uint8_t>(check >> 8));
    uint16_t sum = 0;
    for (size_t i = 0; i < block.size(); i += 2) sum = static_cast<uint16_t>(sum + ReadLe16(block.data(), i));
    EXPECT_EQ(sum, 0) << block.size();
    // The other tests rely on this: a stored record is intact when the checksum over all its
    // bytes, sum included, is 0.
    EXPECT_EQ(Firmware_Checksum16(block.data(), block.size()), 0);
  }
}

TEST_F(SensorStorageTest, BootWithNoFilesReadsEveryCopyAndLoadsZeroRecords) {
  const uint64_t handle = CreateAndInit(4);
  FirmwareInstance& fw = Fw(handle);
  EXPECT_EQ(fw.storage.boot.state, kFirmwareRunningState);
  EXPECT_EQ(fw.deviceNumber, 4);
  for (const FlashStore* store : {&fw.storage.config, &fw.storage.fault}) {
    EXPECT_EQ(store->loaded, 1);
    // With no valid copy on file the first write goes to copy 0 with sequence 1.
    EXPECT_EQ(store->nextCopy, 0);
    EXPECT_EQ(store->nextSequence, store->tag | 1);
    EXPECT_EQ(std::vector<uint8_t>(store->liveImage, store->liveImage + store->imageBytes),
              std::vector<uint8_t>(store->imageBytes, 0));
  }
  // Booting reads but does not create the file.
  EXPECT_FALSE(std::filesystem::exists(ExtFile(4)));

  // The reads, step by step from state 0: fault copies, then config copies.
  fw.storage.boot.state = kBootStart;
  int reads[4] = {};
  for (int step = 0; step < 100 && fw.storage.boot.state != kSensorBootLoad; ++step) {
    const int32_t before = fw.storage.boot.state;
    Firmware_BootStep(fw.storage);
    // The state is taken before the step, since the step may move it on. State 2 counts towards
    // the first fault copy; the states after kSensorBootReadFault0 map to 1, 2 and 3 by
    // subtraction.
    if (before == 2 || before == kSensorBootReadFault0) ++reads[0];
    if (before > kSensorBootReadFault0 && before < kSensorBootLoad) ++reads[before - kSensorBootReadFault0];
  }
  // One read per 16 bytes: 336 / 16 = 21 and 176 / 16 = 11.
  const int configReads = kAuklin2 ? 21 : 11;
  EXPECT_EQ(reads[0], 5);
  EXPECT_EQ(reads[1], 5);
  EXPECT_EQ(reads[2], configReads);
  EXPECT_EQ(reads[3], configReads);
}

TEST_F(SensorStorageTest, ConfigWritesAlternateBetweenTheCopies) {
  const uint64_t handle = CreateAndInit(6);
  FirmwareInstance& fw = Fw(handle);
  const SensorRecordLayout& layout = kSensor.config;
  fw.storage.configRecord[20] = 0x5C;
  WriteConfig(handle);
  std::vector<uint8_t> image = ReadBytes(ExtFile(6));
  ASSERT_EQ(image.size(), kFlashPageBytes);
  // The low bits of byte 0 hold the sequence, 1 for the first write; the high ones hold the
  // record's tag.
  EXPECT_EQ(image[0], kAuklin2 ? 0xC1 : 0xB1);
  EXPECT_EQ(image[20], 0x5C);
  EXPECT_EQ(Firmware_Checksum16(image.data(), layout.bytes), 0);
  // Copy 1 is still blank after the first write.
  EXPECT_EQ(image[layout.offsets[1]], 0);

  fw.storage.configRecord[20] = 0x5D;
  WriteConfig(handle);
  image = ReadBytes(ExtFile(6));
  // Copy 1 starts where copy 0 ends, as the offset equals the record size.
  EXPECT_EQ(layout.offsets[1], kAuklin2 ? 336u : 176u);
  EXPECT_EQ(image[layout.offsets[1]], kAuklin2 ? 0xC2 : 0xB2);
  EXPECT_EQ(image[layout.offsets[1] + 20], 0x5D);
  EXPECT_EQ(image[20], 0x5C);  // copy 0 kept
  EXPECT_EQ(Firmware_Checksum16(image.data() + layout.offsets[1], layout.bytes), 0);
}

TEST_F(SensorStorageTest, CopyOneThatDoesNotSucceedCopyZeroLeavesCopyZeroLoaded) {
  const SensorRecordLayout& layout = kSensor.config;
  std::vector<uint8_t> image(kFlashPageBytes, 0);
  // Both copies have a valid sum, but 5 does not follow 3, so copy 1 is passed over although its
  // sequence is higher. It would have to carry 4 to be taken.
  const std::vector<uint8_t> copy0 = Copy(layout, 3, 0x11);
  const std::vector<uint8_t> copy1 = Copy(layout, 5, 0x22);
  std::copy(copy0.begin(), copy0.end(), image.begin() + layout.offsets[0]);
  std::copy(copy1.begin(), copy1.end(), image.begin() + layout.offsets[1]);
  // The file has to be in place before the device is created, because boot is what reads it.
  WriteBytes(ExtFile(7), image);

  const uint64_t handle = CreateAndInit(7);
  FirmwareInstance& fw = Fw(handle);
  EXPECT_EQ(std::vector<uint8_t>(fw.storage.configRecord, fw.storage.configRecord + layout.bytes), copy0);
  EXPECT_EQ(fw.storage.config.nextCopy, 1);
  WriteConfig(handle);
  image = ReadBytes(ExtFile(7));
  // The next write replaces the rejected copy and continues from the loaded sequence: 3 + 1 = 4.
  EXPECT_EQ(image[layout.offsets[1]], layout.tag | 4);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + layout.bytes), copy0);
}

TEST_F(SensorStorageTest, WriteWaitsForBothGapsAndTakesThreeStepsPerChunk) {
  const uint64_t handle = CreateAndInit(8);
  FlashStore& store = Fw(handle).storage.config;
  // The chunk gap is counted in the storage and the save gap in the store itself, so the test sets
  // them separately.
  uint16_t& sinceChunk = Fw(handle).storage.msSinceChunk;
  struct Case {
    uint16_t sinceWrite, sinceChunk;
    bool starts;
  };
  // 4 ms and 9 ms are each one short of their gap while the other is long passed; 5 and 10 are
  // just enough. The starting case must stay last, since the rest of the test carries on with its
  // write.
  for (const Case c : {Case{4, 100, false}, Case{100, 9, false}, Case{5, 10, true}}) {
    SCOPED_TRACE(::testing::Message() << c.sinceWrite << " " << c.sinceChunk);
    Firmware_MarkDirty(store);
    store.msSinceSave = c.sinceWrite;
    sinceChunk = c.sinceChunk;
    Step(handle, 0);
    EXPECT_EQ(store.saveState != kSaveIdle, c.starts);
  }
  // Started: one step to the first chunk, then write, verify and advance per chunk.
  const int expectedChunks = static_cast<int>(kSensor.config.bytes / 16);
  // The step that left idle was taken in the loop above and is not counted here. That leaves 1 + 3
  // * 21 = 64 steps for the Auklin2 and 1 + 3 * 11 = 34 for the others.
  EXPECT_EQ(StepUntilIdle(handle, store), 1 + 3 * expectedChunks);
  EXPECT_EQ(kSensor.config.bytes, kAuklin2 ? 336u : 176u);
  EXPECT_EQ(store.storeFlags & kStoreError, 0u);
  // The 0 ms steps add nothing to the count, so this is the value the finished write left.
  EXPECT_EQ(store.msSinceSave, 0);

  // The pass counts the gaps: a new write starts 10 ms after the last chunk.
  Firmware_MarkDirty(store);
  int ms = 0;
  while (store.saveState == kSaveIdle && ms < 50) {
    Step(handle, 1);
    ++ms;
  }
  EXPECT_EQ(ms, 11);  // the 11th pass sees the 10 ms counted by the passes before it
}

TEST_F(SensorStorageTest, FailingWritesSetTheErrorFlagAndRestartAfterRecovery) {
  // A blank page holds no valid copy, and it gives the test known contents to compare with after
  // the failed writes.
  WriteBytes(ExtFile(9), std::vector<uint8_t>(kFlashPageBytes, 0));
  const uint64_t handle = CreateAndInit(9);
  FirmwareInstance& fw = Fw(handle);
  FlashStore& store = fw.storage.config;
  fw.storage.configRecord[30] = 0x77;

  // The second switch makes writes fail; the first one, used in the next test, makes reads fail.
  SimFlash_SetFailureForTests(false, true);
  Firmware_MarkDirty(store);
  store.msSinceSave = 100;
  fw.storage.msSinceChunk = 100;
  int steps = 0;
  while ((store.storeFlags & kStoreError) == 0 && steps < 50) {
    Step(handle, 0);
    ++steps;
  }
  // The error flag comes up after the third failed verify, not the first.
  EXPECT_EQ(store.mismatchCount, 3);
  EXPECT_EQ(ReadBytes(ExtFile(9)), std::vector<uint8_t>(kFlashPageBytes, 0));

  // 500 ms in write-error state: the boot machine restarts the write.
  bool restarted = false;
  // Steps of 1 ms, checked after each one, so that the passing restart state is not missed. 700
  // leaves room beyond the 500 ms.
  for (int ms = 0; ms < 700 && !restarted; ++ms) {
    Step(handle, 1);
    restarted = fw.storage.boot.state == kSensorBootRestart;
  }
  ASSERT_TRUE(restarted);
  EXPECT_EQ(store.errorMs, 0);

  SimFlash_SetFailureForTests(false, false);
  // Idle alone is not enough, because a store with a pending request is also idle until its gaps
  // have passed.
  for (int ms = 0; ms < 200 && !(store.saveState == kSaveIdle && store.saveRequest == 0); ++ms) Step(handle, 1);
  EXPECT_EQ(store.saveState, kSaveIdle);
  EXPECT_EQ(store.storeFlags & kStoreError, 0u);
  EXPECT_EQ(fw.storage.boot.state, kFirmwareRunningState);
  const std::vector<uint8_t> image = ReadBytes(ExtFile(9));
  ASSERT_EQ(image.size(), kFlashPageBytes);
  // The change made before the failure reaches the file without being marked dirty again.
  EXPECT_EQ(image[30], 0x77);
  EXPECT_EQ(Firmware_Checksum16(image.data(), kSensor.config.bytes), 0);
}

TEST_F(SensorStorageTest, UnreadableImageIsNeverOverwritten) {
  std::vector<uint8_t> before(kFlashPageBytes);
  // The values wrap at 256, and as 7 is odd, 256 bytes in a row all differ, so a shifted or
  // overwritten stretch shows up.
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7);
  WriteBytes(ExtFile(10), before);
  const uint64_t handle = CreateAndInit(10);
  FirmwareInstance& fw = Fw(handle);
  // Reads start to fail after boot, so it is the write that meets the unreadable file. Both config
  // copies share that file, and writing a chunk without knowing the old contents could lose the
  // rest.
  SimFlash_SetFailureForTests(true, false);
  Firmware_MarkDirty(fw.storage.config);
  fw.storage.config.msSinceSave = 100;
  fw.storage.msSinceChunk = 100;
  for (int i = 0; i < 60; ++i) Step(handle, 0);
  EXPECT_NE(fw.storage.config.storeFlags & kStoreError, 0u);
  SimFlash_SetFailureForTests(false, false);
  EXPECT_EQ(ReadBytes(ExtFile(10)), before);
}

TEST_F(SensorStorageTest, SavedSettingsPage) {
  const uint64_t handle = CreateAndInit(11);
  FirmwareInstance& fw = Fw(handle);
  // The save is called directly and not through StepDevice, so the test makes this device the
  // current one itself.
  SimHost_SetCurrent(&fw);
  // A text buffer is a 16-bit length followed by the characters, with no terminator counted.
  WriteLe16(fw.storage.settings.deviceRecord + kText1At, 3);
  std::memcpy(fw.storage.settings.deviceRecord + kText1At + 2, "abc", 3);
  ASSERT_EQ(Firmware_SaveSettings(fw.storage), 0);
  const std::vector<uint8_t> page = ReadBytes(SettingsFile(11));
  ASSERT_EQ(page.size(), kFlashPageBytes);
  EXPECT_EQ(page[0], 0x03);
  EXPECT_EQ(page[1], 0x16);
  EXPECT_EQ(ReadLe16(page.data(), 4), kSettingsPayload);
  EXPECT_EQ(Firmware_Checksum16(page.data(), kSettingsBytes), 0);
  EXPECT_EQ(ReadLe16(page.data(), kText1At), 3);
  EXPECT_EQ(std::string(page.begin() + kText1At + 2, page.begin() + kText1At + 5), "abc");
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 1536, page.end()), std::vector<uint8_t>(512, 0));

  // A device of the same identity loads it again.
  SimDeviceRegistry::Instance().DiscardAllForTests();
  const uint64_t again = CreateAndInit(11);
  EXPECT_EQ(std::memcmp(Fw(again).storage.settings.deviceRecord + kText1At + 2, "abc", 3), 0);
}

// A save writes the record over the head of the page image and keeps the
// page's bytes beyond it.
TEST_F(SensorStorageTest, ASettingsSaveKeepsThePageBeyondTheRecord) {
  std::vector<uint8_t> page = IntactSettingsPage(0, 0);
  // 14 bytes past the record: 614 for the Auklin2, 300 for the others. The sum covers just the
  // record, so bytes changed out here leave the page intact.
  const size_t beyond = kSettingsBytes + 14;
  page[beyond] = 0x5A;
  // The last byte before the final 512, which a saved page holds as zeros in the test above.
  page[1535] = 0xA5;
  WriteBytes(SettingsFile(12), page);
  const uint64_t handle = CreateAndInit(12);
  FirmwareInstance& fw = Fw(handle);
  SimHost_SetCurrent(&fw);
  fw.storage.settings.deviceRecord[40] = 0x42;
  ASSERT_EQ(Firmware_SaveSettings(fw.storage), 0);
  const std::vector<uint8_t> saved = ReadBytes(SettingsFile(12));
  ASSERT_EQ(saved.size(), kFlashPageBytes);
  EXPECT_EQ(saved[40], 0x42);
  EXPECT_EQ(saved[beyond], 0x5A);
  EXPECT_EQ(saved[1535], 0xA5);
  EXPECT_EQ(Firmware_Checksum16(saved.data(), kSettingsBytes), 0);
}

TEST_F(SensorStorageTest, SettingsPagesThatDoNotLoad) {
  // The Auklin2 takes records from payload 336 on, the others from 280 on.
  const uint16_t least = kAuklin2 ? 336 : 280;
  const uint16_t written = kSettingsPayload;
  struct Case {
    const char* name;
    uint16_t tag, length;
    bool intact;
    uint16_t number;
    bool loads;
  };
  // The pages with a short length or wrong tag carry a matching sum, so it is the length or tag
  // that turns them down. Number 63 is different: the record loads, but its number does not.
  const Case cases[] = {
      {"valid", 0x1603, written, true, 5, true},
      {"least length", 0x1603, least, true, 6, true},
      {"odd length", 0x1603, static_cast<uint16_t>(least + 1), true, 5, false},
      {"below the least length", 0x1603, static_cast<uint16_t>(least - 2), true, 5, false},
      {"above 3066", 0x1603, 3068, true, 5, false},
      {"wrong tag", 0x1604, written, true, 5, false},
      {"bad sum", 0x1603, written, false, 5, false},
      {"number 63", 0x1603, written, true, 63, true},
  };
  // A new id for each case keeps it from finding the file of the case before.
  int id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(SettingsFile(id), SettingsPage(c.tag, c.length, c.intact, c.number, 0x42));
    const uint64_t handle = CreateAndInit(id);
    SimHost_SetCurrent(&CoreOf(handle));
    const uint8_t* record = Fw(handle).storage.settings.deviceRecord;
    EXPECT_EQ(record[40], c.loads ? 0x42 : 0);
    // 63 is out of range, as it is for CreateDevice, and the number reads 0, the same as when
    // nothing loads.
    EXPECT_EQ(ReadLe16(record, kNumberAt), c.loads && c.number < 63 ? c.number : 0);
    ++id;
  }
}

// The Auklin2 reads its settings from a second page when the settings page
// holds no intact record; the others have no second page.
TEST_F(SensorStorageTest, ASettingsPageThatDoesNotLoadFallsBackToTheSecondPage) {
  if (!kAuklin2) GTEST_SKIP() << "only the Auklin2 has a second settings page";
  constexpr uint32_t kFallback = 0x2A000;
  struct Case {
    const char* name;
    // An empty optional means that the page's file is not written at all.
    std::optional<std::vector<uint8_t>> settings, fallback;
    uint8_t marker;  // of the record that loads, 0 for none
    uint16_t number;
  };
  // The settings page carries number 5 and marker 0x11, the second page 7 and 0x22, so the loaded
  // record shows where it came from. A length of 334 is 2 below the least one.
  const Case cases[] = {
      {"no settings page", std::nullopt, IntactSettingsPage(7, 0x22), 0x22, 7},
      {"settings page not intact", SettingsPage(0x1603, 594, false, 5, 0x11), IntactSettingsPage(7, 0x22), 0x22, 7},
      {"settings page too short", SettingsPage(0x1603, 334, true, 5, 0x11), IntactSettingsPage(7, 0x22), 0x22, 7},
      {"both intact", IntactSettingsPage(5, 0x11), IntactSettingsPage(7, 0x22), 0x11, 5},
      {"neither intact", SettingsPage(0x1604, 594, true, 5, 0x11), SettingsPage(0x1603, 594, false, 7, 0x22), 0, 0},
  };
  int id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.settings) WriteBytes(SettingsFile(id), *c.settings);
    if (c.fallback) WriteBytes(SettingsFile(id, kFallback), *c.fallback);
    const uint64_t handle = CreateAndInit(id);
    const uint8_t* record = Fw(handle).storage.settings.deviceRecord;
    EXPECT_EQ(record[40], c.marker);
    EXPECT_EQ(ReadLe16(record, 72), c.number);
    ++id;
  }

  // A save after a fallback writes the settings page, with the second page's
  // bytes beyond the record, and leaves the second page as it was; the next
  // load takes the settings page.
  std::vector<uint8_t> fallback = IntactSettingsPage(0, 0x22);
  // Byte 700 lies past the 600-byte record, outside the sum, so the page still loads.
  fallback[700] = 0x5A;
  WriteBytes(SettingsFile(50, kFallback), fallback);
  const uint64_t handle = CreateAndInit(50);
  FirmwareInstance& fw = Fw(handle);
  SimHost_SetCurrent(&fw);
  fw.storage.settings.deviceRecord[40] = 0x33;
  ASSERT_EQ(Firmware_SaveSettings(fw.storage), 0);
  const std::vector<uint8_t> saved = ReadBytes(SettingsFile(50));
  ASSERT_EQ(saved.size(), kFlashPageBytes);
  EXPECT_EQ(Firmware_Checksum16(saved.data(), 600), 0);
  EXPECT_EQ(saved[40], 0x33);
  EXPECT_EQ(saved[700], 0x5A);
  EXPECT_EQ(ReadBytes(SettingsFile(50, kFallback)), fallback);
  // Both pages now hold an intact record. Marker 0x33 can come from the settings page alone, as
  // the second one still has 0x22.
  SimDeviceRegistry::Instance().DiscardAllForTests();
  EXPECT_EQ(Fw(CreateAndInit(50)).storage.settings.deviceRecord[40], 0x33);
}

// Run in a child process by the test below, in the directory it names.
TEST_F(SensorStorageTest, DISABLED_WriteConfigRecordForTheNextProcess) {
  const char* dir = std::getenv(kWorkDirVariable);
  ASSERT_NE(dir, nullptr);
  // The file paths are relative, so the directory must be changed before the device is created.
  std::filesystem::current_path(dir);
  const uint64_t handle = CreateAndInit(3);
  FirmwareInstance& fw = Fw(handle);
  // Bytes 0 to 3 hold the tag with the sequence and the sum, which the write sets, so the pattern
  // starts at 4.
  for (uint32_t i = 4; i < kSensor.config.bytes; ++i) fw.storage.configRecord[i] = static_cast<uint8_t>(i * 3);
  WriteConfig(handle);
  ASSERT_EQ(fw.storage.config.storeFlags & kStoreError, 0u);
}

TEST_F(SensorStorageTest, RecordWrittenByOneProcessLoadsInTheNext) {
  // The child inherits the environment, so the variable must be set before it is started.
  ASSERT_EQ(::setenv(kWorkDirVariable, std::filesystem::current_path().c_str(), 1), 0);
  // The name is a plain string and has to be changed along with the test above.
  const qorv::tarvane::testing::ChildResult child = qorv::tarvane::testing::RunTestInChild("SensorStorageTest.DISABLED_WriteConfigRecordForTheNextProcess");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  const uint64_t handle = CreateAndInit(3);
  const FirmwareInstance& fw = Fw(handle);
  EXPECT_EQ(fw.storage.configRecord[0], kSensor.config.tag | 1);
  for (uint32_t i = 4; i < kSensor.config.bytes; ++i) {
    // The pattern wraps at 256: byte 100 holds 300 - 256 = 44.
    ASSERT_EQ(fw.storage.configRecord[i], static_cast<uint8_t>(i * 3)) << i;
  }
  // The child's single write went to copy 0, so the next one is due in copy 1.
  EXPECT_EQ(fw.storage.config.nextCopy, 1);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
