// The enumeration exchange at the wire: announce, offer, claim, confirm, query
// and reset, the random back-off, a full transmit ring, and the commands that
// come in the wrong state or do not match.
#include <algorithm>
#include <cstring>
#include <optional>

#include "firmware_harness.hpp"
#include "simulators/firmware/enumeration.hpp"
#include "simulators/motor/frame_classification.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// Broadcast enumeration commands (number 63, manufacturer 4).
constexpr uint32_t kOffer = 0x0204F87F;
constexpr uint32_t kConfirm = 0x0204F8FF;
constexpr uint32_t kReset = 0x0204F9BF;
constexpr uint32_t kQuery = 0x0204F9FF;

std::vector<uint8_t> Frame(const uint8_t* first6, uint16_t value) {
  std::vector<uint8_t> data(first6, first6 + 6);
  data.push_back(static_cast<uint8_t>(value >> 8));
  data.push_back(static_cast<uint8_t>(value & 0xFF));
  return data;
}

class Enumeration : public FirmwareTest {
 protected:
  // The first frame sent with this id since the last ClearRecorded.
  std::optional<SentFrame> SentWith(uint32_t arbId) {
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId == arbId) return frame;
    }
    return std::nullopt;
  }

  // Steps until the device has sent a frame with this id (at most `passes` passes).
  std::optional<SentFrame> StepUntilSent(const FirmwareInstance& fw, uint32_t arbId, int passes) {
    for (int i = 0; i < passes; ++i) {
      Step(fw);
      if (auto frame = SentWith(arbId)) return frame;
    }
    return std::nullopt;
  }

  // A device with number 5 taken through the exchange to state 6 with handle 0x0012.
  FirmwareInstance& Enumerated() {
    FirmwareInstance& fw = Boot(5);
    EXPECT_TRUE(StepUntilSent(fw, 0x0204F805, 400).has_value());
    Deliver(5, kOffer, {0, 0, 0, 0, 0, 0, 0x00, 0x12});
    Step(fw);
    Deliver(5, kConfirm, Frame(fw.enumeration.randomBytes, 0x0012));
    Step(fw);
    EXPECT_EQ(fw.enumeration.state, kEnumerated);
    ClearRecorded();
    return fw;
  }
};

TEST_F(Enumeration, ADeviceAnnouncesClaimsAndTakesTheConfirmedHandle) {
  FirmwareInstance& fw = Boot(5);
  // 10 ms per number, then 300: the number of the (empty) device record at initialisation.
  EXPECT_EQ(fw.enumeration.timeoutMs, 300);
  // The first announce: after the time-out, with fresh random bytes and value 0.
  int passes = 0;
  std::optional<SentFrame> announce;
  while (!announce && passes < 400) {
    Step(fw);
    ++passes;
    announce = SentWith(0x0204F805);
  }
  ASSERT_TRUE(announce.has_value());
  EXPECT_EQ(passes, 302);
  EXPECT_EQ(announce->format, 0);
  EXPECT_EQ(announce->data, Frame(fw.enumeration.randomBytes, 0x0000));
  EXPECT_EQ(fw.enumeration.state, 2);

  // The offer is claimed in the same pass.
  ClearRecorded();
  Deliver(5, kOffer, {9, 9, 9, 9, 9, 9, 0x00, 0x12});
  Step(fw);
  const std::optional<SentFrame> claim = SentWith(0x0204F885);
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(claim->data, Frame(fw.enumeration.randomBytes, 0x0012));
  EXPECT_EQ(fw.enumeration.state, 5);

  Deliver(5, kConfirm, Frame(fw.enumeration.randomBytes, 0x0012));
  Step(fw);
  EXPECT_EQ(fw.enumeration.state, kEnumerated);
  // Channel A now takes requests under the handle's number too.
  EXPECT_EQ(fw.iso.a.pairCount, 4);
  EXPECT_EQ(fw.iso.entriesA[2].requestId, 0xF912u);
  EXPECT_EQ(fw.iso.entriesA[3].replyId, 0x204F952u);
  MakeCurrent(fw);
  EXPECT_EQ(Firmware_FrameClass(0x02041012), kClassHandle);
  EXPECT_EQ(Firmware_FrameClass(0x020434D2), kClassHandle | kClassAccepted);
}

