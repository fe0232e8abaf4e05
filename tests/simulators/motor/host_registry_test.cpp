// The plug-in host's registry and slots: creation once per id, handles the
// plug-in does not hold, null pointers, the last-error word, and the receive
// queues between FrameToDevice(s) and the receive callback.
#include <climits>
#include <cstring>
#include <string_view>

#include "firmware_harness.hpp"
#include "simulators/host/sim_firmware.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

SimTextView View(std::string_view text) { return {text.data(), text.size()}; }

std::vector<uint8_t> Counting(int n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  return bytes;
}

using HostRegistry = FirmwareTest;

TEST_F(HostRegistry, CreatesEachIdOnceFrom0To62) {
  uint64_t handle = 99;
  ASSERT_EQ(Api().CreateDevice(62, &handle), 0);
  ASSERT_NE(handle, 0u);
  const FirmwareInstance& fw = InstanceOf(handle);
  EXPECT_EQ(fw.size, kSimPlugin.instanceSize);
  EXPECT_EQ(kSimPlugin.instanceSize, SimInstanceBytes<FirmwareInstance>(kFirmwareRingSize, kFirmwareRingSize));
  EXPECT_EQ(fw.rx.capacity, kFirmwareRingSize);
  EXPECT_EQ(fw.tx.capacity, kFirmwareRingSize);
  EXPECT_EQ(fw.hostId, 62u);
  EXPECT_NE(fw.host.SendFrame, nullptr);  // the host table kept by the export
  EXPECT_EQ(fw.rxCallback, nullptr);      // bound by InitDevice
  EXPECT_EQ(fw.deviceNumber, 0u);

  for (const int id : {63, -1, 62, 64, INT_MIN}) {
    handle = 99;
    EXPECT_EQ(Api().CreateDevice(id, &handle), -1) << id;
    EXPECT_EQ(handle, 0u) << id;
  }
  EXPECT_NE(Create(0), 0u);
}

TEST_F(HostRegistry, HandlesThePlugInDoesNotHoldAreRefused) {
  FirmwareInstance& fw = Boot(4);
  const SimTextView name = View("Nope");
  double value = 0;
  ASSERT_EQ(Api().GetPhysicsValue(HandleOf(fw), &name, &value), 1201);  // selects 4 with its word 1201

  const uint64_t boot[2] = {4, 0};
  std::unordered_set<uint32_t> ids;
  int32_t mask = 7;
  for (const uint64_t stranger : {uint64_t{0}, HandleOf(fw) + 8, ~uint64_t{0}}) {
    SCOPED_TRACE(stranger);
    EXPECT_EQ(Api().InitDevice(stranger, boot), 1200);
    EXPECT_EQ(Api().StepDevice(stranger, 1), 1200);
    EXPECT_EQ(Api().SetPhysicsInput(stranger, &name, 1), 1200);
    EXPECT_EQ(Api().GetPhysicsValue(stranger, &name, &value), 1200);
    EXPECT_EQ(Api().GetAcceptedIds(stranger, &ids, &mask), 1200);
  }
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(mask, 7);
  EXPECT_EQ(SimHost_Current(), &fw);
  EXPECT_EQ(Api().GetLastError(), 1201);
}

