// The hardware build's adapter engine over scripted adapters standing in for
// the machine's USB devices: bus names and aliases, folding buses created
// before their adapter, unplugging and replugging, and the unload step. Each
// case runs in a fresh process, whose engine and adapters are its own.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bus_mgr.hpp"
#include "core/can_dispatcher.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/fake_nexivo/system_fake.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "transport/usb/nexivo_device.hpp"
#include "transport/usb/nexivo_engine.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::platform::ActiveTransport;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::canutil::BusMgr;
using qorv::tarvane::testing::FakeAdapter;
using qorv::tarvane::testing::HasThreadNamed;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::SystemAdapterInfo;
using qorv::tarvane::testing::SystemFakeUsbIo;
using Clock = std::chrono::steady_clock;

constexpr char kSerial[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kName[] = "robotbus";
// The adapter records sent ids with this bit set. FramesWithId adds it, so a test asks for plain
// 0x123 and matches a recorded 0x80000123.
constexpr uint32_t kSentBit = 0x80000000u;

#if defined(__SANITIZE_THREAD__)
constexpr int kPlugInMs = 1000;  // the thread sanitizer slows every pass down
#else
// Longest time allowed from plugging in, or from being listed again, to the first periodic frame
// seen on the adapter. It is checked apart from the 10000 ms polls, so a slow engine fails on this
// bound and not on a missing frame.
constexpr int kPlugInMs = 300;
#endif

// Makes two tests from one body. The block after the macro becomes the DISABLED_ test, which an
// ordinary run skips; the first test starts it by name in a child process and passes when that
// exits with 0. The name string and the second TEST must stay in step, or the child would not run
// the body.
#define ENGINE_CASE(name)                                          \
  TEST(NexivoEngine, name) {                                       \
    const auto child = RunTestInChild("NexivoEngineChild.DISABLED_" #name); \
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;        \
  }                                                                \
  TEST(NexivoEngineChild, DISABLED_##name)

can::NexivoEngine& Engine() { return can::NexivoEngine::GetInstance(); }

// Only the path can vary: the serial number and name are the same for any adapter plugged in here.
FakeAdapter& Plug(const std::string& path = "1-2") {
  return SystemFakeUsbIo().AddAdapter(SystemAdapterInfo(path, kSerial, kName));
}

// The cast is unchecked, so the bus must have a NexivoDevice as its transport. After
// ShutdownTransport a new bus has none and this gives null.
can::NexivoDevice* DeviceOf(const std::shared_ptr<BusMgr>& bus) {
  return static_cast<can::NexivoDevice*>(bus->GetTransport());
}

// Pass the id without bit 31. The whole recorded id is compared, so an id over 29 bits must be
// given as it looks after the cut.
size_t FramesWithId(const FakeAdapter& adapter, uint32_t id) {
  size_t n = 0;
  for (const auto& frame : adapter.Frames()) n += frame.id == (id | kSentBit);
  return n;
}

size_t RequestsOf(const FakeAdapter& adapter, uint8_t request) {
  size_t n = 0;
  for (const auto& transfer : adapter.ControlTransfers()) n += transfer.request == request;
  return n;
}

// Linux lists one directory per thread here; the test on '.' skips "." and "..". If the directory
// can't be opened the count is 0.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// The engine's own thread lists and drops adapters, so the names are polled, for up to 10 s. The
// order must match too, and an empty list waits until no adapter is listed.
bool ListsOnly(const std::vector<std::string>& names) {
  return PollUntil([&] { return Engine().GetBusNames() == names; }, 10000);
}

ENGINE_CASE(OneAdapterIsReachedByItsSerialNumberNameStarAndTheTransportName) {
  EXPECT_EQ(&ActiveTransport().Engine(), &Engine());
  EXPECT_EQ(&ActiveTransport().Driver(), &can::CANDriver::GetInstance());
  Engine().StartThread();
  FakeAdapter& adapter = Plug();
  // Wait for the listing before asking for any name: a lookup made earlier can create a separate
  // bus with no adapter, as the next two cases do on purpose.
  ASSERT_TRUE(ListsOnly({kSerial}));  // one pass

  const std::shared_ptr<BusMgr> bus = Engine().GetBus(kSerial, false);
  EXPECT_EQ(DeviceOf(bus)->GetMatchState(), can::NexivoDevice::kMatchedBySerial);
  EXPECT_EQ(Engine().GetBus(kName, false), bus);
  EXPECT_EQ(Engine().GetBus("*", false), bus);
  EXPECT_EQ(Engine().GetBus(can::NexivoDevice::kTransportName, false), bus);
  EXPECT_EQ(Engine().GetAdapterName(kSerial), kName);
  EXPECT_EQ(Engine().GetAdapterName("*"), kName);
  EXPECT_EQ(can::GetNexivoDevName(kSerial), kName);
  EXPECT_EQ(can::CANbus_GetNetworkType(kSerial), 2);
  EXPECT_EQ(can::CANbus_GetNetworkType("drovmek"), 1);
  EXPECT_EQ(can::CANbus_GetNetworkType(""), 2);

  // A name of no adapter: a bus of its own, registered but not listed.
  const std::shared_ptr<BusMgr> foo = Engine().GetBus("foo", false);
  EXPECT_NE(foo, bus);
  EXPECT_EQ(Engine().GetBus("foo", true), foo);
  EXPECT_EQ(DeviceOf(foo)->GetMatchState(), can::NexivoDevice::kUnmatched);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(foo->SendFrame(0x42, data, 8), -1);
  canframe_t frame{};
  EXPECT_EQ(foo->ReceiveMessage(0x42, frame), qorv::tarvane::StatusCode::RxTimeout);
  EXPECT_EQ(Engine().GetBusNames(), std::vector<std::string>{kSerial});
  EXPECT_EQ(can::GetCANbusList(), std::vector<std::string>{kSerial});

  // Sent on the adapter, the id cut to 29 bits and marked with bit 31.
  EXPECT_EQ(bus->SendFrame(0xFF04FFFE, data, 8), 0);
  ASSERT_TRUE(PollUntil([&] {
    for (const auto& f : adapter.Frames())
      if (f.id == 0x9F04FFFEu) return true;
    return false;
  }));
}

ENGINE_CASE(APeriodicFrameOfABusCreatedBeforeItsAdapterMovesToTheAdapterBus) {
  Engine().StartThread();
  const std::shared_ptr<BusMgr> early = Engine().GetBus("*", true);
  const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // Gives 0 although there is no adapter yet: the frame is only registered, and its first sending
  // has to wait for the plug-in.
  ASSERT_EQ(early->SendPeriodicMessage(0x123, bytes, 8, 10), 0);
  EXPECT_TRUE(Engine().GetBusNames().empty());

  // Read before Plug, so the measured time covers finding the adapter, moving the frame and
  // sending it.
  const auto plugged = Clock::now();
  FakeAdapter& adapter = Plug();
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x123) > 0; }, 10000));
  EXPECT_LE(Clock::now() - plugged, std::chrono::milliseconds(kPlugInMs));
  for (const auto& frame : adapter.Frames()) {
    if (frame.id == (0x123 | kSentBit)) {
      EXPECT_EQ(frame.data, std::vector<uint8_t>(bytes, bytes + 8));
    }
  }
  // "*" now reaches the adapter's bus, which holds the frame.
  const std::shared_ptr<BusMgr> bus = Engine().GetBus(kSerial, false);
  EXPECT_EQ(Engine().GetBus("*", false), bus);
  EXPECT_EQ(bus->GetPeriodicFrames().count(0x123), 1u);
}

