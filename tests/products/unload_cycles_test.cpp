// Loading and unloading the product libraries again and again, as a robot
// program or a test host does: after each dlclose the library is gone from the
// process's maps, none of its threads runs (so none of its periodic frames can
// go out) and, cycle after cycle, the heap does not grow.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarvane/signals.h"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

using qorv::tarvane::testing::HeapBytesInUse;
using qorv::tarvane::testing::IsMapped;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::ThreadsNotNamedLikeMain;

constexpr int kCycles = 50;
constexpr const char* kBus = "unload-bus";
constexpr int kDrakmorOne = (2 << 6) | 1;  // device hash: model 2, device 1
constexpr uint32_t kDutyCycleFrameId = 0x02043541;  // control index 5 of that device

using DutyCycleOut = int(const char*, int, double, double, bool, bool, bool, bool, bool, bool);

// A control request on the calling thread: a periodic duty-cycle frame at 100 Hz.
void RequestControl(const LoadedLibrary& lib) {
  auto* request = lib.Get<DutyCycleOut>("c_qorv_tarvane6_RequestControlDutyCycleOut");
  ASSERT_NE(request, nullptr);
  request(kBus, kDrakmorOne, 100.0, 0.25, false, false, false, false, false, false);
}

// Unloads the library and checks that nothing of it is left.
void ExpectGone(LoadedLibrary& lib, const std::string& path, int cycle) {
  lib.Close();
  EXPECT_FALSE(IsMapped(path)) << path << " is still mapped after cycle " << cycle;
  EXPECT_EQ(ThreadsNotNamedLikeMain(), std::vector<std::string>{}) << path << ", cycle " << cycle;
}

struct Build {
  const char* name;
  const char* path;
};

class UnloadCycles : public ::testing::TestWithParam<Build> {};

// What a cycle leaves unfreed and unreachable, the leak check of the ASan
// build reports at the end of the test.
TEST_P(UnloadCycles, EachDlcloseUnloadsTheLibraryWithItsThreads) {
  for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
    LoadedLibrary lib(GetParam().path);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    RequestControl(lib);
    ExpectGone(lib, GetParam().path, cycle);
  }
}

INSTANTIATE_TEST_SUITE_P(Products, UnloadCycles,
                         ::testing::Values(Build{"Hardware", TARVANE_HW_LIB}, Build{"Simulation", TARVANE_SIM_LIB},
                                           Build{"Replay", TARVANE_REPLAY_LIB}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnloadCycles, AllThreeBuildsInOneProcess) {
  const Build builds[] = {{"Hardware", TARVANE_HW_LIB}, {"Simulation", TARVANE_SIM_LIB},
                          {"Replay", TARVANE_REPLAY_LIB}};
  for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
    std::vector<std::unique_ptr<LoadedLibrary>> libs;
    for (const Build& build : builds) {
      LoadedLibrary& lib = *libs.emplace_back(std::make_unique<LoadedLibrary>(build.path));
      ASSERT_TRUE(lib.Loaded()) << dlerror();
      RequestControl(lib);
    }
    for (size_t i = 0; i < libs.size(); ++i) {
      libs[i]->Close();
      EXPECT_FALSE(IsMapped(builds[i].path)) << builds[i].name << ", cycle " << cycle;
    }
    EXPECT_EQ(ThreadsNotNamedLikeMain(), std::vector<std::string>{}) << "cycle " << cycle;
  }
}

// The tests' library shows the frame on its loopback wire: the periodic
// control frame is going out right up to the unload, and then nothing of the
// library (its scheduler included) is left.
TEST(UnloadCycles, PeriodicControlFramesEndWithTheLibrary) {
  for (int cycle = 0; cycle < 3 && !HasFailure(); ++cycle) {
    LoadedLibrary lib(TARVANE_TEST_LIB);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto* addBus = lib.Get<int(const char*)>("tarvane_probe_add_bus");
    auto* sentCount = lib.Get<uint64_t(const char*, uint32_t)>("tarvane_probe_sent_count");
    ASSERT_TRUE(addBus && sentCount);
    ASSERT_EQ(addBus(kBus), 0);
    RequestControl(lib);
    ASSERT_TRUE(PollUntil([&] { return sentCount(kBus, kDutyCycleFrameId) >= 3; }));
    ExpectGone(lib, TARVANE_TEST_LIB, cycle);
  }
}

