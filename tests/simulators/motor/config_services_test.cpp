// The config services at the wire: reading all configs, writing configs (kept
// through configuration store A across a restart), factory default and full
// replacement, clearing sticky faults, status-frame periods, the signal
// snapshot and their negative replies.
#include "iso_fixture.hpp"
#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr uint16_t kStatorLimit = 2160;  // Config_StatorCurrentLimit, default 120 A
constexpr uint16_t kSupplyLimit = 2162;

// ASSERT_EQ inside AwaitSaveA ends only the helper, so a test goes on after a save that did not
// finish and fails at its later checks.
class ConfigServices : public IsoTest {
 protected:
  // Steps until configuration store A has saved what was asked of it.
  void AwaitSaveA() {
    // Both members have to be 0: a request that has not started shows only in saveRequest, a save
    // under way shows in saveState. The bound of 200 steps turns a stuck save into a failed
    // assertion instead of an endless loop.
    for (int i = 0; i < 200 && (fw().stores.a.saveRequest != 0 || fw().stores.a.saveState != 0); ++i) Step(fw());
    ASSERT_EQ(fw().stores.a.saveRequest, 0);
    ASSERT_EQ(fw().stores.a.saveState, 0);
  }
};

TEST_F(ConfigServices, AReadOfAllConfigsReportsTheReadoutListInOrder) {
  for (const auto& [request, reply] : {std::pair{kRequestB, kReplyB}, std::pair{kRequestA, kReplyA}}) {
    const Bytes block = Exchange({0xC3, 0x99}, request, reply);
    const std::span<const uint16_t> ids = Firmware_ConfigReadoutList();
    // One service byte, the four header bytes 13, 0, 0, 0, then six bytes per element: a
    // little-endian id in two bytes and its value in four.
    ASSERT_EQ(block.size(), 1 + 4 + 6 * ids.size());
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 5), (Bytes{0x03, 13, 0, 0, 0}));
    for (size_t i = 0; i < ids.size(); ++i) {
      // Element 0 has its id in bytes 5 and 6, element 1 in bytes 11 and 12. The shift binds
      // before the or, so the second byte becomes the high half.
      EXPECT_EQ(block[5 + 6 * i] | block[6 + 6 * i] << 8, ids[i]) << i;
    }
    EXPECT_EQ(Elements(block, 1).at(kStatorLimit), FloatBits(120.0f));
  }
  // The command service's read: the same block after 0x05 0x02.
  const Bytes all = Exchange({0xC3});
  // Only the prefix differs, one byte for the 0xC3 read and two here, so both replies are compared
  // from the block header on.
  EXPECT_EQ(Exchange({0xC5, 0x02}), Concat({0x05, 0x02}, Bytes(all.begin() + 1, all.end())));
}

TEST_F(ConfigServices, AWriteIsAnsweredAppliedAndKeptAcrossARestart) {
  const Bytes request = Concat({0xC4}, ConfigBlock({{kStatorLimit, FloatBits(40.0f)}}));
  // The positive reply is one byte longer than the request and zero after its first byte: a
  // request of 1 + 4 + 6 = 11 bytes is answered with 12.
  Bytes expected(request.size() + 1, 0x00);
  expected[0] = 0x04;
  EXPECT_EQ(Exchange(request), expected);
  EXPECT_EQ(ReadConfig(kStatorLimit), FloatBits(40.0f));
  // The restart must not come before the save has ended, or the value read afterwards would not be
  // the one under test.
  AwaitSaveA();
  Reboot();
  EXPECT_EQ(ReadConfig(kStatorLimit), FloatBits(40.0f));

  // Factory default: the default again, and saved.
  EXPECT_EQ(Exchange({0xC5, 0x01}), (Bytes{0x05, 0x01}));
  EXPECT_EQ(ReadConfig(kStatorLimit), FloatBits(120.0f));
  // The store still held 40 A from the first half, so a default that was applied but not saved
  // would show as 40 A after this restart.
  AwaitSaveA();
  Reboot();
  EXPECT_EQ(ReadConfig(kStatorLimit), FloatBits(120.0f));
}

TEST_F(ConfigServices, OnlyWholeElementsOfABlockAreApplied) {
  // Two elements and three trailing bytes.
  const Bytes request =
      Concat({0xC4}, ConfigBlock({{kStatorLimit, FloatBits(40.0f)}, {kSupplyLimit, FloatBits(50.0f)}}, 3));
  ASSERT_EQ(request.size(), 1u + 4 + 12 + 3);
  // The reply length follows the whole request, trailing bytes included: 20 bytes are answered
  // with 21.
  EXPECT_EQ(Exchange(request).size(), request.size() + 1);
  EXPECT_EQ(ReadConfig(kStatorLimit), FloatBits(40.0f));
  EXPECT_EQ(ReadConfig(kSupplyLimit), FloatBits(50.0f));

  // An element that fails does not stop the others; the first failure is the code.
  const Bytes failing = Concat({0xC4}, ConfigBlock({{1015, 0x00640000u | 999}, {kSupplyLimit, FloatBits(30.0f)}}));
  EXPECT_EQ(Exchange(failing), (Bytes{0x7F, 0xC4, 0xEE}));
  EXPECT_EQ(ReadConfig(kSupplyLimit), FloatBits(30.0f));
}

