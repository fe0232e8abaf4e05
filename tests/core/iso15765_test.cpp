// ISO 15765-2 exchanges with a scripted device over the loopback transport: the
// frames at the wire, flow control, time-outs and the device requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core/iso15765.hpp"
#include "core/error_report.hpp"
#include "core/iso_task.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/iso_device.hpp"
#include "tests/support/loopback.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::DevIsoTask;
using can::Iso15765;
using can::IsoMessageHandler;
using can::IsoTask;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::testing::ScriptedIsoDevice;
using Frame = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kBus = "iso";
constexpr uint32_t kTx = 0x02047C05;
constexpr uint32_t kRx = 0x02047C45;
constexpr uint32_t kRx2 = 0x02047C46;
constexpr uint32_t kAllBits = 0x1FFFFFFF;
constexpr int kWaitMs = 5000;
constexpr int64_t kMs = 1'000'000;

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

Frame Padded(Frame frame) {
  frame.resize(8, 0xAA);
  return frame;
}

struct Message {
  std::string bus;
  uint32_t arbId;
  std::vector<uint8_t> data;
};

class IsoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopback_.Reset();
    bus_ = loopback_.Bus(kBus);
    bus_->SetFD(false);
  }
  void TearDown() override {
    device_.reset();
    loopback_.Reset();
    qorv::tarvane::platform::ResetLogLevelMasks();
  }

  // Sends on kTx, takes kRx and kRx2; the session passes the ids of `filterMask`.
  Iso15765 MakeChannel(uint8_t separationTime = 0, uint64_t capacity = 4096, uint32_t filterMask = kAllBits) {
    return Iso15765(kBus, rx_, capacity, kRx2, kRx, kTx, separationTime, kRx, filterMask);
  }

  IsoMessageHandler Recorder() {
    return [this](const char* bus, uint32_t arbId, const uint8_t* data, uint64_t length) {
      messages_.push_back({bus, arbId, std::vector<uint8_t>(data, data + length)});
    };
  }

  ScriptedIsoDevice& Device(uint32_t requestId = kTx, uint32_t replyId = kRx) {
    if (!device_) device_ = std::make_unique<ScriptedIsoDevice>(bus_, requestId, replyId);
    return *device_;
  }
  // The device grants every first frame with this flow control.
  void GrantFirstFrames(Frame flowControl) {
    Device().OnRequest([this, flowControl](const Frame& request) {
      if (request[0] >> 4 == 1) Device().Answer(flowControl);
    });
  }

  // The bytes of the frames sent on kTx, in order.
  std::vector<Frame> SentData() const {
    std::vector<Frame> data;
    for (const SentFrame& frame : bus_->SentWithId(kTx)) data.push_back(frame.data);
    return data;
  }

  // Steps the channel until `done` holds; false after kWaitMs.
  static bool StepUntil(Iso15765& channel, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      channel.Step(nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  LoopbackTransport& loopback_ = LoopbackTransport::Get();
  std::shared_ptr<LoopbackBus> bus_;
  std::unique_ptr<ScriptedIsoDevice> device_;
  uint8_t rx_[4096] = {};
  std::vector<Message> messages_;
};

TEST_F(IsoTest, ShortRequestsGoOutAsOneSingleFrameOrAFirstAndAConsecutiveFrame) {
  IsoTask task(100, nullptr);
  task.Channel() = MakeChannel();
  GrantFirstFrames(Padded({0x30, 0x00, 0x00}));
  const auto data = Bytes(7, 0xD0);

  bus_->FailSends(2);  // refused sends are tried again on the following turns
  EXPECT_EQ(task.Send(data.data(), 6, false), 0);
  EXPECT_EQ(bus_->FailedSendCount(), 2u);
  EXPECT_EQ(task.Send(data.data(), 7, false), 0);

  EXPECT_EQ(SentData(), (std::vector<Frame>{{0x06, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xAA},
                                            {0x10, 0x07, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5},
                                            {0x21, 0xD6, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}));
  for (const SentFrame& frame : bus_->Sent()) {
    EXPECT_EQ(frame.arbId, kTx);
    EXPECT_EQ(frame.data.size(), 8u);
  }
}

TEST_F(IsoTest, BlockSizeAndSeparationTimeOfTheFlowControlApply) {
  const auto data = Bytes(20, 0x40);
  const Frame cf1 = {0x21, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C};
  const Frame cf2 = {0x22, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53};
  Iso15765 channel = MakeChannel();
  // Consecutive frames out so far (the first frame is not counted).
  const auto consecutive = [&] { return bus_->SentWithId(kTx).size() - 1; };
  // Arms the request, sends its first frame and lets the device answer.
  const auto start = [&](Frame flowControl) {
    bus_->ClearSent();
    ASSERT_EQ(channel.ArmSend(data.data(), data.size(), false), 0);
    channel.Step(nullptr);
    ASSERT_EQ(SentData(), (std::vector<Frame>{{0x10, 0x14, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45}}));
    bus_->Inject(kRx, Padded(flowControl));
  };

  // Block size 0, no separation time: the rest back to back in one step.
  start({0x30, 0x00, 0x00});
  ASSERT_TRUE(StepUntil(channel, [&] { return consecutive() > 0; }));
  EXPECT_EQ(SentData(), (std::vector<Frame>{SentData()[0], cf1, cf2}));
  EXPECT_TRUE(channel.IsTxIdle());

  // Block size 1: one frame, then nothing until the next flow control.
  start({0x30, 0x01, 0x00});
  ASSERT_TRUE(StepUntil(channel, [&] { return consecutive() > 0; }));
  for (int i = 0; i < 20; ++i) channel.Step(nullptr);
  EXPECT_EQ(consecutive(), 1u);
  EXPECT_EQ(channel.GetTxState(), Iso15765::TxWaitFlowControl);
  bus_->Inject(kRx, Padded({0x30, 0x01, 0x00}));
  ASSERT_TRUE(StepUntil(channel, [&] { return consecutive() == 2; }));
  EXPECT_EQ(SentData().back(), cf2);
  EXPECT_TRUE(channel.IsTxIdle());

  // Separation time 0x14: 20 ms at least between the consecutive frames.
  start({0x30, 0x00, 0x14});
  ASSERT_TRUE(StepUntil(channel, [&] { return consecutive() > 0; }));
  EXPECT_EQ(consecutive(), 1u);
  ASSERT_TRUE(StepUntil(channel, [&] { return consecutive() == 2; }));
  const auto sent = bus_->SentWithId(kTx);
  EXPECT_EQ(sent[2].data, cf2);
  EXPECT_GE(sent[2].timeNs - sent[1].timeNs, 20 * kMs);
}

TEST(IsoSeparationTime, MillisecondsMicrosecondsAndReservedValues) {
  const struct {
    uint8_t value;
    int64_t ns;
  } cases[] = {{0x00, 0},          {0x01, 1 * kMs},       {0x7F, 127 * kMs}, {0x80, 127 * kMs},
               {0xF0, 127 * kMs},  {0xF1, 100'000},       {0xF9, 900'000},   {0xFA, 127 * kMs},
               {0xFF, 127 * kMs}};
  for (const auto& c : cases) EXPECT_EQ(can::SeparationTimeNs(c.value), c.ns) << int{c.value};
}

TEST_F(IsoTest, DeviceThatAbortsFailsTheSendAtOnceAndOneThatWaitsIsWaitedFor) {
  IsoTask task(100, nullptr);
  task.Channel() = MakeChannel();
  const auto data = Bytes(20, 0);

  // Overflow/abort, and a flow status that does not exist: failed, no consecutive frame.
  for (const uint8_t status : {0x32, 0x35}) {
    bus_->ClearSent();
    GrantFirstFrames(Padded({status, 0x00, 0x00}));
    EXPECT_EQ(task.Send(data.data(), data.size(), false), -1) << int{status};
    EXPECT_EQ(task.Channel().GetTxState(), Iso15765::TxFailed);
    EXPECT_EQ(SentData().size(), 1u);
  }

  // Wait, then clear to send 20 ms later.
  bus_->ClearSent();
  Device().OnRequest([this](const Frame& request) {
    if (request[0] >> 4 != 1) return;
    Device().Answer(Padded({0x31, 0x00, 0x00}));
    Device().Answer(Padded({0x30, 0x00, 0x00}), 20);
  });
  EXPECT_EQ(task.Send(data.data(), data.size(), false), 0);
  const auto sent = bus_->SentWithId(kTx);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].data[0], 0x21);
  EXPECT_EQ(sent[2].data[0], 0x22);
  EXPECT_GE(sent[1].timeNs - sent[0].timeNs, 20 * kMs);
}