ENGINE_CASE(TheAdapterBusKeepsItsOwnPeriodicFrameWhenABusIsFoldedIntoIt) {
  // Set up before the engine's first pass.
  const std::shared_ptr<BusMgr> early = Engine().GetBus("*", false);
  // The two buses differ in both bytes and period (10 against 50 ms), so the checks below can tell
  // whose 0x123 survived.
  const uint8_t theirs[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint8_t mine[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  ASSERT_EQ(early->SendPeriodicMessage(0x123, theirs, 8, 10), 0);
  ASSERT_EQ(early->SendPeriodicMessage(0x124, theirs, 8, 10), 0);
  FakeAdapter& adapter = Plug();
  // The engine's thread isn't running yet, so "*" and the serial number still give two buses.
  // Starting it earlier could join them before both tables are filled.
  const std::shared_ptr<BusMgr> bus = Engine().GetBus(kSerial, false);
  ASSERT_NE(bus, early);
  ASSERT_EQ(bus->SendPeriodicMessage(0x123, mine, 8, 50), 0);

  Engine().StartThread();
  // 0x124 was registered only on the early bus, so its arrival here shows that the folding took
  // place. 0x123 can't show that, as this bus had it from the start.
  ASSERT_TRUE(PollUntil([&] { return bus->GetPeriodicFrames().count(0x124) == 1; }, 10000));
  const auto table = bus->GetPeriodicFrames();
  EXPECT_EQ(table.at(0x123).periodMs, 50);
  EXPECT_EQ(std::memcmp(table.at(0x123).frame.data, mine, 8), 0);
  EXPECT_EQ(table.at(0x124).periodMs, 10);
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x124) > 0 && FramesWithId(adapter, 0x123) > 0; }));
  // Not one 0x123 frame on the adapter may carry the early bus's bytes.
  for (const auto& frame : adapter.Frames()) {
    if (frame.id == (0x123 | kSentBit)) {
      EXPECT_EQ(frame.data, std::vector<uint8_t>(mine, mine + 8));
    }
  }
  EXPECT_EQ(Engine().GetBus("*", false), bus);
}