TEST_F(ConfigServices, AReplacementStartsFromTheDefaultsAndKeepsTheInversionBits) {
  struct Case {
    Bytes request;
    // Sub-command 3 keeps bits 1 and 2 of this word (0x6), even with an empty block, while the
    // factory default keeps bit 1 alone (0x2).
    uint32_t kept;  // of the image word at byte 128
  };
  const Case cases[] = {
      {Concat({0xC5, 0x03}, ConfigBlock({})), 0x6},
      {{0xC5, 0x01}, 0x2},
      {Concat({0xC5, 0x03}, ConfigBlock({{kSupplyLimit, FloatBits(50.0f)}})), 0x6},
  };
  for (const Case& c : cases) {
    // With all bits set beforehand, whatever the reset clears and whatever it keeps can both be
    // read from the words.
    for (uint32_t& word : fw().stores.imageA.config.words) word = 0xFFFFFFFF;
    // Cleared for each case, so that the check below sees the save asked for by this request and
    // not by the one before.
    fw().stores.a.saveRequest = 0;
    EXPECT_EQ(Exchange(c.request), (Bytes{0x05, c.request[1]}));
    // Word 32 is the word at byte 128, as 32 * 4 = 128; word 0 stands for the part that is reset
    // completely.
    EXPECT_EQ(fw().stores.imageA.config.words[32], c.kept) << int{c.request[1]};
    EXPECT_EQ(fw().stores.imageA.config.words[0], 0u);
    EXPECT_NE(fw().stores.a.saveRequest, 0);
  }
  // These values come from the last case of the table, which replaced everything and set the
  // supply limit alone; reordering the cases would break them.
  EXPECT_EQ(ReadConfig(kSupplyLimit), FloatBits(50.0f));
  EXPECT_EQ(ReadConfig(kStatorLimit), FloatBits(120.0f));

  // Sub-command 6 applies without the reset.
  EXPECT_EQ(Exchange(Concat({0xC5, 0x06}, ConfigBlock({{kStatorLimit, FloatBits(60.0f)}}))), (Bytes{0x05, 0x06}));
  EXPECT_EQ(ReadConfig(kSupplyLimit), FloatBits(50.0f));
  EXPECT_EQ(ReadConfig(kStatorLimit), FloatBits(60.0f));
}

TEST_F(ConfigServices, MalformedRequestsGetTheirNegativeCodesAndChangeNothing) {
  Bytes notABlock = ConfigBlock({{kStatorLimit, FloatBits(40.0f)}});
  // A valid block begins with 13, so this one change makes the header wrong while the element
  // behind it stays good.
  notABlock[0] = 12;
  struct Case {
    Bytes request;
    uint8_t code;
  };
  // A wrong or absent block gives 0xEF, a wrong length 0xF6, an unknown sub-command 0x03. A period
  // request takes 6 bytes and then 6 per entry, so 12 is the shortest and 6 + 19 * 6 = 120 the
  // longest; 11 and 121 lie just outside. Bytes 0x0F, 0x27 are frame 9999.
  const Case cases[] = {
      {Concat({0xC4}, notABlock), 0xEF},
      {{0xC4}, 0xEF},
      {Concat({0xC5, 0x03}, notABlock), 0xEF},
      {Concat({0xC5, 0x06}, notABlock), 0xEF},
      {{0xC5}, 0xF6},
      {{0xC5, 0x05}, 0x03},
      {{0xC5, 0x08}, 0x03},
      {{0xC5, 0xFF, 1, 2, 3}, 0x03},
      {Bytes{0xC5, 0x04, 0, 0, 0, 0, 0xB6, 0, 0, 0, 100}, 0xF6},                          // 11 bytes
      {Bytes{0xC5, 0x04, 0, 0, 0, 0, 0x0F, 0x27, 0, 0, 100, 0}, 0xFA},                    // no such frame
      {Concat({0xC5, 0x04, 0, 0, 0, 0}, Bytes(6 * 19 + 1, 0)), 0xF6},                     // 121 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.request), (Bytes{0x7F, c.request[0], c.code})) << c.request.size();
  }
  // The refused blocks carried 40 A, so the default of 120 A shows that none of them was applied.
  EXPECT_EQ(ReadConfig(kStatorLimit), FloatBits(120.0f));
}

