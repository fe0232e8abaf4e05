// The device interface: the frame of a device operation, the pacing of the
// scan, the device list and the bus-poll thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/iso_task.hpp"
#include "core/os/manual_event.hpp"
#include "diagnostics/device_interface.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/fake_devices/fake_devices.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_clock.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace diagnostics = qorv::tarvane::diagnostics;
using diagnostics::QorvDeviceInterface;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::testing::FakeDevicePopulation;
using qorv::tarvane::testing::HasThreadNamed;
using qorv::tarvane::testing::PollUntil;
using Descriptor = QorvDeviceInterface::DeviceDescriptor;

// Upper bound in milliseconds for waits on the poll thread and the discovery. A wait ends as soon
// as its condition holds, so just a failing run spends the 30 s.
constexpr int kLongMs = 30000;

// Fills the two fields by which an operation finds its record, bus name and device id. snprintf
// cuts an overlong bus name to the field and still terminates it.
Descriptor DeviceOn(const char* bus, uint32_t id) {
  Descriptor d;
  std::snprintf(d.busName, sizeof d.busName, "%s", bus);
  d.deviceArbId = id;
  return d;
}

class DeviceInterface : public ::testing::Test {
 protected:
  // Get() hands out the transport that the tests share, so frames sent by one test have to be
  // dropped before the next one counts its own.
  void SetUp() override { LoopbackTransport::Get().Reset(); }
};

TEST_F(DeviceInterface, DuringAnUpgradeAnOperationAnswersBusyWithoutTheLock) {
  QorvDeviceInterface devices;
  // The record exists, so a refusal below cannot come from the lookup, which would answer
  // InvalidDeviceSpec instead of TaskIsBusy.
  devices.GetOrCreateDeviceRecord("can0", 0x0204FC03, 0x0204FC03);
  diagnostics::testing::SetUpgradeInProgress(devices, true);
  // Another thread holds the interface lock until the operation has answered.
  std::promise<void> answered;
  // Two promises order the threads: `held` reports that the lock is taken, `answered` lets the
  // holder release it. Starting the operation before `held` is set could let it finish while the
  // lock is still free, and the test would prove nothing.
  std::promise<void> held;
  std::thread holder([&] {
    auto lock = diagnostics::testing::HoldInterfaceLock(devices);
    held.set_value();
    answered.get_future().wait();
  });
  held.get_future().wait();
  bool ran = false;
  // On its own thread, so an operation that waited for the lock fails here instead of hanging.
  auto operation = std::async(std::launch::async, [&] {
    return devices.RunDeviceOperation(DeviceOn("can0", 0x0204FC03), {}, [&](auto&, auto&, auto*) {
      ran = true;
      return 0;
    });
  });
  // The config image operations answer alike.
  auto configs = std::async(std::launch::async, [&] {
    auto image = std::make_unique<diagnostics::config2::ConfigByteArray>();
    auto readBack = std::make_unique<diagnostics::config2::ConfigByteArray>();
    return std::vector<int32_t>{devices.GetConfigParameters(DeviceOn("can0", 0x0204FC03), *image),
                                devices.SaveConfigParameters(DeviceOn("can0", 0x0204FC03), *image, *readBack)};
  });
  // The verdict is taken while the lock is still held. If the first wait times out, the second is
  // skipped.
  const bool answeredInTime = operation.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                              configs.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Release the holder before calling get() on the futures: an operation that did block on the
  // lock can then finish, and the test reports a failure instead of deadlocking.
  answered.set_value();
  holder.join();
  const int32_t status = operation.get();
  EXPECT_TRUE(answeredInTime) << "an operation waited for the interface lock";
  EXPECT_EQ(status, StatusCode::TaskIsBusy);
  EXPECT_EQ(configs.get(), (std::vector<int32_t>{StatusCode::TaskIsBusy, StatusCode::TaskIsBusy}));
  EXPECT_FALSE(ran);
  // A refused operation does not disturb a running scan either.
  EXPECT_FALSE(devices.IsScanInterruptRaised());

  // Starts at a value that differs from the 0 expected at the end, so the check shows that the
  // call wrote it.
  int percent = -1;
  bool inProgress = false;
  devices.GetUpdateProgress(percent, inProgress);
  EXPECT_TRUE(inProgress);
  diagnostics::testing::SetUpgradeInProgress(devices, false);
  devices.GetUpdateProgress(percent, inProgress);
  EXPECT_FALSE(inProgress);
  EXPECT_EQ(percent, 0);
}

