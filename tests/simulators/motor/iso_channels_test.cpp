// The segmented transfers of the diagnostic channels at the wire: single and
// first frames, the flow control both ways, the consecutive frames and their
// spacing, the time-outs, and requests that are too long, out of sequence or
// come while a reply is being sent.
#include "iso_fixture.hpp"
#include "simulators/motor/iso_channels.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using IsoChannels = IsoTest;

const uint16_t kConfigReplyBytes = kDrakmor ? 545 : 563;

TEST_F(IsoChannels, AReadOfAllConfigsGoesOutSegmentedOnEitherChannel) {
  struct Case {
    uint32_t request;
    uint32_t reply;
  };
  for (const Case c : {Case{kRequestB, kReplyB}, Case{kRequestA, kReplyA}}) {
    ClearRecorded();
    Deliver(kDevice, c.request, {0x01, 0xC3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    const std::vector<Bytes> first = StepUntil(c.reply, 1);
    ASSERT_EQ(first.size(), 1u) << std::hex << c.request;
    EXPECT_EQ(first[0], (Bytes{0x12, static_cast<uint8_t>(kConfigReplyBytes & 0xFF), 0x03, 0x0D, 0, 0, 0, 0x6B}));
    // Nothing more before the tester's flow control.
    for (int i = 0; i < 20; ++i) Step(fw());
    EXPECT_EQ(SentOn(c.reply).size(), 1u);

    ClearRecorded();
    Deliver(kDevice, c.request, {0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    const size_t count = (kConfigReplyBytes - 6 + 6) / 7;
    const std::vector<Bytes> frames = StepUntil(c.reply, count, 200);
    ASSERT_EQ(frames.size(), count);
    EXPECT_EQ(frames[0], (Bytes{0x21, 0x08, 0, 0, 0, 0, 0x6E, 0x08}));
    EXPECT_EQ(frames[15][0], 0x20);  // the sequence wraps from 15 to 0
    // The last frame: the bytes left, then 0xAA.
    const size_t left = (kConfigReplyBytes - 6) % 7 == 0 ? 7 : (kConfigReplyBytes - 6) % 7;
    EXPECT_EQ(frames.back().size(), 8u);
    for (size_t i = left + 1; i < 8; ++i) EXPECT_EQ(frames.back()[i], 0xAA) << i;
    for (int i = 0; i < 20; ++i) Step(fw());
    EXPECT_EQ(SentOn(c.reply).size(), count);
  }
}

TEST_F(IsoChannels, RepliesOfSevenBytesFitASingleFrameAndLongerOnesAreSegmented) {
  // A write of no element answers as many bytes as the request, plus one.
  ClearRecorded();
  SendRequest({0xC4, 13, 0, 0, 0, 0x77});
  EXPECT_EQ(StepUntil(kReplyB, 1), (std::vector<Bytes>{{0x07, 0x04, 0, 0, 0, 0, 0, 0}}));

  ClearRecorded();
  SendRequest({0xC4, 13, 0, 0, 0, 0x77, 0x77});
  const std::vector<Bytes> first = StepUntil(kReplyB, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (Bytes{0x10, 0x08, 0x04, 0, 0, 0, 0, 0}));
  ClearRecorded();
  Deliver(kDevice, kRequestB, Padded({0x30, 0x00, 0x00}));
  EXPECT_EQ(StepUntil(kReplyB, 2, 20), (std::vector<Bytes>{Padded({0x21, 0x00, 0x00})}));

  // A single frame announcing 15 bytes delivers the 7 it can carry.
  ClearRecorded();
  Deliver(kDevice, kRequestB, {0x0F, 0xC4, 13, 0, 0, 0, 0x77, 0x77});
  const std::vector<Bytes> reply = StepUntil(kReplyB, 1);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0][0], 0x10);
  EXPECT_EQ(reply[0][1], 0x08);
}

TEST_F(IsoChannels, ASegmentedRequestIsReassembledAndARepeatedFrameIgnored) {
  // 23 bytes: a first frame and three consecutive frames.
  const Bytes request = Concat({0xC4}, ConfigBlock({{2160, FloatBits(40.0f)}, {2162, FloatBits(50.0f)}, {822, 7}}));
  ASSERT_EQ(request.size(), 23u);
  ClearRecorded();
  Deliver(kDevice, kRequestB, FirstFrame(request));
  ASSERT_EQ(StepUntil(kReplyB, 1), (std::vector<Bytes>{Padded({0x30, 0x00, 0x00})}));
  const std::vector<Bytes> frames = ConsecutiveFrames(request, 6);
  ClearRecorded();
  Deliver(kDevice, kRequestB, frames[0]);
  Deliver(kDevice, kRequestB, frames[0]);  // the same frame again
  Deliver(kDevice, kRequestB, frames[1]);
  Deliver(kDevice, kRequestB, frames[2]);
  const Bytes reply = ReceiveReply();
  ASSERT_EQ(reply.size(), 24u);
  EXPECT_EQ(reply[0], 0x04);
  EXPECT_EQ(fw().iso.b.finishedCount, 1u);
  EXPECT_EQ(ReadConfig(2162), FloatBits(50.0f));
  EXPECT_EQ(ReadConfig(822), 7u);
}

TEST_F(IsoChannels, ASkippedFrameAbortsAndAMissingOneTimesOut) {
  const Bytes request = Concat({0xC4}, ConfigBlock({{2160, FloatBits(40.0f)}, {2162, FloatBits(50.0f)}, {822, 7}}));
  const std::vector<Bytes> frames = ConsecutiveFrames(request, 6);

  // Frame 3 after frame 1: the reception ends at once, without an answer.
  ClearRecorded();
  Deliver(kDevice, kRequestB, FirstFrame(request));
  ASSERT_EQ(StepUntil(kReplyB, 1).size(), 1u);
  ClearRecorded();
  Deliver(kDevice, kRequestB, frames[0]);
  Deliver(kDevice, kRequestB, frames[2]);
  Step(fw());
  EXPECT_EQ(fw().iso.b.rxState, 0);
  EXPECT_EQ(fw().iso.b.finishedCount, 1u);
  Deliver(kDevice, kRequestB, frames[1]);  // too late
  for (int i = 0; i < 20; ++i) Step(fw());
  EXPECT_TRUE(SentOn(kReplyB).empty());

  // No frame after frame 1: the reception is abandoned 500 ms after it.
  Deliver(kDevice, kRequestB, FirstFrame(request));
  ASSERT_EQ(StepUntil(kReplyB, 1).size(), 1u);
  ClearRecorded();
  Deliver(kDevice, kRequestB, frames[0]);
  for (int i = 0; i < 499; ++i) Step(fw());
  EXPECT_EQ(fw().iso.b.rxState, 2);
  Step(fw());
  EXPECT_EQ(fw().iso.b.rxState, 0);
  EXPECT_EQ(fw().iso.b.finishedCount, 2u);

  // The channel takes the next request.
  EXPECT_EQ(Exchange({0xB8}), Bytes{0xF8});
  EXPECT_NE(ReadConfig(822), 7u);
}

TEST_F(IsoChannels, AFirstFrameAnnouncingMoreThanTheBufferIsIgnored) {
  const uint16_t capacity = kDrakmor ? 570 : 700;
  for (const uint16_t length : {static_cast<uint16_t>(capacity + 1), uint16_t{4095}}) {
    ClearRecorded();
    Deliver(kDevice, kRequestB,
            {static_cast<uint8_t>(0x10 | length >> 8), static_cast<uint8_t>(length & 0xFF), 0xC4, 13, 0, 0, 0, 0});
    for (int i = 0; i < 20; ++i) Step(fw());
    EXPECT_TRUE(SentOn(kReplyB).empty()) << length;
    EXPECT_EQ(fw().iso.b.rxState, 0) << length;
  }
  ClearRecorded();
  Deliver(kDevice, kRequestB,
          {static_cast<uint8_t>(0x10 | capacity >> 8), static_cast<uint8_t>(capacity & 0xFF), 0xC4, 13, 0, 0, 0, 0});
  EXPECT_EQ(StepUntil(kReplyB, 1), (std::vector<Bytes>{Padded({0x30, 0x00, 0x00})}));
}

TEST_F(IsoChannels, TheSeparationTimeOfTheFlowControlSpacesTheConsecutiveFrames) {
  struct Case {
    uint8_t stMin;
    size_t perPass;  // frames sent per 1 ms pass once under way
  };
  for (const Case c : {Case{0xF5, 1}, Case{0x01, 1}, Case{0x00, 2}}) {
    ClearRecorded();
    SendRequest({0xC3});
    ASSERT_EQ(StepUntil(kReplyB, 1).size(), 1u);
    ClearRecorded();
    Deliver(kDevice, kRequestB, Padded({0x30, 0x00, c.stMin}));
    Step(fw());
    Step(fw());
    for (int pass = 0; pass < 10; ++pass) {
      const size_t before = SentOn(kReplyB).size();
      Step(fw());
      EXPECT_EQ(SentOn(kReplyB).size() - before, c.perPass) << "STmin " << int{c.stMin} << " pass " << pass;
    }
    for (int i = 0; i < 100; ++i) Step(fw());  // the rest of the reply
    EXPECT_EQ(fw().iso.b.txState, 0);
  }
  // A separation of 3 ms: one frame every third pass.
  ClearRecorded();
  SendRequest({0xC3});
  ASSERT_EQ(StepUntil(kReplyB, 1).size(), 1u);
  ClearRecorded();
  Deliver(kDevice, kRequestB, Padded({0x30, 0x00, 0x03}));
  for (int i = 0; i < 31; ++i) Step(fw());
  EXPECT_EQ(SentOn(kReplyB).size(), 10u);
}

TEST_F(IsoChannels, AReplyWithoutFlowControlIsAbandonedAfter100Ms) {
  // The first frame leaves in the pass that takes the request.
  ClearRecorded();
  SendRequest({0xC3});
  Step(fw());
  for (int i = 1; i < 99; ++i) Step(fw());
  EXPECT_EQ(fw().iso.b.txState, 4);
  EXPECT_EQ(fw().iso.b.txTimerMs, 1);
  Step(fw());
  EXPECT_EQ(fw().iso.b.txState, 1);
  EXPECT_EQ(SentOn(kReplyB).size(), 1u);
  // A late flow control sends nothing; the next request is answered.
  ClearRecorded();
  Deliver(kDevice, kRequestB, Padded({0x30, 0x00, 0x00}));
  for (int i = 0; i < 5; ++i) Step(fw());
  EXPECT_TRUE(SentOn(kReplyB).empty());
  EXPECT_EQ(Exchange({0xB8}), Bytes{0xF8});
}

TEST_F(IsoChannels, ARequestDuringAReplyIsServedButItsReplyDropped) {
  const Bytes clean = Exchange({0xC3});
  ASSERT_EQ(clean.size(), kConfigReplyBytes);
  SendRequest({0xC3});
  ASSERT_EQ(StepUntil(kReplyB, 1).size(), 1u);
  // While the first frame waits for its flow control: a snapshot request.
  SendRequest({0xC5, 0x07});
  Step(fw());
  ClearRecorded();
  // The reply in progress goes on unchanged.
  const Bytes first = FirstFrame(clean);
  Bytes reply(first.begin() + 2, first.end());
  Deliver(kDevice, kRequestB, Padded({0x30, 0x00, 0x00}));
  const size_t count = (kConfigReplyBytes - 6 + 6) / 7;
  const std::vector<Bytes> frames = StepUntil(kReplyB, count, 200);
  ASSERT_EQ(frames.size(), count);
  for (const Bytes& frame : frames) reply.insert(reply.end(), frame.begin() + 1, frame.end());
  reply.resize(kConfigReplyBytes);
  EXPECT_EQ(reply, clean);
  for (int i = 0; i < 20; ++i) Step(fw());
  EXPECT_EQ(SentOn(kReplyB).size(), count);
}

TEST_F(IsoChannels, ARequestToNumber63IsAnsweredFromTheDevicesOwnReplyId) {
  EXPECT_EQ(Exchange({0xB8}, kBroadcastA, kReplyA), Bytes{0xF8});
  EXPECT_EQ(Exchange({0xB8}, kBroadcastB, kReplyB), Bytes{0xF8});
  // Channel A takes any device type and manufacturer bits.
  EXPECT_EQ(Exchange({0xB8}, 0x0004FC03, kReplyA), Bytes{0xF8});
  EXPECT_EQ(Exchange({0xB8}, 0x1F04FC03, kReplyA), Bytes{0xF8});
}

TEST_F(IsoChannels, AFullTransmitRingHoldsTheFrameBack) {
  MakeCurrent(fw());
  for (int i = 0; i < kFirmwareRingSize; ++i) PushTx(fw(), FirmwareTxFrame{});
  const uint8_t reply[] = {0xF8};
  ASSERT_TRUE(fw().iso.b.StartReply(reply, 1, kReplyB));
  EXPECT_EQ(fw().iso.b.txState, 2);
  fw().iso.b.Process();
  EXPECT_EQ(fw().iso.b.txState, 2);
  // A second reply while this one waits is refused.
  EXPECT_FALSE(fw().iso.b.StartReply(reply, 1, kReplyB));
  fw().tx.write = fw().tx.read = 0;  // the ring emptied; its records stay where they are
  fw().tx.count = 0;
  fw().iso.b.Process();
  EXPECT_EQ(fw().iso.b.txState, 0);
  ASSERT_EQ(fw().tx.count, 1u);
  const FirmwareTxFrame& frame = fw().tx.frames[0];
  EXPECT_EQ(frame.arbId, kReplyB);
  EXPECT_EQ(Bytes(frame.data, frame.data + 8), Padded({0x01, 0xF8}));
  EXPECT_EQ(frame.length, 8);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