TEST_F(IsoTest, FirstFrameWithoutFlowControlFailsTheSend) {
  IsoTask task(100, nullptr);
  task.Channel() = MakeChannel();
  const auto data = Bytes(20, 0);
  EXPECT_EQ(task.Send(data.data(), data.size(), false), -1);
  // After 100 ticks the transmit has failed; a late flow control changes nothing.
  EXPECT_EQ(task.WaitUntil([&] { return task.Channel().GetTxState() == Iso15765::TxFailed; }, kWaitMs), 0);
  bus_->Inject(kRx, Padded({0x30, 0x00, 0x00}));
  task.Spin(100);
  EXPECT_EQ(SentData().size(), 1u);
}

TEST_F(IsoTest, FirstFrameGetsAFlowControlAndTheMessageIsHandedOverWhole) {
  IsoTask task(100, Recorder());
  task.Channel() = MakeChannel(0x05);
  const auto message = Bytes(100, 1);
  auto frames = ScriptedIsoDevice::Segment(message);
  ASSERT_EQ(frames.size(), 15u);  // first frame and 14 consecutive frames
  const Frame last = frames.back();
  frames.pop_back();

  Device().ReplyFrames(frames);
  EXPECT_EQ(task.WaitForRx(300), -1);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(SentData(), (std::vector<Frame>{{0x30, 0x00, 0x05, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}));

  Device().Answer(last);
  ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].bus, kBus);
  EXPECT_EQ(messages_[0].arbId, kRx);
  EXPECT_EQ(messages_[0].data, message);
  EXPECT_EQ(task.WaitForRx(50), -1);  // the news is taken once
}

