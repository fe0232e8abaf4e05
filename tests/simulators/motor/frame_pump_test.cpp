// The frame pump: the transmit ring to SendFrame with its frame formats and
// refusals, the receive ring with the CAN FD payload pool and the time-sync
// capture, and the pools' return and reset rules.
#include <cstring>
#include <set>

#include "firmware_harness.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_frame_pump.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// A frame id of a device with the given api id ((id >> 6) & 0x1FF).
uint32_t ApiFrame(uint32_t api, int device) { return 0x02000000u | api << 6 | static_cast<uint32_t>(device); }

// Successive values starting at first, cut to a byte, so they wrap after 255. Bytes(64, 0x40) runs
// from 0x40 to 0x7F, which lets a test work out the expected byte at an index.
std::vector<uint8_t> Bytes(int n, uint8_t first) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The inline bytes are filled with 0x10, 0x11 and so on even when a payload buffer is given, so a
// comparison shows which of the two sources was sent. The length is stored as passed, which lets a
// test push one that is too long.
FirmwareTxFrame TxRecord(uint32_t arbId, uint8_t length, uint16_t flags, uint8_t* payload = nullptr) {
  FirmwareTxFrame record{};
  record.arbId = arbId;
  record.length = length;
  record.flags = flags;
  record.payload = payload;
  for (int i = 0; i < kInlineFrameBytes; ++i) record.data[i] = static_cast<uint8_t>(0x10 + i);
  return record;
}

// Walks the count entries from readPos on, wrapping at the end of the ring. As a set drops
// duplicates, a result smaller than count means that a buffer is listed as free twice.
std::set<const uint8_t*> FreeBuffers(const FdBufferPool& pool) {
  std::set<const uint8_t*> free;
  for (int i = 0; i < pool.count; ++i) free.insert(pool.freeRing[(pool.readPos + i) % FdBufferPool::kBuffers]);
  return free;
}

using FramePump = FirmwareTest;

TEST_F(FramePump, TransmitRecordsGoOutWithTheirFrameFormat) {
  FirmwareInstance& fw = Boot(7);
  uint8_t* buffer = FdTxBufferPool.Take();
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i < kMaxFrameBytes; ++i) buffer[i] = static_cast<uint8_t>(i);
  // Expected formats by flags: 0x05 gives 1, 0x0D gives 3, and 0x09 and 0x01 both give 0. So 0x08
  // matters here just in combination with 0x04.
  PushTx(fw, TxRecord(0x02044547, 64, 0x0D, buffer));
  PushTx(fw, TxRecord(0x02046187, 8, 0x05));
  PushTx(fw, TxRecord(0x02046BC7, 3, 0x09));
  // A length beyond what the record holds is cut to it.
  PushTx(fw, TxRecord(0x02046BC8, 20, 0x01));

  // SimHost_Pump takes no instance, so the device whose rings it works on has to be selected
  // first.
  MakeCurrent(fw);
  SimHost_Pump(0);
  ASSERT_EQ(Sent().size(), 4u);
  const int formats[] = {3, 1, 0, 0};
  const int lengths[] = {64, 8, 3, 8};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Sent()[i].format, formats[i]);
    EXPECT_EQ(Sent()[i].len, lengths[i]);
  }
  EXPECT_EQ(Sent()[0].arbId, 0x02044547u);
  EXPECT_EQ(Sent()[0].data, Bytes(64, 0));
  EXPECT_EQ(Sent()[2].data, Bytes(3, 0x10));
  EXPECT_EQ(fw.tx.count, 0u);
  EXPECT_EQ(fw.tx.read, 4);
  // The buffer taken above is back: the pump returns it once the host has accepted the frame.
  EXPECT_EQ(FdTxBufferPool.count, 10);
  EXPECT_TRUE(FdTxBufferPool.IsFree(buffer));
}

