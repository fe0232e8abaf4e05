/*
 * Checks the frame record and the driver interface without any bus traffic. Compile-time
 * assertions and a layout test pin the numbers and offsets that C and C++ code must agree on.
 * RecordingDriver then replaces only the single-frame send, so the inherited SendFrames can be
 * watched as it breaks a batch into single calls and merges their results. The last test turns to
 * the shared driver from GetInstance and gives it a null transport, which makes each outcome
 * predictable.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "tarvane/can.hpp"
#include "tarvane/sim_types.hpp"

// Fills in the record's size, then the offsets of arbId, hwTimestampUs, swTimestampUs, data, flags
// and len. An array parameter is only a pointer, so the compiler does not check the 7: the C side
// and the arrays in the test must keep the same count and order.
extern "C" void CanframeLayoutSeenFromC(size_t layout[7]);

namespace {

using namespace qorv::tarvane::platform::can;
using qorv::tarvane::platform::DeviceType;

// Values that cross the exported interface and the log format.
static_assert(CAN2 == 1 && CANFD == 2 && (CAN2 | CANFD) == 3);
// Pinning a middle and a late value as well as the first catches an enumerator inserted or removed
// between them, which would shift those that follow.
static_assert(static_cast<int>(UserDataType::Raw) == 0 && static_cast<int>(UserDataType::String) == 5 &&
              static_cast<int>(UserDataType::DoubleArray) == 9);
static_assert(static_cast<int>(DeviceType::Brisant) == 0 && static_cast<int>(DeviceType::ZelPinnix) == 10);

TEST(CanFrame, CAndCxxAgreeOnTheLayout) {
  size_t fromC[7] = {};
  CanframeLayoutSeenFromC(fromC);
  // The 64 data bytes start at 24 and end at 87, so flags follows at 88 and len at 92. The size is
  // 96 because it must be a multiple of the 8-byte alignment of the time stamps.
  const size_t expected[7] = {96, 0, 8, 16, 24, 88, 92};
  const size_t fromCxx[7] = {sizeof(canframe_t),
                             offsetof(canframe_t, arbId),
                             offsetof(canframe_t, hwTimestampUs),
                             offsetof(canframe_t, swTimestampUs),
                             offsetof(canframe_t, data),
                             offsetof(canframe_t, flags),
                             offsetof(canframe_t, len)};
  // Both sides are compared with fixed numbers, not just with each other, so a change that moves a
  // field in C and C++ alike still fails. Index 0 is the size.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(fromC[i], expected[i]) << i;
    EXPECT_EQ(fromCxx[i], expected[i]) << i;
  }
}

// Records each single send and answers the scripted result of that call.
class RecordingDriver final : public CANDriver {
 public:
  // The bytes are a copy, and their number is the length the driver was given.
  struct Sent {
    uint32_t arbId;
    std::vector<uint8_t> bytes;
    BusTransport* transport;
  };
  std::vector<int32_t> results;  // per call; 0 after the script ends
  std::vector<Sent> sent;

  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, BusTransport* transport) override {
    // Reads as many bytes as the length says, so the caller must already have cut it to what the
    // record holds.
    sent.push_back({arbId, std::vector<uint8_t>(data, data + length), transport});
    // The call is recorded first, so its result sits at size - 1: with results {0, -1, -5} the
    // second call finds size 2 and answers results[1], which is -1.
    return sent.size() <= results.size() ? results[sent.size() - 1] : 0;
  }
  void GetBusStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, BusTransport*) override {}
  uint16_t GetRxBatchSize() override { return 1; }
  int32_t ReceiveFrames(canframe_t*, uint32_t, uint32_t& count, int32_t, BusTransport*) override {
    count = 0;
    return 1;
  }
};

// Stores len as given, even above 64, but fills the whole data array, so a test can build a record
// that claims too much.
canframe_t Frame(uint32_t arbId, uint8_t len, uint8_t fill) {
  canframe_t frame{};
  frame.arbId = arbId;
  frame.len = len;
  std::memset(frame.data, fill, sizeof frame.data);
  frame.hwTimestampUs = 111;
  frame.swTimestampUs = 222;
  frame.flags = 3;
  return frame;
}

// Has no behaviour of its own; the test only compares its address to see that the transport is
// handed through.
class FakeTransport final : public BusTransport {};

TEST(SendFrames, SendsEveryFrameInOrderAndAnswersTheFirstFailure) {
  RecordingDriver driver;
  FakeTransport transport;
  // Two different failures, so that the result tells the first (-1) from the last (-5).
  driver.results = {0, -1, -5};
  const canframe_t frames[] = {Frame(0x10, 8, 0xA1), Frame(0x20, 2, 0xB2), Frame(0x30, 64, 0xC3)};

  EXPECT_EQ(driver.SendFrames(frames, 3, &transport), -1);
  ASSERT_EQ(driver.sent.size(), 3u);  // the third still goes out after the second failed
  EXPECT_EQ(driver.sent[0].arbId, 0x10u);
  EXPECT_EQ(driver.sent[0].bytes, std::vector<uint8_t>(8, 0xA1));
  EXPECT_EQ(driver.sent[1].arbId, 0x20u);
  EXPECT_EQ(driver.sent[1].bytes, std::vector<uint8_t>(2, 0xB2));
  EXPECT_EQ(driver.sent[2].arbId, 0x30u);
  EXPECT_EQ(driver.sent[2].bytes, std::vector<uint8_t>(64, 0xC3));
  for (const auto& s : driver.sent) EXPECT_EQ(s.transport, &transport);
}

TEST(SendFrames, NothingToSendIsZeroAndLengthsNeverPassTheRecord) {
  RecordingDriver driver;
  EXPECT_EQ(driver.SendFrames(nullptr, 0, nullptr), 0);
  EXPECT_TRUE(driver.sent.empty());

  // A record claiming more than its 64 bytes hands on only those 64.
  const canframe_t oversized = Frame(0x40, 200, 0x5A);
  // The null transport does no harm here, since RecordingDriver only stores the pointer.
  EXPECT_EQ(driver.SendFrames(&oversized, 1, nullptr), 0);
  ASSERT_EQ(driver.sent.size(), 1u);
  EXPECT_EQ(driver.sent[0].bytes, std::vector<uint8_t>(64, 0x5A));
}

TEST(CANDriver, BuildDriverAnswersANullTransportPerContract) {
  CANDriver& driver = CANDriver::GetInstance();
  EXPECT_EQ(&driver, &CANDriver::GetInstance());
  EXPECT_GE(driver.GetRxBatchSize(), 1);

  canframe_t frames[4] = {};
  // Starts at 7 so that the 0 expected below can only come from the driver writing it.
  uint32_t count = 7;
  EXPECT_EQ(driver.ReceiveFrames(frames, 0, count, 1000 * 30, nullptr), 0);  // capacity 0: at once
  EXPECT_EQ(count, 0u);
  count = 7;
  // With room for frames the null transport is an error, yet count is still set to 0.
  EXPECT_EQ(driver.ReceiveFrames(frames, 4, count, 10, nullptr), -1);
  EXPECT_EQ(count, 0u);

  const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(driver.SendFrame(0x123, payload, 8, nullptr), -1);
  const canframe_t batch[] = {Frame(1, 1, 0), Frame(2, 1, 0)};
  EXPECT_EQ(driver.SendFrames(batch, 2, nullptr), -1);

  float utilization = 0.25f;
  // Each output starts with its own value, so a write to any of them would show. 0.25 is exact in
  // binary, which allows the plain comparison below.
  uint32_t busOff = 1, txFull = 2, rec = 3, tec = 4;
  int32_t status = 5;
  driver.GetBusStatus(utilization, busOff, txFull, rec, tec, status, nullptr);  // writes nothing
  EXPECT_EQ(utilization, 0.25f);
  EXPECT_EQ(busOff, 1u);
  EXPECT_EQ(txFull, 2u);
  EXPECT_EQ(rec, 3u);
  EXPECT_EQ(tec, 4u);
  EXPECT_EQ(status, 5);
}

}  // namespace
