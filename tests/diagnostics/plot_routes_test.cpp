// The sample ring of the plot routes, the frame index the plot sampler files
// frames under, and the legacy plot's stream session on a loopback bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/plot_routes.hpp"
#include "diagnostics/sample_ring.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::diagnostics::CANDeviceInterface;
using qorv::tarvane::diagnostics::LegacyPlot;
using qorv::tarvane::diagnostics::ParamMap;
using qorv::tarvane::diagnostics::PlotFrameIndex;
using qorv::tarvane::diagnostics::SampleRing;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::testing::PollUntil;

std::vector<int> Contents(const SampleRing<int>& ring) { return std::vector<int>(ring.begin(), ring.end()); }

TEST(SampleRing, KeepsTheNewestSamplesOfItsResolutionOldestFirst) {
  SampleRing<int> ring;
  EXPECT_EQ(ring.Capacity(), 0u);
  for (int i = 0; i < 5; ++i) ring.Push(i, 3);
  EXPECT_EQ(Contents(ring), (std::vector<int>{2, 3, 4}));
  // Dropping reuses the slot: the ring stays at its first 8 slots.
  for (int i = 5; i < 100; ++i) ring.Push(i, 3);
  EXPECT_EQ(Contents(ring), (std::vector<int>{97, 98, 99}));
  EXPECT_EQ(ring.Capacity(), 8u);

  // Resolution 0: only the newest, also when pushed into an empty ring.
  SampleRing<int> newest;
  newest.Push(1, 0);
  EXPECT_EQ(Contents(newest), (std::vector<int>{1}));
  newest.Push(2, 0);
  EXPECT_EQ(Contents(newest), (std::vector<int>{2}));
}

TEST(SampleRing, GrowsByDoublingWhenFullAndKeepsItsOrder) {
  SampleRing<int> ring;
  ring.Push(0, -1);
  EXPECT_EQ(ring.Capacity(), 8u);
  for (int i = 1; i < 9; ++i) ring.Push(i, -1);
  EXPECT_EQ(ring.Capacity(), 16u);
  // Wrapped around the end of its storage, then reserved: the order stays.
  for (int i = 9; i < 12; ++i) ring.Push(i, 9);
  EXPECT_EQ(Contents(ring), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
  ring.Reserve(40);
  EXPECT_EQ(ring.Capacity(), 64u);
  EXPECT_EQ(Contents(ring), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
  ring.PopFront(2);
  EXPECT_EQ(Contents(ring), (std::vector<int>{5, 6, 7, 8, 9, 10, 11}));
}

TEST(SampleRing, ANegativeResolutionKeepsAtMostItsBound) {
  SampleRing<int> ring;
  const int bound = static_cast<int>(SampleRing<int>::kUnboundedLimit);
  EXPECT_EQ(bound, 100000);
  for (int i = 0; i <= bound; ++i) ring.Push(i, -1);
  EXPECT_EQ(ring.Size(), 100000u);
  EXPECT_EQ(ring[0], 1);
  EXPECT_EQ(ring[ring.Size() - 1], bound);
  ring.TrimTo(-5);
  EXPECT_EQ(ring.Size(), 100000u);
  ring.TrimTo(10);
  EXPECT_EQ(ring.Size(), 10u);
  EXPECT_EQ(ring[0], bound - 9);
  ring.TrimTo(0);
  EXPECT_TRUE(ring.Empty());
  ring.TrimTo(0);  // an empty ring drops nothing
  EXPECT_TRUE(ring.Empty());
}

TEST(SampleRing, ADroppedSampleIsReleased) {
  SampleRing<std::shared_ptr<int>> ring;
  auto first = std::make_shared<int>(1);
  ring.Push(first, 1);
  EXPECT_EQ(first.use_count(), 2);
  ring.Push(std::make_shared<int>(2), 1);
  EXPECT_EQ(first.use_count(), 1);
  auto second = ring[0];
  ring.TrimTo(0);
  EXPECT_EQ(second.use_count(), 1);
}

TEST(PlotFrameIndex, ApiClassFiveIsMinusOneAndEveryOtherIdItsBits6To14Less208) {
  struct Case {
    uint32_t id;
    int32_t index;
  };
  for (const Case& c : {Case{0x02044541, 69}, Case{0x02044581, 70}, Case{0x02043401, 0}, Case{0x02047FC1, 303},
                        Case{0x00001400, -1}, Case{0x020417FF, -1}, Case{0x00001800, -112}, Case{0x00000000, -208},
                        // bit 15 is not part of the index
                        Case{0x0204B401, 0}, Case{0x1FFFFFFF, 303}}) {
    EXPECT_EQ(PlotFrameIndex(c.id), c.index) << std::hex << c.id;
  }
}

// The legacy plot of controller 5 (device type 2) on its own loopback bus.
class LegacyPlotSession : public ::testing::Test {
 protected:
  static constexpr const char* kBus = "plot-session";

  void SetUp() override {
    LoopbackTransport::Get().Reset();
    wire_ = LoopbackTransport::Get().Bus(kBus);
    device_.deviceArbId = 0x02040005;
    std::snprintf(device_.busName, sizeof device_.busName, "%s", kBus);
  }

  nlohmann::json Request(const ParamMap& params = {}) {
    nlohmann::json reply = nlohmann::json::object();
    EXPECT_EQ(plot_.HandlePlotRequest(device_, params, reply), 0);
    return reply;
  }

  // Injects a MotorOutput frame and waits until the plot holds `count` points.
  bool MotorOutputArrives(size_t count) {
    wire_->Inject(0x020401C5, {0, 0, 0, 0, 1, 0, 0, 0}, 1, 1);
    return PollUntil([&] { return Request()["Count"] == count; }, 10000);
  }

  LegacyPlot plot_;
  CANDeviceInterface::DeviceDescriptor device_;
  std::shared_ptr<qorv::tarvane::loopback::LoopbackBus> wire_;
};

TEST_F(LegacyPlotSession, ASessionTheBusNoLongerKnowsIsOpenedAgain) {
  // The bus's next handle, then the plot's session takes it.
  uint32_t probe = 0;
  int32_t status = 0;
  can::CANComm_OpenStreamSession(&probe, 0, 0, 1, &status, kBus, false);
  ASSERT_EQ(status, 0);
  can::CANComm_CloseStreamSession(probe, kBus, false);
  Request();
  ASSERT_TRUE(MotorOutputArrives(1));
  // The bus forgets the plot's session: its next read answers InvalidHandle.
  can::CANComm_CloseStreamSession(probe + 1, kBus, false);
  can::canframe_t frame{};
  uint32_t count = 0;
  can::CANComm_ReadStreamSession(probe + 1, &frame, 1, &count, &status, kBus, false);
  ASSERT_EQ(status, qorv::tarvane::StatusCode::InvalidHandle);
  // A new session: frames come again.
  ASSERT_TRUE(PollUntil([&] {
    uint32_t next = 0;
    int32_t result = 0;
    can::CANComm_ReadStreamSession(probe + 2, &frame, 0, &next, &result, kBus, false);
    return result != qorv::tarvane::StatusCode::InvalidHandle;
  }, 10000));
  EXPECT_TRUE(MotorOutputArrives(2));
}

}  // namespace