TEST_F(DeviceInterface, AnOperationRunsOnTheRecordOfItsDevice) {
  QorvDeviceInterface devices;
  QorvDeviceInterface::DeviceRecord* record = devices.GetOrCreateDeviceRecord("can0", 0x0204FC03, 0x0204F807);
  ASSERT_NE(record, nullptr);
  // A second call for the same bus and id returns the existing record and ignores its channel id:
  // the 0 passed here does not replace 0x0204F807, as the next check shows.
  EXPECT_EQ(devices.GetOrCreateDeviceRecord("can0", 0x0204FC03, 0), record);
  EXPECT_EQ(record->descriptor.channelArbId, 0x0204F807u);
  EXPECT_STREQ(record->descriptor.busName, "can0");

  // A `status` of 0 means that the operation is to run; any other value is the refusal expected
  // from the lookup.
  struct Case {
    const char* bus;
    uint32_t id;
    int32_t pollPeriodUs;
    int32_t status;
  };
  // The last two rows each differ from the record in one part of the key, the id or the bus, so
  // both parts must match. A poll period of 0 still runs the operation, but without a task.
  for (const Case& c : {Case{"can0", 0x0204FC03, 3000, 0}, Case{"can0", 0x0204FC03, 0, 0},
                        Case{"can0", 0x0204FC04, 3000, StatusCode::InvalidDeviceSpec},
                        Case{"can1", 0x0204FC03, 3000, StatusCode::InvalidDeviceSpec}}) {
    SCOPED_TRACE(std::string(c.bus) + " " + std::to_string(c.id) + " " + std::to_string(c.pollPeriodUs));
    bool ran = false;
    QorvDeviceInterface::Operation operation;
    operation.isoPollPeriodUs = c.pollPeriodUs;
    const int32_t status = devices.RunDeviceOperation(
        DeviceOn(c.bus, c.id), operation, [&](QorvDeviceInterface::DeviceRecord& r, Descriptor& d, auto* task) {
          ran = true;
          EXPECT_EQ(&r, record);
          EXPECT_EQ(&d, &record->descriptor);
          EXPECT_EQ(task != nullptr, c.pollPeriodUs > 0);
          // The bound task's requests await bits of this very record.
          if (task != nullptr) {
            // The bit is already set when the wait begins, yet the wait times out and leaves the
            // flags at 0. A bit left from an earlier reply is cleared and does not count as the
            // answer to a new request.
            record->descriptor.responseFlags = 0x80;
            EXPECT_EQ(task->WaitForIsoResp(0x80, 0, false), StatusCode::DeviceDidNotRespondToDiagReq);
            EXPECT_EQ(record->descriptor.responseFlags, 0u);
          }
          // Neither 0 nor one of the statuses expected here, so the check below shows that the
          // body's own result is passed through.
          return 7;
        });
    EXPECT_EQ(status, c.status == 0 ? 7 : c.status);
    EXPECT_EQ(ran, c.status == 0);
    EXPECT_TRUE(devices.IsScanInterruptRaised());
  }
}

