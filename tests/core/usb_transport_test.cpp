// The adapter's USB transport, reader and received-frame ring over the scripted
// adapter: what reaches the adapter is read back through the independent wire
// decoder, what it sends is built with the independent encoder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/time_source.hpp"
#include "tests/support/fake_nexivo/fake_nexivo.hpp"
#include "tests/support/nexivo_wire/nexivo_wire.hpp"
#include "tests/support/parser_recorder.hpp"
#include "tests/support/poll_until.hpp"
#include "transport/usb/frame_ring.hpp"
#include "transport/usb/nexivo_usb_transport.hpp"
#include "transport/usb/usb_reader.hpp"

namespace {

namespace wire = qorv::tarvane::testing::nexivo_wire;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::FrameRing;
using qorv::tarvane::platform::can::NexivoUsbTransport;
using qorv::tarvane::platform::can::PacketParserState;
using qorv::tarvane::platform::can::ReaderLoop;
using qorv::tarvane::platform::can::TransmitRecord;
using qorv::tarvane::platform::can::UsbDeviceInfo;
using qorv::tarvane::platform::can::UsbEndpoint;
using qorv::tarvane::platform::can::UsbReader;
using qorv::tarvane::platform::can::UsbStatus;
using qorv::tarvane::testing::FakeAdapter;
using qorv::tarvane::testing::FakeUsbIo;
using qorv::tarvane::testing::ParserRecorder;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane6::utils::GetTimeSourceNow;

constexpr char kPath[] = "1-4";

// Builds a record whose payload follows from its id, so a test can rebuild the expected frame
// later instead of storing it. Data byte i is the low byte of id + i: Record(300, 8) starts with
// 0x2C, because 300 - 256 = 44. The caller keeps the length within the record's data array.
TransmitRecord Record(uint32_t id, uint8_t length) {
  TransmitRecord record;
  record.arbId = 0x80000000u | id;
  record.length = length;
  for (int i = 0; i < length; ++i) record.data[i] = static_cast<uint8_t>(id + i);
  return record;
}

class UsbTransport : public ::testing::Test {
 protected:
  // Hands one record over as raw bytes and checks the count that comes back: the whole record when
  // it was taken, zero when it was refused. A record is therefore never reported as taken in part.
  bool Enqueue(const TransmitRecord& record) {
    size_t accepted = 0;
    const bool ok = transport.Enqueue(&record, sizeof record, accepted);
    EXPECT_EQ(accepted, ok ? sizeof record : 0u);
    return ok;
  }
  // The frames the adapter decoded, with the ids and data of the records.
  void ExpectFramesInOrder(uint32_t firstId, size_t count, uint8_t length) {
    // One copy of the adapter's frames is taken, so the count and the contents are judged on the
    // same set. A failed ASSERT in this helper leaves the helper alone; the calling test carries
    // on.
    const std::vector<wire::HostFrame> frames = adapter.Frames();
    ASSERT_EQ(frames.size(), count);
    for (size_t i = 0; i < count; ++i) {
      // Order is tested through the ids: frame i has to equal the record built from firstId + i,
      // so a lost, doubled or swapped frame shows at the first index where it happens.
      const TransmitRecord record = Record(firstId + static_cast<uint32_t>(i), length);
      ASSERT_EQ(frames[i].id, record.arbId) << i;
      ASSERT_EQ(frames[i].data, wire::Bytes(record.data, record.data + length)) << i;
    }
    EXPECT_EQ(adapter.DecodeErrors(), std::vector<std::string>{});
  }