TEST_F(FramePump, ARefusedFrameStaysAtTheHeadAndGoesFirstNextTime) {
  FirmwareInstance& fw = Boot(9);
  uint8_t* buffer = FdTxBufferPool.Take();
  PushTx(fw, TxRecord(0x111, 12, 0x0D, buffer));
  PushTx(fw, TxRecord(0x222, 8, 0x0D));
  // Copied after both pushes and before the pump, so the byte comparison below shows a change to
  // the ring's indices or count.
  const FirmwareTxRing before = fw.tx;

  MakeCurrent(fw);
  SetSendResult(1);
  SimHost_Pump(0);
  ASSERT_EQ(Sent().size(), 1u);  // offered once, then the pass stops
  EXPECT_EQ(std::memcmp(&fw.tx, &before, sizeof before), 0);
  EXPECT_FALSE(FdTxBufferPool.IsFree(buffer));

  SetSendResult(0);
  // A refused offer is recorded too. Without clearing, the first attempt at 0x111 would be counted
  // among the frames of the second pass.
  ClearRecorded();
  SimHost_Pump(0);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0].arbId, 0x111u);
  EXPECT_EQ(Sent()[0].len, 12);
  EXPECT_EQ(Sent()[1].arbId, 0x222u);
  EXPECT_TRUE(FdTxBufferPool.IsFree(buffer));
}

TEST_F(FramePump, LongFramesOfPayloadIdsKeepTheirPayloadInAPoolBuffer) {
  FirmwareInstance& fw = Boot(3);
  const std::vector<uint8_t> payload = Bytes(64, 0x40);
  // ApiFrame(250, 3) is 0x02003E83: 250 << 6 is 0x3E80, plus device 3. The four frames differ in
  // api id and length but begin with the same eight bytes, so one comparison of the inline data
  // serves for all of them below.
  Deliver(3, ApiFrame(250, 3), payload);
  Deliver(3, ApiFrame(100, 3), payload);
  Deliver(3, ApiFrame(250, 3), Bytes(8, 0x40));  // not longer than 8
  Deliver(3, ApiFrame(468, 3), Bytes(9, 0x40));
  MakeCurrent(fw);
  SimHost_Pump(0);

  const std::vector<FirmwareRxFrame> live = LiveRx(fw);
  ASSERT_EQ(live.size(), 4u);
  for (const FirmwareRxFrame& record : live) {
    EXPECT_EQ(record.flags, kRxFromBus);
    EXPECT_EQ(std::memcmp(record.data, payload.data(), kInlineFrameBytes), 0);
  }
  EXPECT_EQ(live[0].length, 64);
  ASSERT_NE(live[0].payload, nullptr);
  EXPECT_EQ(std::memcmp(live[0].payload, payload.data(), 64), 0);
  EXPECT_EQ(live[1].length, 64);
  EXPECT_EQ(live[1].payload, nullptr);  // api 100: its first 8 bytes only
  EXPECT_EQ(live[2].payload, nullptr);
  ASSERT_NE(live[3].payload, nullptr);
  EXPECT_EQ(live[3].payload[8], 0x48);
  EXPECT_EQ(live[3].payload[9], 0);  // beyond the frame's length
  EXPECT_EQ(fw.rxTotal, 4u);
  // Two of the ten buffers are out, held by the first and the last record.
  EXPECT_EQ(FdRxBufferPool.count, 8);
}

TEST_F(FramePump, TheEleventhPayloadOfOnePassGetsNoBuffer) {
  FirmwareInstance& fw = Boot(3);
  // Frame i starts with byte i, so its byte 63 is i + 63 and a mixed-up buffer would show. For the
  // eleventh frame, i = 10, inline byte 7 is 17.
  for (int i = 0; i < 11; ++i) Deliver(3, ApiFrame(250, 3), Bytes(64, static_cast<uint8_t>(i)));
  MakeCurrent(fw);
  SimHost_Pump(0);
  const std::vector<FirmwareRxFrame> live = LiveRx(fw);
  ASSERT_EQ(live.size(), 11u);
  std::set<const uint8_t*> buffers;
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(live[static_cast<size_t>(i)].payload, nullptr) << i;
    EXPECT_EQ(live[static_cast<size_t>(i)].payload[63], static_cast<uint8_t>(i + 63));
    buffers.insert(live[static_cast<size_t>(i)].payload);
  }
  // Ten distinct addresses: no buffer was handed to two records.
  EXPECT_EQ(buffers.size(), 10u);
  EXPECT_EQ(live[10].payload, nullptr);
  EXPECT_EQ(live[10].data[7], 17);  // its first 8 bytes still there
  EXPECT_EQ(FdRxBufferPool.count, 0);
}

