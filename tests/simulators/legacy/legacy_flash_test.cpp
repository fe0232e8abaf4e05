// The emulated flash store: the erase and scan at boot, the comparison that
// finds a change, the paced page writes and the retained sticky faults, read
// back from the plug-in's flash region byte by byte.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_flash.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

class FlashStore : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
  }

  // One 1 ms tick of the device; ticks_ counts them from the boot.
  void Tick() {
    Step(*d_);
    ++ticks_;
  }
  // Ticks until `done` holds after a tick: the tick (counted from the boot), or -1 after `limit` ticks.
  int TickUntil(const std::function<bool()>& done, int limit = 20000) {
    for (int i = 0; i < limit; ++i) {
      Tick();
      if (done()) return ticks_;
    }
    return -1;
  }
  void Put(uint16_t number, int32_t value) const {
    SetCurrentDevice(d_);
    ConfigParamSetValue(value, number, 0);
  }
  bool Writing() const { return d_->storeState == kStorePageWrite || d_->storeState == kStorePageSnapshot; }
  // Ticks until a page write starts, then until it is complete: both ticks.
  std::pair<int, int> NextPage() {
    const int start = TickUntil([&] { return Writing(); });
    const int done = TickUntil([&] { return !Writing(); });
    return {start, done};
  }
  static bool AllErased(size_t offset, size_t bytes) {
    const auto region = Flash().subspan(offset, bytes);
    return std::all_of(region.begin(), region.end(), [](uint8_t b) { return b == 0xFF; });
  }
  bool SlotHoldsShadow(int slot) const {
    return std::memcmp(Flash().data() + slot * kPageSlotBytes, d_->pageShadow, kPageSlotBytes) == 0;
  }

  LegacyDeviceState* d_ = nullptr;
  int ticks_ = 0;
};