  // The order of these members matters: the adapter is added to io, and the transport is built
  // from io and parser. Destruction runs backwards, so the transport goes while io still exists.
  FakeUsbIo io;
  FakeAdapter& adapter = io.AddAdapter(FakeAdapter::DefaultInfo(kPath));
  std::shared_ptr<PacketParserState> parser = std::make_shared<PacketParserState>();
  NexivoUsbTransport transport{io, parser};
};

TEST_F(UsbTransport, OpensOnlyAnInterfaceWithOneBulkPipeEachWay) {
  struct Case {
    const char* name;
    // In USB terms, bit 0x80 of an endpoint's address means IN, and the second number is the
    // transfer type: 2 for bulk, 3 for interrupt.
    std::vector<UsbEndpoint> endpoints;
    bool opens;
  };
  const Case cases[] = {
      {"bulk IN 0x81 and bulk OUT 0x01", {{0x81, 2, 64}, {0x01, 2, 64}}, true},
      {"the OUT pipe listed first", {{0x01, 2, 64}, {0x81, 2, 64}}, true},
      {"three endpoints", {{0x81, 2, 64}, {0x01, 2, 64}, {0x82, 2, 64}}, false},
      {"an interrupt and a bulk endpoint", {{0x81, 3, 64}, {0x01, 2, 64}}, false},
      {"no endpoint", {}, false},
      {"two bulk IN pipes", {{0x81, 2, 64}, {0x82, 2, 64}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh io per case lets every case register its adapter under the same path "2-1".
    FakeUsbIo caseIo;
    UsbDeviceInfo info = FakeAdapter::DefaultInfo("2-1");
    info.interfaces[0].endpoints = c.endpoints;
    caseIo.AddAdapter(info);
    NexivoUsbTransport caseTransport(caseIo, parser);
    EXPECT_EQ(caseTransport.Open("2-1", 0), c.opens);
    EXPECT_EQ(caseTransport.IsOpen(), c.opens);
    const NexivoUsbTransport::Snapshot snapshot = caseTransport.TakeSnapshot();
    // The path is reported even when the open was refused, whereas the pipes then read 0xFF and
    // the channel is null.
    EXPECT_EQ(snapshot.path, "2-1");
    EXPECT_EQ(snapshot.inPipe, c.opens ? 0x81 : 0xFF);
    EXPECT_EQ(snapshot.outPipe, c.opens ? 0x01 : 0xFF);
    EXPECT_EQ(snapshot.channel != nullptr, c.opens);
  }

  // A failed open leaves a transport that was open closed.
  ASSERT_TRUE(transport.Open(kPath, 0));
  // No adapter was added at "9-9", so this open fails after the earlier one succeeded.
  EXPECT_FALSE(transport.Open("9-9", 0));
  EXPECT_FALSE(transport.IsOpen());
  EXPECT_EQ(transport.TakeSnapshot().outPipe, 0xFF);
}

TEST_F(UsbTransport, TheWriteRingHoldsAThousandRecordsBehindNineWritesOut) {
  adapter.HoldOutCompletions(true);
  ASSERT_TRUE(transport.Open(kPath, 0));
  for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(Enqueue(Record(i, 8)));
  // The nine records must have left the ring before it is filled. Otherwise some of them would
  // still take up room and the count of 1000 below would come out short.
  ASSERT_TRUE(PollUntil([&] { return adapter.OutstandingOut() == 9; }));
  for (uint32_t i = 9; i < 1009; ++i) ASSERT_TRUE(Enqueue(Record(i, 8))) << i;
  // Records 0 to 8 are out and 9 to 1008 fill the ring, so the 1010th record finds no room. It is
  // refused rather than overwriting an older one.
  EXPECT_FALSE(Enqueue(Record(1009, 8)));
  // A short record takes one write, and with nine out the tenth is not started even though the
  // ring is full of work.
  EXPECT_EQ(adapter.OutstandingOut(), 9);

  adapter.HoldOutCompletions(false);
  ASSERT_TRUE(PollUntil([&] { return adapter.Frames().size() == 1009; }));
  ExpectFramesInOrder(0, 1009, 8);
  EXPECT_LE(adapter.MaxOutstandingOut(), 10);
}

TEST_F(UsbTransport, LongFramesGoOutAsHeadAndTailWithTenWritesAtMost) {
  adapter.HoldOutCompletions(true);
  ASSERT_TRUE(transport.Open(kPath, 0));
  // Each 64-byte record needs two writes. With four records, eight writes are out and the fifth
  // record still starts, which brings the total to ten.
  for (uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(Enqueue(Record(i, 64)));
  ASSERT_TRUE(PollUntil([&] { return adapter.OutstandingOut() == 10; }));
  // Five records left the ring as ten writes: two are still queued.
  for (uint32_t i = 7; i < 1005; ++i) ASSERT_TRUE(Enqueue(Record(i, 64))) << i;
  // Two of the first seven records are still queued, and 7 to 1004 add 998 more, which makes 1000.
  // Record 1005 is therefore refused.
  EXPECT_FALSE(Enqueue(Record(1005, 64)));
  std::vector<size_t> sizes;
  for (const wire::Bytes& write : adapter.Writes()) sizes.push_back(write.size());
  // One 64-byte frame travels as 63 + 20 = 83 bytes, and head and tail stay next to each other.
  // The writes are visible here although their completions are still held, so the adapter records
  // a write when it is submitted.
  EXPECT_EQ(sizes, (std::vector<size_t>{63, 20, 63, 20, 63, 20, 63, 20, 63, 20}));

  adapter.HoldOutCompletions(false);
  ASSERT_TRUE(PollUntil([&] { return adapter.Frames().size() == 1005; }));
  ExpectFramesInOrder(0, 1005, 64);
  EXPECT_LE(adapter.MaxOutstandingOut(), 10);
}

TEST_F(UsbTransport, VendorRequestsAndSynchronousWrites) {
  // The second round opens interface 1 while interface 0 is still open, so Open also has to work
  // on an open transport.
  for (const uint8_t interface : {0, 1}) {
    SCOPED_TRACE(int{interface});
    ASSERT_TRUE(transport.Open(kPath, interface));
    // Counted after the open, so that control transfers made by the open itself do not shift the
    // indexes used below.
    const size_t before = adapter.ControlTransfers().size();
    ASSERT_TRUE(transport.SendStartRequest());
    // The clock is read before and after the request, and the time sent has to lie between the two
    // readings. An exact match could not be expected.
    const int64_t earliest = GetTimeSourceNow();
    ASSERT_TRUE(transport.SendTimeRequest(GetTimeSourceNow()));
    const int64_t latest = GetTimeSourceNow();
    ASSERT_TRUE(transport.SendStopRequest());

    const auto sent = adapter.ControlTransfers();
    ASSERT_EQ(sent.size(), before + 3);
    for (size_t i = before; i < sent.size(); ++i) {
      // 0x41 is the USB request type for a vendor request from host to device, addressed to an
      // interface. That is why the index has to carry the interface number.
      EXPECT_EQ(sent[i].requestType, 0x41);
      EXPECT_EQ(sent[i].value, 0);
      EXPECT_EQ(sent[i].index, interface);
    }
    EXPECT_EQ(sent[before].request, 0x23);
    EXPECT_EQ(sent[before].data, (wire::Bytes{0x01, 0x00, 0x20, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00,
                                              0x0C, 0x00, 0x01, 0x00}));
    EXPECT_EQ(sent[before + 1].request, 0x2B);
    ASSERT_EQ(sent[before + 1].data.size(), 8u);
    int64_t time = 0;
    // The time travels as the eight bytes of an int64_t in the host's own byte order, so a plain
    // copy restores it.
    std::memcpy(&time, sent[before + 1].data.data(), 8);
    EXPECT_GE(time, earliest);
    EXPECT_LE(time, latest);
    EXPECT_EQ(sent[before + 2].request, 0x22);
    EXPECT_EQ(sent[before + 2].data, (wire::Bytes{0x00}));
  }

  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  size_t written = 0;
  ASSERT_TRUE(transport.WriteSync(bytes, sizeof bytes, written));
  EXPECT_EQ(written, 5u);
  // Synchronous writes are kept in a list of their own, apart from the queued writes that Writes()
  // returns.
  EXPECT_EQ(adapter.SyncWrites(), (std::vector<wire::Bytes>{{1, 2, 3, 4, 5}}));
}

TEST_F(UsbTransport, AClosedTransportRefusesEverything) {
  // 77 is a marker. A closed transport returns before it touches the count, while an open one that
  // rejects its arguments sets the count to 0.
  size_t accepted = 77;
  const TransmitRecord record = Record(1, 8);
  EXPECT_FALSE(transport.Enqueue(&record, sizeof record, accepted));
  EXPECT_EQ(accepted, 77u);
  size_t written = 77;
  EXPECT_FALSE(transport.WriteSync(record.data, 8, written));
  EXPECT_FALSE(transport.VendorRequest(0x22, record.data, 1, 0));
  EXPECT_FALSE(transport.SendStartRequest());
  EXPECT_FALSE(transport.IsAlive());

  ASSERT_TRUE(transport.Open(kPath, 0));
  // One byte less than a record is refused as a whole.
  EXPECT_FALSE(transport.Enqueue(&record, sizeof record - 1, accepted));
  EXPECT_EQ(accepted, 0u);
  // The marker is set again so that the 0 below must come from this call and not from the one
  // before.
  accepted = 77;
  EXPECT_FALSE(transport.Enqueue(nullptr, sizeof record, accepted));
  EXPECT_EQ(accepted, 0u);
  EXPECT_TRUE(adapter.Writes().empty());

  // Queued records wait across a close and go out after the next open.
  adapter.HoldOutCompletions(true);
  for (uint32_t i = 0; i < 12; ++i) ASSERT_TRUE(Enqueue(Record(i, 8)));
  // Nine writes are out and records 9 to 11 remain in the ring, which is the state the close has
  // to deal with.
  ASSERT_TRUE(PollUntil([&] { return adapter.OutstandingOut() == 9; }));
  transport.Close();
  EXPECT_EQ(adapter.OutstandingOut(), 0);  // cancelled, and their completions ran
  adapter.HoldOutCompletions(false);
  ASSERT_TRUE(transport.Open(kPath, 0));
  ASSERT_TRUE(Enqueue(Record(12, 8)));
  // Records 0 to 8 reached the adapter when they were submitted, 9 to 11 waited in the ring and 12
  // was added after the reopen: 13 frames. Cancelled writes are not sent a second time, or ids
  // would repeat.
  ASSERT_TRUE(PollUntil([&] { return adapter.Frames().size() == 13; }));
  ExpectFramesInOrder(0, 13, 8);
}

TEST_F(UsbTransport, RefusedSubmitsFreeTheirSlotsAndAVanishedDeviceIsNotAlive) {
  ASSERT_TRUE(transport.Open(kPath, 0));
  adapter.FailNextSubmits(20);
  // Twenty refusals are more than the nine writes that can be out at once. If a refused write kept
  // its slot, the queue would stall before the next batch got through.
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(Enqueue(Record(i, 8)));
  ASSERT_TRUE(PollUntil([&] { return transport.RefusedWrites() == 20; }));
  EXPECT_EQ(adapter.OutstandingOut(), 0);
  // Nothing was left counted in flight: the next frames go out.
  for (uint32_t i = 20; i < 40; ++i) ASSERT_TRUE(Enqueue(Record(i, 8)));
  ASSERT_TRUE(PollUntil([&] { return adapter.Frames().size() == 20; }));
  // The frames start at id 20: a refused record is dropped and counted, not tried again.
  ExpectFramesInOrder(20, 20, 8);
  EXPECT_TRUE(transport.IsAlive());

  // A long frame whose head is refused sends no lone tail.
  adapter.FailNextSubmits(1);
  ASSERT_TRUE(Enqueue(Record(50, 64)));
  ASSERT_TRUE(Enqueue(Record(51, 64)));
  ASSERT_TRUE(PollUntil([&] { return adapter.Frames().size() == 21; }));
  // The count rises by one, not two, because the tail of record 50 is never submitted. Sent alone,
  // it would also show up as a decode error.
  EXPECT_EQ(transport.RefusedWrites(), 21u);
  EXPECT_EQ(adapter.Frames().back().id, Record(51, 64).arbId);
  // Twenty short frames with one write each, plus head and tail of record 51, make 22. Refused
  // submits are not listed.
  EXPECT_EQ(adapter.Writes().size(), 22u);
  EXPECT_EQ(adapter.DecodeErrors(), std::vector<std::string>{});

  adapter.FailNextSubmits(1, UsbStatus::NoDevice);
  ASSERT_TRUE(Enqueue(Record(40, 8)));
  ASSERT_TRUE(PollUntil([&] { return transport.RefusedWrites() == 22; }));
  // A submit that ends in NoDevice is remembered by the transport and overrides what the adapter
  // says. IsOpen still holds, so the two questions have to be asked separately.
  EXPECT_FALSE(transport.IsAlive());  // although the adapter still answers
  EXPECT_TRUE(transport.IsOpen());
}

TEST_F(UsbTransport, IsAliveWhileTheAdapterAnswers) {
  ASSERT_TRUE(transport.Open(kPath, 0));
  EXPECT_TRUE(transport.IsAlive());
  adapter.Unplug();
  EXPECT_FALSE(transport.IsAlive());
  EXPECT_TRUE(transport.IsOpen());
  adapter.Replug();
  EXPECT_FALSE(transport.IsAlive());  // the old handle stays dead
  // A new open is the way back to life after a replug, as it obtains a new handle.
  ASSERT_TRUE(transport.Open(kPath, 0));
  EXPECT_TRUE(transport.IsAlive());
}

TEST_F(UsbTransport, TheReaderLoopParsesEachTransferOfOneOutstandingRead) {
  ASSERT_TRUE(transport.Open(kPath, 0));
  UsbReader reader;
  // Start needs an open transport and leaves one read pending. The data queued below is answered
  // to that read and to those that follow it.
  ASSERT_TRUE(reader.Start(transport));
  std::vector<wire::Bytes> packets;
  for (uint32_t i = 0; i < 44; ++i)
    packets.push_back(wire::FramePackets({0x100 + i, wire::Bytes(8, 0x5A), i, 0, true}, 1)[0]);
  adapter.QueueIn(wire::Concat(packets));

  ParserRecorder recorder(*parser);
  std::atomic<bool> running{true};
  std::thread thread([&] { ReaderLoop(reader, *parser, &recorder, running); });
  // The result is stored rather than asserted at once. Leaving the test while the thread is still
  // joinable would end the whole process.
  const bool all = PollUntil([&] { return recorder.recorded >= 88; });  // 44 utilisations, 44 frames
  running = false;
  thread.join();
  ASSERT_TRUE(all);

  // The thread has been joined, so nothing is being recorded any more while the frames are
  // compared.
  const std::vector<canframe_t> frames = recorder.Frames();
  ASSERT_EQ(frames.size(), 44u);
  for (uint32_t i = 0; i < 44; ++i) EXPECT_EQ(frames[i].arbId, 0x100 + i);
  const std::vector<size_t> reads = adapter.InSubmitSizes();
  // One read comes from Start and at least one more follows a finished transfer.
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads, std::vector<size_t>(reads.size(), 1024));
  EXPECT_EQ(adapter.MaxOutstandingIn(), 1);
  reader.Stop();
  // Stop takes back the read that was still pending.
  EXPECT_EQ(adapter.OutstandingIn(), 0);
  reader.Stop();  // harmless when idle
}

TEST_F(UsbTransport, AFailedReadIsIssuedAgain) {
  UsbReader reader;
  EXPECT_FALSE(reader.Start(transport));  // closed
  uint8_t buffer[1024];
  uint16_t count = 9;
  EXPECT_FALSE(reader.Read(buffer, sizeof buffer, count, 0));  // idle

  ASSERT_TRUE(transport.Open(kPath, 0));
  ASSERT_TRUE(reader.Start(transport));
  EXPECT_FALSE(reader.Read(buffer, sizeof buffer, count, 0));  // nothing yet
  EXPECT_EQ(count, 0);
  adapter.QueueIn(std::nullopt);
  adapter.QueueIn(wire::Bytes{1, 2, 3});
  // The first queued entry stands for a failed transfer. This call returns false without moving on
  // to the three bytes behind it, but it issues a new read that can receive them.
  EXPECT_FALSE(reader.Read(buffer, sizeof buffer, count, 30000));
  // The buffer is said to hold two bytes while the transfer has three. The call still succeeds,
  // and count gives the length of the transfer, not of what fits.
  ASSERT_TRUE(reader.Read(buffer, 2, count, 30000));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 2);
  // One submit from Start, one after the failed transfer and one after the three bytes.
  EXPECT_EQ(adapter.InSubmitSizes().size(), 3u);

  // A transfer that arrived is delivered even when the next read is refused;
  // the next call issues that read again.
  adapter.QueueIn(wire::Bytes{7});
  // The pending read was submitted earlier and still completes with the 7. The refusal hits the
  // read that would follow it, which is why the number of submits stays at three.
  adapter.FailNextSubmits(1);
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, count, 30000));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(adapter.InSubmitSizes().size(), 3u);
  adapter.QueueIn(wire::Bytes{8, 9});
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, count, 30000));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(buffer[1], 9);
  EXPECT_EQ(adapter.MaxOutstandingIn(), 1);
}