TEST_F(FramePump, ABufferGivenBackTwiceOrForeignIsRefusedAndCounted) {
  for (FdBufferPool* pool : {&FdTxBufferPool, &FdRxBufferPool}) {
    // The error count is shared by both pools, so each round starts it from zero.
    FdBufferErrorCount = 0;
    uint8_t* buffer = pool->Take();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(pool->count, 9);
    pool->Give(buffer);
    EXPECT_EQ(pool->count, 10);
    EXPECT_EQ(FdBufferErrorCount, 0u);

    uint8_t foreign[kMaxFrameBytes];
    FdBufferPool& other = pool == &FdTxBufferPool ? FdRxBufferPool : FdTxBufferPool;
    uint8_t* otherBuffer = other.Take();
    // Four different mistakes: a buffer that is already free, memory outside the pools, an address
    // inside a buffer but not at its start, and a buffer of the other pool. Each adds one to the
    // count and leaves the free ring as it was.
    for (uint8_t* refused : {buffer, foreign, buffer + 1, otherBuffer}) pool->Give(refused);
    EXPECT_EQ(FdBufferErrorCount, 4u);
    EXPECT_EQ(pool->count, 10);
    EXPECT_EQ(FreeBuffers(*pool).size(), 10u);
    pool->Give(nullptr);  // a record without a buffer
    EXPECT_EQ(FdBufferErrorCount, 4u);
    // Goes back to its own pool, since the next round expects a full pool of ten before its first
    // Take.
    other.Give(otherBuffer);
  }
}

TEST_F(FramePump, ATimeSyncFrameIsCapturedAndStillQueued) {
  FirmwareInstance& fw = Boot(6);
  // The clock is set in nanoseconds, the capture holds microseconds: 5'000'123'456. That is more
  // than 32 bits can hold, so a truncated host time would fail the check.
  ManualHostClock clock(5'000'123'456'000);
  Deliver(6, 0, {0xB5, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9});       // not the 0xC nibble
  Deliver(6, 1, {0xC5, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9});       // not id 0
  MakeCurrent(fw);
  SimHost_Pump(0);
  EXPECT_EQ(fw.timeSync.fresh, 0);

  // Bytes 8 to 13 are the stamp, lowest byte first: 01 02 03 04 05 06 reads as 0x060504030201. The
  // two 0xFF bytes after it must not get into the value.
  Deliver(6, 0, {0xC5, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFF});
  SimHost_Pump(0);
  EXPECT_EQ(fw.timeSync.fresh, 1);
  EXPECT_EQ(fw.timeSync.hostUs, 5'000'123'456u);
  EXPECT_EQ(fw.timeSync.stampUs, 0x060504030201u);
  const std::vector<FirmwareRxFrame> live = LiveRx(fw);
  // The two frames that were not captured are queued as well, so the time-sync frame is the third
  // record.
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[2].arbId, 0u);
  EXPECT_EQ(live[2].length, 16);
  EXPECT_EQ(live[2].data[0], 0xC5);
}

TEST_F(FramePump, AFullReceiveRingLeavesFramesInTheQueue) {
  FirmwareInstance& fw = Boot(2);
  // The ring is made nearly full by hand, with two places left and the write index on the last
  // slot. Of the three frames, 0x500 goes to slot 999 and 0x501 to slot 0, while 0x502 finds no
  // place and has to wait in the host's queue.
  fw.rx.count = kFirmwareRingSize - 2;
  fw.rx.write = 999;
  for (uint32_t i = 0; i < 3; ++i) Deliver(2, 0x500 + i, {1});
  MakeCurrent(fw);
  SimHost_Pump(0);
  EXPECT_EQ(fw.rx.count, kFirmwareRingSize);
  EXPECT_EQ(fw.rx.write, 1);  // wrapped from 999
  EXPECT_EQ(fw.rx.frames[0].arbId, 0x501u);
  const std::vector<SimRxRecord> left = TakeQueued(2);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].arbId, 0x502u);
}

