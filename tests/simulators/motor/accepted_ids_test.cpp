// The accepted-id table: its 77 ids, their order, the quick filter derived from
// them, and the lookup of received ids.
#include <set>

#include "firmware_harness.hpp"
#include "simulators/motor/firmware_entries.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using AcceptedIds = FirmwareTest;

TEST_F(AcceptedIds, TheTableHolds77DistinctIdsInItsOrder) {
  const std::span<const uint32_t> table = Firmware_AcceptedIds();
  ASSERT_EQ(table.size(), 77u);
  EXPECT_EQ(std::set<uint32_t>(table.begin(), table.end()).size(), 77u);
  for (const uint32_t id : table) EXPECT_EQ(id & 0x3F, 0u) << std::hex << id;

  // Rows by position: each is (device type << 24) | 0x40000 | (208 + frame) << 6.
  struct Row {
    size_t position;
    uint32_t id;
  };
  const Row rows[] = {
      {0, 0x020444C0},  {1, 0x02044FC0},  {2, 0x020434C0},  {17, 0x020438C0},  {18, 0x02043880},
      {55, 0x02044240}, {56, 0x02044480}, {57, 0x020439C0}, {63, 0x050446C0},  {64, 0x050445C0},
      {65, 0x15044700}, {66, 0x15044600}, {67, 0x0A046C00}, {68, 0x0A046CC0},  {69, 0x0B046E40},
      {73, 0x0B047500}, {74, 0x05043480}, {75, 0x15043480}, {76, 0x0B043480},
  };
  for (const Row& row : rows) EXPECT_EQ(table[row.position], row.id) << row.position;

  // Every control frame, 3 to 57 (the tone frame 56 among them).
  const std::set<uint32_t> ids(table.begin(), table.end());
  for (uint32_t frame = 3; frame <= 57; ++frame) {
    EXPECT_EQ(ids.count(0x02040000u | (208 + frame) << 6), 1u) << frame;
  }
  EXPECT_EQ(ids.count(0x02044200u), 1u);
}

TEST_F(AcceptedIds, TheQuickFilterPassesEveryIdOfTheTable) {
  FirmwareInstance& fw = Boot(5);
  EXPECT_EQ(fw.acceptedIdFilter.mask, 0xE0FF0000u);
  EXPECT_EQ(fw.acceptedIdFilter.value, 0x00040000u);
  for (const uint32_t id : Firmware_AcceptedIds()) {
    EXPECT_EQ(id & fw.acceptedIdFilter.mask, fw.acceptedIdFilter.value) << std::hex << id;
  }
}

TEST_F(AcceptedIds, ReceivedIdsAreLookedUpWithoutNumberAndBit15) {
  MakeCurrent(Boot(5));
  struct Case {
    uint32_t id;
    bool accepted;
  };
  const Case cases[] = {
      {0x020434C5, true},   // frame 3 of device 5
      {0x0204B4FF, true},   // with bit 15 and number 63
      {0x0B043480, true},   // a Pinnix reset report
      {0x020534C0, false},  // another manufacturer
      {0x220434C0, false},  // beyond the filter
      {0x02043480, false},  // frame 2 of a motor controller
      {0x000401BF, false},  // the robot-enable frame
  };
  for (const Case& c : cases) EXPECT_EQ(Firmware_IsAcceptedId(c.id), c.accepted) << std::hex << c.id;
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
