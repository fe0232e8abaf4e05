// The two configuration stores in the extension flash image: which copy a boot
// loads, how a save writes the other copy block by block, the timing of saves,
// and saves that fail.
#include <cstring>
#include <filesystem>
#include <vector>

#include "firmware_harness.hpp"
#include "flash_files.hpp"
#include "simulators/motor/firmware_entries.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

namespace fs = std::filesystem;

// The whole image file. The four copies of the two stores fill its first 512 bytes, 2 * 208 + 2 *
// 48, or 2 * 192 + 2 * 64 on Drakmor.
constexpr size_t kExtBytes = 2048;

// Where a store lives and how the test reaches it in an instance.
struct StoreSide {
  const char* name;
  // The high half of a copy's byte 0; the low half is a sequence number from 0 to 15, so the two
  // are joined with a bitwise or.
  uint8_t tag;
  uint32_t bytes;
  uint32_t offsets[2];
  // Functions rather than pointers, because the tables are constants and the instance they reach
  // into exists only after a boot.
  FlashStore& (*store)(FirmwareInstance&);
  // The image in memory that a boot fills and a save writes out, seen as plain bytes.
  uint8_t* (*live)(FirmwareInstance&);
};
const StoreSide kStoreA = {"A",
                           kDrakmor ? uint8_t{0xE0} : uint8_t{0xD0},
                           kDrakmor ? 192u : 208u,
                           {0, kDrakmor ? 192u : 208u},
                           [](FirmwareInstance& fw) -> FlashStore& { return fw.stores.a; },
                           [](FirmwareInstance& fw) { return reinterpret_cast<uint8_t*>(&fw.stores.imageA); }};
const StoreSide kStoreB = {"B",
                           0xC0,
                           kDrakmor ? 64u : 48u,
                           {kDrakmor ? 384u : 416u, kDrakmor ? 448u : 464u},
                           [](FirmwareInstance& fw) -> FlashStore& { return fw.stores.b; },
                           [](FirmwareInstance& fw) { return reinterpret_cast<uint8_t*>(&fw.stores.imageB); }};

// A store image: byte 0 `head`, a pattern from byte 4, the check word in bytes 2-3.
std::vector<uint8_t> StoreImage(const StoreSide& side, uint8_t head, uint8_t seed, bool intact = true) {
  std::vector<uint8_t> image = Pattern(side.bytes, seed);
  image[0] = head;
  image[1] = 0;
  // The checksum runs over the check word's own bytes too, so they must be 0 while it is computed.
  // Storing the result there makes the checksum of the whole image 0; with intact false it is off
  // by one and the copy is invalid.
  PutLe16(image, 2, 0);
  PutLe16(image, 2, static_cast<uint16_t>(Firmware_Checksum16(image.data(), image.size()) + (intact ? 0 : 1)));
  return image;
}

// The copy index counts from 0 here, as nextCopy does, while the boot cases count loaded copies
// from 1.
std::vector<uint8_t> Copy(const std::vector<uint8_t>& ext, const StoreSide& side, int copy) {
  const auto begin = ext.begin() + side.offsets[copy];
  return {begin, begin + side.bytes};
}

class ConfigStores : public FirmwareTest {
 protected:
  // Steps the running device until the save a request starts has ended (the
  // time gates are opened first); the steps it took and the blocks it wrote.
  struct SaveRun {
    int steps = 0;
    int blocks = 0;
  };
  // Expects a request already set in the store, or a save under way. Without either, the loop runs
  // to its bound of 1000 steps and returns that count.
  static SaveRun RunSave(FirmwareInstance& fw, FlashStore& store) {
    Firmware_MsTick(10);
    SaveRun run;
    bool started = false;
    while (run.steps < 1000) {
      // A block is counted at the change from writing to verifying, which needs the state from
      // before the step. A block written again after a mismatch would count again.
      const uint16_t before = store.saveState;
      Firmware_StateStep();
      ++run.steps;
      if (before == kSaveWriting && store.saveState == kSaveVerifying) ++run.blocks;
      // The store is also idle before the save begins, so an idle state ends the loop only once
      // the save has been seen to start.
      started = started || store.saveState != kSaveIdle;
      if (started && store.saveState == kSaveIdle) break;
    }
    // A save that ends in an error takes the firmware out of its running state, so this tells a
    // completed save from an abandoned one.
    EXPECT_EQ(fw.firmwareState.state, kFirmwareRunningState);
    return run;
  }
};

