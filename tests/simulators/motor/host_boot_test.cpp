// Booting a device through InitDevice, stepping it, its accepted ids and the
// host time base the firmware reads.
#include <cstring>

#include "firmware_harness.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/motor/firmware_entries.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using HostBoot = FirmwareTest;

TEST_F(HostBoot, InitDeviceBootsTheFirmwareAndGivesItTheHostsId) {
  const uint64_t handle = Create(12);
  FirmwareInstance& fw = InstanceOf(handle);
  const uint64_t boot[2] = {0x0807060504030201u, 0xFF0F0E0D0C0B0A09u};
  ASSERT_EQ(Api().InitDevice(handle, boot), 0);
  EXPECT_EQ(fw.bootWord0, boot[0]);
  EXPECT_EQ(fw.bootWord1, boot[1]);
  const uint8_t identity[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(std::memcmp(fw.identity, identity, sizeof identity), 0);
  EXPECT_EQ(fw.rxCallback, &SimHost_PullRxFrame);
  EXPECT_EQ(fw.deviceNumber, 12u);  // the registry's id, not the boot word
  EXPECT_EQ(SimHost_Current(), &fw);
  EXPECT_EQ(Firmware_State(), kFirmwareRunningState);
}

TEST_F(HostBoot, StepDeviceRunsTheMainPassOfThatDevice) {
  FirmwareInstance& first = Boot(30);
  FirmwareInstance& second = Boot(31);
  Deliver(30, 0x0204451E, {1, 2, 3});
  Deliver(31, 0x0204451F, {4});
  const uint32_t firstTotal = first.rxTotal;
  const uint32_t secondTotal = second.rxTotal;
  Step(first, 1);
  EXPECT_EQ(SimHost_Current(), &first);
  EXPECT_EQ(first.rxTotal, firstTotal + 1);  // taken and consumed by the pass
  EXPECT_TRUE(LiveRx(first).empty());
  EXPECT_EQ(second.rxTotal, secondTotal);  // waits for its own step
  EXPECT_EQ(TakeQueued(31).size(), 1u);
}

TEST_F(HostBoot, AcceptedIdsAreTheFirmwareTableUnderTheHostMask) {
  FirmwareInstance& fw = Boot(14);
  std::unordered_set<uint32_t> ids = {0xDEADBEEF};
  int32_t mask = 0;
  ASSERT_EQ(Api().GetAcceptedIds(HandleOf(fw), &ids, &mask), 0);
  EXPECT_EQ(static_cast<uint32_t>(mask), 0xFFFF7FC0u);
  std::unordered_set<uint32_t> expected(Firmware_AcceptedIds().begin(), Firmware_AcceptedIds().end());
  expected.insert(0xDEADBEEF);  // what the set held stays
  EXPECT_EQ(ids, expected);
  EXPECT_FALSE(Firmware_AcceptedIds().empty());
}

TEST_F(HostBoot, TheTimeBaseFollowsTheHostClock) {
  // 0x1_2345_6789_ABCD microseconds: bit 48 does not fit the 48-bit stamp.
  constexpr int64_t kUs = 0x1'2345'6789'ABCDll;
  ManualHostClock clock(kUs * 1000 + 999);
  EXPECT_EQ(SimHost_ClockUs(), kUs);
  EXPECT_EQ(Firmware_Ticks160ns(), (kUs * 1000 + 999) / 160);

  uint8_t data[8];
  std::memset(data, 0xEE, sizeof data);
  EXPECT_EQ(Firmware_Timestamp48(nullptr, data, nullptr), 8);
  const uint8_t expected[8] = {0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0, 0};
  EXPECT_EQ(std::memcmp(data, expected, sizeof data), 0);

  clock.SetNs(160 * 7 + 159);
  EXPECT_EQ(Firmware_Ticks160ns(), 7);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
