// The connection between a bus and an adapter over scripted adapters: matching,
// the open sequence, traffic, the connection messages and the diagnostic
// exchange on the adapter's second interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bus_engine.hpp"
#include "core/bus_mgr.hpp"
#include "core/can_dispatcher.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/fake_nexivo/fake_nexivo.hpp"
#include "tests/support/nexivo_wire/nexivo_wire.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/test_clock.hpp"
#include "transport/usb/discovery.hpp"
#include "transport/usb/nexivo_device.hpp"

namespace {

namespace wire = qorv::tarvane::testing::nexivo_wire;
using qorv::tarvane::StatusCode;
using qorv::tarvane::platform::can::BusTransport;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::CANDriver;
using qorv::tarvane::platform::can::NexivoAdapterList;
using qorv::tarvane::platform::can::NexivoDevice;
using qorv::tarvane::platform::can::NexivoDiscoverySettings;
using qorv::tarvane::platform::can::TransmitRecord;
using qorv::tarvane::platform::can::UsbDeviceInfo;
using qorv::tarvane::platform::canutil::BusEngine;
using qorv::tarvane::platform::canutil::BusMgr;
using qorv::tarvane::testing::FakeAdapter;
using qorv::tarvane::testing::FakeUsbIo;
using qorv::tarvane::testing::HasThreadNamed;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::TestClock;

// The two serial numbers differ in their first character alone, so a match by serial number has to
// compare the whole string: one that looked at the tail would accept either adapter.
constexpr char kS1[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kS2[] = "1123456789ABCDEF0123456789ABCDEF";
// The first field must agree with the vendor and product ids that Adapter() sets, or the list
// stays empty. AFailedMatchLeavesAnOpenTransportOpen relies on this: "1234:5679" finds neither
// adapter.
const NexivoDiscoverySettings kSettings{"1234:5678", "0", "1"};

// Starts from the fake's default description and replaces what discovery looks at. The serial
// string packs two parts, so Adapter("1-2", kS1, "N1") yields "A-", the 32 characters of kS1, then
// "-N1". The tests expect the bare middle part back in the adapter record.
UsbDeviceInfo Adapter(const std::string& path, const std::string& serial, const std::string& name) {
  UsbDeviceInfo info = FakeAdapter::DefaultInfo(path);
  info.vendorId = 0x1234;
  info.productId = 0x5678;
  info.bcdDevice = 0x2400;
  info.serialNumber = "A-" + serial + "-" + name;
  info.interfaces[0].description = "Nexivo CANbus " + name;
  return info;
}

// The data bytes count up from the low byte of the id and wrap at 256, so that shifted or mixed-up
// data shows. Record(0x123, 64) has arbId 0x80000123 and bytes 0x23 to 0x62. The length must fit
// the record's data array; 64 is the longest used here.
TransmitRecord Record(uint32_t id, uint8_t length) {
  TransmitRecord record;
  record.arbId = 0x80000000u | id;
  record.length = length;
  for (int i = 0; i < length; ++i) record.data[i] = static_cast<uint8_t>(id + i);
  return record;
}

// Two adapters, plugged in reverse order: S1 "N1" on 1-2, S2 "N2" on 1-3.
class NexivoDeviceTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so both adapters are plugged in when the list
  // is filled. The list is a snapshot: later Unplug and Replug calls do not change it until it is
  // refreshed.
  NexivoDeviceTest() { list.Refresh(); }

  // Must stay the first member, because the initialisers below call it and the two references
  // refer to adapters it hands out. Their declaration order is also the plug-in order, which puts
  // kS2 before kS1.
  FakeUsbIo io;
  FakeAdapter& second = io.AddAdapter(Adapter("1-3", kS2, "N2"));
  FakeAdapter& first = io.AddAdapter(Adapter("1-2", kS1, "N1"));
  NexivoAdapterList list{io, kSettings};
};

// --- Matching ---

TEST_F(NexivoDeviceTest, MatchTakesStarSerialNumberOrName) {
  // The state tells how a match was made: 3 for the star or a name, 2 for a serial number, 0 for
  // none. The star yields N1 although N2 was plugged in first, so plug-in order does not decide.
  // "n2" fails because names are compared with case.
  const struct {
    const char* bus;
    int result;
    uint8_t state;
    const char* serial;       // of the record copied, null for none
    const char* adapterName;  // afterwards
  } cases[] = {
      {"*", 0, 3, kS1, "N1"},
      {kS2, 0, 2, kS2, "N2"},
      {"N2", 0, 3, kS2, ""},  // by name: the adapter name stays as it was
      {"nobody", -1, 0, nullptr, ""},
      {"n2", -1, 0, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus);
    // A new device for each case, so that no name or record is left over from the case before, and
    // the adapter it opened is released before the next case opens it again.
    NexivoDevice device(io, c.bus, 0);
    EXPECT_EQ(device.Match(list), c.result);
    EXPECT_EQ(device.GetMatchState(), c.state);
    EXPECT_EQ(device.GetAdapterName(), c.adapterName);
    EXPECT_STREQ(device.GetAdapterRecord().serialNumber, c.serial ? c.serial : "");
    EXPECT_EQ(device.UpdateNetworkState(), c.result == 0);
    // Holds for the unmatched cases too: the answer does not depend on having an adapter.
    EXPECT_TRUE(device.IsFD());
  }
}

TEST_F(NexivoDeviceTest, AFailedMatchLeavesAnOpenTransportOpen) {
  NexivoDevice device(io, kS1, 0);
  ASSERT_EQ(device.Match(list), 0);
  ASSERT_TRUE(device.CheckConnection());

  // Same io, but a product id one higher than the adapters have, so the refreshed list is empty
  // while the adapter itself stays plugged in and open.
  NexivoAdapterList empty(io, {"1234:5679", "0", "1"});
  empty.Refresh();
  EXPECT_EQ(device.Match(empty), -1);
  // Only the match state is reset. The adapter name and the open channel survive, so a bus in use
  // does not drop out because one search found nothing.
  EXPECT_EQ(device.GetMatchState(), 0);
  EXPECT_EQ(device.GetAdapterName(), "N1");
  EXPECT_TRUE(device.CheckConnection());
  EXPECT_TRUE(device.UpdateNetworkState());
}

TEST_F(NexivoDeviceTest, AnAdapterThatCannotBeOpenedLeavesTheBusNotConnected) {
  NexivoDevice device(io, kS1, 0);
  // Unplugged after the list was filled, so the record is still there to be found. Match therefore
  // returns 0 and state 2: its result says that an adapter was found, not that it could be opened.
  // CheckConnection is what tells the difference.
  first.Unplug();
  EXPECT_EQ(device.Match(list), 0);
  EXPECT_EQ(device.GetMatchState(), 2);
  EXPECT_FALSE(device.CheckConnection());
  EXPECT_FALSE(device.UpdateNetworkState());
  first.Replug();
  // The list was not refreshed. Matching again on the same device is enough to retry the open.
  EXPECT_EQ(device.Match(list), 0);  // the engine's next pass
  EXPECT_TRUE(device.CheckConnection());
  EXPECT_TRUE(device.UpdateNetworkState());
}

// --- Open, traffic and close ---

TEST_F(NexivoDeviceTest, OpenSendsTimeThenStartWithTheReadOutAndCloseStopsBothThreads) {
  // Held by pointer so that the test can destroy the device midway and look at what closing did.
  auto device = std::make_unique<NexivoDevice>(io, "*", 0);
  ASSERT_EQ(device->Match(list), 0);
  auto control = first.ControlTransfers();
  ASSERT_EQ(control.size(), 2u);
  EXPECT_EQ(control[0].request, 0x2B);
  EXPECT_EQ(control[0].data.size(), 8u);
  EXPECT_EQ(control[0].index, 0);
  // A read is already waiting at the adapter when the first control transfer arrives, so nothing
  // the adapter sends once started can find the host without a read.
  EXPECT_GE(control[0].outstandingIn, 1);
  EXPECT_EQ(control[1].request, 0x23);
  EXPECT_EQ(control[1].data.size(), 16u);
  EXPECT_TRUE(second.ControlTransfers().empty());

  const TransmitRecord record = Record(0x42, 8);
  EXPECT_EQ(device->Write(&record, sizeof record), static_cast<int>(sizeof record));
  // Write only hands the record over and returns its full size; the write thread sends it later.
  // The arrival has to be polled for.
  ASSERT_TRUE(PollUntil([&] { return first.Frames().size() == 1; }));
  // Each thread names itself once it runs.
  EXPECT_TRUE(PollUntil([] { return HasThreadNamed("QORV:NXRead"); }));
  EXPECT_TRUE(PollUntil([] { return HasThreadNamed("QORV:NXWrite"); }));

  // The checks that follow do not poll, so the destructor must return only after both threads have
  // ended and the outstanding reads are gone. The name checks cover the whole process, so no other
  // device may be alive here.
  device.reset();
  control = first.ControlTransfers();
  ASSERT_EQ(control.size(), 3u);
  EXPECT_EQ(control[2].request, 0x22);
  EXPECT_EQ(control[2].data, wire::Bytes{0});
  EXPECT_FALSE(HasThreadNamed("QORV:NXRead"));
  EXPECT_FALSE(HasThreadNamed("QORV:NXWrite"));
  EXPECT_EQ(first.OutstandingIn(), 0);
}

TEST_F(NexivoDeviceTest, FramesStatusAndRefusedWrites) {
  NexivoDevice device(io, kS1, 0);
  const TransmitRecord closed = Record(0x1, 8);
  EXPECT_EQ(device.Write(&closed, sizeof closed), -1);  // not matched yet
  // A write before any match is counted as well, so the count belongs to the device and not to an
  // open channel.
  EXPECT_EQ(device.GetStatus().refusedCount, 1u);
  ASSERT_EQ(device.Match(list), 0);

  // A 64-byte record goes out as one head and one tail under one tag.
  const TransmitRecord record = Record(0x123, 64);
  EXPECT_EQ(device.Write(&record, sizeof record), static_cast<int>(sizeof record));
  ASSERT_TRUE(PollUntil([&] { return first.Frames().size() == 1; }));
  const auto writes = first.Writes();
  ASSERT_EQ(writes.size(), 2u);
  const auto head = wire::DecodeHostPacket(writes[0]);
  const auto tail = wire::DecodeHostPacket(writes[1]);
  ASSERT_TRUE(head && tail);
  EXPECT_EQ(head->type, wire::kFdHead);
  EXPECT_EQ(tail->type, wire::kTail);
  EXPECT_EQ(head->tag, tail->tag);
  const wire::HostFrame frame = first.Frames()[0];
  EXPECT_EQ(frame.id, record.arbId);
  EXPECT_EQ(frame.data, wire::Bytes(record.data, record.data + 64));
  // The size must be exactly that of a record. One byte less is turned down at once and raises the
  // count from 1 to 2.
  EXPECT_EQ(device.Write(&record, sizeof record - 1), -1);  // not a record
  EXPECT_EQ(device.GetStatus().refusedCount, 2u);

  // A frame the adapter sends.
  wire::AdapterFrame sent{0x80000123, {1, 2, 3, 4, 5}, 77, 10, true};
  // The packets of the frame are joined into one transfer, so the reader has to split them again
  // before it can put the frame together.
  first.QueueIn(wire::Concat(wire::FramePackets(sent, 1)));
  canframe_t got{};
  // Read returns a byte count, 96 for one frame. DeviceDriver below uses the same number to tell a
  // frame from no frame.
  EXPECT_EQ(device.Read(&got, sizeof got, 5000), 96);
  EXPECT_EQ(got.arbId, 0x80000123u);
  EXPECT_EQ(got.len, 5);
  EXPECT_EQ(wire::Bytes(got.data, got.data + 5), sent.data);
  // With a time-out of 0 and nothing queued the result is 0, not an error. It also shows that the
  // frame was delivered once.
  EXPECT_EQ(device.Read(&got, sizeof got, 0), 0);

  // A status report.
  wire::StatusReport report;
  report.statusPresent = true;
  report.errorCounter = 0x21;
  report.utilisation = 37;
  first.QueueIn(wire::Encode(report));
  // No Read call is needed for a status report: the reader takes it in on its own, so the test can
  // only wait for the value to change.
  ASSERT_TRUE(PollUntil([&] { return device.GetUtilisation() == 37; }));
  EXPECT_EQ(device.GetStatus().transmitErrorCount, 0x21u);
  // Refusals are counted on the host, so a report from the adapter must not overwrite them.
  EXPECT_EQ(device.GetStatus().refusedCount, 2u);
}

// Writes the adapter refuses at submit count one each, as does a write it
// leaves untaken for the write time-out (1 s); writes go on after both.
TEST_F(NexivoDeviceTest, RefusedAndTimedOutWritesCountAsRefused) {
  NexivoDevice device(io, kS1, 0);
  ASSERT_EQ(device.Match(list), 0);
  // A failed ASSERT leaves this lambda only, not the test. Write is expected to succeed even for
  // records that fail later, since the failure happens in the write thread and shows up only in
  // refusedCount.
  const auto send = [&](uint32_t id) {
    const TransmitRecord record = Record(id, 8);
    ASSERT_EQ(device.Write(&record, sizeof record), static_cast<int>(sizeof record));
  };
  const uint32_t start = device.GetStatus().refusedCount;

  first.FailNextSubmits(2);
  send(0x10);
  send(0x11);
  ASSERT_TRUE(PollUntil([&] { return device.GetStatus().refusedCount == start + 2; }));

  first.HoldOutCompletions(true);
  // Taken before the write is handed over, so the measured time can be longer than the time-out
  // but not shorter.
  const auto held = std::chrono::steady_clock::now();
  send(0x12);
  ASSERT_TRUE(PollUntil([&] { return device.GetStatus().refusedCount == start + 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - held, std::chrono::seconds(1));
  first.HoldOutCompletions(false);

  send(0x13);
  // Frames() may still be empty, and back() on an empty vector is undefined, hence the check
  // first. Only the last frame is compared, so it does not matter whether the held write's frame
  // was recorded.
  ASSERT_TRUE(PollUntil([&] {
    const auto frames = first.Frames();
    return !frames.empty() && frames.back().id == (0x80000000u | 0x13);
  }));
  EXPECT_EQ(device.GetStatus().refusedCount, start + 3);
}

// Reads that fail for 2 s make the bus not connected; one that brings data
// makes it connected again.
TEST_F(NexivoDeviceTest, ReadsFailingForTwoSecondsMakeTheBusNotConnected) {
  NexivoDevice device(io, kS1, 0);
  ASSERT_EQ(device.Match(list), 0);
  ASSERT_TRUE(device.CheckConnection());

  // 40 failures, the pauses between them growing to 100 ms: over 3 s.
  const auto failing = std::chrono::steady_clock::now();
  // The run of failures has to outlast the 2 s limit, or the connection would recover before the
  // poll could see it drop.
  first.FailReads(40);
  ASSERT_TRUE(PollUntil([&] { return !device.CheckConnection(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - failing, std::chrono::seconds(2));

  first.QueueIn(wire::Concat(wire::FramePackets({0x80000042, {1}, 0, 0, true}, 1)));
  canframe_t got{};
  // The connection drops before the 40 failures are used up, so the frame can arrive only after
  // the rest of them. The long time-out leaves room for that.
  ASSERT_EQ(device.Read(&got, sizeof got, 30000), 96);
  EXPECT_TRUE(device.CheckConnection());
}

// One failed read, then none at all for longer than reads must keep failing:
// the read issued again stays outstanding, and the bus stays connected.
TEST_F(NexivoDeviceTest, OneFailedReadAndNoTrafficAfterItLeaveTheBusConnected) {
  NexivoDevice device(io, kS1, 0);
  ASSERT_EQ(device.Match(list), 0);
  ASSERT_TRUE(device.CheckConnection());

  // The number of reads issued so far. One more than this, with one outstanding, means that the
  // failed read was replaced exactly once.
  const size_t submits = first.InSubmitTimes().size();
  first.FailReads(1);
  ASSERT_TRUE(PollUntil([&] { return first.InSubmitTimes().size() == submits + 1 && first.OutstandingIn() == 1; }));
  const auto failed = std::chrono::steady_clock::now();
  // Checked the way the engine checks, until 2.5 s after the failure.
  bool connected = true;
  // Used as a timed loop, not for its result. The flag can only go from true to false, so even a
  // short drop between two polls is remembered. 2.5 s is chosen to lie beyond the 2 s limit.
  PollUntil([&] {
    connected = connected && device.CheckConnection();
    return std::chrono::steady_clock::now() - failed >= std::chrono::milliseconds(2500);
  });
  EXPECT_TRUE(connected);
  EXPECT_TRUE(device.CheckConnection());
  EXPECT_EQ(first.InSubmitTimes().size(), submits + 1);  // no read failed since

  first.QueueIn(wire::Concat(wire::FramePackets({0x80000043, {2}, 0, 0, true}, 1)));
  canframe_t got{};
  ASSERT_EQ(device.Read(&got, sizeof got, 30000), 96);
  EXPECT_EQ(got.arbId, 0x80000043u);
}

// --- Connection messages ---

std::vector<std::string> Lines(const std::string& text, const std::vector<std::string>& starts) {
  // Collects the lines that begin with one of the given starts. A line matching two starts would
  // be added twice; the two starts used here exclude each other.
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // A last line without a newline ends at the last character. In "ab\ncd" the second pass has
    // begin 3 and end 4, takes "cd", and sets begin to 5, which ends the loop.
    if (end == std::string::npos) end = text.size() - 1;
    // The newline is kept, which is why the expected strings end in one.
    const std::string line = text.substr(begin, end - begin + 1);
    for (const auto& start : starts)
      if (line.compare(0, start.size(), start) == 0) lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

TEST(NexivoDeviceMessages, ConnectionAndNetworkChangesArePrintedWhileTheFlagIsSet) {
  // The messages go to the process's output, so the steps run in a child whose output can be
  // captured. The DISABLED_ prefix makes googletest skip the child test in a normal run.
  const auto child = RunTestInChild("NexivoDeviceMessagesChild.DISABLED_Checks");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  // What follows each message about a matched adapter. "Failed to Connect" carries the bus name
  // instead, since there is no adapter to describe.
  const std::string on = std::string(": N1 (") + NexivoDevice::kTransportName + ", " + kS1 + ")\n";
  EXPECT_EQ(Lines(child.out, {"[tarvane]", "step "}),
            (std::vector<std::string>{
                "[tarvane] CANbus Connected" + on,
                "[tarvane] CANbus Network Up" + on,
                "step connected\n",
                "[tarvane] CANbus Disconnected" + on,
                "[tarvane] CANbus Network Down" + on,
                "step unplugged\n",
                "[tarvane] CANbus Network Down" + on,
                "step 3 s later\n",
                "[tarvane] CANbus Failed to Connect: nobody\n",
                "step failed 3 times\n",
                "[tarvane] CANbus Failed to Connect: nobody\n",
                "step failed after 3 s\n",
                "step quiet\n",
                "[tarvane] CANbus Disconnected" + on,
                "[tarvane] CANbus Connected" + on,
                "[tarvane] CANbus Disconnected" + on,
                "step end\n",
            }))
      << child.out;
}

TEST(NexivoDeviceMessagesChild, DISABLED_Checks) {
  // The 3 s pauses between repeated messages are measured on this clock, so they pass only when
  // the test advances it.
  TestClock clock;
  FakeUsbIo io;
  FakeAdapter& adapter = io.AddAdapter(Adapter("1-2", kS1, "N1"));
  NexivoAdapterList list(io, kSettings);
  list.Refresh();
  const auto step = [](const char* label) {
    std::printf("step %s\n", label);
    // Flushed at once so that each label keeps its place among the device's messages.
    std::fflush(stdout);
  };
  {
    NexivoDevice device(io, kS1, 1);
    ASSERT_EQ(device.Match(list), 0);
    EXPECT_TRUE(device.CheckConnection());
    // The second call of each pair must print nothing: messages follow changes, not calls. This
    // gives one Connected and one Network Up line.
    EXPECT_TRUE(device.CheckConnection());
    EXPECT_TRUE(device.UpdateNetworkState());
    EXPECT_TRUE(device.UpdateNetworkState());
    step("connected");

    adapter.Unplug();
    EXPECT_FALSE(device.CheckConnection());
    EXPECT_EQ(device.Open(), 0);  // cannot open: the reader holds no channel
    // Prints Network Down. The repeat just after it and the one at 2999 ms stay silent; at 3000 ms
    // the line is printed again, which is the single message between "unplugged" and "3 s later".
    EXPECT_FALSE(device.UpdateNetworkState());
    EXPECT_FALSE(device.UpdateNetworkState());
    clock.AdvanceMs(2999);
    EXPECT_FALSE(device.UpdateNetworkState());
    EXPECT_FALSE(device.CheckConnection());  // within 3 s of the disconnection
    step("unplugged");
    clock.AdvanceMs(1);
    EXPECT_FALSE(device.UpdateNetworkState());
    step("3 s later");
  }  // not alive at the end: no message

  NexivoDevice never(io, "nobody", 1);
  // The first failure is printed without any wait and the next two are held back, so three calls
  // give one line.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(never.CheckConnection());
  step("failed 3 times");
  clock.AdvanceMs(2999);
  EXPECT_FALSE(never.CheckConnection());
  // Completes 3000 ms since the first message. The next check prints again and restarts the pause,
  // so the one after it is silent.
  clock.AdvanceMs(1);
  EXPECT_FALSE(never.CheckConnection());
  EXPECT_FALSE(never.CheckConnection());
  step("failed after 3 s");

  adapter.Replug();
  {
    // With the flag at 0 the same events, connecting, failing, unplugging and replugging, print
    // nothing before "step quiet".
    NexivoDevice quiet(io, kS1, 0);
    NexivoDevice quietNever(io, "nobody", 0);
    ASSERT_EQ(quiet.Match(list), 0);
    EXPECT_TRUE(quiet.CheckConnection());
    EXPECT_TRUE(quiet.UpdateNetworkState());
    clock.AdvanceMs(5000);
    EXPECT_FALSE(quietNever.CheckConnection());
    EXPECT_FALSE(quietNever.UpdateNetworkState());
    adapter.Unplug();
    EXPECT_FALSE(quiet.CheckConnection());
    adapter.Replug();
    // The device does not reopen a replugged adapter through CheckConnection alone in these steps;
    // matching again opens it.
    EXPECT_EQ(quiet.Match(list), 0);
    EXPECT_TRUE(quiet.CheckConnection());
    step("quiet");
    // The bus becomes the robot program's: from now on it reports.
    quiet.SetReportConnection();
    EXPECT_EQ(quiet.GetMessagesEnabled(), 1);
    adapter.Unplug();
    EXPECT_FALSE(quiet.CheckConnection());
    adapter.Replug();
    EXPECT_EQ(quiet.Match(list), 0);
    EXPECT_TRUE(quiet.CheckConnection());
  }  // alive at the end: Disconnected
  step("end");
}

// --- Diagnostic exchange ---

// A message of capacity 64 with a 1-byte request (0x22) after the header.
std::vector<uint8_t> DiagMessage(uint16_t timeoutMs) {
  // Lays out a 6-byte front of capacity, time-out and flags, each two bytes with the low byte
  // first, then the message: two 0xAA bytes, a two-byte length and the request. A time-out of 2000
  // (0x07D0) becomes 0xD0, 0x07. The 0xEE filling makes bytes nobody wrote stand out.
  std::vector<uint8_t> buffer(6 + 64, 0xEE);
  buffer[0] = 64;
  buffer[1] = 0;
  buffer[2] = static_cast<uint8_t>(timeoutMs);
  buffer[3] = static_cast<uint8_t>(timeoutMs >> 8);
  buffer[4] = 0;
  buffer[5] = 0;
  buffer[6] = 0xAA;
  buffer[7] = 0xAA;
  buffer[8] = 1;
  buffer[9] = 0;
  buffer[10] = 0x22;
  return buffer;
}

uint16_t U16(const std::vector<uint8_t>& buffer, size_t at) {
  return static_cast<uint16_t>(buffer[at] | (buffer[at + 1] << 8));
}

TEST_F(NexivoDeviceTest, DiagnosticExchangeChecksTheReplyAndNeverTouchesTheBus) {
  NexivoDevice device(io, kS1, 0);
  auto buffer = DiagMessage(200);
  // Starts at a value no reply here produces, so a length that was not set would be noticed.
  uint32_t replyLength = 99;
  EXPECT_EQ(device.DiagTransaction(buffer.data(), 1, replyLength), -1);  // no adapter matched
  ASSERT_EQ(device.Match(list), 0);

  // Four header bytes announcing 5 payload bytes, and then those 5. The exchange reports 9 bytes
  // received in the buffer but a reply length of 5.
  const wire::Bytes good = {0xAA, 0xAA, 0x05, 0x00, 0x62, 1, 2, 3, 4};
  first.AnswerWrites(1, good);
  EXPECT_EQ(device.DiagTransaction(buffer.data(), 1, replyLength), 0);
  EXPECT_EQ(replyLength, 5u);
  EXPECT_EQ(U16(buffer, 0), 9);  // bytes received
  EXPECT_EQ(U16(buffer, 4), 0);  // flags
  EXPECT_EQ(wire::Bytes(buffer.begin() + 6, buffer.begin() + 15), good);
  // The 6-byte front stays on the host; only the header and the 1-byte request reach the adapter.
  EXPECT_EQ(first.SyncWritesOn(1), (std::vector<wire::Bytes>{{0xAA, 0xAA, 0x01, 0x00, 0x22}}));

  // Announces 5 payload bytes but brings 3. The next reply has a consistent length but a wrong
  // first byte. Both must be rejected as badly formed.
  first.AnswerWrites(1, wire::Bytes{0xAA, 0xAA, 0x05, 0x00, 1, 2, 3});
  // Built anew because the previous exchange wrote its reply and the received count over the
  // request and the capacity.
  buffer = DiagMessage(200);
  EXPECT_EQ(device.DiagTransaction(buffer.data(), 1, replyLength), StatusCode::kInvalidRespFormat);
  first.AnswerWrites(1, wire::Bytes{0xAB, 0xAA, 0x00, 0x00});
  buffer = DiagMessage(200);
  EXPECT_EQ(device.DiagTransaction(buffer.data(), 1, replyLength), StatusCode::kInvalidRespFormat);

  // A reply longer than the capacity is cut to it; its length to the payload
  // bytes placed after the 4-byte header.
  wire::Bytes longReply = {0xAA, 0xAA, 0x50, 0x00};
  // 0x50 is 80, so the reply is 84 bytes long. 64 of them fit the capacity, and less the 4 header
  // bytes that leaves a reply length of 60.
  longReply.resize(4 + 0x50, 7);
  first.AnswerWrites(1, longReply);
  buffer = DiagMessage(200);
  EXPECT_EQ(device.DiagTransaction(buffer.data(), 1, replyLength), 0);
  EXPECT_EQ(replyLength, 60u);
  EXPECT_EQ(U16(buffer, 0), 64);
  EXPECT_EQ(buffer.size(), 70u);

  // Silence: no reply after the message's time-out.
  first.AnswerWrites(1, std::nullopt);
  buffer = DiagMessage(150);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.DiagTransaction(buffer.data(), 1, replyLength), StatusCode::kReceiveFailed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // The flags field tells silence apart from a reply: 2 here, 0 after the good exchange. The reply
  // length is set to 0 and does not keep the 60 from before.
  EXPECT_EQ(U16(buffer, 4), 2);
  EXPECT_EQ(replyLength, 0u);

  // The diagnostic interface that cannot be opened.
  second.Unplug();
  NexivoDevice gone(io, kS2, 0);
  // The match still succeeds from the old list entry, so the -1 below comes from opening the
  // interface and not from a missing match.
  ASSERT_EQ(gone.Match(list), 0);
  EXPECT_EQ(gone.DiagTransaction(buffer.data(), 1, replyLength), -1);

  // The bus's own channel saw none of it and still works.
  EXPECT_TRUE(first.SyncWritesOn(0).empty());
  EXPECT_TRUE(first.Writes().empty());
  EXPECT_TRUE(device.UpdateNetworkState());
  EXPECT_TRUE(device.CheckConnection());
  first.QueueIn(wire::Concat(wire::FramePackets({0x80000001, {9}, 0, 0, true}, 2)));
  canframe_t frame{};
  EXPECT_EQ(device.Read(&frame, sizeof frame, 5000), 96);
  EXPECT_EQ(frame.arbId, 0x80000001u);
}

TEST_F(NexivoDeviceTest, DiagnosticExchangeNeedsTheDiagnosticProtocol) {
  // A separate io, because the interface has to be changed before the adapter is plugged in, and
  // the fixture's adapters already are.
  FakeUsbIo otherIo;
  UsbDeviceInfo info = Adapter("1-2", kS1, "N1");
  info.interfaces[1].protocol = 0xFF;
  FakeAdapter& adapter = otherIo.AddAdapter(info);
  // A well-formed reply is ready, so the error cannot be caused by silence or a bad format. That
  // nothing was written shows that the protocol is checked before sending.
  adapter.AnswerWrites(1, wire::Bytes{0xAA, 0xAA, 0x00, 0x00});
  NexivoAdapterList otherList(otherIo, kSettings);
  otherList.Refresh();
  NexivoDevice device(otherIo, "*", 0);
  ASSERT_EQ(device.Match(otherList), 0);
  auto buffer = DiagMessage(100);
  uint32_t replyLength = 0;
  EXPECT_EQ(device.DiagTransaction(buffer.data(), 1, replyLength), StatusCode::kInvalidProtocol);
  EXPECT_TRUE(adapter.SyncWrites().empty());
}

TEST_F(NexivoDeviceTest, DiagnosticExchangesTakeTurnsWhileTrafficGoesOn) {
  NexivoDevice device(io, kS1, 0);
  ASSERT_EQ(device.Match(list), 0);
  first.AnswerWrites(1, wire::Bytes{0xAA, 0xAA, 0x01, 0x00, 0x62});
  // Both threads count into this, so it has to be atomic. Failures are summed there and checked
  // once after the joins.
  std::atomic<int> failures{0};
  const auto exchanges = [&] {
    for (int i = 0; i < 20; ++i) {
      auto buffer = DiagMessage(2000);
      uint32_t replyLength = 0;
      // Byte 10 is the first payload byte, after the 6-byte front and the 4-byte header. It held
      // the request 0x22, so 0x62 proves that the reply replaced it.
      if (device.DiagTransaction(buffer.data(), 1, replyLength) != 0 || replyLength != 1 || buffer[10] != 0x62)
        ++failures;
    }
  };
  std::thread a(exchanges), b(exchanges);
  for (uint32_t i = 0; i < 50; ++i) {
    const TransmitRecord record = Record(i, 8);
    EXPECT_EQ(device.Write(&record, sizeof record), static_cast<int>(sizeof record));
  }
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // The channel on interface 1 was never open twice at once, although two threads made 20
  // exchanges each. The 40 writes show that none was dropped or repeated.
  EXPECT_EQ(first.MaxOpenChannels(1), 1);
  EXPECT_EQ(first.SyncWritesOn(1).size(), 40u);
  ASSERT_TRUE(PollUntil([&] { return first.Frames().size() == 50; }));
}

// The bus dispatcher's exchange reaches the device behind the bus.
class DeviceDriver final : public CANDriver {
 public:
  void GetBusStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, BusTransport*) override {}
  int32_t SendFrame(uint32_t, const uint8_t*, uint8_t, BusTransport*) override { return -1; }
  uint16_t GetRxBatchSize() override { return 1; }
  int32_t ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                        BusTransport* transport) override {
    // Set first so that the count is valid on every return path, including the early ones.
    count = 0;
    if (capacity == 0) return 0;
    // Gives null for a null transport or one of another type, which is reported as -1. That stays
    // distinct from 1, the result when no frame came in time.
    auto* device = dynamic_cast<NexivoDevice*>(transport);
    if (!device) return -1;
    if (device->Read(frames, sizeof(canframe_t), timeoutMs) != 96) return 1;
    count = 1;
    return 0;
  }
};

class DeviceEngine final : public BusEngine {
 public:
  DeviceEngine(CANDriver& driver, FakeUsbIo& io, NexivoAdapterList& list) : BusEngine(driver), io_(io), list_(list) {}
  // Stops the thread while this class's members and its CreateBus still exist. By the time the
  // base destructor runs they are gone.
  ~DeviceEngine() { StopThread(); }

 protected:
  std::shared_ptr<BusMgr> CreateBus(const std::string& name, bool reportConnection) override {
    auto device = std::make_unique<NexivoDevice>(io_, name, reportConnection ? 1 : 0);
    // The result is ignored on purpose of the flow: a bus is created even when no adapter matches,
    // and it is then simply not connected.
    device->Match(list_);
    return std::make_shared<BusMgr>(std::move(device), &Driver());
  }

 private:
  FakeUsbIo& io_;
  NexivoAdapterList& list_;
};

TEST_F(NexivoDeviceTest, TheDispatcherExchangeRunsOnTheBussAdapter) {
  // Declared before the engine, which keeps using it, so that it is destroyed after the engine.
  DeviceDriver driver;
  DeviceEngine engine(driver, io, list);
  qorv::tarvane::platform::can::CANbusDispatcher dispatcher(engine);
  second.AnswerWrites(1, wire::Bytes{0xAA, 0xAA, 0x02, 0x00, 0x62, 0x01});
  std::vector<uint8_t> buffer(6 + 64, 0);
  // Only the request byte is filled in. The 0xAA bytes and the length seen by the adapter below,
  // like the capacity and time-out passed as arguments, are put in place by the exchange itself.
  buffer[10] = 0x22;
  uint32_t replyLength = 0;
  // No bus was set up beforehand. Naming kS2 has to lead to one on the second adapter, and the
  // check on the first confirms that the exchange did not go there.
  EXPECT_EQ(dispatcher.NexivoDiagTransaction(buffer.data(), 1, 64, replyLength, 500, kS2, false), 0);
  EXPECT_EQ(replyLength, 2u);
  EXPECT_EQ(second.SyncWritesOn(1), (std::vector<wire::Bytes>{{0xAA, 0xAA, 0x01, 0x00, 0x22}}));
  EXPECT_TRUE(first.SyncWrites().empty());
  engine.Shutdown();
}

}  // namespace