TEST_F(ConfigStores, ABootLoadsTheNewestValidCopy) {
  struct Case {
    int seq1;
    bool valid1;
    int seq2;
    bool valid2;
    int loaded;  // 0 none, 1 copy 1, 2 copy 2
    int nextCopy;
    int nextSequence;
  };
  // Copy 2 wins over a valid copy 1 only when its sequence is exactly one higher, modulo 16: 15
  // then 0 loads copy 2, but 5 then 7 loads copy 1. The next save goes to the copy not loaded,
  // with the loaded sequence plus one, so 15 is followed by 0. With no valid copy it starts at
  // copy index 0 with sequence 1.
  const Case cases[] = {
      {5, true, 6, true, 2, 0, 7},   {6, true, 5, true, 1, 1, 7},  {14, true, 15, true, 2, 0, 0},
      {15, true, 0, true, 2, 0, 1},  {5, false, 3, true, 2, 0, 4}, {5, true, 9, false, 1, 1, 6},
      {5, false, 6, false, 0, 0, 1}, {5, true, 7, true, 1, 1, 6},
  };
  int id = 1;
  for (const StoreSide* side : {&kStoreA, &kStoreB}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << side->name << " " << c.seq1 << "/" << c.seq2);
      std::vector<uint8_t> ext(kExtBytes, 0);
      // The different pattern seeds, 10 and 90, let the loaded bytes themselves tell which copy
      // was taken.
      const std::vector<uint8_t> copies[2] = {
          StoreImage(*side, static_cast<uint8_t>(side->tag | c.seq1), 10, c.valid1),
          StoreImage(*side, static_cast<uint8_t>(side->tag | c.seq2), 90, c.valid2)};
      for (int k = 0; k < 2; ++k) std::copy(copies[k].begin(), copies[k].end(), ext.begin() + side->offsets[k]);
      // The file has to be there before the boot, which is when the copies are read; a new id per
      // case keeps the files and devices apart.
      WriteFile(DeviceExtFile(id), ext);

      FirmwareInstance& fw = Boot(id++);
      const FlashStore& store = side->store(fw);
      const std::vector<uint8_t> live(side->live(fw), side->live(fw) + side->bytes);
      EXPECT_EQ(live, c.loaded == 0 ? std::vector<uint8_t>(side->bytes, 0) : copies[c.loaded - 1]);
      EXPECT_EQ(store.nextCopy, c.nextCopy);
      EXPECT_EQ(store.nextSequence, side->tag | c.nextSequence);
      // Set even where neither copy was valid and the live image stayed all zeros: it tells that
      // loading was done, not that a copy was found.
      EXPECT_EQ(store.loaded, 1);
    }
  }
}

TEST_F(ConfigStores, ACopyOfTheOtherStoresTagIsNotLoaded) {
  std::vector<uint8_t> ext(kExtBytes, 0);
  // The check word is right and the place is that of store A, so the tag in byte 0 is the one
  // thing that can rule the copy out. The store then starts at sequence 1, as with an empty flash.
  const std::vector<uint8_t> foreign = StoreImage(kStoreA, static_cast<uint8_t>(kStoreB.tag | 3), 10);
  std::copy(foreign.begin(), foreign.end(), ext.begin());
  WriteFile(DeviceExtFile(2), ext);
  FirmwareInstance& fw = Boot(2);
  EXPECT_EQ(fw.stores.imageA.header.sequence, 0u);
  EXPECT_EQ(fw.stores.a.nextSequence, kStoreA.tag | 1);
}

TEST_F(ConfigStores, TheNextSaveOverwritesTheCopyThatWasNotLoaded) {
  struct Case {
    int seq1, seq2;
    int written;  // the copy the save writes
  };
  const Case cases[] = {{5, 6, 0}, {6, 5, 1}};
  int id = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seq1 << "/" << c.seq2);
    std::vector<uint8_t> ext(kExtBytes, 0xEE);
    for (int k = 0; k < 2; ++k) {
      const std::vector<uint8_t> copy =
          StoreImage(kStoreA, static_cast<uint8_t>(kStoreA.tag | (k == 0 ? c.seq1 : c.seq2)), 20);
      std::copy(copy.begin(), copy.end(), ext.begin() + kStoreA.offsets[k]);
    }
    WriteFile(DeviceExtFile(id), ext);
    FirmwareInstance& fw = Boot(id);
    MakeCurrent(fw);
    fw.stores.imageA.config.words[0] = 0x01020304;
    fw.stores.a.saveRequest = kSaveRequestA;
    RunSave(fw, fw.stores.a);

    const std::vector<uint8_t> after = FileBytes(DeviceExtFile(id));
    const std::vector<uint8_t> written = Copy(after, kStoreA, c.written);
    // Both cases load sequence 6, from one copy or the other, so the save carries 7 in both.
    EXPECT_EQ(written[0], kStoreA.tag | 7);
    // Configuration word 0 starts at byte 4, after the header; its low half in little-endian order
    // is 0x0304.
    EXPECT_EQ(GetLe16(written.data(), 4), 0x0304u);
    EXPECT_EQ(Copy(after, kStoreA, 1 - c.written), Copy(ext, kStoreA, 1 - c.written));  // the other copy intact
    ++id;
  }
}