TEST_F(IsoTest, FirstFrameLongerThanTheBufferIsDroppedWithoutFlowControl) {
  IsoTask task(100, Recorder());
  task.Channel() = MakeChannel(0, 1024);

  Device().Answer({0x14, 0x01, 1, 2, 3, 4, 5, 6});  // 1025 bytes
  EXPECT_EQ(task.WaitForRx(150), -1);
  EXPECT_TRUE(SentData().empty());
  EXPECT_EQ(task.Channel().GetRxState(), Iso15765::RxIdle);

  const auto message = Bytes(1024, 7);  // fits exactly
  Device().Reply(message);
  ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].data, message);
  EXPECT_EQ(SentData().size(), 1u);  // its flow control
}

TEST_F(IsoTest, SingleFramesAndTheFramesTheChannelTakes) {
  IsoTask task(100, Recorder());
  task.Channel() = MakeChannel(0, 4096, 0);  // the session passes every id: the channel chooses
  const Frame marker = {0x01, 0xEE};
  const struct {
    uint32_t arbId;
    Frame frame;
    std::vector<uint8_t> taken;  // empty: ignored (the marker behind it comes alone)
    bool ignored;
  } cases[] = {
      {kRx, {0x0F, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, false},  // length capped at 7
      {kRx, Padded({0x00}), {}, false},                                  // an empty message
      {kRx, Padded({0x03, 9, 8, 7}), {9, 8, 7}, false},
      {kRx2, Padded({0x01, 0x42}), {0x42}, false},                       // the second receive id
      {kRx, {}, {}, true},                                               // length 0
      {kRx + 2, Padded({0x01, 0x43}), {}, true},                         // another id
      {0x00040400, Padded({0x01, 0x44}), {}, true},                      // family id, accept-any off
  };
  for (const auto& c : cases) {
    messages_.clear();
    bus_->Inject(c.arbId, c.frame);
    if (c.ignored) bus_->Inject(kRx, Padded(marker));
    ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
    ASSERT_EQ(messages_.size(), 1u) << std::hex << c.arbId;
    EXPECT_EQ(messages_[0].data, c.ignored ? std::vector<uint8_t>{0xEE} : c.taken);
    EXPECT_EQ(messages_[0].arbId, c.ignored ? kRx : c.arbId);
  }

  // With accept-any, a frame of the device family is taken too.
  messages_.clear();
  const uint8_t request = 0x10;
  ASSERT_EQ(task.Send(&request, 1, true), 0);
  bus_->Inject(0x00040400, Padded({0x01, 0x44}));
  ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].arbId, 0x00040400u);

  // A single frame never writes past the buffer.
  IsoTask small(100, Recorder());
  small.Channel() = MakeChannel(0, 3);
  messages_.clear();
  bus_->Inject(kRx, Padded({0x05, 1, 2, 3, 4, 5}));
  ASSERT_EQ(small.WaitForRx(kWaitMs), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].data, (std::vector<uint8_t>{1, 2, 3}));
}

