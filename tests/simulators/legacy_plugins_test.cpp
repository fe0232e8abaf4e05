// The two previous-generation controller plug-ins loaded in one process, each
// bound through its own export as the simulation build binds it: each has a
// registry, firmware state and ids of its own, and frames reach the other
// only when its ids name it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "simulators/host/sim_interface.hpp"

namespace {

using qorv::tarvane::platform::_SimApiInterface_t;
using qorv::tarvane::platform::_SimLibInterface_t;
using qorv::tarvane::platform::SimTextView;

std::vector<uint32_t> g_sent;
int RecordSend(int arbId, int, const void*, int) {
  g_sent.push_back(static_cast<uint32_t>(arbId));
  return 0;
}
int IgnoreLog(const char*, ...) { return 0; }
constexpr _SimLibInterface_t kHost = {&RecordSend, &IgnoreLog};

struct Controller {
  _SimApiInterface_t api{};
  uint64_t handle = 0;

  void Frame(uint32_t arbId, std::vector<uint8_t> data) const {
    EXPECT_EQ(api.FrameToDevices(static_cast<int>(arbId), static_cast<int>(data.size()), data.data()), 0);
  }
  void Steps(int n) const {
    for (int i = 0; i < n; ++i) EXPECT_EQ(api.StepDevice(handle, 1), 0);
  }
  double Value(std::string_view name) const {
    const SimTextView view{name.data(), name.size()};
    double value = -99;
    EXPECT_EQ(api.GetPhysicsValue(handle, &view, &value), 0) << name;
    return value;
  }
};

// Both plug-ins with device 5 booted, once per process: a plug-in keeps its devices.
class LegacyPlugIns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (auto [c, init] : {std::pair{&ombrel_, &SIMULATION_Ombrel_InitLibrary},
                           std::pair{&brisant_, &SIMULATION_Skarn_InitLibrary}}) {
      ASSERT_EQ(init(kHost, c->api), 0);
      ASSERT_EQ(c->api.CreateDevice(5, &c->handle), 0);
      const uint64_t boot[2] = {5, 0};
      ASSERT_EQ(c->api.InitDevice(c->handle, boot), 0);
    }
  }
  // Every plug-in's frames as the robot program's frames reach them.
  static void ToBoth(uint32_t arbId, std::vector<uint8_t> data) {
    ombrel_.Frame(arbId, data);
    brisant_.Frame(arbId, data);
  }
  static void StepBoth(int n) {
    for (int i = 0; i < n; ++i) {
      ombrel_.Steps(1);
      brisant_.Steps(1);
    }
  }

  static Controller ombrel_;
  static Controller brisant_;
};
Controller LegacyPlugIns::ombrel_;
Controller LegacyPlugIns::brisant_;

TEST_F(LegacyPlugIns, EachRegistryHoldsItsOwnDevices) {
  // Device 5 exists in each, once.
  uint64_t again = 0;
  EXPECT_EQ(ombrel_.api.CreateDevice(5, &again), 1202);
  EXPECT_EQ(brisant_.api.CreateDevice(5, &again), 1202);
  EXPECT_EQ(ombrel_.api.StepDevice(brisant_.handle, 1), 1200) << "the other plug-in's handle";
  // Each reads its own scale of the same 411 counts.
  EXPECT_NEAR(ombrel_.Value("BusVoltage"), 11.77027, 1e-5);
  EXPECT_EQ(brisant_.Value("BusVoltage"), 12);
}

TEST_F(LegacyPlugIns, SteppingOneDeviceSendsOnlyItsOwnFrames) {
  struct Case {
    const Controller* device;
    uint32_t type;
  };
  for (const Case c : {Case{&ombrel_, 1}, Case{&brisant_, 2}}) {
    SCOPED_TRACE(c.type);
    g_sent.clear();
    c.device->Steps(100);
    ASSERT_FALSE(g_sent.empty());
    for (const uint32_t id : g_sent) EXPECT_EQ(id >> 24, c.type) << std::hex << id;
  }
}

TEST_F(LegacyPlugIns, AControlFrameDrivesOnlyTheControllerItsIdNames) {
  struct Case {
    uint32_t frameA;
    const Controller* driven;
    const Controller* other;
  };
  for (const Case c : {Case{0x01040085, &ombrel_, &brisant_}, Case{0x02040085, &brisant_, &ombrel_}}) {
    SCOPED_TRACE(std::hex);
    SCOPED_TRACE(c.frameA);
    // Both neutral: the output stops once the control frames stop.
    StepBoth(120);
    ASSERT_EQ(c.driven->Value("PercentOutput"), 0);
    ASSERT_EQ(c.other->Value("PercentOutput"), 0);
    ToBoth(0x401BF, {1, 0, 0, 0, 0, 0, 0, 0});
    ToBoth(c.frameA, {0, 0x01, 0xF4, 0, 0, 0x00, 0, 0});  // open loop 500
    StepBoth(3);
    EXPECT_EQ(c.driven->Value("PercentOutput"), 500 / 1023.0);
    EXPECT_EQ(c.other->Value("PercentOutput"), 0);
  }
}

}  // namespace