TEST_F(ConfigStores, ASaveWritesTheImageInBlocksOfThreeSteps) {
  for (const StoreSide* side : {&kStoreA, &kStoreB}) {
    SCOPED_TRACE(side->name);
    const int id = side == &kStoreA ? 10 : 11;
    FirmwareInstance& fw = Boot(id);
    MakeCurrent(fw);
    uint8_t* const live = side->live(fw);
    // A changed last byte shows that the final block is written too and the save does not stop one
    // block short.
    live[side->bytes - 1] = 0x5A;  // the image's last byte
    live[6] = 0x77;
    side->store(fw).saveRequest = 1;

    const SaveRun run = RunSave(fw, side->store(fw));
    const int blocks = static_cast<int>(side->bytes / 16);  // A 13 (Drakmor 12), B 3 (Drakmor 4)
    EXPECT_EQ(run.blocks, blocks);
    // Three steps per block and two for the rest of the save: 13 blocks take 41 steps, 3 blocks
    // take 11.
    EXPECT_EQ(run.steps, 2 + 3 * blocks);
    EXPECT_EQ(side->store(fw).saveRequest, 0u);

    const std::vector<uint8_t> ext = FileBytes(DeviceExtFile(id));
    ASSERT_EQ(ext.size(), kExtBytes);
    const std::vector<uint8_t> copy = Copy(ext, *side, 0);
    // Comparing all bytes, header included, shows that the new sequence and check word are also
    // put into the live image.
    EXPECT_EQ(copy, std::vector<uint8_t>(live, live + side->bytes));
    EXPECT_EQ(copy[0], side->tag | 1);
    EXPECT_EQ(Firmware_Checksum16(copy.data(), copy.size()), 0u);
    std::vector<uint8_t> expected(kExtBytes, 0);  // nothing else written
    std::copy(copy.begin(), copy.end(), expected.begin() + side->offsets[0]);
    EXPECT_EQ(ext, expected);
  }
}

TEST_F(ConfigStores, SavesAlternateAndTheLastOneIsLoadedAtTheNextRun) {
  FirmwareInstance& fw = Boot(12);
  MakeCurrent(fw);
  for (uint32_t save = 1; save <= 3; ++save) {
    fw.stores.imageA.config.words[1] = save;
    fw.stores.a.saveRequest = kSaveRequestA;
    RunSave(fw, fw.stores.a);
    const std::vector<uint8_t> ext = FileBytes(DeviceExtFile(12));
    // From an empty flash the first save goes to copy index 0, so odd saves land there and even
    // ones in copy index 1.
    const std::vector<uint8_t> copy = Copy(ext, kStoreA, save % 2 == 1 ? 0 : 1);
    EXPECT_EQ(copy[0], kStoreA.tag | save) << save;
    // Configuration word 1 is at byte 4 + 4 = 8.
    EXPECT_EQ(GetLe16(copy.data(), 8), save) << save;
  }

  // The next run of the simulation: a new instance of the same device.
  SimDeviceRegistry::Instance().DiscardAllForTests();
  FirmwareInstance& again = Boot(12);
  EXPECT_EQ(again.stores.imageA.config.words[1], 3u);
  EXPECT_EQ(again.stores.a.nextCopy, 1);
  EXPECT_EQ(again.stores.a.nextSequence, kStoreA.tag | 4);
}

