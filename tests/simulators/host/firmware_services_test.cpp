// The firmware services every device's firmware shares, called directly: the
// version frame under both period rules and the fault-words frame (with too
// little room), the record checksum, the choice of a two-copy flash store's
// copy, the millisecond counters, the LED patterns and the status-frame ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "simulators/firmware/enumeration.hpp"
#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/flash_store.hpp"
#include "simulators/firmware/ms_tick.hpp"
#include "simulators/firmware/status_leds.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/firmware/status_schedule.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr uint8_t kVersion[6] = {7, 3, 1, 25, 13, 0};

TEST(FirmwareServices, TheVersionFrameRaisesItsPeriodByItsRule) {
  using Rule = VersionPeriodRule;
  // Both rules add 5 and stop at 250: 244 gives 249, and under kRaiseBelow250 247 gives 250, not
  // 252. They part above that: from 1000, kSettleAt250 comes down to 250 while kRaiseBelow250
  // keeps 1000.
  const struct {
    uint16_t period;
    Rule rule;
    uint16_t after;
  } cases[] = {
      {0, Rule::kSettleAt250, 5},       {240, Rule::kSettleAt250, 245},  {244, Rule::kSettleAt250, 249},
      {245, Rule::kSettleAt250, 250},   {250, Rule::kSettleAt250, 250},  {1000, Rule::kSettleAt250, 250},
      {0, Rule::kRaiseBelow250, 5},     {244, Rule::kRaiseBelow250, 249}, {247, Rule::kRaiseBelow250, 250},
      {250, Rule::kRaiseBelow250, 250}, {1000, Rule::kRaiseBelow250, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.period << " rule " << static_cast<int>(c.rule));
    std::array<uint8_t, 8> data{};
    // The buffer is longer than the frame, and its last two bytes must still read 0xEE: nothing
    // past byte 5 is written.
    data.fill(0xEE);
    uint16_t period = c.period;
    EXPECT_EQ(Firmware_Build6ByteFrame(data.data(), 8, kVersion, period, c.rule), 6);
    EXPECT_EQ(period, c.after);
    EXPECT_EQ(data, (std::array<uint8_t, 8>{7, 3, 1, 25, 13, 0, 0xEE, 0xEE}));
  }

  // Too little room: nothing written, the period kept.
  std::array<uint8_t, 8> data{};
  uint16_t period = 100;
  // Five bytes is one short of the frame, and a null destination fails even with room for 8.
  // Neither call may take the period from 100 to 105.
  EXPECT_EQ(Firmware_Build6ByteFrame(data.data(), 5, kVersion, period, Rule::kSettleAt250), 0);
  EXPECT_EQ(Firmware_Build6ByteFrame(nullptr, 8, kVersion, period, Rule::kRaiseBelow250), 0);
  EXPECT_EQ(period, 100);
  EXPECT_EQ(data, (std::array<uint8_t, 8>{}));
}

TEST(FirmwareServices, TheFaultFrameCarriesTheLowWordsOfBothFaultWords) {
  std::array<uint8_t, 9> data{};
  data.fill(0xEE);
  // Each 64-bit argument gives its low 32 bits, least significant byte first: 0x55667788 becomes
  // 88 77 66 55. A room of 64 still yields 8 bytes, so the ninth keeps 0xEE.
  EXPECT_EQ(Firmware_FaultFrame(data.data(), 64, 0x1122334455667788u, 0xAABBCCDD01020304u), 8);
  EXPECT_EQ(data, (std::array<uint8_t, 9>{0x88, 0x77, 0x66, 0x55, 0x04, 0x03, 0x02, 0x01, 0xEE}));

  std::array<uint8_t, 8> untouched{};
  EXPECT_EQ(Firmware_FaultFrame(untouched.data(), 7, ~uint64_t{0}, ~uint64_t{0}), 0);
  EXPECT_EQ(Firmware_FaultFrame(nullptr, 8, 1, 1), 0);
  EXPECT_EQ(untouched, (std::array<uint8_t, 8>{}));
}