// Frames shorter than 8 bytes: only the bytes a frame holds are data, never
// what lies past its length.
TEST_F(IsoTest, FramesShorterThanTheirPciSaysCarryOnlyTheirOwnBytes) {
  IsoTask task(100, Recorder());
  task.Channel() = MakeChannel();

  bus_->Inject(kRx, {0x05, 0x11});  // announces 5 bytes, holds 1
  ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].data, std::vector<uint8_t>{0x11});

  // A first frame without its length byte is none; a short one and short
  // consecutive frames give as many bytes as they hold, the message takes more.
  messages_.clear();
  bus_->Inject(kRx, {0x10});
  bus_->Inject(kRx, {0x10, 10, 1, 2});
  ASSERT_EQ(task.WaitUntil([&] { return task.Channel().GetRxState() == Iso15765::RxReceiving; }, kWaitMs), 0);
  bus_->Inject(kRx, {0x21, 3, 4});
  bus_->Inject(kRx, Padded({0x22, 5, 6, 7, 8, 9, 10}));
  ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].data, Bytes(10, 1));
}

TEST_F(IsoTest, DeviceAnswersOnThePairOfTheRequestThoughItsChannelsAreRefreshedMeanwhile) {
  IsoTask task(100, Recorder());
  task.Channel() = MakeChannel(0, 4096, 0);  // the session passes every id: the channel chooses
  // The channel's request id belongs to the second pair, which answers on kRx2.
  const std::vector<ScriptedIsoDevice::Channel> channels = {{kTx + 1, kRx}, {kTx, kRx2}};
  ScriptedIsoDevice& device = Device();
  device.SetChannels(channels);
  device.OnRequest([&](const Frame&) {
    device.SetChannels(channels);  // a refresh between taking the request and answering it
    device.Answer({0x01, 0x5A});
  });
  const uint8_t request = 0x22;
  ASSERT_EQ(task.Send(&request, 1, false), 0);
  ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].arbId, kRx2);
  EXPECT_EQ(messages_[0].data, std::vector<uint8_t>{0x5A});
}

TEST_F(IsoTest, ConsecutiveFrameOutOfSequenceAbortsTheReception) {
  IsoTask task(100, Recorder());
  task.Channel() = MakeChannel();
  auto frames = ScriptedIsoDevice::Segment(Bytes(20, 0x60));
  ASSERT_EQ(frames.size(), 3u);
  frames[2][0] = 0x23;  // 3 where 2 is expected

  Device().ReplyFrames(frames);
  // The flow control went out and the reception is over, without a message.
  const auto aborted = [&] { return !SentData().empty() && task.Channel().GetRxState() == Iso15765::RxIdle; };
  ASSERT_EQ(task.WaitUntil(aborted, kWaitMs), 0);
  EXPECT_EQ(task.WaitForRx(100), -1);
  EXPECT_TRUE(messages_.empty());

  // A correct message that follows comes whole; 120 bytes take the numbers past 15 back to 0.
  const auto message = Bytes(120, 0x80);
  Device().Reply(message);
  ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].data, message);
}

