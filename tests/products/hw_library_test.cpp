// The hardware build end to end as a robot program sees it: the hardware test
// library (the hardware build with scripted adapters as the machine's USB
// devices) loaded with dlopen in a fresh process, its buses reached through
// the exported bus calls while adapters are plugged, unplugged and replugged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tarvane/can.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"

namespace {

using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;

constexpr char kSerial[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kName[] = "robotbus";

TEST(HardwareLibrary, BusesFollowTheAdapterThroughPlugUnplugAndReplug) {
  const auto child = RunTestInChild("HardwareLibrary.DISABLED_PlugUnplugReplug");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  // The robot program's bus ("" is "*") reports its connection changes.
  EXPECT_NE(child.out.find(std::string("[tarvane] CANbus Disconnected: ") + kName + " (WinUSB, " + kSerial + ")"),
            std::string::npos)
      << child.out;
}

TEST(HardwareLibrary, DISABLED_PlugUnplugReplug) {
  LoadedLibrary lib(TARVANE_HW_TEST_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* plug = lib.Get<int(const char*, const char*, const char*)>("tarvane_fake_adapter_plug");
  auto* unplug = lib.Get<int(int)>("tarvane_fake_adapter_unplug");
  auto* replug = lib.Get<int(int)>("tarvane_fake_adapter_replug");
  auto* injectFrame = lib.Get<int(int, uint32_t, const uint8_t*, uint8_t, uint64_t)>("tarvane_fake_adapter_inject_frame");
  auto* received = lib.Get<long(int, canframe_t*, size_t)>("tarvane_fake_adapter_received");
  auto* send = lib.Get<int32_t(uint32_t, const uint8_t*, uint8_t, const char*, bool)>(
      "c_qorv_tarvane6_platform_canbus_sendmessage");
  auto* receive = lib.Get<int32_t(uint32_t, uint8_t*, uint8_t*, const char*, bool)>(
      "c_qorv_tarvane6_platform_canbus_receivemessage");
  auto* isFd = lib.Get<bool(const char*)>("c_qorv_tarvane6_platform_canbus_is_network_fd");
  ASSERT_TRUE(plug && unplug && replug && injectFrame && received && send && receive && isFd);

  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(send(0x100, data, 8, "", true), -1);  // no adapter yet
  EXPECT_TRUE(isFd(""));
  EXPECT_FALSE(isFd("drovmek"));

  const int adapter = plug("1-2", kSerial, kName);
  ASSERT_GE(adapter, 0);
  // Once the engine has given the adapter its bus, "" reaches it.
  ASSERT_TRUE(PollUntil([&] { return send(0x101, data, 12, "", true) == 0; }, 10000));
  ASSERT_EQ(send(0x102, data, 12, kName, true), 0);
  ASSERT_EQ(send(0x103, data, 12, kSerial, true), 0);
  const auto sentIds = [&] {
    std::vector<canframe_t> frames(256);
    const long n = received(adapter, frames.data(), frames.size());
    std::vector<uint32_t> ids;
    for (long i = 0; i < n && i < 256; ++i) ids.push_back(frames[i].arbId);
    return ids;
  };
  ASSERT_TRUE(PollUntil([&] {
    const auto ids = sentIds();
    return ids.size() >= 3 && ids[ids.size() - 3] == 0x80000101u && ids[ids.size() - 2] == 0x80000102u &&
           ids.back() == 0x80000103u;
  }));

  ASSERT_EQ(injectFrame(adapter, 0x456, data, 12, 1234), 0);
  uint8_t got[64] = {};
  uint8_t length = sizeof got;
  ASSERT_TRUE(PollUntil([&] {
    length = sizeof got;
    return receive(0x456, got, &length, "", true) == 0;
  }));
  EXPECT_EQ(length, 12);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 12), std::vector<uint8_t>(data, data + 12));

  // Unplugged: "" gets a bus without adapter.
  ASSERT_EQ(unplug(adapter), 0);
  ASSERT_TRUE(PollUntil([&] { return send(0x104, data, 8, "", true) == -1; }, 10000));

  ASSERT_EQ(replug(adapter), 0);
  ASSERT_TRUE(PollUntil([&] { return send(0x106, data, 8, "", true) == 0; }, 10000));
  ASSERT_TRUE(PollUntil([&] {
    const auto ids = sentIds();
    return !ids.empty() && ids.back() == 0x80000106u;
  }));
}

}  // namespace