TEST_F(DeviceInterface, AThirdConfigReadWithinASecondLeavesARunningScanAlone) {
  QorvDeviceInterface devices;
  const qorv::tarvane::threading::ManualEvent cancel(true);
  // The library clock stands still, as in a paused replay: the rule follows the steady clock.
  qorv::tarvane::testing::TestClock frozen;
  // Returns whether this one read raised the interrupt. The scan at its start clears the flag, so
  // a result never carries over from the read before.
  const auto read = [&] {
    devices.GetNumberOfDevices(cancel);  // a scan clears the interrupt
    EXPECT_FALSE(devices.IsScanInterruptRaised());
    qorv::tarvane::diagnostics::config2::ConfigByteArray image;
    // No record: the throttle decides before the lookup fails.
    EXPECT_EQ(devices.GetConfigParameters(DeviceOn("can0", 0x0204FC03), image), StatusCode::InvalidDeviceSpec);
    return devices.IsScanInterruptRaised();
  };
  // Each read looks at the older of the two reads before it: interrupts when that one is 1 s old.
  EXPECT_TRUE(read());
  EXPECT_TRUE(read());
  EXPECT_FALSE(read()) << "the third within a second";
  // With r1 to r6 for the six reads: r3 looks back at r1, moments old, and does not interrupt.
  // After the pause r4 looks at r2 and r5 at r3, both over 1.1 s old, and both interrupt. r6 looks
  // at r4, again moments old, and does not.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(read()) << "after a pause of a second";
  EXPECT_TRUE(read()) << "the older of the two before it is a second old";
  EXPECT_FALSE(read()) << "two reads within the last second";
}

TEST_F(DeviceInterface, PacingDropsAtAResetAndClimbsBackPerScan) {
  QorvDeviceInterface devices;
  // A new interface starts at the top of the climb, at the same 5 and 3000 µs that the table below
  // ends with.
  EXPECT_EQ(devices.GetSeparationTime(), 5);
  EXPECT_EQ(devices.GetScanPauseUs(), 3000);
  // A failed operation that changes a device resets the pacing all the same.
  QorvDeviceInterface::Operation changing;
  changing.resetPacing = true;
  EXPECT_EQ(devices.RunDeviceOperation(DeviceOn("can0", 1), changing, [](auto&, auto&, auto*) { return 0; }),
            StatusCode::InvalidDeviceSpec);
  EXPECT_EQ(devices.GetSeparationTime(), 0);
  EXPECT_EQ(devices.GetScanPauseUs(), 0);
  devices.WaitScanPause();  // none

  const qorv::tarvane::threading::ManualEvent cancel;
  // Separation time and pause after each scan. The pause is 600 µs times the separation time, for
  // example 3 * 600 = 1800. The climb stops at 5, so the sixth scan changes nothing.
  const int expected[][2] = {{1, 600}, {2, 1200}, {3, 1800}, {4, 2400}, {5, 3000}, {5, 3000}};
  for (const auto& step : expected) {
    devices.GetNumberOfDevices(cancel);
    EXPECT_EQ(devices.GetSeparationTime(), step[0]);
    EXPECT_EQ(devices.GetScanPauseUs(), step[1]);
  }
  // The pause is now 3000 µs, thus at least 3 ms. There is no upper bound to check, since a sleep
  // may overshoot on a loaded machine.
  const auto start = std::chrono::steady_clock::now();
  devices.WaitScanPause();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}

TEST_F(DeviceInterface, AResetOfThePacingMarksDataPortDevicesForTheNextScan) {
  QorvDeviceInterface devices;
  struct Case {
    uint32_t id;
    uint32_t flags;
    uint32_t scanFlagsAfter;
  };
  // The reset clears the bits 0x3 of scanFlags, so 0x7 becomes 0x4, and does so for the first row
  // alone. The third row has the same response flags and low id bits as the first and differs just
  // in 0x0205 against 0x0204, which shows that the manufacturer part counts.
  const Case cases[] = {
      {0x0204F403, 0x400000, 0x4},  // a data-port device of the maker
      {0x0204FC03, 0x000081, 0x7},  // an ordinary device
      {0x0205F403, 0x400000, 0x7},  // another manufacturer's id
  };
  for (const Case& c : cases) {
    auto* record = devices.GetOrCreateDeviceRecord("can0", c.id, c.id);
    record->descriptor.responseFlags = c.flags;
    record->descriptor.scanFlags = 0x7;
  }
  devices.ResetPacing();
  for (const Case& c : cases) {
    EXPECT_EQ(devices.FindDeviceRecord("can0", c.id)->descriptor.scanFlags, c.scanFlagsAfter) << std::hex << c.id;
  }
  // The data-port form of a class 63 id; no other id has one.
  EXPECT_EQ(devices.FindDataPortRecord("can0", 0x0204FC03), devices.FindDeviceRecord("can0", 0x0204F403));
  EXPECT_EQ(devices.FindDataPortRecord("can0", 0x0204FC43), devices.FindDeviceRecord("can0", 0x0204F403));
  EXPECT_EQ(devices.FindDataPortRecord("can0", 0x0204F803), nullptr);
  EXPECT_EQ(devices.FindDeviceRecord("can9", 0x0204FC03), nullptr);
}