TEST_F(Enumeration, CommandsInTheWrongStateOrWithOtherBytesAreIgnored) {
  FirmwareInstance& fw = Boot(6);
  MakeCurrent(fw);
  const uint8_t random[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    int32_t state;
    uint32_t arbId;
    std::vector<uint8_t> data;
    int32_t stateAfter;
  };
  std::vector<uint8_t> otherRandom = Frame(random, 0x0012);
  otherRandom[5] ^= 0x80;
  const Case cases[] = {
      {0, kOffer, Frame(random, 0x0012), 0},       // offers only in state 2
      {5, kOffer, Frame(random, 0x0034), 5},
      {2, kConfirm, Frame(random, 0x0012), 2},     // confirms only in state 5
      {5, kConfirm, otherRandom, 5},               // not its random bytes
      {5, kConfirm, Frame(random, 0x0013), 5},     // not its handle
      {5, kConfirm, Frame(random, 0x1200), 5},     // high byte first
      {2, kQuery, Frame(random, 0), 2},            // queries only in state 6
      {5, 0x0204F8C5, Frame(random, 0x0012), 5},   // a command addressed to a number
      {5, kConfirm & ~0x00040000u, Frame(random, 0x0012), 5},  // another manufacturer
  };
  for (const Case& c : cases) {
    fw.enumeration = EnumerationBlock{};
    fw.enumeration.state = c.state;
    fw.enumeration.handle = 0x0012;
    std::memcpy(fw.enumeration.randomBytes, random, sizeof random);
    FirmwareRxFrame frame{};
    frame.arbId = c.arbId;
    frame.flags = kRxFromBus;
    frame.length = static_cast<uint8_t>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), frame.data);
    Firmware_ClassifyRxFrame(frame);
    EXPECT_EQ(fw.enumeration.state, c.stateAfter) << std::hex << c.arbId;
    EXPECT_EQ(fw.enumeration.handle, 0x0012);
    EXPECT_EQ(fw.enumeration.flags, 0u);
    EXPECT_EQ(fw.enumeration.replyCountdownMs, 0);
  }
  EXPECT_EQ(fw.tx.count, 0u);
}

TEST_F(Enumeration, QueriesAreAnsweredAfter100MsOrAtOnceAfter4s) {
  FirmwareInstance& fw = Enumerated();
  fw.enumeration.msSinceInit = 3000;
  Deliver(5, kQuery, {});
  Step(fw);
  for (int i = 1; i < 100; ++i) Step(fw);
  EXPECT_FALSE(SentWith(0x0204F9D2).has_value());
  Step(fw);
  std::optional<SentFrame> answer = SentWith(0x0204F9D2);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->data, Frame(fw.enumeration.randomBytes, 0x0005));

  ClearRecorded();
  fw.enumeration.msSinceInit = 5000;
  Deliver(5, kQuery, {});
  Step(fw);
  answer = SentWith(0x0204F9D2);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->data, Frame(fw.enumeration.randomBytes, 0x0005));
}

TEST_F(Enumeration, TheAnswerCarriesOnlyTheHandlesNumber) {
  FirmwareInstance& fw = Enumerated();
  fw.enumeration.handle = 0x1252;  // number 0x12 in the low 6 bits
  fw.enumeration.msSinceInit = 5000;
  Deliver(5, kQuery, {});
  Step(fw);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].arbId, 0x0204F9D2u);
}

TEST_F(Enumeration, AResetStartsOverAndKeepsTheTimeSinceInitialisation) {
  FirmwareInstance& fw = Enumerated();
  const uint16_t sinceInit = fw.enumeration.msSinceInit;
  EXPECT_GT(sinceInit, 300);
  Deliver(5, kReset, {});
  Step(fw);
  EXPECT_EQ(fw.enumeration.state, 0);
  EXPECT_EQ(fw.enumeration.handle, 0);
  EXPECT_EQ(fw.enumeration.timeoutMs, 350);  // now with the host's number
  EXPECT_EQ(fw.enumeration.msSinceInit, sinceInit + 1);
  EXPECT_EQ(fw.enumeration.flags, 0u);  // served by the same pass
  EXPECT_EQ(fw.iso.a.pairCount, 2);     // the handle's entries are gone
  MakeCurrent(fw);
  EXPECT_EQ(Firmware_FrameClass(0x02041012), 0);
  EXPECT_TRUE(StepUntilSent(fw, 0x0204F805, 400).has_value());
}

TEST_F(Enumeration, UnansweredAnnouncesRepeatAfter100To355Ms) {
  FirmwareInstance& fw = Boot(0);
  ASSERT_TRUE(StepUntilSent(fw, 0x0204F800, 400).has_value());
  for (int round = 0; round < 6; ++round) {
    const uint16_t timeout = fw.enumeration.timeoutMs;
    EXPECT_GE(timeout, 100);
    EXPECT_LE(timeout, 355);
    ClearRecorded();
    int passes = 0;
    while (!SentWith(0x0204F800) && passes < 400) {
      Step(fw);
      ++passes;
    }
    EXPECT_EQ(passes, timeout + 1) << "round " << round;
  }
}

TEST_F(Enumeration, AFullTransmitRingDelaysTheAnnounceAndTheClaim) {
  for (const int32_t pending : {1, 4}) {
    FirmwareInstance& fw = Boot(pending == 1 ? 7 : 8);
    fw.enumeration.state = pending;
    fw.enumeration.handle = 0x0021;
    fw.statusSchedule.count = 0;  // no status frame among the frames counted here
    SetSendResult(1);
    for (int i = 0; i < kFirmwareRingSize; ++i) PushTx(fw, FirmwareTxFrame{});
    Step(fw);
    Step(fw);
    EXPECT_EQ(fw.enumeration.state, pending);
    SetSendResult(0);
    ClearRecorded();
    Step(fw);
    EXPECT_EQ(fw.enumeration.state, pending + 1);
    EXPECT_EQ(Sent().size(), kFirmwareRingSize + 1u);
    EXPECT_EQ(Sent().back().arbId, (pending == 1 ? 0x0204F800u : 0x0204F880u) | fw.deviceNumber);
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
