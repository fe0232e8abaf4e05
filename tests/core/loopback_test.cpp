// The loopback transport that the bus tests rely on: the driver contract at its
// wire, and its scripting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tarvane/status_code.hpp"
#include "tests/support/loopback.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::BusStatus;
using qorv::tarvane::loopback::DiagReply;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::MakeFrame;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::platform::can::BusTransport;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::CANDriver;
using Clock = std::chrono::steady_clock;

// Scripts one named loopback bus and checks the driver and transport calls against it: injected
// frames come out of ReceiveFrames, sends are read back from the bus's record, and diagnostic
// calls take their answers from a queue. The cases share the loopback object behind Get(), so it
// is reset before and after each one to keep frames, scripted failures and replies from reaching
// the next. The bus and its transport are taken after the first reset, and the transport is
// released before the last.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopback_.Reset();
    bus_ = loopback_.Bus("wire");
    transport_ = loopback_.NewTransport(bus_);
  }
  void TearDown() override {
    transport_.reset();
    loopback_.Reset();
  }

  LoopbackTransport& loopback_ = LoopbackTransport::Get();
  CANDriver& driver_ = loopback_.Driver();
  std::shared_ptr<LoopbackBus> bus_;
  std::unique_ptr<BusTransport> transport_;
};

TEST_F(LoopbackTest, ReceiveFramesKeepsTheContract) {
  canframe_t frames[32] = {};
  // The 9 is a marker: count must read 0 afterwards, so the call has to write it even when it
  // delivers nothing or fails.
  uint32_t count = 9;
  EXPECT_EQ(driver_.ReceiveFrames(frames, 0, count, 10000, transport_.get()), 0);  // at once
  EXPECT_EQ(count, 0u);
  count = 9;
  EXPECT_EQ(driver_.ReceiveFrames(frames, 4, count, 10, nullptr), -1);
  EXPECT_EQ(count, 0u);
  count = 9;
  EXPECT_EQ(driver_.ReceiveFrames(frames, 4, count, 10, transport_.get()), 1);  // nothing came
  EXPECT_EQ(count, 0u);

  // Bit 31 never arrives, a length never passes 64, flags stay as the caller had them.
  canframe_t odd = MakeFrame(0x80000123, std::vector<uint8_t>(64, 0x42), 5, 6);
  // Set after MakeFrame, so the length claims 70 bytes while the frame carries 64; the receive
  // must limit it to 64.
  odd.len = 70;
  odd.flags = 3;
  bus_->Inject(odd);
  // A marker in every entry: the injected flags value 3 must not replace it.
  for (auto& f : frames) f.flags = 0xF1A6;
  ASSERT_EQ(driver_.ReceiveFrames(frames, 32, count, 1000, transport_.get()), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(frames[0].arbId, 0x123u);
  EXPECT_EQ(frames[0].len, 64);
  EXPECT_EQ(frames[0].hwTimestampUs, 5u);
  EXPECT_EQ(frames[0].swTimestampUs, 6u);
  EXPECT_EQ(frames[0].flags, 0xF1A6u);

  // At most the batch size per call, in injection order.
  std::vector<canframe_t> many;
  for (uint8_t i = 0; i < 20; ++i) many.push_back(MakeFrame(0x10 + i, {i}, i, i));
  bus_->Inject(many.data(), many.size());
  // There is room for all 20 frames, so only the batch size can end this call early. The next call
  // must still find frames to return 0, so the case needs a batch size below 20.
  ASSERT_EQ(driver_.ReceiveFrames(frames, 32, count, 1000, transport_.get()), 0);
  EXPECT_EQ(count, driver_.GetRxBatchSize());
  uint32_t rest = 0;
  ASSERT_EQ(driver_.ReceiveFrames(frames + count, 32 - count, rest, 1000, transport_.get()), 0);
  EXPECT_EQ(count + rest, 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(frames[i].arbId, 0x10 + i);
}

TEST_F(LoopbackTest, AnInjectionWakesAWaitingReceiveAtOnce) {
  canframe_t frame{};
  uint32_t count = 0;
  int32_t result = -5;
  const auto start = Clock::now();
  std::thread receiver([&] { result = driver_.ReceiveFrames(&frame, 1, count, 60000, transport_.get()); });
  // The injection may run before the receiver starts to wait. The case still passes then, because
  // an injected frame stays queued for the next receive.
  bus_->Inject(0x77, {1, 2});
  receiver.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(frame.arbId, 0x77u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));  // far below the minute it could wait
}

TEST_F(LoopbackTest, SendsAreRecordedAndScriptedFailuresRefuseThem) {
  const uint8_t data[3] = {7, 8, 9};
  bus_->FailSends(2);
  EXPECT_EQ(driver_.SendFrame(0x1, data, 3, transport_.get()), -1);
  EXPECT_EQ(driver_.SendFrame(0x2, data, 3, transport_.get()), -1);
  EXPECT_EQ(driver_.SendFrame(0x3, data, 3, transport_.get()), 0);
  EXPECT_EQ(driver_.SendFrame(0x4, data, 3, nullptr), -1);
  // Still 2: the send with a null transport fails without reaching the bus, so it is not counted
  // there.
  EXPECT_EQ(bus_->FailedSendCount(), 2u);
  ASSERT_EQ(bus_->Sent().size(), 1u);
  EXPECT_EQ(bus_->Sent()[0].arbId, 0x3u);
  EXPECT_EQ(bus_->Sent()[0].data, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_GT(bus_->Sent()[0].timeNs, 0);

  // Until cleared, with the given result; a batch still sends every frame.
  bus_->FailSends(-1, -7);
  const canframe_t batch[] = {MakeFrame(0x5, {1}, 0, 0), MakeFrame(0x6, {2}, 0, 0)};
  EXPECT_EQ(driver_.SendFrames(batch, 2, transport_.get()), -7);
  // Both frames of the batch were tried and refused, which adds 2 to the earlier 2.
  EXPECT_EQ(bus_->FailedSendCount(), 4u);
  bus_->FailSends(1);
  // The new script replaces the endless one and refuses only 0x5. Frame 0x6 still goes out, yet
  // the batch reports the failure.
  EXPECT_EQ(driver_.SendFrames(batch, 2, transport_.get()), -1);
  EXPECT_EQ(bus_->SentWithId(0x6).size(), 1u);

  // The hook sees each accepted frame; counting only records nothing.
  std::vector<uint32_t> hooked;
  bus_->SetOnSend([&](const SentFrame& frame) { hooked.push_back(frame.arbId); });
  EXPECT_EQ(driver_.SendFrame(0x8, data, 1, transport_.get()), 0);
  EXPECT_EQ(hooked, (std::vector<uint32_t>{0x8}));
  // The hook refers to the local vector, so it is removed once the check is done.
  bus_->SetOnSend(nullptr);
  const size_t recorded = bus_->Sent().size();
  bus_->SetRecording(false);
  EXPECT_EQ(driver_.SendFrame(0x9, data, 1, transport_.get()), 0);
  EXPECT_EQ(bus_->Sent().size(), recorded);
  EXPECT_EQ(bus_->SentCount(), recorded + 1);
  // The wait goes by the count, not the record: 0x3, 0x6 and 0x8 are recorded, 0x9 is only
  // counted, so 4 is already reached and a zero time-out suffices.
  EXPECT_TRUE(bus_->WaitForSent(recorded + 1, 0));
}

TEST_F(LoopbackTest, BusStatusAndNetworkKindAreScripted) {
  float utilization = -1;
  uint32_t busOff = 0, txFull = 0, rec = 0, tec = 0;
  int32_t status = -1;
  // Every scripted value differs from the one its variable starts with, so an output left
  // unwritten shows up.
  bus_->SetBusStatus({0.37f, 2, 3, 4, 5, 0});
  driver_.GetBusStatus(utilization, busOff, txFull, rec, tec, status, transport_.get());
  EXPECT_FLOAT_EQ(utilization, 0.37f);
  EXPECT_EQ(busOff, 2u);
  EXPECT_EQ(txFull, 3u);
  EXPECT_EQ(rec, 4u);
  EXPECT_EQ(tec, 5u);
  EXPECT_EQ(status, 0);

  EXPECT_TRUE(transport_->IsFD());
  bus_->SetFD(false);
  EXPECT_FALSE(transport_->IsFD());
}

TEST_F(LoopbackTest, DiagnosticExchangesAnswerScriptedRepliesInPlace) {
  // Capacity 20 from offset 6, time-out 300 ms, marker, request length 3, payload 22 F1 90.
  uint8_t buffer[64] = {20, 0, 0x2C, 0x01, 0, 0, 0xAA, 0xAA, 3, 0, 0x22, 0xF1, 0x90};
  uint32_t replyLength = 99;
  EXPECT_EQ(transport_->DiagTransaction(buffer, 3, replyLength), StatusCode::kReceiveFailed);  // none queued

  bus_->QueueDiagReply({0, {0x62, 0xF1, 0x90, 0x01}});
  bus_->QueueDiagReply({StatusCode::kSendFailed, {}});
  bus_->QueueDiagReply({0, std::vector<uint8_t>(30, 0x33)});
  // The reply overwrites the request. Byte 0 becomes 8, the bytes used from offset 6: 2 of marker,
  // 2 of length and 4 of payload. Time-out and marker stay.
  ASSERT_EQ(transport_->DiagTransaction(buffer, 3, replyLength), 0);
  EXPECT_EQ(replyLength, 4u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 14),
            (std::vector<uint8_t>{8, 0, 0x2C, 0x01, 0, 0, 0xAA, 0xAA, 4, 0, 0x62, 0xF1, 0x90, 0x01}));

  EXPECT_EQ(transport_->DiagTransaction(buffer, 3, replyLength), StatusCode::kSendFailed);

  // A reply longer than the capacity: 20 bytes placed, the length limited to 20.
  buffer[0] = 20;
  // The previous reply left 8 in the capacity field, so it is set back to 20 before the buffer
  // serves as a request again.
  buffer[1] = 0;
  std::memset(buffer + 26, 0xEE, 10);
  ASSERT_EQ(transport_->DiagTransaction(buffer, 3, replyLength), 0);
  EXPECT_EQ(replyLength, 20u);
  EXPECT_EQ(buffer[0], 20);
  // The length field keeps the reply's full 30 although only 16 payload bytes fit: the capacity of
  // 20 from offset 6 ends before byte 26, and marker and length take 4 of it.
  EXPECT_EQ(buffer[8], 30);
  EXPECT_EQ(buffer[25], 0x33);
  EXPECT_EQ(buffer[26], 0xEE);  // nothing past the capacity

  const auto requests = bus_->DiagRequests();
  // Exchanges that failed are recorded too. The first request still shows its original bytes, 10
  // of header and 3 of payload, although later replies overwrote the buffer.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0],
            (std::vector<uint8_t>{20, 0, 0x2C, 0x01, 0, 0, 0xAA, 0xAA, 3, 0, 0x22, 0xF1, 0x90}));
}

}  // namespace
