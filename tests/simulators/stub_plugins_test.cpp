// The slot rules of the stub plug-ins and the sensor plug-ins: each export
// fills the eleven slots; the sensors fail
// creation and name the frames they consume each in their own way; the test instruments count what
// their devices are given. Frames a device sends come back through the host
// table given to the export.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "simulators/host/sim_interface.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

using qorv::tarvane::platform::_SimApiInterface_t;
using qorv::tarvane::platform::_SimLibInterface_t;
using qorv::tarvane::platform::SimInitLibraryFn;
using qorv::tarvane::platform::SimTextView;

struct SentFrame {
  int arbId, len, format;
};
std::vector<SentFrame> g_sent;
int g_sendResult = 0;

int RecordSend(int arbId, int len, const void*, int frameFormat) {
  g_sent.push_back({arbId, len, frameFormat});
  return g_sendResult;
}
int IgnoreLog(const char*, ...) { return 0; }
constexpr _SimLibInterface_t kHost = {&RecordSend, &IgnoreLog};

_SimApiInterface_t Bind(SimInitLibraryFn init) {
  _SimApiInterface_t api{};
  EXPECT_EQ(init(kHost, api), 0);
  return api;
}

SimTextView View(std::string_view text) { return {text.data(), text.size()}; }

struct PlugIn {
  const char* name;
  SimInitLibraryFn init;
};
const PlugIn kInertPlugIns[] = {
    {"ZelAuklin2", &SIMULATION_ZEL_Auklin2_InitLibrary},
    {"ZelPinnix", &SIMULATION_ZEL_Pinnix_InitLibrary},
    {"ZelLumetra", &SIMULATION_ZEL_Lumetra_InitLibrary},
    {"ZelEncorix", &SIMULATION_ZEL_Encorix_InitLibrary},
};

// The motor-controller plug-ins carry the plug-in host (tested from inside by
// the firmware harness); their exports fill every slot.
TEST(MotorPlugIns, ExportsFillEverySlot) {
  for (const SimInitLibraryFn init : {&SIMULATION_ZEL_Quellis_InitLibrary, &SIMULATION_ZEL_Drakmor_InitLibrary}) {
    const _SimApiInterface_t api = Bind(init);
    EXPECT_TRUE(api.CreateDevice && api.InitDevice && api.StepDevice && api.Reserved && api.SetPhysicsInput &&
                api.GetPhysicsValue && api.GetLastError && api.FrameToDevices && api.FrameToDevice &&
                api.GetListenIds && api.GetAcceptedIds);
    uint64_t handle = 99;
    EXPECT_EQ(api.CreateDevice(63, &handle), -1);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(api.GetListenIds(0, nullptr), -10005);
  }
}

TEST(StubPlugIns, SlotRulesOfEachGeneration) {
  // The sensors boot from their flash files in the working directory.
  const qorv::tarvane::testing::ScratchDirectory scratch("tarvane-stub-slots");
  ASSERT_TRUE(scratch.Ready());
  for (const PlugIn& p : kInertPlugIns) {
    SCOPED_TRACE(p.name);
    const _SimApiInterface_t api = Bind(p.init);
    const int createFailure = -1;

    uint64_t handle = 99;
    EXPECT_EQ(api.CreateDevice(63, &handle), createFailure);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(api.CreateDevice(-1, &handle), createFailure);
    EXPECT_EQ(api.CreateDevice(3, nullptr), -1002);
    ASSERT_EQ(api.CreateDevice(3, &handle), 0);
    ASSERT_NE(handle, 0u);
    uint64_t again = 99;
    EXPECT_EQ(api.CreateDevice(3, &again), createFailure);
    EXPECT_EQ(again, 0u);

    const uint64_t boot[2] = {3, 0};
    const uint64_t stranger = handle + 1;
    EXPECT_EQ(api.InitDevice(stranger, boot), 1200);
    EXPECT_EQ(api.InitDevice(handle, boot), 0);
    EXPECT_EQ(api.StepDevice(stranger, 1), 1200);
    EXPECT_EQ(api.StepDevice(handle, 1), 0);
    EXPECT_EQ(api.Reserved(), 0);
    EXPECT_EQ(api.FrameToDevices(0x401BF, 8, "12345678"), 0);
    EXPECT_EQ(api.FrameToDevice(0x401BF, 8, "12345678", 3), 0);

    std::vector<int32_t> listen;
    std::unordered_set<uint32_t> accepted;
    int32_t mask = 0;
    if (std::string_view(p.name) == "ZelAuklin2") {
      EXPECT_EQ(api.GetListenIds(handle, &listen), -10005);
      EXPECT_EQ(api.GetAcceptedIds(stranger, &accepted, &mask), 1200);
      EXPECT_EQ(api.GetAcceptedIds(handle, &accepted, &mask), 0);
      EXPECT_EQ(static_cast<uint32_t>(mask), 0xFFFF7FC0u);
      EXPECT_EQ(accepted, std::unordered_set<uint32_t>{0u});
    } else {
      // The other sensors take no frames of other devices.
      EXPECT_EQ(api.GetListenIds(stranger, &listen), 1200);
      EXPECT_EQ(api.GetListenIds(handle, &listen), 0);
      EXPECT_TRUE(listen.empty());
      EXPECT_EQ(api.GetAcceptedIds(handle, &accepted, &mask), -10005);
    }
  }
}