ENGINE_CASE(AnUnpluggedAdapterSilencesItsBusAndAReplugReconnectsIt) {
  Engine().StartThread();
  FakeAdapter& adapter = Plug();
  ASSERT_TRUE(ListsOnly({kSerial}));
  const std::shared_ptr<BusMgr> bus = Engine().GetBus(kSerial, true);  // its messages on
  ASSERT_EQ(Engine().GetBus(kName, false), bus);
  ASSERT_EQ(Engine().GetBus("*", false), bus);
  ASSERT_EQ(Engine().GetBus(can::NexivoDevice::kTransportName, false), bus);
  const uint8_t bytes[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  ASSERT_EQ(bus->SendPeriodicMessage(0x200, bytes, 8, 10), 0);
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x200) > 0; }));

  adapter.Unplug();
  // Unplugging clears the periodic table, so 0x200 has to be registered anew if it is wanted after
  // a replug.
  ASSERT_TRUE(PollUntil([&] { return bus->GetPeriodicFrames().empty(); }, 10000));
  ASSERT_TRUE(ListsOnly({}));
  EXPECT_EQ(Engine().GetBus(kSerial, false), bus);  // still registered under the serial number
  // Unlike the serial number, these names let go of the bus when the adapter leaves. Looking them
  // up now makes unmatched buses, and the replug must still bring the name and "*" back to the
  // first bus.
  for (const char* alias : {kName, "*", can::NexivoDevice::kTransportName}) {
    SCOPED_TRACE(alias);
    const std::shared_ptr<BusMgr> other = Engine().GetBus(alias, false);
    EXPECT_NE(other, bus);
    EXPECT_EQ(DeviceOf(other)->GetMatchState(), can::NexivoDevice::kUnmatched);
  }

  // Counted before the replug because the first connection may have made the same requests; only
  // growth proves a new start.
  const size_t timeRequests = RequestsOf(adapter, can::kTimeRequest);
  const size_t startRequests = RequestsOf(adapter, can::kStartRequest);
  adapter.Replug();
  ASSERT_TRUE(PollUntil([&] {
    return RequestsOf(adapter, can::kTimeRequest) > timeRequests &&
           RequestsOf(adapter, can::kStartRequest) > startRequests;
  }, 10000));
  ASSERT_TRUE(ListsOnly({kSerial}));
  const auto registered = Clock::now();
  // A new id, since 0x200 frames from before the unplugging could satisfy the poll.
  ASSERT_EQ(Engine().GetBus(kSerial, false)->SendPeriodicMessage(0x201, bytes, 8, 10), 0);
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x201) > 0; }, 10000));
  EXPECT_LE(Clock::now() - registered, std::chrono::milliseconds(kPlugInMs));
  EXPECT_EQ(Engine().GetBus(kName, false), bus);
  EXPECT_EQ(Engine().GetBus("*", false), bus);
}

// Runs the case above once more to read what it prints. Its name is a plain string here, so
// renaming the case means changing this too.
TEST(NexivoEngine, TheUnpluggedBusPrintsItsDisconnection) {
  const auto child = RunTestInChild("NexivoEngineChild.DISABLED_AnUnpluggedAdapterSilencesItsBusAndAReplugReconnectsIt");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  const std::string line = std::string("[tarvane] CANbus Disconnected: ") + kName + " (WinUSB, " + kSerial + ")";
  EXPECT_NE(child.out.find(line), std::string::npos) << child.out;
}

ENGINE_CASE(ShutdownEndsEveryThreadAndLaterBusesHaveNoTransport) {
  std::thread([] {}).join();  // a sanitizer's own helper thread starts with the first thread
  // Taken after the helper thread has started and before the dispatcher starts the engine, so that
  // the count can return to exactly this number.
  const size_t before = ThreadCount();
  FakeAdapter& adapter = Plug();
  can::CANbusDispatcher::GetInstance();  // starts the engine's thread
  ASSERT_TRUE(ListsOnly({kSerial}));
  ASSERT_TRUE(HasThreadNamed("QORV:NXEngine"));
  EXPECT_GT(ThreadCount(), before + 3);  // the engine, the bus's two, the adapter's reader

  can::ShutdownTransport();
  // Checked without polling: the engine's thread must be gone when ShutdownTransport returns. The
  // total count below is given time to settle.
  EXPECT_FALSE(HasThreadNamed("QORV:NXEngine"));
  EXPECT_TRUE(PollUntil([&] { return ThreadCount() == before; }, 10000)) << ThreadCount() << " vs " << before;
  EXPECT_EQ(adapter.OutstandingIn(), 0);
  EXPECT_TRUE(Engine().GetBusNames().empty());
  EXPECT_EQ(Engine().GetGeneration(), 0u);
  const std::shared_ptr<BusMgr> first = Engine().GetBus("*", false);
  const std::shared_ptr<BusMgr> second = Engine().GetBus("*", false);
  // Before shutdown a repeated lookup gives the same bus, as with "foo" in the first case.
  // Afterwards buses are no longer kept, so one name gives two.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetTransport(), nullptr);
  EXPECT_EQ(second->GetTransport(), nullptr);
}

}  // namespace