TEST_F(HostRegistry, NullPointersGiveInvalidParamAndChangeNothing) {
  EXPECT_EQ(Api().CreateDevice(5, nullptr), -1002);
  const uint64_t handle = Create(5);  // 5 was not created by the refused call
  FirmwareInstance& fw = InstanceOf(handle);

  EXPECT_EQ(Api().InitDevice(handle, nullptr), -1002);
  EXPECT_EQ(fw.rxCallback, nullptr);
  EXPECT_EQ(SimHost_Current(), nullptr);

  const SimTextView name = View("Nope");
  const SimTextView broken = {nullptr, 3};
  double value = 1.5;
  EXPECT_EQ(Api().SetPhysicsInput(handle, nullptr, 1), -1002);
  EXPECT_EQ(Api().SetPhysicsInput(handle, &broken, 1), -1002);
  EXPECT_EQ(Api().GetPhysicsValue(handle, nullptr, &value), -1002);
  EXPECT_EQ(Api().GetPhysicsValue(handle, &broken, &value), -1002);
  EXPECT_EQ(Api().GetPhysicsValue(handle, &name, nullptr), -1002);
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(SimHost_Current(), nullptr);  // none of them selected the device

  std::unordered_set<uint32_t> ids;
  int32_t mask = 7;
  EXPECT_EQ(Api().GetAcceptedIds(handle, nullptr, &mask), -1002);
  EXPECT_EQ(Api().GetAcceptedIds(handle, &ids, nullptr), -1002);
  EXPECT_EQ(mask, 7);

  EXPECT_EQ(Api().FrameToDevices(0x10000005, 4, nullptr), -1002);
  EXPECT_EQ(Api().FrameToDevice(0x10000005, 4, nullptr, 5), -1002);
  EXPECT_TRUE(TakeQueued(5).empty());
  // No data with no length is a frame of length 0.
  EXPECT_EQ(Api().FrameToDevice(0x10000005, 0, nullptr, 5), 0);
  EXPECT_EQ(Api().FrameToDevices(0x10000005, -3, nullptr), 0);
  EXPECT_EQ(TakeQueued(5).size(), 2u);
}

TEST_F(HostRegistry, LastErrorIsTheWordOfTheDeviceSelectedLast) {
  EXPECT_EQ(Api().GetLastError(), 0);  // nothing selected yet
  FirmwareInstance& first = Boot(10);
  FirmwareInstance& second = Boot(11);
  const SimTextView unknown = View("Nope");
  const SimTextView empty = {nullptr, 0};
  double value = 0;
  EXPECT_EQ(Api().GetPhysicsValue(HandleOf(first), &unknown, &value), 1201);
  EXPECT_EQ(Api().GetLastError(), 1201);
  EXPECT_EQ(Api().SetPhysicsInput(HandleOf(first), &empty, 1), 1201);  // sets never write the word
  EXPECT_EQ(Api().GetLastError(), 1201);

  Step(second, 1);
  EXPECT_EQ(SimHost_Current(), &second);
  EXPECT_EQ(Api().GetLastError(), 0);
  Step(first, 0);
  EXPECT_EQ(Api().GetLastError(), 1201);

  // Queuing frames and the routing questions select nothing.
  std::unordered_set<uint32_t> ids;
  int32_t mask = 0;
  EXPECT_EQ(Api().GetAcceptedIds(HandleOf(second), &ids, &mask), 0);
  std::vector<int32_t> listen;
  EXPECT_EQ(Api().GetListenIds(HandleOf(second), &listen), -10005);
  Deliver(11, 0x1000000B, {1});
  EXPECT_EQ(SimHost_Current(), &first);
  EXPECT_EQ(Api().Reserved(), 0);
}

TEST_F(HostRegistry, FrameToDevicesQueuesOnceForEveryDeviceThatTakesIt) {
  Create(3);
  Create(40);
  struct Case {
    uint32_t arbId;
    size_t to3, to40;
  };
  const Case cases[] = {
      {0x0204F93F, 1, 1},  // number 63 and bits 8-23 0x04F9: still once each
      {0x02044543, 1, 0},  {0x02044568, 0, 1},  // their own numbers
      {0x0204F905, 1, 1},  {0x1004F900, 1, 1},  // bits 8-23 0x04F9, whatever the number
      {0x1FFFFFFF, 1, 1},  // number 63
      {0x0204F805, 0, 0},  {0x0204F9C4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arbId);
    const std::vector<uint8_t> data = {0xAA, 0xBB};
    EXPECT_EQ(Api().FrameToDevices(static_cast<int>(c.arbId), 2, data.data()), 0);
    const std::vector<SimRxRecord> at3 = TakeQueued(3);
    EXPECT_EQ(at3.size(), c.to3);
    EXPECT_EQ(TakeQueued(40).size(), c.to40);
    if (!at3.empty()) {
      EXPECT_EQ(at3[0].arbId, c.arbId);
      EXPECT_EQ(at3[0].length, 2);
      EXPECT_EQ(at3[0].data[1], 0xBB);
    }
  }
  // FrameToDevice reaches the one device, whatever the frame's number, and no
  // device for an id the plug-in does not hold.
  Deliver(40, 0x02044543, {1});
  Deliver(41, 0x02044543, {1});
  Deliver(-1, 0x02044543, {1});
  EXPECT_TRUE(TakeQueued(3).empty());
  EXPECT_EQ(TakeQueued(40).size(), 1u);
}