// Every stub: names it does not know, bad name views, and GetLastError, which
// answers for the device selected last.
TEST(StubPlugIns, PhysicsCallsAndTheSelectedDevicesLastError) {
  const qorv::tarvane::testing::ScratchDirectory scratch("tarvane-stub-physics");
  ASSERT_TRUE(scratch.Ready());
  std::vector<SimInitLibraryFn> inits;
  for (const PlugIn& p : kInertPlugIns) inits.push_back(p.init);
  inits.push_back(&SIMULATION_AuklinIMU_InitLibrary);
  inits.push_back(&SIMULATION_Encorix_InitLibrary);
  for (const SimInitLibraryFn init : inits) {
    const _SimApiInterface_t api = Bind(init);
    uint64_t first = 0, second = 0;
    ASSERT_EQ(api.CreateDevice(10, &first), 0);
    ASSERT_EQ(api.CreateDevice(11, &second), 0);
    EXPECT_EQ(api.GetLastError(), 0);

    const SimTextView unknown = View("Nope");
    const SimTextView broken = {nullptr, 4};
    const SimTextView empty = {nullptr, 0};
    double value = 0;
    EXPECT_EQ(api.GetPhysicsValue(first, &unknown, &value), 1201);
    EXPECT_EQ(api.GetLastError(), 1201);
    EXPECT_EQ(api.GetPhysicsValue(first + 1, &unknown, &value), 1200);
    EXPECT_EQ(api.GetPhysicsValue(first, &broken, &value), -1002);
    EXPECT_EQ(api.GetPhysicsValue(first, nullptr, &value), -1002);
    EXPECT_EQ(api.GetPhysicsValue(first, &unknown, nullptr), -1002);
    EXPECT_EQ(api.GetLastError(), 1201);  // none of those reached the word
    EXPECT_EQ(api.SetPhysicsInput(first, &unknown, 1), 1201);
    EXPECT_EQ(api.SetPhysicsInput(first, &broken, 1), -1002);
    EXPECT_EQ(api.SetPhysicsInput(first + 1, &unknown, 1), 1200);
    EXPECT_EQ(api.GetPhysicsValue(first, &empty, &value), 1201);

    // Stepping, booting and sets select a device too; the word stays its own.
    EXPECT_EQ(api.StepDevice(second, 0), 0);
    EXPECT_EQ(api.GetLastError(), 0);
    EXPECT_EQ(api.StepDevice(first, 0), 0);
    EXPECT_EQ(api.GetLastError(), 1201);
    const uint64_t boot[2] = {11, 0};
    EXPECT_EQ(api.InitDevice(second, boot), 0);
    EXPECT_EQ(api.GetLastError(), 0);
    EXPECT_EQ(api.SetPhysicsInput(first, &unknown, 1), 1201);
    EXPECT_EQ(api.GetLastError(), 1201);
    // Frames and the routing questions select nothing.
    EXPECT_EQ(api.FrameToDevice(0x10000B, 0, nullptr, 11), 0);
    std::vector<int32_t> listen;
    std::unordered_set<uint32_t> accepted;
    int32_t mask = 0;
    api.GetListenIds(second, &listen);
    api.GetAcceptedIds(second, &accepted, &mask);
    EXPECT_EQ(api.GetLastError(), 1201);
  }
}