TEST_F(DeviceInterface, TheListHoldsTheReadDevicesInBusAndIdOrder) {
  // Declared before the interface, so it is destroyed after it and the directory object outlives
  // its user.
  const qorv::tarvane::testing::TempDir versions("tarvane-versions");
  QorvDeviceInterface devices(versions.Path().string());
  struct Case {
    const char* bus;
    uint32_t id;
    uint32_t flags;
    const char* firmware;
    bool listed;
  };
  // A device is listed when both 0x1 and 0x80 are set, its id is not 0 and its version text
  // carries no notice of a silent device. Further bits such as 0x100 do not matter. The rows are
  // created out of order: bus "a" must come first although its id is the largest, and 0x0204FC01
  // must precede 0x0204FC02.
  const Case cases[] = {
      {"b", 0x0204FC02, 0x81, "1.0", true},
      {"b", 0x0204FC01, 0x81, "1.0", true},
      {"a", 0x0904FC07, 0x181, "2.3", true},
      {"a", 0x0204FC09, 0x01, "1.0", false},      // no status read
      {"a", 0x0204FC0A, 0x80, "1.0", false},      // no information read
      {"a", 0, 0x81, "1.0", false},               // no id
      {"a", 0x0204FC0B, 0x81, "1.1 (Device is not responding, this is stale)", false},
      {"a", 0x0204FC0C, 0x81, "1.1 stopped responding", false},
  };
  for (const Case& c : cases) {
    auto* record = devices.GetOrCreateDeviceRecord(c.bus, c.id, c.id);
    record->descriptor.responseFlags = c.flags;
    std::snprintf(record->descriptor.firmwareVersion, sizeof record->descriptor.firmwareVersion, "%s", c.firmware);
  }
  std::vector<Descriptor> list(4);  // emptied first
  EXPECT_EQ(devices.GetDeviceList(list), 3u);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].busName, "a");
  EXPECT_EQ(list[0].deviceArbId, 0x0904FC07u);
  EXPECT_STREQ(list[1].busName, "b");
  EXPECT_EQ(list[1].deviceArbId, 0x0204FC01u);
  EXPECT_EQ(list[2].deviceArbId, 0x0204FC02u);
}

TEST_F(DeviceInterface, StopPollThreadEndsTheBusPoll) {
  FakeDevicePopulation population("*");
  population.AddPreset("one");
  ASSERT_EQ(can::RegisterCANbus("*", false), 0);
  QorvDeviceInterface devices;
  // The poll thread starts on its own time, so its name is polled for and not checked once.
  ASSERT_TRUE(PollUntil([] { return HasThreadNamed("QORV:DiagPoll"); }, kLongMs));
  const auto wire = population.Wire();
  // Shows that the thread does send on this bus; without that the silence checked at the end would
  // mean nothing.
  ASSERT_TRUE(wire->WaitForSent(1, kLongMs));  // the first enumerate
  devices.StopPollThread();
  devices.StopPollThread();  // again: nothing more to do
  // Checked at once, without polling: the thread has ended by the time StopPollThread returns.
  EXPECT_FALSE(HasThreadNamed("QORV:DiagPoll"));
  // A forced enumeration finds no thread to send it.
  const size_t sent = wire->SentCount();
  devices.Discovery().RequestEnumeration("*", true);
  devices.Discovery().RequestInfoCycle("*", true);
  EXPECT_FALSE(wire->WaitForSent(sent + 1, 500));
}

