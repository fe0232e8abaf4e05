// The two previous-generation controller plug-ins side by side in the
// simulation build: an Ombrel (device type 1) and a Brisant (device type 0)
// with the same number each answer in their own ids, and each plug-in reads
// its own bus-voltage scale.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/sim_types.hpp"

namespace {

using qorv::tarvane::platform::DeviceType;
using qorv::tarvane::platform::NetworkListener;
using qorv::tarvane::platform::can::canframe_t;

constexpr int kOmbrel = static_cast<int>(DeviceType::Ombrel);
constexpr int kBrisant = static_cast<int>(DeviceType::Brisant);
// The api 7 status frames of Ombrel 5 and Brisant 5.
constexpr uint32_t kOmbrelApi7 = 0x010401C5;
constexpr uint32_t kBrisantApi7 = 0x020401C5;

std::vector<uint64_t> TimesOf(const std::vector<canframe_t>& frames, uint32_t arbId) {
  std::vector<uint64_t> times;
  for (const canframe_t& frame : frames) {
    if (frame.arbId == arbId) times.push_back(frame.swTimestampUs);
  }
  return times;
}

TEST(LegacyPlugins, AnOmbrelAndABrisantOfTheSameNumberSendTheirOwnStatusFrames) {
  NetworkListener listener = qorv::tarvane::platform::SimRegisterNetworkListener();
  // The plug-ins keep a created device for the whole process: no other test
  // of this program creates these ids.
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kOmbrel, 5), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kBrisant, 5), 0);
  double volts = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kOmbrel, 5, "BusVoltage", &volts), 0);
  EXPECT_NEAR(volts, 11.77027, 1e-5) << "411 counts in the Ombrel's scale";
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kBrisant, 5, "BusVoltage", &volts), 0);
  EXPECT_DOUBLE_EQ(volts, 12.0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kOmbrel, 5, "QuadEncPos", &volts), 1201);

  // Both api 7 frames, every 10 ms of the devices' clock: the mean gap shows
  // the pacing without failing on a single stalled pass.
  std::vector<canframe_t> frames;
  const auto enough = [&] {
    return TimesOf(frames, kOmbrelApi7).size() >= 20 && TimesOf(frames, kBrisantApi7).size() >= 20;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  canframe_t buffer[64];
  while (!enough() && std::chrono::steady_clock::now() < deadline) {
    unsigned int got = 0;
    listener.receive(listener.id, buffer, 64, &got, 50);
    frames.insert(frames.end(), buffer, buffer + got);
  }
  qorv::tarvane::platform::SimDeregisterNetworkListener(std::move(listener));
  ASSERT_TRUE(enough());
  for (const uint32_t id : {kOmbrelApi7, kBrisantApi7}) {
    const std::vector<uint64_t> times = TimesOf(frames, id);
    const uint64_t meanGap = (times.back() - times.front()) / (times.size() - 1);
    EXPECT_GE(meanGap, 8'000u) << std::hex << id;
  }
  c_qorv_tarvane6_platform_sim_destroy(kOmbrel, 5);
  c_qorv_tarvane6_platform_sim_destroy(kBrisant, 5);
}

}  // namespace