TEST_F(FlashStore, TheBootErasesTheRegionAndLoadsTheDefaultsWithoutWritingAPage) {
  const uint64_t h = Create(6);
  WatchActivities();
  const uint64_t boot[2] = {6, 0};
  ASSERT_EQ(Api().InitDevice(h, boot), 0);
  EXPECT_EQ(std::count(Activities().begin(), Activities().end(), "flashStoreStep"), 35);
  const LegacyDeviceState& d = StateOf(h);
  EXPECT_TRUE(AllErased(0, kFlashRegionBytes));
  EXPECT_TRUE(std::all_of(std::begin(d.config.bytes), std::end(d.config.bytes), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(std::begin(d.pageShadow), std::end(d.pageShadow), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(d.nextPageTag, kPageTagMark | 0x1);  // no valid page
  EXPECT_EQ(d.pageIndex, 0);
  EXPECT_EQ(d.storeState, kStoreIdle);
  EXPECT_EQ(d.storeTimeout, 0);
  EXPECT_EQ(d.configStatus & (kConfigStoreLoaded | kConfigRecordInitialised),
            kConfigStoreLoaded | kConfigRecordInitialised);
  EXPECT_EQ(d.retainedFaults, 0);
  EXPECT_EQ(d.stickyFaults, 0);

  for (int i = 0; i < 1500; ++i) Tick();
  EXPECT_EQ(d_->storeFlags, 0);
  EXPECT_EQ(d_->saveCount, 0);
  EXPECT_TRUE(AllErased(0, kFlashRegionBytes));
}

TEST_F(FlashStore, AChangeIsFoundAndWrittenAsAPageOnSchedule) {
  Put(301, 5);  // the open-loop ramp, at 0x90
  const int found = TickUntil([&] { return (d_->storeFlags & 1) != 0 || Writing(); });
  EXPECT_GT(found, 0);
  EXPECT_LE(found, 224);
  // The first save waits for 300 ticks since the boot; its 14 steps follow,
  // the first on the next tick, then 10 ticks apart; the page completes 10 ticks after the last.
  const int start = TickUntil([&] { return Writing(); });
  EXPECT_EQ(start, 301);
  EXPECT_EQ(d_->config.bytes[kRecordPageTag], kPageTagMark | 0x1);
  EXPECT_EQ(d_->pageShadow[0x90], 5);
  std::vector<int> steps;
  uint16_t offset = d_->writeOffset;
  while (Writing() && ticks_ < 1000) {
    Tick();
    if (d_->writeOffset != offset) steps.push_back(ticks_);
    offset = d_->writeOffset;
  }
  std::vector<int> expected;
  for (int i = 0; i < 14; ++i) expected.push_back(302 + 10 * i);
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(ticks_, 442);  // complete
  EXPECT_TRUE(SlotHoldsShadow(0));
  EXPECT_EQ(std::memcmp(Flash().data(), d_->config.bytes, kConfigRecordBytes), 0);
  EXPECT_TRUE(AllErased(kPageSlotBytes, kFlashRegionBytes - kPageSlotBytes));
  EXPECT_EQ(d_->nextPageTag, kPageTagMark | 0x2);
  EXPECT_EQ(d_->pageIndex, 1);
  SetCurrentDevice(d_);
  EXPECT_EQ(ConfigParamValue(501, 0), 1);
  EXPECT_EQ(ConfigParamValue(502, 0), 1);
  // Nothing further differs: no second page.
  for (int i = 0; i < 600; ++i) Tick();
  EXPECT_EQ(d_->saveCount, 1);
}

TEST_F(FlashStore, TheSixthPageAfterABootWaits15000Ticks) {
  std::vector<std::pair<int, int>> pages;
  for (int i = 1; i <= 6; ++i) {
    Put(301, i);
    pages.push_back(NextPage());
  }
  EXPECT_EQ(pages[0].first, 301);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(pages[i].first - pages[i - 1].second, 300) << i;
  EXPECT_EQ(pages[5].first - pages[4].second, 15000);
  EXPECT_EQ(d_->savesSinceBoot, 6);
  // Pages alternate between the slots with growing tags.
  EXPECT_EQ(Flash()[0], kPageTagMark | 0x5);
  EXPECT_EQ(Flash()[kPageSlotBytes], kPageTagMark | 0x6);
  EXPECT_EQ(Flash()[kPageSlotBytes + 0x90], 6);
  EXPECT_EQ(Flash()[0x90], 5);
  EXPECT_EQ(d_->nextPageTag, kPageTagMark | 0x7);
}

TEST_F(FlashStore, AFactoryDefaultHoldsTheNextPageFor1000Ticks) {
  Put(301, 5);
  NextPage();
  Put(kParamFactoryDefault, kFactoryDefaultKey);
  const auto [zeroStart, zeroDone] = NextPage();
  EXPECT_EQ(d_->configStatus & kConfigFactoryDefaultPending, 0u);
  EXPECT_TRUE(std::all_of(Flash().begin() + kPageSlotBytes + 1, Flash().begin() + 2 * kPageSlotBytes,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Flash()[kPageSlotBytes], kPageTagMark | 0x2);
  Put(301, 9);
  const auto [start, done] = NextPage();
  EXPECT_GT(start - zeroDone, 300);
  EXPECT_EQ(start - zeroStart, 1000);
}

TEST_F(FlashStore, AFactoryDefaultOfAnUnchangedDeviceWritesNothingUntilTheNextChange) {
  Put(kParamFactoryDefault, kFactoryDefaultKey);
  for (int i = 0; i < 2000; ++i) Tick();
  EXPECT_EQ(d_->saveCount, 0);
  EXPECT_NE(d_->configStatus & kConfigFactoryDefaultPending, 0u);  // the mark waits for the next page
  Put(301, 5);
  const auto [start, done] = NextPage();
  EXPECT_EQ(d_->configStatus & kConfigFactoryDefaultPending, 0u);
  Put(301, 6);
  EXPECT_EQ(NextPage().first - start, 1000);
}

TEST_F(FlashStore, ASnapshotJustBeforeASaveDelaysItByTenTicks) {
  Put(301, 5);
  while (ticks_ < 294) Tick();
  d_->stickyFaultsMirror = 0x40;
  const auto [start, done] = NextPage();
  EXPECT_EQ(start, 305);
  EXPECT_EQ(d_->retainedFaults, 0x40);
}

TEST_F(FlashStore, ATimedOutStoreStartsOverWithAnEraseAndSavesTheRecordAgain) {
  Put(301, 5);
  NextPage();
  Put(302, 7);
  TickUntil([&] { return Writing(); });
  Tick();  // the first step; the next waits 10 ticks
  d_->storeTimeout = 1;  // as if the write had stalled for 200 ticks
  Tick();
  EXPECT_EQ(d_->storeState, kStoreRestart);
  const int restart = ticks_;
  EXPECT_EQ(TickUntil([&] { return d_->storeState == kStoreIdle; }) - restart, 35);  // the erase, then the scan
  EXPECT_TRUE(AllErased(0, kFlashRegionBytes));
  EXPECT_EQ(RecordU16(d_->config, kRecordClosedLoopRamp), 7);  // the record is kept
  EXPECT_EQ(d_->nextPageTag, kPageTagMark | 0x1);
  NextPage();  // and differs from the empty shadow
  EXPECT_TRUE(SlotHoldsShadow(0));
  EXPECT_EQ(Flash()[0], kPageTagMark | 0x1);
  EXPECT_EQ(ReadLe16(Flash().data(), 0x92), 7);
}

// ---- Retained sticky faults ----

TEST_F(FlashStore, StickyFaultsReachTheRetainedBlockAtMostOncePer100Ticks) {
  while (ticks_ < 150) Tick();
  d_->stickyFaultsMirror = 0x0100;
  Tick();
  const std::vector<uint8_t> block(Flash().begin() + kRetainedBlockOffset,
                                   Flash().begin() + kRetainedBlockOffset + kRetainedBlockBytes);
  EXPECT_EQ(block, (std::vector<uint8_t>{0xAC, 0xCA, 0xFF, 0xFF, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Tick();
  EXPECT_EQ(d_->retainedFaults, 0x0100);
  d_->stickyFaultsMirror = 0x0300;
  while (ticks_ < 250) Tick();
  EXPECT_EQ(ReadLe16(Flash().data(), kRetainedFaultsOffset), 0x0100);
  Tick();
  EXPECT_EQ(ReadLe16(Flash().data(), kRetainedFaultsOffset), 0x0300);
  EXPECT_TRUE(AllErased(0, kRetainedBlockOffset));
}

TEST_F(FlashStore, ASnapshotDuringAPageWriteLetsThePageGoOn) {
  Put(301, 5);
  TickUntil([&] { return Writing(); });
  while (ticks_ < 305) Tick();
  d_->stickyFaultsMirror = 0x0001;
  const int done = TickUntil([&] { return !Writing(); });
  // The snapshot took the step of tick 312; the other 13 follow 10 ticks apart from 322.
  EXPECT_EQ(done, 452);
  EXPECT_EQ(ReadLe16(Flash().data(), kRetainedBlockOffset), kRetainedMarker);
  EXPECT_EQ(ReadLe16(Flash().data(), kRetainedFaultsOffset), 0x0001);
  EXPECT_EQ(d_->retainedFaults, 0x0001);
  EXPECT_TRUE(SlotHoldsShadow(0));
  EXPECT_EQ(Flash()[0x90], 5);
}

TEST_F(FlashStore, BootingASecondDeviceErasesWhatTheFirstWrote) {
  Put(301, 5);
  NextPage();
  d_->stickyFaultsMirror = 0x0004;
  Tick();
  ASSERT_EQ(Flash()[0], kPageTagMark | 0x1);
  ASSERT_EQ(ReadLe16(Flash().data(), kRetainedBlockOffset), kRetainedMarker);
  const LegacyDeviceState& second = Boot(6);
  EXPECT_TRUE(AllErased(0, kFlashRegionBytes));
  EXPECT_EQ(second.stickyFaults, 0);
  EXPECT_EQ(RecordU16(d_->config, kRecordOpenLoopRamp), 5);  // the first device's record is its own
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