TEST(StubPlugIns, InstrumentsCountStepsAndFramesAndSendOnRequest) {
  struct Case {
    SimInitLibraryFn init;
    bool byListenIds;
  };
  for (const Case c : {Case{&SIMULATION_AuklinIMU_InitLibrary, true}, Case{&SIMULATION_Encorix_InitLibrary, false}}) {
    SCOPED_TRACE(c.byListenIds ? "AuklinIMU" : "Encorix");
    const _SimApiInterface_t api = Bind(c.init);
    uint64_t handle = 0, other = 0;
    ASSERT_EQ(api.CreateDevice(20, &handle), 0);
    ASSERT_EQ(api.CreateDevice(21, &other), 0);
    EXPECT_EQ(api.CreateDevice(20, &handle), 1202);
    ASSERT_EQ(api.CreateDevice(22, &handle), 0);  // the device of this case

    const auto get = [&](std::string_view name) {
      const SimTextView view = View(name);
      double value = -1;
      EXPECT_EQ(api.GetPhysicsValue(handle, &view, &value), 0) << name;
      return value;
    };
    const auto set = [&](std::string_view name, double value) {
      const SimTextView view = View(name);
      return api.SetPhysicsInput(handle, &view, value);
    };

    EXPECT_EQ(api.StepDevice(handle, 7), 0);
    EXPECT_EQ(api.StepDevice(handle, 3), 0);
    EXPECT_EQ(get("StepCount"), 2);
    EXPECT_EQ(get("StepMsSum"), 10);
    EXPECT_EQ(get("LastStepMs"), 3);

    // Frames wait in the device's queue until its next step. A broadcast
    // (number 63) and the device's own number reach it; another number not.
    EXPECT_EQ(api.FrameToDevices(0x100016, 0, nullptr), 0);
    EXPECT_EQ(api.FrameToDevices(0x100015, 0, nullptr), 0);
    EXPECT_EQ(api.FrameToDevices(0x20003F, 0, nullptr), 0);
    EXPECT_EQ(api.FrameToDevice(0x300001, 0, nullptr, 22), 0);
    EXPECT_EQ(api.FrameToDevice(0x300002, 0, nullptr, 40), 0);  // no such device
    EXPECT_EQ(get("RxCount"), 0);
    EXPECT_EQ(api.StepDevice(handle, 1), 0);
    EXPECT_EQ(get("RxCount"), 3);
    EXPECT_EQ(get("LastRxId"), 0x300001);

    // One 8-byte classic frame at the next step; kept while the host refuses it.
    g_sent.clear();
    EXPECT_EQ(set("SendId", 0x1ABCDEF0), 0);
    EXPECT_TRUE(g_sent.empty());
    g_sendResult = -1;
    EXPECT_EQ(api.StepDevice(handle, 1), 0);
    g_sendResult = 0;
    EXPECT_EQ(api.StepDevice(handle, 1), 0);
    EXPECT_EQ(api.StepDevice(handle, 1), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    for (const SentFrame& frame : g_sent) {
      EXPECT_EQ(frame.arbId, 0x1ABCDEF0);
      EXPECT_EQ(frame.len, 8);
      EXPECT_EQ(frame.format, 0);
    }

    // Routing: the one way each instrument names what it consumes.
    for (double bad : {-1.0, 0.5, 536870912.0}) EXPECT_EQ(set("ListenId", bad), -1002) << bad;
    EXPECT_EQ(set("ListenId", 0x0123456A), 0);
    std::vector<int32_t> listen;
    std::unordered_set<uint32_t> accepted;
    int32_t mask = 0;
    if (c.byListenIds) {
      ASSERT_EQ(api.GetListenIds(handle, &listen), 0);
      EXPECT_EQ(listen, std::vector<int32_t>{0x0123456A});
      for (int id = 1; id < 5; ++id) EXPECT_EQ(set("ListenId", id), 0);
      EXPECT_EQ(set("ListenId", 5), -1002);  // five at most
      listen.clear();
      ASSERT_EQ(api.GetListenIds(other, &listen), 0);
      EXPECT_TRUE(listen.empty());
      EXPECT_EQ(api.GetAcceptedIds(handle, &accepted, &mask), -10005);
    } else {
      EXPECT_EQ(api.GetListenIds(handle, &listen), -10005);
      ASSERT_EQ(api.GetAcceptedIds(other, &accepted, &mask), 0);  // the table is the plug-in's
      EXPECT_EQ(static_cast<uint32_t>(mask), 0xFFFFFFC0u);
      EXPECT_EQ(accepted.count(0x01234540), 1u);
    }
  }
}

}  // namespace