TEST_F(IsoTest, UnfinishedReceptionEndsAfter500Ticks) {
  IsoTask task(100, Recorder());
  task.Channel() = MakeChannel();
  Device().ReplyFrames({{0x10, 0x14, 1, 2, 3, 4, 5, 6}});  // the consecutive frames never come
  ASSERT_EQ(task.WaitUntil([&] { return task.Channel().GetRxState() == Iso15765::RxReceiving; }, kWaitMs), 0);
  const auto start = Clock::now();
  ASSERT_EQ(task.WaitUntil([&] { return task.Channel().GetRxState() == Iso15765::RxIdle; }, kWaitMs), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(499));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(IsoTest, RequestsOver4095BytesAreRefusedBeforeAnythingIsSent) {
  IsoTask task(100, nullptr);
  task.Channel() = MakeChannel();
  can::DevIsoTask::DeviceDescriptor descriptor;
  DevIsoTask device(task, &descriptor);
  const auto data = Bytes(4096, 0);

  ASSERT_EQ(task.Channel().ArmSend(data.data(), 3, false), 0);
  EXPECT_EQ(task.Channel().ArmSend(data.data(), 4096, false), StatusCode::InvalidSize);
  EXPECT_EQ(task.Channel().ArmSend(nullptr, 5, false), StatusCode::InvalidParamValue);
  EXPECT_EQ(task.Channel().GetTxState(), Iso15765::TxSingleDue);  // still the short request
  EXPECT_EQ(task.Send(data.data(), 4096, false), StatusCode::InvalidSize);
  EXPECT_EQ(device.RequestBuffer(data.data(), 4096, false, 1, 20, false), StatusCode::InvalidSize);
  EXPECT_EQ(bus_->SentCount(), 0u);

  // 4095 bytes: a first frame 1F FF and 585 consecutive frames, numbered modulo 16.
  GrantFirstFrames(Padded({0x30, 0x00, 0x00}));
  EXPECT_EQ(task.Send(data.data(), 4095, false), 0);
  const auto sent = SentData();
  ASSERT_EQ(sent.size(), 586u);
  EXPECT_EQ(sent[0], (Frame{0x1F, 0xFF, 0, 1, 2, 3, 4, 5}));
  std::vector<uint8_t> carried(sent[0].begin() + 2, sent[0].end());
  for (size_t i = 1; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i][0], 0x20 | (i & 0x0F)) << i;
    carried.insert(carried.end(), sent[i].begin() + 1, sent[i].end());
  }
  carried.resize(4095);
  EXPECT_TRUE(std::equal(carried.begin(), carried.end(), data.begin()));
  EXPECT_EQ(sent.back(), Padded({0x29, 0xFE}));  // the last byte
}