TEST(FirmwareServices, TheChecksumMakesTheWordsSumToZero) {
  uint8_t block[7] = {0x03, 0x16, 0x00, 0x00, 0xFF, 0xFF, 0x77};  // an odd last byte is not summed
  // Bytes 2 and 3 will hold the checksum and are zero while it is computed. The words, low byte
  // first, are 0x1603, 0 and 0xFFFF; their sum 0x11602 leaves 0x1602 in 16 bits, whose negative is
  // 0xE9FE. Stored, it brings the sum to 0x20000, which is 0 in 16 bits.
  const uint16_t check = Firmware_Checksum16(block, sizeof block);
  EXPECT_EQ(check, static_cast<uint16_t>(-(0x1603 + 0xFFFF)));
  block[2] = static_cast<uint8_t>(check);
  block[3] = static_cast<uint8_t>(check >> 8);
  EXPECT_EQ(Firmware_Checksum16(block, sizeof block), 0);
  EXPECT_EQ(Firmware_Checksum16(block, 0), 0);
}

// A 16-byte store with tag 0xA0: copy 2 wins only as copy 1's direct successor.
TEST(FirmwareServices, AStoreLoadsItsNewestValidCopy) {
  struct Copy {
    bool valid;
    uint8_t sequence;
  };
  // The sequence has four bits, so 0 directly follows 15, while 5 after 3 does not and copy 1
  // loads. When a copy loads, nextCopy is the zero-based index of the other one. With neither
  // valid, saving starts at index 0 with sequence 1.
  const struct {
    Copy first, second;
    int loaded;  // 0 none, 1 or 2
    int nextCopy;
    uint8_t nextSequence;
  } cases[] = {
      {{true, 3}, {true, 4}, 2, 0, 0xA5},    {{true, 3}, {true, 5}, 1, 1, 0xA4},
      {{true, 15}, {true, 0}, 2, 0, 0xA1},   {{false, 3}, {true, 9}, 2, 0, 0xAA},
      {{true, 7}, {false, 8}, 1, 1, 0xA8},   {{false, 1}, {false, 2}, 0, 0, 0xA1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first.sequence << "/" << c.second.sequence);
    uint8_t copies[2][16] = {};
    const Copy* both[2] = {&c.first, &c.second};
    for (int i = 0; i < 2; ++i) {
      copies[i][0] = static_cast<uint8_t>(0xA0 | both[i]->sequence);
      copies[i][4] = static_cast<uint8_t>(0x10 + i);
      const uint16_t check = Firmware_Checksum16(copies[i], 16);
      copies[i][2] = static_cast<uint8_t>(check);
      copies[i][3] = static_cast<uint8_t>(check >> 8);
      // A bit flipped after the checksum is stored leaves a sum of 0x0100 instead of 0, so the
      // copy is rejected whatever its sequence.
      if (!both[i]->valid) copies[i][5] ^= 1;
    }
    uint8_t live[16], scratch[16], loaded[16];
    std::fill(std::begin(live), std::end(live), 0xEE);
    FlashStore store{};
    store.copies[0] = copies[0];
    store.copies[1] = copies[1];
    store.tag = 0xA0;
    store.imageBytes = 16;
    store.liveImage = live;
    store.scratchImage = scratch;
    store.loadedImage = loaded;
    Firmware_FlashStoreLoad(store);
    // The flag is 1 even when both copies are bad and the live image is zeroed: it tells that a
    // load ran, not that data was found.
    EXPECT_EQ(store.loaded, 1);
    EXPECT_EQ(store.nextCopy, c.nextCopy);
    EXPECT_EQ(store.nextSequence, c.nextSequence);
    const uint8_t none[16] = {};
    EXPECT_EQ(std::memcmp(live, c.loaded == 0 ? none : copies[c.loaded - 1], 16), 0);
  }
}