TEST_F(FramePump, OnlyPassesWithTheCountFlagAdvanceThePumpCounter) {
  FirmwareInstance& fw = Boot(2);
  EXPECT_EQ(fw.pumpCounter, 0u);  // the initialisation's passes count nothing
  Step(fw, 0);
  EXPECT_EQ(fw.pumpCounter, 0u);
  // The 5 is not added to the counter: one step with a nonzero argument counts as one pass.
  Step(fw, 5);
  EXPECT_EQ(fw.pumpCounter, 1u);
  MakeCurrent(fw);
  // Both passes below carry the count flag. From 0xFFFE the first reaches 0xFFFF and the second
  // must hold it there instead of wrapping to 0.
  fw.pumpCounter = 0xFFFE;
  SimHost_Pump(kPumpCountPass | 0x04);
  SimHost_Pump(kPumpCountPass);
  EXPECT_EQ(fw.pumpCounter, 0xFFFFu);
}

// Every device's initialisation resets the pools; buffers other devices still
// hold stay theirs.
TEST_F(FramePump, APoolResetKeepsTheBuffersOtherDevicesHold) {
  FirmwareInstance& first = Boot(1);
  for (int i = 0; i < 3; ++i) Deliver(1, ApiFrame(250, 1), Bytes(64, 0));
  MakeCurrent(first);
  SimHost_Pump(0);
  std::set<const uint8_t*> held;
  for (const FirmwareRxFrame& record : LiveRx(first)) held.insert(record.payload);
  ASSERT_EQ(held.size(), 3u);
  // The size check alone would accept a null pointer as one of the three entries.
  ASSERT_EQ(held.count(nullptr), 0u);
  // A transmit buffer of a frame the host has not taken yet.
  uint8_t* txHeld = FdTxBufferPool.Take();
  PushTx(first, TxRecord(0x333, 64, 0x0D, txHeld));
  // The refusal keeps the record, and with it the buffer, in the first device's transmit ring
  // while the second device boots.
  SetSendResult(1);
  SimHost_Pump(0);

  FirmwareInstance& second = Boot(2);
  // Ten less the three buffers in the first device's live receive records. The transmit pool below
  // is likewise short of the one buffer still waiting to be sent.
  EXPECT_EQ(FdRxBufferPool.count, 7);
  for (const uint8_t* buffer : held) EXPECT_FALSE(FdRxBufferPool.IsFree(buffer));
  EXPECT_EQ(FdTxBufferPool.count, 9);
  EXPECT_FALSE(FdTxBufferPool.IsFree(txHeld));

  // Ten frames compete for seven free buffers, so three records end up without one. They are
  // skipped below, as null would otherwise count as a buffer given out.
  for (int i = 0; i < 10; ++i) Deliver(2, ApiFrame(250, 2), Bytes(64, 0));
  MakeCurrent(second);
  SimHost_Pump(0);
  const std::vector<FirmwareRxFrame> live = LiveRx(second);
  ASSERT_EQ(live.size(), 10u);
  std::set<const uint8_t*> given;
  for (const FirmwareRxFrame& record : live) {
    if (record.payload != nullptr) given.insert(record.payload);
  }
  EXPECT_EQ(given.size(), 7u);
  for (const uint8_t* buffer : held) EXPECT_EQ(given.count(buffer), 0u);
}

TEST_F(FramePump, APoolResetFreesBuffersOfConsumedRecords) {
  FirmwareInstance& first = Boot(1);
  for (int i = 0; i < 2; ++i) Deliver(1, ApiFrame(250, 1), Bytes(64, 0));
  MakeCurrent(first);
  SimHost_Pump(0);
  // The firmware consumes the oldest record: its buffer goes back, the
  // record keeps its stale pointer outside the live part of the ring.
  FdRxBufferPool.Give(first.rx.frames[first.rx.read].payload);
  // The index moves on after the payload was read through it, and the count drops with it.
  // Together they take the record out of the live part that LiveRx returns.
  first.rx.read = first.rx.Next(first.rx.read);
  --first.rx.count;
  FdRxBufferPool.Take();  // taken by nobody's record: free again after a reset

  Boot(2);
  // Just the first device's remaining live record still holds a buffer, so 10 - 1 = 9. Counting
  // the stale pointer as well would give 8.
  EXPECT_EQ(FdRxBufferPool.count, 9);
  EXPECT_FALSE(FdRxBufferPool.IsFree(LiveRx(first)[0].payload));
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
