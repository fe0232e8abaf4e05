// The hardware driver between a per-bus manager and its adapter connection,
// checked at the scripted adapter's end of the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_nexivo/fake_nexivo.hpp"
#include "tests/support/nexivo_wire/nexivo_wire.hpp"
#include "tests/support/poll_until.hpp"
#include "transport/usb/discovery.hpp"
#include "transport/usb/nexivo_device.hpp"
#include "transport/usb/nexivo_driver.hpp"

namespace {

namespace wire = qorv::tarvane::testing::nexivo_wire;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::CANDriver;
using qorv::tarvane::platform::can::NexivoAdapterList;
using qorv::tarvane::platform::can::NexivoDevice;
using qorv::tarvane::platform::can::NexivoDriver;
using qorv::tarvane::platform::can::UsbDeviceInfo;
using qorv::tarvane::testing::FakeAdapter;
using qorv::tarvane::testing::FakeUsbIo;
using qorv::tarvane::testing::PollUntil;

constexpr char kSerial[] = "0123456789ABCDEF0123456789ABCDEF";

// Builds an adapter the fixture can find: the vendor and product ids are the "1234:5678" that the
// list is given, and the serial carries kSerial between a prefix and a suffix, while the device is
// given kSerial alone. Change either side and Match in SetUp no longer returns 0.
UsbDeviceInfo Adapter() {
  UsbDeviceInfo info = FakeAdapter::DefaultInfo("1-2");
  info.vendorId = 0x1234;
  info.productId = 0x5678;
  info.bcdDevice = 0x2400;
  info.serialNumber = std::string("A-") + kSerial + "-N1";
  info.interfaces[0].description = "Nexivo CANbus N1";
  return info;
}

// The frame starts zeroed, so flags and both stamps are 0 and bytes past length stay 0. The fill
// is not bounds-checked, so length must fit the data array.
canframe_t Frame(uint32_t id, uint8_t length, uint8_t fill) {
  canframe_t frame{};
  frame.arbId = id;
  frame.len = length;
  std::memset(frame.data, fill, length);
  return frame;
}

// One adapter and its bus's connection, opened.
class NexivoDriverTest : public ::testing::Test {
 protected:
  // The order matters: Match looks through the list, so the list has to be refreshed first, and
  // the connection is checked once the device is matched. A failed assertion here keeps the test
  // body from running.
  void SetUp() override {
    list.Refresh();
    ASSERT_EQ(device.Match(list), 0);
    ASSERT_TRUE(device.CheckConnection());
  }

  // Members are built in this order and destroyed in reverse. The adapter reference, the list and
  // the device all come from io, so io must stay first.
  FakeUsbIo io;
  FakeAdapter& adapter = io.AddAdapter(Adapter());
  NexivoAdapterList list{io, {"1234:5678", "0", "1"}};
  NexivoDevice device{io, kSerial, 0};
  CANDriver& driver = NexivoDriver::Instance();
};

TEST_F(NexivoDriverTest, SendFrameKeeps29IdBitsAndMarksTheFrameExtended) {
  const struct {
    uint32_t id;
    // The expected id is (id & 0x1FFFFFFF) | 0x80000000. For 0xFF04FFFE the mask gives 0x1F04FFFE
    // and the mark makes 0x9F04FFFE; for 0x60000001 bits 29 and 30 fall away, leaving 0x80000001.
    uint32_t onWire;
  } cases[] = {{0xFF04FFFE, 0x9F04FFFE}, {0x123, 0x80000123}, {0x1FFFFFFF, 0x9FFFFFFF}, {0x60000001, 0x80000001}};
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const auto& c : cases) EXPECT_EQ(driver.SendFrame(c.id, bytes.data(), 12, &device), 0);
  // SendFrame returns before the adapter has seen the frame, so the arrivals have to be awaited
  // before they are compared.
  ASSERT_TRUE(PollUntil([&] { return adapter.Frames().size() == std::size(cases); }));
  const auto frames = adapter.Frames();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(frames[i].id, cases[i].onWire) << std::hex << cases[i].id;
    EXPECT_EQ(frames[i].data, bytes);
  }
  EXPECT_TRUE(adapter.DecodeErrors().empty());
  EXPECT_EQ(driver.SendFrame(0x10, bytes.data(), 8, nullptr), -1);
  EXPECT_EQ(driver.GetRxBatchSize(), 1);
}