TEST(FirmwareServices, TheMillisecondTickCountsWhatTheDeviceHas) {
  FirmwareStateBlock machine{.state = kFirmwareRunningState, .timerMs = 0, .blockIndex = 0, .msCounter = 998};
  uint32_t uptime = 0xFFFFFFFE;
  FlashStore store{};
  store.storeFlags = kStoreError;
  uint16_t sinceWrite = 0;
  uint16_t dirtyAge = 0;
  uint8_t dirty = 1;
  const MsTickCounters all = {&machine, &uptime, {&store, nullptr}, &sinceWrite, &dirtyAge, &dirty};
  Firmware_MsTick(all, 0);
  EXPECT_EQ(machine.msCounter, 998);
  // 998 + 1002 is 2000 ms, two whole seconds with no remainder. Two more on 0xFFFFFFFE would wrap
  // to 0, so uptime stops at its highest value. errorMs counts because of kStoreError, dirtyAge
  // because dirty is set.
  Firmware_MsTick(all, 1002);
  EXPECT_EQ(uptime, 0xFFFFFFFFu);  // two seconds, saturating
  EXPECT_EQ(machine.msCounter, 0);
  EXPECT_EQ(store.errorMs, 1002);
  EXPECT_EQ(store.msSinceSave, 1002);
  EXPECT_EQ(sinceWrite, 1002);
  EXPECT_EQ(dirtyAge, 1002);

  // The watchdog: a timer that runs out starts the machine again; in state 0
  // nothing but the divider and the dirty age counts.
  machine = {.state = kBootStoresLoaded, .timerMs = 3, .blockIndex = 0, .msCounter = 0};
  store.storeFlags = 0;
  dirty = 0;
  // The third millisecond takes timerMs from 3 to 0 and restarts the machine, so only the two
  // before it reach msSinceSave and sinceWrite. Without kStoreError errorMs falls back to 0; with
  // dirty at 0 dirtyAge keeps its 1002.
  Firmware_MsTick(all, 5);
  EXPECT_EQ(machine.state, kBootStart);
  EXPECT_EQ(store.errorMs, 0);
  EXPECT_EQ(store.msSinceSave, 1004);  // counted while state 8 lasted
  EXPECT_EQ(sinceWrite, 1004);
  EXPECT_EQ(dirtyAge, 1002);

  // A device with none of the optional counters.
  FirmwareStateBlock bare{.state = kFirmwareRunningState, .timerMs = 0, .blockIndex = 0, .msCounter = 999};
  Firmware_MsTick({&bare, nullptr, {nullptr, nullptr}, nullptr, nullptr, nullptr}, 1);
  EXPECT_EQ(bare.msCounter, 0);
}

TEST(FirmwareServices, TheLedPatternAlternatesTheTwoLeds) {
  StatusLeds leds{};
  leds.leds[1].flags = 0xFFFFFFC3u;  // bits beside the colours are kept
  // The second LED gets colours and times swapped, so both have a cycle of 400 passes. The colours
  // take bits 2 to 5 of flags, which 0xFFFFFFC3 leaves clear; 0x24 fills them and gives
  // 0xFFFFFFE7.
  Firmware_SetLedPattern(leds, 2, 1, 300, 100);
  EXPECT_EQ(leds.leds[0].onPasses, 300);
  EXPECT_EQ(leds.leds[0].offPasses, 100);
  EXPECT_EQ(leds.leds[0].flags, 2u << 2 | 1u << 4);
  EXPECT_EQ(leds.leds[1].onPasses, 100);
  EXPECT_EQ(leds.leds[1].offPasses, 300);
  EXPECT_EQ(leds.leds[1].flags, 0xFFFFFFC3u | 1u << 2 | 2u << 4);
}

TEST(FirmwareServices, StatusAndEnumerationIdsCarryTheDeviceType) {
  // The top byte is the device type and the low six bits are the device number, so 5 + 64 reduces
  // to 5 and the next id differs only in its top byte.
  EXPECT_EQ(Firmware_StatusFrameArbId(223, 5, 2), 0x02046BC5u);
  EXPECT_EQ(Firmware_StatusFrameArbId(223, 5 + 64, 12), 0x0C046BC5u);
  EXPECT_EQ(Firmware_StatusFrameArbId(272, 0, 2), 0x02040040u);  // the first numbered frame
  EXPECT_EQ(Firmware_EnumFrameId(kEnumAnnounceFrame, 2), 0x0204F800u);
  EXPECT_EQ(Firmware_EnumFrameId(kEnumClaimFrame, 12), 0x0C04F880u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