// The fake devices at the wire: the services of their table on the normal
// channel, and on the alternate one once the handshake gave them a number.
TEST_F(DeviceInterface, FakeDevicesAnswerTheirServiceTable) {
  FakeDevicePopulation population("*");
  population.AddPreset("one");
  auto& device = population[0];
  // An entry holds the payload, a delay in milliseconds, whether the device stays silent, and the
  // code of a negative reply, as the answers expected below show.
  device.SetService(0xC8, {{'L', 'e', 'f', 't', ' ', 'a', 'r', 'm', ' ', 's', 'i', 'd', 'e'}});
  device.SetService(0xBB, {{}, 0, false, 0x31});
  device.SetService(0xB0, {{1, 2}, 0, true, 0});
  device.SetService(0xB2, {{9}, 150, false, 0});

  std::vector<uint8_t> reply;
  uint32_t replyId = 0;
  can::IsoTask task(1000, [&](const char*, uint32_t id, const uint8_t* data, uint64_t length) {
    replyId = id;
    reply.assign(data, data + length);
  });
  uint8_t buffer[4096];
  // Sends one service byte and waits for its answer, with a result of 0 when one came and -1 when
  // none did. The channel is rebuilt for each request because the ids change. The reply is cleared
  // first, so a missing answer reads as empty and not as the previous one.
  const auto ask = [&](uint32_t requestId, uint32_t answerId, uint8_t service, uint16_t waitMs) {
    task.Channel() = can::Iso15765("*", buffer, sizeof buffer, 0, answerId, requestId, 0, answerId, 0x1FFFFFFF);
    reply.clear();
    EXPECT_EQ(task.Send(&service, 1, false), 0);
    return task.WaitForRx(waitMs);
  };
  const uint32_t address = device.DeviceAddress();
  ASSERT_EQ(address, 0x0204FC01u);
  struct Case {
    uint8_t service;
    std::vector<uint8_t> answer;  // empty: none comes
  };
  // A positive reply is the service byte + 0x40, modulo 256.
  const Case cases[] = {
      {0x3E, {0x7E}},
      {0xC8, {0x08, 'L', 'e', 'f', 't', ' ', 'a', 'r', 'm', ' ', 's', 'i', 'd', 'e'}},
      {0xBB, {0x7F, 0xBB, 0x31}},
      {0xB0, {}},  // silent
      {0xB1, {}},  // not in the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.service));
    // Where no answer is expected the wait is spent in full, so it is kept to 300 ms.
    const int32_t got = ask(address, address + 0x40, c.service, c.answer.empty() ? 300 : 5000);
    EXPECT_EQ(got, c.answer.empty() ? -1 : 0);
    EXPECT_EQ(reply, c.answer);
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ask(address, address + 0x40, 0xB2, 5000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(reply, (std::vector<uint8_t>{0xF2, 9}));

  // Up to here no interface ran, so the device had no number. A finished discovery cycle gives it
  // one.
  ASSERT_EQ(can::RegisterCANbus("*", false), 0);
  QorvDeviceInterface devices;
  ASSERT_TRUE(PollUntil([&] { return devices.Discovery().Find("*") != nullptr; }, kLongMs));
  ASSERT_EQ(devices.Discovery().WaitCycle("*", kLongMs), 0);
  ASSERT_GE(device.TempNumber(), 0);
  // With number 5 the address would be 0x0204F805, requests would go to 0x0204F905 and replies
  // come from 0x0204F945. The number is checked first because a negative one would turn the result
  // into 0xFFFFFFFF.
  const uint32_t temp = 0x0204F800u | static_cast<uint32_t>(device.TempNumber());
  ASSERT_EQ(ask(temp + 0x100, temp + 0x140, 0x3E, 5000), 0);
  EXPECT_EQ(replyId, temp + 0x140);
  EXPECT_EQ(reply, (std::vector<uint8_t>{0x7E}));
  // The device's own address keeps working next to the temporary one.
  ASSERT_EQ(ask(address, address + 0x40, 0x3E, 5000), 0);
  EXPECT_EQ(replyId, address + 0x40);
  // Five table rows, the delayed 0xB2 and the two last 0x3E make 8. Requests that got no answer
  // are counted too, the frames of the handshake are not.
  EXPECT_EQ(device.Requests().size(), 8u);
}

}  // namespace