TEST_F(HostRegistry, AQueuePastAThousandRecordsIsEmptiedAndLogged) {
  Create(20);
  Create(21);
  for (int i = 0; i < 1000; ++i) Deliver(20, 0x100 + static_cast<uint32_t>(i), {1, 2});
  EXPECT_TRUE(Logs().empty());
  Deliver(20, 0x999, {1, 2});
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(Logs()[0].format, "Dumped all buffered frames (%i)\n");
  EXPECT_EQ(Logs()[0].text, "Dumped all buffered frames (1001)\n");
  EXPECT_TRUE(TakeQueued(20).empty());

  // The same through FrameToDevices, for each device that overflows.
  const uint8_t byte = 7;
  for (int i = 0; i < 1001; ++i) Api().FrameToDevices(0x1000003F, 1, &byte);
  EXPECT_EQ(Logs().size(), 3u);
  EXPECT_TRUE(TakeQueued(20).empty());
  EXPECT_TRUE(TakeQueued(21).empty());
  Deliver(20, 0x555, {3});  // the emptied queue takes frames again
  EXPECT_EQ(TakeQueued(20).size(), 1u);
}

TEST_F(HostRegistry, LengthsAreClampedWhenQueuedAndCappedWhenTaken) {
  Create(8);
  const std::vector<uint8_t> long70 = Counting(70);
  EXPECT_EQ(Api().FrameToDevice(0x123, 70, long70.data(), 8), 0);
  EXPECT_EQ(Api().FrameToDevice(0x124, -5, long70.data(), 8), 0);
  EXPECT_EQ(Api().FrameToDevice(0x125, 3, long70.data(), 8), 0);
  const std::vector<SimRxRecord> queued = TakeQueued(8);
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].length, 64);
  EXPECT_EQ(std::memcmp(queued[0].data, long70.data(), 64), 0);
  EXPECT_EQ(queued[1].length, 0);
  EXPECT_EQ(queued[2].length, 3);
  EXPECT_EQ(queued[2].data[2], 3);
  EXPECT_EQ(queued[2].data[3], 0);  // the rest of a record is zero

  // The callback copies min(length, capacity) bytes and reports the whole length.
  const std::vector<uint8_t> full = Counting(64);
  for (const int capacity : {8, 0, -4}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(Api().FrameToDevice(0x7FF, 64, full.data(), 8), 0);
    uint8_t dst[64];
    std::memset(dst, 0xEE, sizeof dst);
    int arbId = 0, len = 0;
    ASSERT_EQ(SimHost_PullRxFrame(8, &arbId, &len, dst, capacity), 0);
    EXPECT_EQ(arbId, 0x7FF);
    EXPECT_EQ(len, 64);
    const int copied = capacity > 0 ? capacity : 0;
    EXPECT_EQ(std::memcmp(dst, full.data(), static_cast<size_t>(copied)), 0);
    EXPECT_EQ(dst[copied], 0xEE);
  }
  int arbId = 5, len = 5;
  EXPECT_EQ(SimHost_PullRxFrame(8, &arbId, &len, nullptr, 0), -1);
  EXPECT_EQ(arbId, 5);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(SimHost_PullRxFrame(9, &arbId, &len, nullptr, 0), -1);  // no such device
}

TEST_F(HostRegistry, InitPullsOnlyTheFramesOfTheDeviceBeingBooted) {
  Create(0);
  const uint64_t handle = Create(5);
  Deliver(0, 0x0204F900, {0xA0});
  Deliver(5, 0x02044545, {0xA5});
  // During its initialisation device 5 still has the device number of its
  // (empty) flash record, 0; its pump must not take device 0's frames.
  const uint64_t boot[2] = {5, 0};
  ASSERT_EQ(Api().InitDevice(handle, boot), 0);
  const std::vector<FirmwareRxFrame> live = LiveRx(InstanceOf(handle));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].arbId, 0x02044545u);
  const std::vector<SimRxRecord> left = TakeQueued(0);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].data[0], 0xA0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