// One cycle of the simulation build: two simulated motor controllers created
// (and stepped by the engine), a control request, then dlclose.
void SimulateOneCycle(int cycle) {
  LoadedLibrary lib(TARVANE_SIM_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* create = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
  ASSERT_NE(create, nullptr);
  ASSERT_EQ(create(8, 1), 0) << "cycle " << cycle;  // a Quellis
  ASSERT_EQ(create(5, 2), 0) << "cycle " << cycle;  // a Drakmor
  RequestControl(lib);
  ExpectGone(lib, TARVANE_SIM_LIB, cycle);
}

TEST(UnloadCycles, SimulatedDevicesAreReleasedWithTheLibrary) {
  const ScratchDirectory scratch("tarvane-unload");  // for the devices' flash files
  ASSERT_TRUE(scratch.Ready());
  // The first cycle leaves what the process keeps once (the loader's and the
  // runtime's own tables); the later ones may grow the heap by no more than
  // 100 kB in all (the devices' flash files stay on disk, their memory may not).
  SimulateOneCycle(0);
  ASSERT_FALSE(HasFailure());
  const size_t before = HeapBytesInUse();
  for (int cycle = 1; cycle < kCycles && !HasFailure(); ++cycle) SimulateOneCycle(cycle);
  const size_t after = HeapBytesInUse();
  EXPECT_LT(after, before + 100 * 1024) << "the heap grew by " << (after - before) << " bytes";
}

// What a caller gets back for out-of-range ids and numbers, through the
// library's exports (the JNI face of the units reads the same lookup).
TEST(Products, OutOfRangeArgumentsAnswerSafely) {
  LoadedLibrary lib(TARVANE_HW_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* encode = lib.Get<int(int32_t, const char*, const char*, uint32_t*)>("c_qorv_tarvane6_encode_device");
  auto* rets = lib.Get<int(uint32_t, uint32_t, SignalResult*)>("c_qorv_tarvane6_get_rets");
  auto* unit = lib.Get<int(int, char*, uint32_t)>("c_qorv_tarvane6_get_signal_unit");
  ASSERT_TRUE(encode && rets && unit);

  struct EncodeCase {
    int32_t number;
    bool withHash;
    int status;
    uint32_t hash;
  };
  const EncodeCase encodes[] = {
      {INT_MAX, true, 0, (2u << 6) | 0x3F},  // the number's low 6 bits
      {INT_MIN, true, 0, 2u << 6},
      {-1, true, 0, (2u << 6) | 0x3F},
      {1, false, -1002, 0xDEAD},  // no hash pointer
  };
  for (const EncodeCase& c : encodes) {
    uint32_t hash = 0xDEAD;
    EXPECT_EQ(encode(c.number, "drakmor", "", c.withHash ? &hash : nullptr), c.status) << c.number;
    EXPECT_EQ(hash, c.hash) << c.number;
  }

  // Ids are their low 16 bits: 65536 + 2160 is signal 2160 ("A").
  struct UnitCase {
    int64_t spn;
    bool withBuffer;
    uint32_t capacity;
    int status;
    const char* text;  // null: the buffer is not written
  };
  const UnitCase units[] = {
      {2160, true, 16, 0, "A"},
      {65536 + 2160, true, 16, 0, "A"},
      {0x7FFF0000LL + 2160, true, 16, 0, "A"},
      {65536 + 5000, true, 16, -10012, ""},
      {2160, false, 0, 0, nullptr},       // capacity 0: nothing written, whatever the pointer
      {5000, false, 65536, -10012, nullptr},
      {2160, true, 0, 0, nullptr},
      {2160, false, 16, -1002, nullptr},  // no buffer to write into
  };
  for (const UnitCase& c : units) {
    SignalResult holder{};
    EXPECT_EQ(rets(static_cast<uint32_t>(c.spn), 3, &holder), c.status == -1002 ? 0 : c.status) << c.spn;
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(unit(static_cast<int>(c.spn), c.withBuffer ? buffer : nullptr, c.capacity), c.status) << c.spn;
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text) << c.spn;
    } else {
      EXPECT_EQ(buffer[0], 'x') << c.spn;
    }
  }
}

}  // namespace