TEST_F(IsoTest, DeviceRequestsWaitForTheirFlagsAndLogWhenTheDeviceStaysSilent) {
  can::DevIsoTask::DeviceDescriptor descriptor;
  std::strcpy(descriptor.name, "left drive");
  descriptor.responseFlags = 0xF000;
  // The device interface's handler: an answer 0x62 sets bit 1.
  IsoTask base(3000, [&](const char*, uint32_t, const uint8_t* data, uint64_t length) {
    if (length > 0 && data[0] == 0x62) descriptor.responseFlags |= 0x2;
  });
  DevIsoTask task(base, &descriptor);
  base.Channel() = MakeChannel();  // the bound task shares it
  Device().OnRequest([this](const Frame& request) {
    if (request[0] <= 7) Device().Answer({0x01, 0x62});
  });

  descriptor.responseFlags |= 0x2;  // cleared before the request
  EXPECT_EQ(task.RequestByte(0x22, 0x2, 1000, true), 0);
  EXPECT_EQ(descriptor.responseFlags, 0xF002u);

  // Bits 1 and 2 asked for, only bit 1 comes: the wait takes 100 ms at least.
  qorv::tarvane::platform::SetLogLevelMasks(0, 16);
  ::testing::internal::CaptureStdout();
  const auto start = Clock::now();
  EXPECT_EQ(task.RequestTwoBytes(0x22, 0x33, 0x6, 20, true), StatusCode::DeviceDidNotRespondToDiagReq);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[tarvane-diag] TP failed, device was: left drive Flags to set were: 6,  Flags actually set were: 2\n");
  EXPECT_EQ(SentData(), (std::vector<Frame>{Padded({0x01, 0x22}), Padded({0x02, 0x22, 0x33})}));

  // Not printed without the print flag, nor without bit 16 in the console mask.
  ::testing::internal::CaptureStdout();
  const auto data = Bytes(10, 0);
  EXPECT_EQ(task.RequestBuffer(data.data(), 3, false, 0x8, 0, false), StatusCode::DeviceDidNotRespondToDiagReq);
  qorv::tarvane::platform::SetLogLevelMasks(0, 8);
  EXPECT_EQ(task.WaitForIsoResp(0x8, 0, true), StatusCode::DeviceDidNotRespondToDiagReq);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(IsoTest, TaskWithoutDeviceAnswersDeviceIsNull) {
  IsoTask base(100, nullptr);
  base.Channel() = MakeChannel();
  DevIsoTask task(base, nullptr);
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(task.RequestBuffer(data, 3, false, 1, 20, true), StatusCode::DeviceIsNull);
  EXPECT_EQ(task.RequestByte(1, 1, 20, true), StatusCode::DeviceIsNull);
  EXPECT_EQ(task.RequestTwoBytes(1, 2, 1, 20, true), StatusCode::DeviceIsNull);
  EXPECT_EQ(task.WaitForIsoResp(1, 20, true), StatusCode::DeviceIsNull);
  task.Spin(20);
  EXPECT_EQ(bus_->SentCount(), 0u);
}

TEST_F(IsoTest, CopiedTaskHasAnEmptyChannelAndWithoutSessionNoAnswerIsTaken) {
  IsoTask task(100, Recorder());
  task.Channel() = MakeChannel();
  const uint8_t request = 0x11;

  IsoTask copy(task);
  EXPECT_EQ(copy.Send(&request, 1, false), -1);  // an empty channel sends nowhere
  EXPECT_EQ(bus_->SentCount(), 0u);

  Device().OnRequest([this](const Frame&) { Device().Answer({0x01, 0x51}); });
  task.Channel().Close();
  EXPECT_EQ(task.Send(&request, 1, false), 0);  // the request still goes out
  EXPECT_EQ(SentData().size(), 1u);
  EXPECT_EQ(task.WaitForRx(150), -1);
  EXPECT_TRUE(messages_.empty());
}

TEST(IsoConfigTransfer, IdentifiersFollowTheSelector) {
  const auto d0 = can::GetConfigTransferIds(0, 5, 1026, 0);
  EXPECT_EQ(d0.transmitId, 0x02047C05u);  // frame 302
  EXPECT_EQ(d0.receiveId, 0x02047C45u);   // frame 303
  const auto d1 = can::GetConfigTransferIds(0, 5, 1026, 1);
  EXPECT_EQ(d1.transmitId, 0x02047905u);
  EXPECT_EQ(d1.receiveId, 0x02047945u);
  EXPECT_EQ(can::GetConfigTransferIds(1, 5, 1026, 0).receiveId, 0x0204FC45u);  // the alternate base
}

TEST_F(IsoTest, ConfigTransferChannelUsesItsIdentifiersAtTheWire) {
  const auto ids = can::GetConfigTransferIds(0, 5, 1026, 1);
  uint8_t buffer[can::kConfigTransferRxCapacity];
  IsoTask task(can::kConfigTransferPollUs, Recorder());
  task.Channel() = can::MakeConfigTransferChannel(kBus, buffer, ids);
  Device(ids.transmitId, ids.receiveId).OnRequest([&](const Frame&) {
    bus_->Inject(0x02047C45, Padded({0x01, 0x99}));  // the other selector's answer: not this session's
    Device().Answer({0x03, 0x05, 0x02, 0x0D});
  });

  const uint8_t request[] = {0xC5, 0x02};
  EXPECT_EQ(task.Send(request, sizeof request, false), 0);
  const auto sent = bus_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].arbId, 0x02047905u);
  EXPECT_EQ(sent[0].data, Padded({0x02, 0xC5, 0x02}));
  ASSERT_EQ(task.WaitForRx(kWaitMs), 0);
  EXPECT_EQ(task.WaitForRx(50), -1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].arbId, 0x02047945u);
  EXPECT_EQ(messages_[0].data, (std::vector<uint8_t>{0x05, 0x02, 0x0D}));
}

}  // namespace