// The id is repeated in the first data byte, so a popped frame can be checked for matching id and
// payload.
canframe_t Frame(uint32_t id) {
  canframe_t frame{};
  frame.arbId = id;
  frame.len = 1;
  frame.data[0] = static_cast<uint8_t>(id);
  return frame;
}

TEST(UsbFrameRing, GrowsByDoublingKeepsTheOrderAndNeverShrinks) {
  FrameRing ring;
  EXPECT_EQ(ring.Capacity(), 0u);
  ring.Push(Frame(0));
  EXPECT_EQ(ring.Capacity(), 8u);
  for (uint32_t i = 1; i < 8; ++i) ring.Push(Frame(i));
  EXPECT_EQ(ring.Capacity(), 8u);
  // The ninth frame does not fit in eight places, and the capacity doubles to 16. The pops below
  // show that the frames keep their order through the growth.
  ring.Push(Frame(8));
  EXPECT_EQ(ring.Capacity(), 16u);

  canframe_t out{};
  // A buffer one byte too small gives 255, and the frame stays queued: the size is still nine
  // afterwards.
  EXPECT_EQ(ring.Pop(&out, sizeof out - 1, 0), 255);
  EXPECT_EQ(ring.Size(), 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    // Pop returns 96 when it delivered a frame and 0 when none came in time.
    ASSERT_EQ(ring.Pop(&out, sizeof out, 0), 96);
    EXPECT_EQ(out.arbId, i);
    EXPECT_EQ(out.data[0], i);
  }
  EXPECT_EQ(ring.Pop(&out, sizeof out, 0), 0);
  EXPECT_EQ(ring.Capacity(), 16u);
}

TEST(UsbFrameRing, PopWaitsForAFrame) {
  FrameRing ring;
  canframe_t out{};
  const auto start = std::chrono::steady_clock::now();
  // With an empty ring the wait has to last its full 10 ms before Pop gives up.
  EXPECT_EQ(ring.Pop(&out, sizeof out, 10), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));

  ring.Push(Frame(5));
  const auto queued = std::chrono::steady_clock::now();
  EXPECT_EQ(ring.Pop(&out, sizeof out, 120000), 96);
  // The bound is far below the 120 s allowed, so it fails only if Pop waits although a frame is
  // there, not because the machine is slow.
  EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::seconds(60));  // did not wait it out
  EXPECT_EQ(out.arbId, 5u);

  // A frame pushed from another thread, before or during the wait, ends it.
  std::thread pusher([&] { ring.Push(Frame(6)); });
  EXPECT_EQ(ring.Pop(&out, sizeof out, 120000), 96);
  pusher.join();
  EXPECT_EQ(out.arbId, 6u);
}

}  // namespace
