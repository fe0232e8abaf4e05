// The classification of received frames, the clear-sticky-faults command, the
// fault words' sticky update and the fault frame.
#include <cstring>

#include "firmware_harness.hpp"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/firmware/enumeration.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/frame_classification.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using FrameClassification = FirmwareTest;

constexpr uint64_t kUpperBits = ~kStickyFaultBits;

TEST_F(FrameClassification, EachFrameGetsTheClassOfItsNumberAndId) {
  FirmwareInstance& fw = Boot(5);
  MakeCurrent(fw);
  fw.enumeration.state = kEnumerated;
  fw.enumeration.handle = 0x0112;  // number 0x12
  const struct {
    uint32_t arbId;
    uint8_t frameClass;
  } cases[] = {
      {0x00000000, kClassIdZero},
      {0x000401BF, kClassBroadcast},                   // the robot-enable frame
      {0x0204F87F, kClassBroadcast},                   // an enumeration command
      {0x020434FF, kClassBroadcast | kClassAccepted},  // a broadcast control frame
      {0x020434C5, kClassOwnNumber | kClassAccepted},
      {0x0204B4C5, kClassOwnNumber | kClassAccepted},  // the alternate id of the same frame
      {0x020434D2, kClassHandle | kClassAccepted},
      {0x020434C7, kClassAccepted},  // another number
      {0x02041005, kClassOwnNumber},
      {0x02041012, kClassHandle},
      {0x02041007, 0},
      {0x050446C7, kClassAccepted},  // a remote sensor's frame
      {0x020534C5, 0},               // manufacturer 5
      {0x1F0434C5, kClassOwnNumber},  // a device type the table does not hold
  };
  for (const auto& c : cases) EXPECT_EQ(Firmware_FrameClass(c.arbId), c.frameClass) << std::hex << c.arbId;

  fw.enumeration.state = 5;  // the handle counts only once enumerated
  EXPECT_EQ(Firmware_FrameClass(0x02041012), 0);
}

TEST_F(FrameClassification, NoFrameOfTheIgnoredGroupIsAnAcceptedFrame) {
  FirmwareInstance& fw = Boot(5);
  MakeCurrent(fw);
  for (const uint32_t id : Firmware_AcceptedIds()) {
    const uint32_t grouped = (id & ~0xFC00u) | 0x1400u | 5u;
    EXPECT_EQ(Firmware_FrameClass(grouped) & kClassAccepted, 0) << std::hex << grouped;
  }
}

TEST_F(FrameClassification, TheClearStickyCommandClearsTheStickyBitsAndHistory) {
  FirmwareInstance& fw = Boot(5);
  if constexpr (!kDrakmor) fw.stores.imageA.config.words[50] = 1;  // no arrangement fault in the way
  Step(fw);
  Step(fw);
  // Own number, broadcast, the alternate id.
  for (const uint32_t arbId : {0x02044FC5u, 0x02044FFFu, 0x0204CFC5u}) {
    fw.stores.imageB.stickyFaults = ~uint64_t{0};
    std::memset(fw.stores.imageB.faultHistory, 0xAB, sizeof fw.stores.imageB.faultHistory);
    fw.stores.b.saveRequest = 0;
    Deliver(5, arbId, {0, 0, 0, 0, 0, 0, 0, 0});
    Step(fw);
    EXPECT_EQ(fw.stores.imageB.stickyFaults, kUpperBits) << std::hex << arbId;
    for (size_t i = 0; i < sizeof fw.stores.imageB.faultHistory; ++i) {
      EXPECT_EQ(fw.stores.imageB.faultHistory[i], i < 24 ? 0 : 0xAB) << i;  // three 64-bit words
    }
    EXPECT_EQ(fw.stores.b.saveRequest, kSaveRequestB);
  }
  // Another accepted frame clears nothing.
  fw.stores.imageB.stickyFaults = 0x10;
  Deliver(5, 0x020444C5, {0, 0, 0, 0, 0, 0, 0, 0});
  Step(fw);
  EXPECT_EQ(fw.stores.imageB.stickyFaults, 0x10u);
}

TEST_F(FrameClassification, LiveFaultsBecomeStickyAndStayAfterTheyClear) {
  FirmwareInstance& fw = Boot(5);
  MakeCurrent(fw);
  fw.faults.live = 0;
  fw.stores.imageB.stickyFaults = uint64_t{0xA5} << 56;  // bits that belong to the store
  fw.stores.b.saveRequest = 0;

  Firmware_SetFaultBit(18, true);
  EXPECT_EQ(fw.faults.live, uint64_t{1} << 18);
  EXPECT_EQ(fw.stores.imageB.stickyFaults, (uint64_t{0xA5} << 56) | uint64_t{1} << 18);
  EXPECT_EQ(fw.stores.b.saveRequest, kSaveRequestB);

  // No change of the sticky word asks for no save.
  fw.stores.b.saveRequest = 0;
  Firmware_SetFaultBit(18, true);
  Firmware_SetFaultBit(18, false);
  EXPECT_EQ(fw.faults.live, 0u);
  EXPECT_NE(fw.stores.imageB.stickyFaults & uint64_t{1} << 18, 0u);
  EXPECT_EQ(fw.stores.b.saveRequest, 0);

  // Live bits above the sticky field are not made sticky; bits beyond 63 are no bits.
  Firmware_SetFaultBit(45, true);
  Firmware_SetFaultBit(64, true);
  Firmware_SetFaultBit(-1, true);
  EXPECT_EQ(fw.faults.live, uint64_t{1} << 45);
  EXPECT_EQ(fw.stores.imageB.stickyFaults, (uint64_t{0xA5} << 56) | uint64_t{1} << 18);
  EXPECT_EQ(fw.stores.b.saveRequest, 0);
}

TEST_F(FrameClassification, TheFaultFrameCarriesTheLowWordsOfBothFaultWords) {
  FirmwareInstance& fw = Boot(5);
  fw.faults.live = 0x1122334455667788u;
  fw.stores.imageB.stickyFaults = 0x99AABBCCDDEEFF00u;
  StatusScheduleEntry entry{};
  entry.maxLength = 8;
  uint8_t data[8] = {};
  EXPECT_EQ(Firmware_FaultWordsFrame(&fw, data, &entry), 8);
  const uint8_t expected[8] = {0x88, 0x77, 0x66, 0x55, 0x00, 0xFF, 0xEE, 0xDD};
  EXPECT_EQ(std::memcmp(data, expected, sizeof data), 0);
  entry.maxLength = 7;
  uint8_t untouched[8] = {};
  EXPECT_EQ(Firmware_FaultWordsFrame(&fw, untouched, &entry), 0);
  const uint8_t zero[8] = {};
  EXPECT_EQ(std::memcmp(untouched, zero, sizeof zero), 0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