TEST_F(ConfigServices, APeriodRequestSetsEveryEntryAndReportsUnknownFramesAfterwards) {
  StatusSchedule& schedule = fw().statusSchedule;
  // The schedule is set by hand to two known entries, so that frame 182 and frame 89 exist and any
  // other index is unknown.
  schedule.count = 2;
  schedule.entries[0].frameIndex = 182;
  schedule.entries[0].periodMs = 250;
  schedule.entries[1].frameIndex = 89;
  schedule.entries[1].periodMs = 250;
  // The four bytes after the sub-command are not part of an entry; the first entry starts at byte
  // 6.
  const Bytes prefix = {0xC5, 0x04, 0xDE, 0xAD, 0xBE, 0xEF};
  const Bytes fault100 = {182, 0, 0, 0, 100, 0};
  const Bytes motor20 = {89, 0, 0, 0, 20, 0};
  const Bytes unknown = {0x45, 0, 0, 0, 5, 0};

  EXPECT_EQ(Exchange(Concat(Concat(prefix, fault100), motor20)), (Bytes{0x05, 0x04}));
  EXPECT_EQ(schedule.entries[0].periodMs, 100);
  EXPECT_EQ(schedule.entries[1].periodMs, 20);

  // An unknown frame, or a trailing fragment: the whole entries are still applied.
  EXPECT_EQ(Exchange(Concat(Concat(prefix, unknown), Bytes{89, 0, 0, 0, 30, 0})), (Bytes{0x7F, 0xC5, 0xFA}));
  EXPECT_EQ(schedule.entries[1].periodMs, 30);
  // The two bytes 89, 0 are too short for an entry: frame 89 keeps its 30 ms, and the answer is
  // the same 0xFA as for an unknown frame.
  EXPECT_EQ(Exchange(Concat(Concat(prefix, Bytes{182, 0, 0, 0, 40, 0}), Bytes{89, 0})), (Bytes{0x7F, 0xC5, 0xFA}));
  EXPECT_EQ(schedule.entries[0].periodMs, 40);
  EXPECT_EQ(schedule.entries[1].periodMs, 30);

  // The longest request: 19 entries.
  Bytes longest = prefix;
  // All 19 entries name frame 182 with periods 1 to 19, so the last one wins and 19 ms shows that
  // the end of the request was reached.
  for (int i = 0; i < 19; ++i) longest = Concat(longest, Bytes{182, 0, 0, 0, static_cast<uint8_t>(i + 1), 0});
  ASSERT_EQ(longest.size(), 120u);
  EXPECT_EQ(Exchange(longest), (Bytes{0x05, 0x04}));
  EXPECT_EQ(schedule.entries[0].periodMs, 19);
}

TEST_F(ConfigServices, ClearingStickyFaultsKeepsTheUpperBitsAndHasStoreBSave) {
  fw().stores.imageB.stickyFaults = 0xFFFF'FFFF'FFFF'FFFFu;
  fw().stores.b.saveRequest = 0;
  EXPECT_EQ(Exchange({0xC5, 0x00}), (Bytes{0x05, 0x00}));
  // Faults still in force are sticky again at once.
  EXPECT_EQ(fw().stores.imageB.stickyFaults, 0xFFFF'FF00'0000'0000u | (fw().faults.live & kStickyFaultBits));
  EXPECT_EQ(fw().stores.b.saveRequest, 1);
}

TEST_F(ConfigServices, TheSnapshotStopsWhereTheChannelsReplyBufferEnds) {
  const std::span<const uint16_t> ids = Firmware_SignalSnapshotList();
  struct Case {
    uint32_t request;
    uint32_t reply;
    size_t elements;
  };
  // On this channel the list is cut at a whole element: 115 elements make a reply of 2 + 4 + 690 =
  // 696 bytes, 94 make 570. The other channel returns the complete list.
  const size_t onB = kDrakmor ? 94 : 115;
  for (const Case c : {Case{kRequestB, kReplyB, onB}, Case{kRequestA, kReplyA, ids.size()}}) {
    const Bytes reply = Exchange({0xC5, 0x07}, c.request, c.reply);
    ASSERT_EQ(reply.size(), 2 + 4 + 6 * c.elements) << std::hex << c.request;
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), (Bytes{0x05, 0x07, 13, 0, 0, 0}));
    for (size_t i = 0; i < c.elements; ++i) EXPECT_EQ(reply[6 + 6 * i] | reply[7 + 6 * i] << 8, ids[i]) << i;
  }
  EXPECT_EQ(ids.size(), kDrakmor ? 147u : 165u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