TEST_F(NexivoDriverTest, SendFramesAttemptsEveryFrameAndAnswersTheRefusal) {
  // With the adapter holding its writes, the write queue fills: learn how many
  // records the pump took, then leave exactly one free place.
  adapter.HoldOutCompletions(true);
  // The filler id differs from 0x101 to 0x103, so the three frames under test can be counted apart
  // at the end.
  const canframe_t filler = Frame(0x7FF, 8, 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(driver.SendFrame(filler.arbId, filler.data, 8, &device), 0);
  // The count is taken once it has stood still over many polls: a slow pump
  // (a sanitizer, a loaded machine) may pause between two records.
  size_t taken = 0;
  int unchanged = 0;
  // Settled means 50 polls in a row with the same count. Requiring now > 0 stops the initial 0 ==
  // 0 from passing as settled before the pump has taken anything.
  ASSERT_TRUE(PollUntil([&] {
    const size_t now = adapter.Frames().size();
    unchanged = now == taken && now > 0 ? unchanged + 1 : 0;
    taken = now;
    return unchanged >= 50;
  }));
  // Example: with taken = 4, 16 records wait and the loop adds 983, so 999 of 1000 places are
  // filled. Of the three frames sent next, only the first fits.
  const size_t waiting = 20 - taken;
  for (size_t i = waiting; i < 999; ++i) ASSERT_EQ(driver.SendFrame(filler.arbId, filler.data, 8, &device), 0);

  const canframe_t frames[3] = {Frame(0x101, 8, 0xA1), Frame(0x102, 8, 0xA2), Frame(0x103, 8, 0xA3)};
  // One refusal is enough for -1 even though the first frame was queued, so -1 does not mean that
  // nothing will be sent.
  EXPECT_EQ(driver.SendFrames(frames, 3, &device), -1);
  float utilisation = -1;
  uint32_t busOff = 9, txFull = 9, rec = 9, tec = 9;
  int32_t status = 9;
  driver.GetBusStatus(utilisation, busOff, txFull, rec, tec, status, &device);
  EXPECT_EQ(txFull, 2u);  // the second and the third were attempted

  adapter.HoldOutCompletions(false);
  // With taken = 4, 20 + 983 fillers and one accepted frame make 1004, which is 1000 + taken.
  ASSERT_TRUE(PollUntil([&] { return adapter.Frames().size() == 1000 + taken; }));
  size_t first = 0, others = 0;
  for (const auto& frame : adapter.Frames()) {
    first += frame.id == (0x80000000u | 0x101);
    others += frame.id == (0x80000000u | 0x102) || frame.id == (0x80000000u | 0x103);
  }
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(others, 0u);
}

TEST_F(NexivoDriverTest, ReceiveFramesTakesOneFrameWithBothStampsAndTheExtendedBitCleared) {
  canframe_t out[2];
  // The 0x5A pattern makes visible which bytes a receive writes and which it leaves alone.
  std::memset(out, 0x5A, sizeof out);
  uint32_t count = 7;
  EXPECT_EQ(driver.ReceiveFrames(out, 0, count, 10, &device), 0);
  EXPECT_EQ(count, 0u);
  count = 7;
  EXPECT_EQ(driver.ReceiveFrames(out, 2, count, 10, &device), 1);  // nothing within 10 ms
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(driver.ReceiveFrames(out, 2, count, 10, nullptr), -1);

  // The first stamp needs 48 bits, so cutting it to 32 would be noticed. Both ids carry bit 31,
  // which the driver must clear.
  const wire::AdapterFrame first{0x80000123, {1, 2, 3}, 0xABCDEF012345, 0, true};
  const wire::AdapterFrame second{0x80000124, {4}, 5, 0, true};
  // Both frames go in together, so the second is already on its way when the first call returns
  // and must be kept for the next call.
  adapter.QueueIn(wire::Concat({wire::Concat(wire::FramePackets(first, 1)), wire::Concat(wire::FramePackets(second, 2))}));
  ASSERT_EQ(driver.ReceiveFrames(out, 2, count, 5000, &device), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].arbId, 0x123u);
  EXPECT_EQ(out[0].len, 3);
  EXPECT_EQ(std::vector<uint8_t>(out[0].data, out[0].data + 3), first.data);
  EXPECT_EQ(out[0].hwTimestampUs, 0xABCDEF012345u);
  EXPECT_NE(out[0].swTimestampUs, 0u);
  EXPECT_EQ(out[0].data[3], 0x5A);  // the rest is not written, nor the flags
  EXPECT_EQ(out[0].flags, 0x5A5A5A5Au);
  EXPECT_EQ(out[1].len, 0x5A);  // one frame per call
  ASSERT_EQ(driver.ReceiveFrames(out, 2, count, 5000, &device), 0);
  EXPECT_EQ(out[0].arbId, 0x124u);
}

TEST_F(NexivoDriverTest, BusStatusReportsTheAdaptersUtilisationAndTransmitErrorsOnly) {
  wire::StatusReport report;
  report.statusPresent = true;
  report.errorCounter = 0x21;
  report.utilisation = 37;
  adapter.QueueIn(wire::Encode(report));
  // The report is taken in asynchronously; asking for the status before it has arrived would show
  // older values.
  ASSERT_TRUE(PollUntil([&] { return device.GetUtilisation() == 37; }));
  const uint8_t notARecord[3] = {};
  ASSERT_EQ(device.Write(notARecord, sizeof notARecord), -1);  // refused: counted

  float utilisation = -1;
  uint32_t busOff = 9, txFull = 9, rec = 9, tec = 9;
  int32_t status = 9;
  driver.GetBusStatus(utilisation, busOff, txFull, rec, tec, status, &device);
  // The adapter reports percent and the driver a fraction: 37 becomes 0.37. The single error
  // counter, 0x21, comes out as tec while rec stays 0.
  EXPECT_FLOAT_EQ(utilisation, 0.37f);
  EXPECT_EQ(busOff, 0u);
  EXPECT_EQ(txFull, 1u);
  EXPECT_EQ(rec, 0u);
  EXPECT_EQ(tec, 0x21u);
  EXPECT_EQ(status, 0);

  float untouched = -1;
  busOff = txFull = rec = tec = 9;
  status = 9;
  driver.GetBusStatus(untouched, busOff, txFull, rec, tec, status, nullptr);
  EXPECT_EQ(untouched, -1);
  // Four untouched nines make 36: with a null device no output is written.
  EXPECT_EQ(busOff + txFull + rec + tec, 36u);
  EXPECT_EQ(status, 9);
}

}  // namespace