TEST_F(ConfigStores, ASaveStartsOnlyAfterTheQuietTimes) {
  FirmwareInstance& fw = Boot(13);
  MakeCurrent(fw);
  struct Case {
    uint16_t msSinceSave;
    uint16_t msSinceFlashWrite;
    bool starts;
  };
  // At least 5 ms must have passed since the store's own save and at least 10 ms since a flash
  // write; each is tried one below its limit. 65535, the largest value of the counters, still
  // counts as long enough.
  const Case cases[] = {{4, 10, false}, {5, 10, true}, {5, 9, false}, {65535, 65535, true}, {0, 0, false}};
  for (const Case& c : cases) {
    // Put back by hand, since a row that starts a save leaves the store in the prepared state.
    fw.stores.a.saveState = kSaveIdle;
    fw.stores.a.saveRequest = kSaveRequestA;
    fw.stores.a.msSinceSave = c.msSinceSave;
    fw.stores.msSinceFlashWrite = c.msSinceFlashWrite;
    Firmware_StateStep();
    EXPECT_EQ(fw.stores.a.saveState, c.starts ? kSavePrepared : kSaveIdle)
        << c.msSinceSave << " " << c.msSinceFlashWrite;
  }

  // A save just completed: the next request waits.
  fw.stores.a.saveState = kSaveIdle;
  // The last row did not start, so its request is still pending and this run carries it out.
  RunSave(fw, fw.stores.a);
  fw.stores.a.saveRequest = kSaveRequestA;
  // Opens the gate on flash writes, so that the 5 ms since the store's own save are the only thing
  // left to wait for: 4 ms are too few, the fifth lets it start.
  fw.stores.msSinceFlashWrite = 100;
  Firmware_MsTick(4);
  Firmware_StateStep();
  EXPECT_EQ(fw.stores.a.saveState, kSaveIdle);
  Firmware_MsTick(1);
  Firmware_StateStep();
  EXPECT_EQ(fw.stores.a.saveState, kSavePrepared);
}

TEST_F(ConfigStores, FailingWritesRestartTheSaveAfter500Milliseconds) {
  FirmwareInstance& fw = Boot(14);
  MakeCurrent(fw);
  const std::string ext = DeviceExtFile(14);
  // A directory under the name of the temporary file keeps that file from being created.
  fs::create_directory(ext + ".tmp");  // every write of the image fails
  fw.stores.imageA.config.words[2] = 0xCAFE;
  fw.stores.a.saveRequest = kSaveRequestA;
  Firmware_MsTick(10);

  // A block that is not in the flash does not verify; the third mismatch is an error.
  for (int steps = 0; (fw.stores.a.storeFlags & kStoreError) == 0 && steps < 100; ++steps) Firmware_StateStep();
  ASSERT_NE(fw.stores.a.storeFlags & kStoreError, 0u);
  EXPECT_EQ(fw.stores.a.mismatchCount, 3u);
  EXPECT_FALSE(fs::exists(ext));

  int ms = 0;
  // One tick and one step at a time, so that ms ends as the exact length of the wait.
  while (fw.firmwareState.state == kFirmwareRunningState && ms < 1000) {
    Firmware_MsTick(1);
    ++ms;
    Firmware_StateStep();
  }
  EXPECT_EQ(ms, 500);
  EXPECT_EQ(fw.firmwareState.state, 10);
  EXPECT_EQ(fw.stores.a.saveState, kSaveIdle);
  // The save that failed is asked for again, so the changed word is not lost when the firmware
  // leaves its running state.
  EXPECT_EQ(fw.stores.a.saveRequest, 1u);
  EXPECT_EQ(fw.stores.a.errorMs, 0u);
  EXPECT_EQ(fw.stores.b.saveRequest, 0u);  // not in a save

  // Two steps lead back to the running state, where the repeated request can be served.
  Firmware_StateStep();
  Firmware_StateStep();
  EXPECT_EQ(fw.firmwareState.state, kFirmwareRunningState);
  fs::remove(ext + ".tmp");
  RunSave(fw, fw.stores.a);
  // The error flag goes away with a save that succeeds.
  EXPECT_EQ(fw.stores.a.storeFlags & kStoreError, 0u);
  EXPECT_EQ(GetLe16(FileBytes(ext).data(), 12), 0xCAFEu);  // configuration word 2
}

TEST_F(ConfigStores, AnImageThatCannotBeReadIsNotOverwritten) {
  FirmwareInstance& fw = Boot(15);
  MakeCurrent(fw);
  const std::string ext = DeviceExtFile(15);
  // A directory in place of the file exists but has no bytes to read. The save must not take it
  // for an empty flash and write a fresh image over it.
  fs::create_directory(ext);  // there, but not readable as an image
  fw.stores.a.saveRequest = kSaveRequestA;
  Firmware_MsTick(10);
  for (int i = 0; i < 10; ++i) Firmware_StateStep();
  // The save waits in the writing state, without moving on to verification.
  EXPECT_EQ(fw.stores.a.saveState, kSaveWriting);
  EXPECT_TRUE(fs::is_directory(ext));

  fs::remove(ext);
  // No new request is made: the save that was held up goes on from where it stood and creates the
  // file at its full size.
  RunSave(fw, fw.stores.a);
  EXPECT_EQ(fs::file_size(ext), kExtBytes);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
